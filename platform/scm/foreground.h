// The machine in the foreground: the main process of a system service unit
// ("vostrel-sc run"). It starts the automatic services, watches every
// service of the machine, and on SIGTERM or SIGINT ends the machine as a
// Windows machine ends: the shutdown control to every running service that
// accepts it, a wait for each to stop, and the end of what is left.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/scm/scm.h"

namespace plat::scm {

struct ForegroundOptions {
  // Starts the automatic services ("vostrel-sc boot"); non-zero when one did
  // not start, which is reported and does not end the machine.
  std::function<int()> boot;
  // How long the shutdown waits for the services to stop, all together.
  uint32_t shutdownWaitMs = 60000;
  // How often the services' states are looked at while the machine runs.
  uint32_t watchIntervalMs = 1000;
};

// Runs the machine until SIGTERM or SIGINT. Reports go to standard error,
// each line beginning "vostrel-sc run: "; where a system service manager
// listens ($NOTIFY_SOCKET), it is told when the machine is up, what each
// service is doing, and when the machine stops.
// Returns the exit status: 0 when every service stopped on the shutdown
// control (or had stopped already); 1 when one had to be ended, or when
// another process runs this machine in the foreground already.
int RunForeground(const Manager& manager, const ForegroundOptions& options);

}  // namespace plat::scm
