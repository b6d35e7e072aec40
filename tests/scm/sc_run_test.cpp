// "vostrel-sc run", the machine in the foreground as a system service's main
// process: it starts the automatic services, sees services start and stop
// while it runs, and on SIGTERM stops every running service with the
// shutdown control and waits for each before it exits.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/files/files.h"
#include "platform/threads/threads.h"
#include "scm/scm_fixture.h"

namespace {

class ScRun : public ScmMachine {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    ScmMachine::TearDown();
  }

  // Starts "vostrel-sc run" on the test's machine, its output in files.
  pid_t StartRun(const std::string& outputName = "run") {
    const char* bin = std::getenv("VOSTREL_BIN_DIR");
    const std::string sc = std::string(bin != nullptr ? bin : ".") + "/vostrel-sc";
    const std::string out = root_ + "/" + outputName + ".out";
    const std::string err = root_ + "/" + outputName + ".err";
    const pid_t pid = fork();
    if (pid == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
      execl(sc.c_str(), sc.c_str(), "run", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }

  std::string Errors(const std::string& outputName = "run") const {
    return testsupport::ReadWholeFile(root_ + "/" + outputName + ".err");
  }

  bool ErrorsSay(const std::string& text, int timeoutMs = 20000) const {
    return testsupport::WaitFor([&] { return Errors().find(text) != std::string::npos; }, timeoutMs);
  }

  // SIGTERM, and the exit status once it has ended (-1 when it does not
  // end in time or ends by a signal).
  int Terminate(int timeoutMs = 90000) {
    kill(pid_, SIGTERM);
    int status = 0;
    const bool ended = testsupport::WaitFor(
        [&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs);
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  uint32_t ProcessOf(const scm::Service& s) const {
    uint32_t pid = 0;
    scm::QueryProcessId(s, &pid);
    return pid;
  }

  pid_t pid_ = -1;
};

TEST_F(ScRun, StartsTheAutomaticServicesAndStopsEachWithTheShutdownControl) {
  // "nostop" refuses STOP: only the shutdown control ends it.
  scm::Service automatic = Create("autosvc", kTestServiceBinPath, scm::kAutoStart);
  scm::Service nostop = Create("autonostop", kTestServiceBinPath, scm::kAutoStart);
  scm::Service demand = Create("demandsvc", kTestServiceBinPath, scm::kDemandStart);
  pid_ = StartRun();
  ASSERT_TRUE(WaitForState(automatic, scm::kRunning));
  ASSERT_TRUE(WaitForState(nostop, scm::kRunning));
  const uint32_t p1 = ProcessOf(automatic);
  const uint32_t p2 = ProcessOf(nostop);
  EXPECT_EQ(State(demand), scm::kStopped);
  // A service started by someone else while the machine runs is seen, and
  // stopped with the others.
  ASSERT_TRUE(scm::StartService(demand));
  ASSERT_TRUE(WaitForState(demand, scm::kRunning));
  EXPECT_TRUE(ErrorsSay("demandsvc is RUNNING")) << Errors();
  // It lives as long as the machine.
  plat::Sleep(1500);
  ASSERT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << Errors();

  EXPECT_EQ(Terminate(), 0) << Errors();
  const std::string said = Errors();
  for (const char* name : {"autosvc", "autonostop", "demandsvc"}) {
    EXPECT_NE(said.find(std::string(name) + ": shutdown control sent"), std::string::npos) << said;
    EXPECT_NE(said.find(std::string(name) + " has stopped: exit code 0, service exit code 0"),
              std::string::npos)
        << said;
  }
  EXPECT_NE(said.find("every service has stopped"), std::string::npos) << said;
  for (const scm::Service* s : {&automatic, &nostop, &demand}) EXPECT_EQ(State(*s), scm::kStopped);
  // Their processes were gone before it ended.
  EXPECT_FALSE(plat::ProcessAlive(p1));
  EXPECT_FALSE(plat::ProcessAlive(p2));
  const std::string out = testsupport::ReadWholeFile(root_ + "/run.out");
  EXPECT_NE(out.find("[SC] StartService autosvc SUCCESS"), std::string::npos) << out;
  EXPECT_EQ(out.find("demandsvc"), std::string::npos) << out;
}

// It waits for a service as long as it takes to stop (up to its limit).
TEST_F(ScRun, WaitsForAServiceThatTakesItsTimeToStop) {
  scm::Service slow = Create("autoslowstop", kTestServiceBinPath, scm::kAutoStart);
  pid_ = StartRun();
  ASSERT_TRUE(WaitForState(slow, scm::kRunning));
  kill(pid_, SIGTERM);
  ASSERT_TRUE(WaitForState(slow, scm::kStopPending));
  plat::Sleep(2000);
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "ended while the service was stopping\n" << Errors();
  EXPECT_EQ(State(slow), scm::kStopPending);
  // A second signal during the shutdown changes nothing.
  kill(pid_, SIGTERM);
  plat::Sleep(500);
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << Errors();
  testsupport::WriteWindowsFile("C:\\autoslowstop.finish", "");
  EXPECT_EQ(Terminate(), 0) << Errors();
  EXPECT_EQ(State(slow), scm::kStopped);
}

// A service that ends by itself is reported with its exit codes, and the
// machine runs on; one that refuses the shutdown control is ended with the
// machine, which then exits with status 1.
TEST_F(ScRun, ReportsAServiceThatEndsByItselfAndEndsOneThatRefusesTheShutdown) {
  scm::Service failing = Create("autofailing", kTestServiceBinPath, scm::kAutoStart);
  scm::Service stubborn = Create("autostoponly", kTestServiceBinPath, scm::kAutoStart);
  pid_ = StartRun();
  ASSERT_TRUE(WaitForState(stubborn, scm::kRunning));
  const uint32_t stubbornPid = ProcessOf(stubborn);
  EXPECT_TRUE(ErrorsSay("autofailing has stopped: exit code 1066, service exit code 42")) << Errors();
  ASSERT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << Errors();

  EXPECT_EQ(Terminate(), 1) << Errors();
  const std::string said = Errors();
  EXPECT_NE(said.find("autostoponly does not accept the shutdown control"), std::string::npos) << said;
  EXPECT_NE(said.find("ending its process"), std::string::npos) << said;
  EXPECT_TRUE(WaitProcessGone(stubbornPid));
  EXPECT_EQ(State(stubborn), scm::kStopped);
}

TEST_F(ScRun, OneMachineRunsInTheForegroundOnce) {
  Create("autosvc", kTestServiceBinPath, scm::kAutoStart);
  pid_ = StartRun();
  ASSERT_TRUE(ErrorsSay("autosvc is RUNNING")) << Errors();
  const pid_t second = StartRun("second");
  int status = 0;
  ASSERT_TRUE(testsupport::WaitFor([&] { return waitpid(second, &status, WNOHANG) == second; }, 20000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_NE(Errors("second").find("already runs in the foreground (process " + std::to_string(pid_) + ")"),
            std::string::npos)
      << Errors("second");
  EXPECT_EQ(Terminate(), 0) << Errors();
}

}  // namespace
