// The hold-off table: a fixed number of addresses with the ticks of their
// latest refused log-ons.
#include "server/journal/LogOnGuard.h"

#include <algorithm>

namespace vostrel {

TLogOnGuard::Entry* TLogOnGuard::Find(const ClientAddress& address) {
  for (Entry& e : entries_) {
    if (e.used && e.address == address) return &e;
  }
  return nullptr;
}

TLogOnGuard::Entry& TLogOnGuard::Claim(const ClientAddress& address, uint32_t now) {
  Entry* chosen = nullptr;
  for (Entry& e : entries_) {
    if (!e.used) {
      chosen = &e;
      break;
    }
    // The entry seen longest ago gives way.
    if (chosen == nullptr || now - e.lastSeen > now - chosen->lastSeen) chosen = &e;
  }
  *chosen = Entry{};
  chosen->used = true;
  chosen->address = address;
  chosen->lastSeen = now;
  return *chosen;
}

bool TLogOnGuard::Admit(const ClientAddress& address, uint32_t now) {
  std::lock_guard<std::mutex> hold(lock_);
  Entry* e = Find(address);
  if (e == nullptr || !e->holding) return true;
  if (now - e->heldSince < kHoldOffMs) {
    e->lastSeen = now;  // a guesser that keeps trying keeps its entry
    return false;
  }
  // Served its time: counting starts afresh.
  e->holding = false;
  e->count = 0;
  return true;
}

bool TLogOnGuard::Refused(const ClientAddress& address, uint32_t now) {
  std::lock_guard<std::mutex> hold(lock_);
  Entry* found = Find(address);
  Entry& e = found != nullptr ? *found : Claim(address, now);
  e.lastSeen = now;
  if (e.holding) {
    if (now - e.heldSince < kHoldOffMs) return false;  // already held off
    e.holding = false;
    e.count = 0;
  }
  if (e.count == kRefusalsBeforeHoldOff) {
    std::copy(e.refusals + 1, e.refusals + kRefusalsBeforeHoldOff, e.refusals);
    --e.count;
  }
  e.refusals[e.count++] = now;
  if (e.count < kRefusalsBeforeHoldOff || now - e.refusals[0] > kRefusalWindowMs) return false;
  e.holding = true;
  e.heldSince = now;
  e.count = 0;
  return true;
}

void TLogOnGuard::Accepted(const ClientAddress& address) {
  std::lock_guard<std::mutex> hold(lock_);
  Entry* e = Find(address);
  // A hold-off that began meanwhile stands.
  if (e != nullptr && !e->holding) *e = Entry{};
}

TLogOnGuard& ServerLogOnGuard() {
  static TLogOnGuard* const guard = new TLogOnGuard;
  return *guard;
}

}  // namespace vostrel
