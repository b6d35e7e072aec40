// Stepped fault injection: an operation is run with the Nth call of one fault
// point failing, for N = 1, 2, 3, ... until it makes fewer than N such calls
// and so runs with no failure left.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/faults/faults.h"

namespace faulttest {

struct FaultKind {
  plat::FaultPoint point;
  const char* name;
};

// prepare() sets the scene with no fault armed; act() runs the operation
// with the fault armed; check(failed) runs with every fault cleared and
// checks what the operation left. Returns how many failure points were
// stepped (the calls of that kind the operation makes).
inline int StepFailures(const FaultKind& kind, const std::function<void()>& act,
                        const std::function<void(bool failed)>& check,
                        const std::function<void()>& prepare = [] {}, int limit = 500) {
  for (int n = 1; n <= limit; ++n) {
    SCOPED_TRACE(std::string(kind.name) + " call " + std::to_string(n) + " failing");
    plat::ClearFaults();
    prepare();
    plat::FailNth(kind.point, static_cast<uint32_t>(n));
    act();
    const bool failed = plat::FaultTripped(kind.point);
    plat::ClearFaults();
    check(failed);
    if (::testing::Test::HasFatalFailure()) return n;
    if (!failed) {
      std::printf("[ stepped  ] %s: %d failure points\n", kind.name, n - 1);
      return n - 1;
    }
  }
  ADD_FAILURE() << kind.name << ": still failing a call after " << limit << " steps";
  return limit;
}

}  // namespace faulttest
