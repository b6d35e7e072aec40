// The service database without running services: the error codes of open,
// create, delete, query and control, and concurrent creates in one process.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "scm/scm_fixture.h"

namespace {

using ScmDatabase = ScmMachine;

// A plain file stands where the scm database folder belongs, so no process can create or write the
// database there.
TEST_F(ScmDatabase, OpenManagerIsDeniedWhenTheDatabaseCannotBeWritten) {
  // A file where the database folder belongs: nobody, root included, can write there.
  manager_.Close();
  std::filesystem::remove_all(root_ + "/scm");
  std::ofstream(root_ + "/scm") << "not a folder";
  // Cleared first, so the check sees the code set by this open and not one left over from before.
  scm::SetLastError(0);
  scm::Manager m = scm::OpenManager();
  EXPECT_FALSE(m);
  EXPECT_EQ(scm::LastError(), scm::kErrAccessDenied);

  // The failed manager is empty, and using it gives an invalid-handle error, not a missing-service
  // one.
  scm::Service s = scm::OpenService(m, "anything");
  EXPECT_FALSE(s);
  EXPECT_EQ(scm::LastError(), scm::kErrInvalidHandle);
}

TEST_F(ScmDatabase, OpenManagerCreatesTheDatabaseOnAFreshMachine) {
  // With the database folder gone, opening the manager makes it again in the existing machine.
  std::filesystem::remove_all(root_ + "/scm");
  scm::Manager m = scm::OpenManager();
  ASSERT_TRUE(m);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/scm"));
}

// A machine is made by its set-up: a mistyped VOSTREL_MACHINE, absolute or
// relative, fails the open and leaves nothing behind.
TEST_F(ScmDatabase, OpenManagerNeverMakesAMachine) {
  // Puts VOSTREL_MACHINE back to the fixture's machine when the test body ends, whatever its
  // checks did.
  struct Restore {
    std::string root;
    ~Restore() { setenv("VOSTREL_MACHINE", root.c_str(), 1); }
  } restore{root_};
  std::filesystem::current_path(root_);  // machine_ puts the old one back
  // Each name is tried absolute and relative, four opens in all; with the current path at root_
  // both forms point at the same folder.
  for (const char* named : {"typo", "nested/typo"}) {
    for (const std::string& machine : {root_ + "/" + named, std::string(named)}) {
      setenv("VOSTREL_MACHINE", machine.c_str(), 1);
      scm::SetLastError(0);
      scm::Manager m = scm::OpenManager();
      EXPECT_FALSE(m) << machine;
      // A missing machine is reported as the RPC server being unavailable, not as a missing
      // database.
      EXPECT_EQ(scm::LastError(), scm::kErrRpcServerUnavailable) << machine;
      EXPECT_FALSE(std::filesystem::exists(root_ + "/" + named)) << machine;
    }
  }
  // Not even the parent folder of the nested name is made.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/nested"));
  EXPECT_STREQ(scm::ErrorText(scm::kErrRpcServerUnavailable), "The RPC server is unavailable.");
}

TEST_F(ScmDatabase, OpenServiceErrors) {
  struct Case {
    std::string name;
    uint32_t error;
  };
  // A name that is simply absent, then names refused for their form: empty, with either slash,
  // "..", and one character over kMaxServiceName.
  const Case cases[] = {
      {"missing", scm::kErrServiceDoesNotExist},
      {"", scm::kErrInvalidName},
      {"a/b", scm::kErrInvalidName},
      {"a\\b", scm::kErrInvalidName},
      {"..", scm::kErrInvalidName},
      {std::string(scm::kMaxServiceName + 1, 'x'), scm::kErrInvalidName},
  };
  for (const Case& c : cases) {
    scm::SetLastError(0);
    scm::Service s = scm::OpenService(manager_, c.name);
    EXPECT_FALSE(s) << c.name;
    EXPECT_EQ(scm::LastError(), c.error) << c.name;
  }
}

// Created in mixed case and opened in lower case; the stored name keeps the case it was created
// with.
TEST_F(ScmDatabase, CreatedServiceIsFoundWhateverTheCaseAndKeepsItsConfiguration) {
  scm::ServiceConfig c = Config("VostrelServer", kTestServiceBinPath, scm::kAutoStart);
  c.displayName = "Vostrel Web Server";
  ASSERT_TRUE(scm::CreateService(manager_, c));

  scm::Service s = scm::OpenService(manager_, "vostrelserver");
  ASSERT_TRUE(s);
  scm::ServiceConfig got;
  ASSERT_TRUE(scm::QueryConfig(s, &got));
  EXPECT_EQ(got.name, "VostrelServer");
  EXPECT_EQ(got.displayName, "Vostrel Web Server");
  EXPECT_EQ(got.binaryPath, kTestServiceBinPath);
  EXPECT_EQ(got.startType, scm::kAutoStart);
  // Fields this test does not set come back as own-process and normal error control.
  EXPECT_EQ(got.serviceType, scm::kOwnProcess);
  EXPECT_EQ(got.errorControl, scm::kErrorControlNormal);
  EXPECT_FALSE(got.markedForDelete);
  EXPECT_EQ(scm::ListServices(manager_), std::vector<std::string>{"VostrelServer"});
}

TEST_F(ScmDatabase, CreateErrors) {
  scm::ServiceConfig first = Config("first");
  first.displayName = "First Service";
  ASSERT_TRUE(scm::CreateService(manager_, first));

  struct Case {
    const char* what;
    scm::ServiceConfig config;
    uint32_t error;
  };
  // Differs from "first" only in case, so it counts as the same service.
  scm::ServiceConfig sameName = Config("FIRST");
  scm::ServiceConfig sameDisplay = Config("second");
  // Display names are compared ignoring case as well.
  sameDisplay.displayName = "first service";
  // A new name may not equal an existing service's display name either.
  scm::ServiceConfig nameIsDisplay = Config("First Service");
  scm::ServiceConfig noBinary = Config("third", "");
  scm::ServiceConfig badStart = Config("fourth");
  badStart.startType = 9;
  scm::ServiceConfig badType = Config("fifth");
  badType.serviceType = 0x20;
  // A line break anywhere in the binary path is refused.
  scm::ServiceConfig newline = Config("sixth", "C:\\x.exe\nbinary=C:\\evil.exe");
  const Case cases[] = {
      {"same name in other case", sameName, scm::kErrServiceExists},
      {"display name taken", sameDisplay, scm::kErrDupName},
      {"name is another's display name", nameIsDisplay, scm::kErrDupName},
      {"no binary path", noBinary, scm::kErrInvalidParameter},
      {"start type", badStart, scm::kErrInvalidParameter},
      {"service type", badType, scm::kErrInvalidParameter},
      {"line break in binary path", newline, scm::kErrInvalidParameter},
      {"bad name", Config("x/y"), scm::kErrInvalidName},
  };
  for (const Case& c : cases) {
    scm::SetLastError(0);
    EXPECT_FALSE(scm::CreateService(manager_, c.config)) << c.what;
    EXPECT_EQ(scm::LastError(), c.error) << c.what;
  }
  // No failed create left a service behind or changed the first one's display name.
  EXPECT_EQ(scm::ListServices(manager_).size(), 1u);
  scm::Service s = scm::OpenService(manager_, "first");
  scm::ServiceConfig got;
  ASSERT_TRUE(scm::QueryConfig(s, &got));
  EXPECT_EQ(got.displayName, "First Service");
}

TEST_F(ScmDatabase, NeverStartedServiceIsStoppedAndRefusesControls) {
  scm::Service s = Create("idle");
  scm::ServiceStatus st;
  ASSERT_TRUE(scm::QueryStatus(s, &st));
  EXPECT_EQ(st.currentState, scm::kStopped);
  EXPECT_EQ(st.serviceType, scm::kOwnProcess);

  // Each control fails as not active and still fills in the status, which reports stopped.
  for (uint32_t control : {scm::kControlStop, scm::kControlInterrogate, scm::kControlShutdown}) {
    EXPECT_FALSE(scm::SendControl(s, control, &st)) << control;
    EXPECT_EQ(scm::LastError(), scm::kErrServiceNotActive) << control;
    EXPECT_EQ(st.currentState, scm::kStopped);
  }
  // 77 is rejected as a parameter before the service's state matters.
  EXPECT_FALSE(scm::SendControl(s, 77, &st));  // neither a system nor a user control
  EXPECT_EQ(scm::LastError(), scm::kErrInvalidParameter);
  uint32_t pid = 1;
  // A service that never ran has no process id to report.
  EXPECT_FALSE(scm::QueryProcessId(s, &pid));
}

TEST_F(ScmDatabase, DeleteOfAStoppedServiceRemovesItAtOnce) {
  scm::Service s = Create("gone");
  ASSERT_TRUE(scm::DeleteService(s));
  EXPECT_FALSE(scm::OpenService(manager_, "gone"));
  EXPECT_EQ(scm::LastError(), scm::kErrServiceDoesNotExist);
  EXPECT_TRUE(scm::ListServices(manager_).empty());
  // The name is free again.
  EXPECT_TRUE(scm::CreateService(manager_, Config("gone")));
}

TEST_F(ScmDatabase, EmptyHandlesFailWithInvalidHandle) {
  // A default-constructed handle; every call, Close included, fails with invalid handle.
  scm::Service empty;
  scm::ServiceStatus st;
  scm::ServiceConfig c;
  EXPECT_FALSE(scm::QueryStatus(empty, &st));
  EXPECT_EQ(scm::LastError(), scm::kErrInvalidHandle);
  EXPECT_FALSE(scm::SendControl(empty, scm::kControlStop, &st));
  EXPECT_EQ(scm::LastError(), scm::kErrInvalidHandle);
  EXPECT_FALSE(scm::StartService(empty));
  EXPECT_EQ(scm::LastError(), scm::kErrInvalidHandle);
  EXPECT_FALSE(scm::DeleteService(empty));
  EXPECT_EQ(scm::LastError(), scm::kErrInvalidHandle);
  EXPECT_FALSE(empty.Close());
  EXPECT_EQ(scm::LastError(), scm::kErrInvalidHandle);

  scm::Service s = Create("closable");
  // After a successful Close the same object behaves as an empty handle.
  EXPECT_TRUE(s.Close());
  EXPECT_FALSE(scm::QueryConfig(s, &c));
  EXPECT_EQ(scm::LastError(), scm::kErrInvalidHandle);
}

TEST_F(ScmDatabase, LastErrorBelongsToTheThread) {
  scm::SetLastError(scm::kErrServiceExists);
  std::thread other([] {
    // A new thread starts with no error, whatever other threads have set.
    EXPECT_EQ(scm::LastError(), 0u);
    scm::SetLastError(scm::kErrAccessDenied);
  });
  other.join();
  // The other thread's error does not reach this one.
  EXPECT_EQ(scm::LastError(), scm::kErrServiceExists);
}

TEST_F(ScmDatabase, ConcurrentCreatesOfOneNameHaveExactlyOneWinner) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  // 999 marks a slot no thread wrote; 0 marks the winner.
  std::vector<uint32_t> errors(kThreads, 999);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      scm::Manager m = scm::OpenManager();
      ready.fetch_add(1);
      // Spins until every thread has its own manager open, so the creates race as closely as
      // possible.
      while (ready.load() < kThreads) {
      }
      scm::Service s = scm::CreateService(m, Config("contested"));
      errors[i] = s ? 0 : scm::LastError();
    });
  }
  for (std::thread& t : threads) t.join();
  int winners = 0;
  for (uint32_t e : errors) {
    if (e == 0) {
      ++winners;
    } else {
      // Every loser must fail as an existing service, never with another error.
      EXPECT_EQ(e, scm::kErrServiceExists);
    }
  }
  EXPECT_EQ(winners, 1);
}

TEST_F(ScmDatabase, StartOfAMissingProgramFailsWithFileNotFound) {
  // A binary path to a program that does not exist.
  scm::Service s = Create("nofile", "%SystemRoot%\\system\\nothere.exe");
  EXPECT_FALSE(scm::StartService(s));
  EXPECT_EQ(scm::LastError(), scm::kErrFileNotFound);
  // The failed start leaves the service stopped.
  EXPECT_EQ(State(s), scm::kStopped);
}

}  // namespace
