// The journal's hold-off table: an address that keeps sending wrong log-ons
// is refused every log-on for a while, so guessing the password is slow.
#pragma once
#include <cstdint>
#include <mutex>

#include "server/journal/ClientAddress.h"

namespace vostrel {

constexpr int kGuardEntries = 64;          // addresses remembered; the oldest gives way
constexpr int kRefusalsBeforeHoldOff = 5;  // refused log-ons ...
constexpr uint32_t kRefusalWindowMs = 60000;  // ... within this time start a hold-off
constexpr uint32_t kHoldOffMs = 60000;

// Times are tick counts (plat::GetTickCount), compared by difference so the
// counter may wrap. Every operation takes the table's own lock.
class TLogOnGuard {
 public:
  TLogOnGuard() = default;
  TLogOnGuard(const TLogOnGuard&) = delete;
  TLogOnGuard& operator=(const TLogOnGuard&) = delete;

  // False while the address is held off: its log-on is refused unread.
  bool Admit(const ClientAddress& address, uint32_t now);
  // Counts a refused log-on. True when it starts a hold-off (once per hold-off).
  bool Refused(const ClientAddress& address, uint32_t now);
  // An accepted log-on forgets the address's earlier refusals.
  void Accepted(const ClientAddress& address);

 private:
  struct Entry {
    bool used = false;
    ClientAddress address;
    uint32_t lastSeen = 0;
    // Ticks of the latest refusals, oldest first; count of them in use.
    uint32_t refusals[kRefusalsBeforeHoldOff] = {};
    int count = 0;
    bool holding = false;
    uint32_t heldSince = 0;
  };

  Entry* Find(const ClientAddress& address);
  Entry& Claim(const ClientAddress& address, uint32_t now);

  std::mutex lock_;
  Entry entries_[kGuardEntries];
};

// The running server's table, shared by all workers. Heap-held, so no
// destructor runs at process end while a worker may still use it.
TLogOnGuard& ServerLogOnGuard();

}  // namespace vostrel
