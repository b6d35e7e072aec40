// The real vostreld under the service control manager: started by hand it
// ends at once with exit code 0; as a service it runs until a stop, which
// ends its process.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sockets/sockets.h"
#include "scm/scm_fixture.h"
#include "support/ports.h"

namespace {

// Falls back to the current directory when VOSTREL_BIN_DIR is unset, giving "./vostreld".
std::string Vostreld() {
  const char* bin = std::getenv("VOSTREL_BIN_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/vostreld";
}

using VostreldService = ScmMachine;

TEST_F(VostreldService, StartedByHandItEndsWithExitCodeZero) {
  unsetenv("VOSTREL_SERVICE_NAME");
  // The single quotes keep a path with spaces whole, and closing stdin while dropping the output
  // keeps the binary from waiting on input or cluttering the test log.
  int status = std::system(("'" + Vostreld() + "' </dev/null >/dev/null 2>&1").c_str());
  ASSERT_NE(status, -1);
  // std::system returns a POSIX wait status: the exit code sits in bits 8 to 15 and any ending
  // signal in the low seven bits, so a plain exit 0 gives status 0.
  EXPECT_EQ((status >> 8) & 0xff, 0);
  EXPECT_EQ(status & 0x7f, 0) << "ended by a signal";
}

TEST_F(VostreldService, RunsAsAServiceAndStopsOnRequest) {
  plat::net::Startup();
  const uint16_t port = testsupport::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  std::ofstream(plat::ToNativePath("C:\\WINDOWS\\system\\VostrelWeb.SET"), std::ios::binary)
      << "127.0.0.1\n" << port << "\nC:\\www\\\nsecret\n";
  // The link lets the image path registered below reach the built binary.
  std::filesystem::create_symlink(Vostreld(), plat::ToNativePath("C:\\WINDOWS\\system\\vostreld.exe"));
  scm::Service s = Create("vostrelserver", "%SystemRoot%\\system\\vostreld.exe", scm::kAutoStart);
  ASSERT_TRUE(scm::StartService(s)) << scm::LastError();
  ASSERT_TRUE(WaitForState(s, scm::kRunning));
  uint32_t pid = 0;
  ASSERT_TRUE(scm::QueryProcessId(s, &pid));

  scm::ServiceStatus st;
  ASSERT_TRUE(scm::QueryStatus(s, &st));
  EXPECT_EQ(st.controlsAccepted, 5u);
  EXPECT_EQ(st.waitHint, 30000u);
  ASSERT_TRUE(scm::SendControl(s, scm::kControlInterrogate, &st));
  EXPECT_EQ(st.currentState, scm::kRunning);

  ASSERT_TRUE(scm::SendControl(s, scm::kControlStop, &st)) << scm::LastError();
  // The reply to STOP may already show STOPPED if the service finished before answering.
  EXPECT_TRUE(st.currentState == scm::kStopPending || st.currentState == scm::kStopped) << st.currentState;
  EXPECT_TRUE(WaitForState(s, scm::kStopped));
  // A STOPPED state alone is not enough: the process itself must end.
  EXPECT_TRUE(WaitProcessGone(pid));
  ASSERT_TRUE(scm::QueryStatus(s, &st));
  EXPECT_EQ(st.win32ExitCode, 0u) << "it reported STOPPED itself";
  EXPECT_EQ(st.serviceSpecificExitCode, 0u);
  plat::net::Cleanup();
}

}  // namespace
