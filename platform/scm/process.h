// Process queries for the service control manager and its tests: the
// caller's id, whether a process still runs, ending one at once, and a guard
// that ends one when the caller ends.
#pragma once
#include <cstdint>

namespace plat {

uint32_t CurrentProcessId();
// false for a process that has ended (also while it waits to be reaped).
bool ProcessAlive(uint32_t pid);
// TerminateProcess: ends the process at once (SIGKILL); true when sent.
bool KillProcess(uint32_t pid);

// Ends a process when the one holding the guard ends first, however that
// ends (a kill included): a small watchdog process waits for the holder's
// end and then ends pid (if it is still the process it was), unless the
// guard has been let go. Tests hold one for each process they start, so a
// test that is killed leaves none behind.
class ProcessGuard {
 public:
  ProcessGuard() = default;
  // Armed() tells whether the watchdog runs (not for a process that has
  // already ended).
  explicit ProcessGuard(uint32_t pid);
  // Lets go: the watchdog ends and leaves pid alone.
  ~ProcessGuard();
  ProcessGuard(ProcessGuard&& other) noexcept;
  ProcessGuard& operator=(ProcessGuard&& other) noexcept;
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;

  bool Armed() const { return watchdog_ != 0; }
  uint32_t Guarded() const { return pid_; }

 private:
  void LetGo();
  uint32_t pid_ = 0;
  uint32_t watchdog_ = 0;
  int pipe_ = -1;  // the holder's end; the watchdog sees it close when the holder ends
};

}  // namespace plat
