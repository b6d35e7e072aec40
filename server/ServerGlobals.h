// Server-wide values: the configuration (written once at start-up, read-only
// afterwards), the locks, the journal store and the run flag.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace plat {
class Event;
class Mutex;
}  // namespace plat

namespace vostrel {

class TAsDB;

constexpr int kConfigAddressSize = 20;
constexpr int kConfigPortSize = 10;
constexpr int kConfigRootSize = 256;
constexpr int kConfigPasswordSize = 256;

extern char ConfigAddress[kConfigAddressSize];
extern char ConfigPort[kConfigPortSize];
extern char ConfigRoot[kConfigRootSize];
extern char ConfigPassword[kConfigPasswordSize];

extern plat::Mutex* ServerLock;     // created by ServiceMain before webmain starts
extern plat::Mutex* JournalLock;    // null when the store did not open
extern TAsDB* JournalStore;         // created by webmain, closed by ServiceMain
extern std::atomic<int32_t> ServerRunning;  // 1 = keep accepting
// Workers that copied JournalStore into their processor and have not yet
// deleted it; the service stop deletes the store only once this is 0.
extern std::atomic<int32_t> StoreUsers;

// Set by a stop or shutdown control, and by the server thread when it ends
// on its own. Shared so that no one sets an event the service thread has just
// closed; an empty pointer is a closed event.
extern std::atomic<std::shared_ptr<plat::Event>> StopEvent;
// Why the server thread ended without being told to stop: one of the
// service-specific exit codes of Startup.h, 0 while it has not. The service
// stops with it.
extern std::atomic<uint32_t> ServerEndCause;

// Responses of files, and the journal's megabyte, are mappings of their own
// from this size on, so memory of large responses goes back to the system
// when they end rather than staying with the process.
constexpr std::size_t kOwnMappingFrom = 256 * 1024;
// Yet a fresh mapping for every large response, its pages faulted in one by
// one, costs about four times the CPU of reading a file into a block used
// before: freed ones, up to this many bytes together, wait for the next
// large response, and each goes back once it has lain unused this long.
constexpr std::size_t kKeptResponseBytes = 64 * 1024 * 1024;
constexpr uint32_t kKeptResponseQuietMs = 1000;
// Workers are short-lived and shallow: with the 8 MB default, glibc's cache
// of freed stacks overflows with ten of them, and every start then maps and
// faults a fresh stack (about three times the CPU per thread).
constexpr std::size_t kWorkerStackSize = 1024 * 1024;
// Every file request asks for the free memory; the listener's pace is one
// connection per 85 ms or more, and the answer only guards against files
// that would not fit, which a second's drift does not change.
constexpr uint32_t kMemoryReadingReuseMs = 1000;

constexpr char kJournalLockName[] = "qlpyhpidZrumo360xRzgjtmBbv";
constexpr char kListenerMutexName[] = "ltorvaneSimpleWebServerx100xUniqueKey";

}  // namespace vostrel
