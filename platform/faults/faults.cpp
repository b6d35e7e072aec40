// Counters behind FailNth: one per fault point, shared by all threads.
#include "platform/faults/faults.h"

#include <atomic>
#include <cstring>
#include <new>

namespace plat {
namespace {

// Per-point state: remaining counts down to the failing call, tripped is set once that call has
// failed, and repeat makes every later call fail as well.
struct Armed {
  std::atomic<uint32_t> remaining{0};  // calls until the failing one; 0 = disarmed
  std::atomic<bool> repeat{false};
  std::atomic<bool> tripped{false};
};

// Indexed by FaultPoint; Count_ gives the size.
Armed g_points[static_cast<int>(FaultPoint::Count_)];

}  // namespace

void FailNth(FaultPoint point, uint32_t n, bool repeat) {
  Armed& a = g_points[static_cast<int>(point)];
  a.tripped = false;
  a.repeat = repeat;
  a.remaining = n;
}

void ClearFaults() {
  for (Armed& a : g_points) {
    a.remaining = 0;
    a.repeat = false;
    a.tripped = false;
  }
}

bool FaultTripped(FaultPoint point) { return g_points[static_cast<int>(point)].tripped.load(); }

// With FailNth(p, 3), the counter goes 3 to 2 (false), then 2 to 1 (false), then 1 to 0 (true,
// tripped). After that, each call returns repeat. A failed compare_exchange reloads r, so each
// count is taken by exactly one caller.
bool ShouldFail(FaultPoint point) {
  Armed& a = g_points[static_cast<int>(point)];
  if (a.tripped.load()) return a.repeat.load();
  uint32_t r = a.remaining.load();
  // Arming with n = 0, or no arming at all, leaves remaining at 0 and tripped false, so every call
  // returns false.
  while (r != 0) {
    if (a.remaining.compare_exchange_weak(r, r - 1)) {
      if (r == 1) {
        a.tripped = true;
        return true;
      }
      return false;
    }
  }
  return false;
}

}  // namespace plat
