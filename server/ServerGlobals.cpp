// Storage of the server-wide values.
#include "server/ServerGlobals.h"

#include "platform/locks/locks.h"

namespace vostrel {

// Zero-filled, so each value is a terminated empty text until start-up writes it.
char ConfigAddress[kConfigAddressSize] = {};
char ConfigPort[kConfigPortSize] = {};
char ConfigRoot[kConfigRootSize] = {};
char ConfigPassword[kConfigPasswordSize] = {};

plat::Mutex* ServerLock = nullptr;
plat::Mutex* JournalLock = nullptr;
TAsDB* JournalStore = nullptr;
std::atomic<int32_t> ServerRunning{1};
std::atomic<int32_t> StoreUsers{0};
// Starts empty, which reads as a closed event until one is stored.
std::atomic<std::shared_ptr<plat::Event>> StopEvent;
std::atomic<uint32_t> ServerEndCause{0};

}  // namespace vostrel
