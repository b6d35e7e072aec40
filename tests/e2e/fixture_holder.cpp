// Not a test of its own: a test process that holds a server through the
// end-to-end fixture until it is killed. ServerE2e.AKilledTestLeavesNoServerBehind
// starts it, kills it outright and looks for the server it held.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e_fixture.h"

namespace {

using FixtureHolder = ServerMachine;

TEST_F(FixtureHolder, HoldsAServerUntilKilled) {
  const char* report = std::getenv("VOSTREL_HOLDER_REPORT");
  if (report == nullptr) GTEST_SKIP() << "run by ServerE2e.AKilledTestLeavesNoServerBehind only";
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  StartServer(std::to_string(port));
  ASSERT_TRUE(WaitListening(port));
  // This process, its server and its machine folder; renamed into place, so
  // the reader finds the whole line or nothing.
  const std::string part = std::string(report) + ".part";
  testsupport::WriteWholeFile(part, std::to_string(plat::CurrentProcessId()) + " " +
                                        std::to_string(pid_) + " " + machine_.root() + "\n");
  std::filesystem::rename(part, report);
  // Killed long before this passes; otherwise it ends as any test does.
  std::this_thread::sleep_for(std::chrono::seconds(120));
}

}  // namespace
