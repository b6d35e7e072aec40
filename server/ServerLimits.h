// The server's limits and waits that several units share, in one place: the
// lock wait, the sizes every request is read and answered in, the fixed
// pacing sleeps, and what the process keeps of its memory. A limit that
// belongs to one unit alone is named at the top of that unit, in its header
// when tests or callers need it: the accept loop's ring, slots and pauses
// (listener/Listener.h), the worker's waits (listener/ProcessRequest.h), the
// stop's waits (service/ServiceEntry.h), the configuration values' sizes
// (ServerGlobals.h), the log entry (http/log/ServerLog.h), the store file's
// layout (store/StoreFormat.h) and the journal's form fields
// (journal/JournalForm.h).
#pragma once
#include <cstddef>
#include <cstdint>

namespace vostrel {

// Every wait for the server lock or the journal lock gives up after this;
// only a time-out counts as failure.
constexpr uint32_t kLockWaitMs = 10000;

constexpr int32_t kProcessorSize = 10000;      // every processor that builds a response
constexpr int32_t kRequestBufferSize = 10000;  // the one read of a request
constexpr int32_t kJournalArea = 1000000;      // GrowResponseBuffer(kJournalArea)
// The room before a file's bytes in Response, where its header block goes.
constexpr int32_t kHeaderArea = 10000;
constexpr int kTextSize = 256;  // paths, pieces, names
constexpr int kLengthTextSize = 12;
// A request text this long or longer is refused whole: every piece of its
// request line reads as "ClientDataTooLarge.htm", so no method is known.
constexpr int32_t kTooLargeRequest = 8000;

// Pacing: the fixed sleeps of every request.
constexpr uint32_t kResponsePauseMs = 10;    // before a response is built
constexpr uint32_t kClosePauseMs = 5;        // after a connection is closed
constexpr uint32_t kLogEntryPauseMs = 5;     // after each log entry
constexpr uint32_t kFileReadPauseMs = 5;     // after a file is read
constexpr uint32_t kStatusRetryPauseMs = 5;  // between tries while the status file is not open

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

}  // namespace vostrel
