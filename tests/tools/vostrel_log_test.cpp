// vostrel-log as an owner runs it, on a machine whose log the server's own
// writer fills: the last N entries, following the log through a rotation
// (the rest of the old file first, then the new one) and through a file cut
// back to nothing, and its refusals.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "server/http/log/ServerLog.h"
#include "support/wait.h"

namespace vostrel::testing {
namespace {

std::string Program() {
  const char* bin = std::getenv("VOSTREL_BIN_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/vostrel-log";
}

class VostrelLog : public CoreMachine {
 protected:
  void TearDown() override {
    if (follower_ > 0) {
      kill(follower_, SIGKILL);
      waitpid(follower_, nullptr, 0);
    }
    CoreMachine::TearDown();
  }

  std::string LogPath() const { return Native("c/WINDOWS/system/VostrelWeb.log"); }

  // vostrel-log with the arguments (the machine is the test's, through
  // VOSTREL_MACHINE); its output and status.
  int Run(const std::string& args, std::string* output) {
    const std::string out = Native("out.txt");
    const int status = std::system((Program() + " " + args + " >" + out + " 2>&1").c_str());
    *output = testsupport::ReadWholeFile(out);
    return status == -1 ? -1 : (status >> 8) & 0xff;
  }

  void StartFollower(const std::string& args) {
    const std::string out = Native("follow.txt");
    const std::string program = Program();
    follower_ = fork();
    if (follower_ == 0) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
      execl("/bin/sh", "sh", "-c", (program + " " + args).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  // The texts of the lines vostrel-log -f has printed so far.
  std::vector<std::string> Followed() const {
    std::vector<std::string> texts;
    std::istringstream in(testsupport::ReadWholeFile(Native("follow.txt")));
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t at = line.find(" Binary ");
      texts.push_back(at == std::string::npos ? line : line.substr(at + 8));
    }
    return texts;
  }

  bool FollowedCount(std::size_t n) const {
    return testsupport::WaitFor([&] { return Followed().size() >= n; }, 20000) && Followed().size() == n;
  }

  pid_t follower_ = -1;
};

TEST_F(VostrelLog, PrintsTheLastEntriesOrAll) {
  for (int i = 1; i <= 5; ++i) ServerLog(("entry " + std::to_string(i)).c_str(), false);
  std::string out;
  ASSERT_EQ(Run("-n 2", &out), 0) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  EXPECT_NE(out.find("Binary entry 4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Binary entry 5\n"), std::string::npos) << out;
  ASSERT_EQ(Run("", &out), 0) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5) << out;
  // A rotated log given by name, and standard input.
  ASSERT_EQ(Run("-n3 " + LogPath(), &out), 0) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
  ASSERT_EQ(Run("- <" + LogPath(), &out), 0) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5) << out;
}

TEST_F(VostrelLog, FollowsTheLogThroughARotationAndATruncation) {
  ServerLog("before", false);
  StartFollower("-n 1 -f");
  ASSERT_TRUE(FollowedCount(1)) << testsupport::ReadWholeFile(Native("follow.txt"));
  ServerLog("one", false);
  ASSERT_TRUE(FollowedCount(2));
  // The rotation renames the log; an entry still reaches the old file (the
  // server had it open) before the server's next entry starts the new one.
  ASSERT_EQ(std::rename(LogPath().c_str(), (LogPath() + ".1").c_str()), 0);
  const std::string late = testsupport::ReadWholeFile(LogPath() + ".1");
  const std::size_t lateEntry = late.rfind("\r\r\nLog: ");
  std::string lateCopy = late.substr(lateEntry);
  lateCopy.replace(lateCopy.find("one"), 3, "two");
  std::ofstream(LogPath() + ".1", std::ios::binary | std::ios::app) << lateCopy;
  ServerLog("three", false);
  ServerLog("four", false);
  ASSERT_TRUE(FollowedCount(5)) << testsupport::ReadWholeFile(Native("follow.txt"));
  EXPECT_EQ(Followed(), (std::vector<std::string>{"before", "one", "two", "three", "four"}));
  // Cut back to nothing (as copytruncate does): read again from the start.
  CloseServerLog();
  std::ofstream(LogPath(), std::ios::binary | std::ios::trunc).close();
  ServerLog("five", false);
  ASSERT_TRUE(FollowedCount(6)) << testsupport::ReadWholeFile(Native("follow.txt"));
  EXPECT_EQ(Followed().back(), "five");
}

TEST_F(VostrelLog, RefusesWhatItCannotDo) {
  std::string out;
  EXPECT_EQ(Run("", &out), 1) << out;  // no log yet
  EXPECT_NE(out.find("cannot read"), std::string::npos) << out;
  for (const char* args : {"-n", "-n abc", "-n -3", "-x", "-f -", "a b"}) {
    EXPECT_EQ(Run(args, &out), 2) << args << ": " << out;
    EXPECT_NE(out.find("Usage: vostrel-log"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace vostrel::testing
