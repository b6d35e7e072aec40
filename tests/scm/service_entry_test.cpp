// vostreld's service entry driven in-process through the real dispatcher,
// with a server thread of the test's own in place of webmain: the reports a
// stop produces, a stop the server thread asks for with its cause, controls
// that produce none, the run flag and the store.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/threads/fake_clock.h"
#include "scm/scm_fixture.h"
#include "server/ServerGlobals.h"
#include "server/service/ServiceEntry.h"
#include "server/store/TAsDB.h"

namespace {

std::mutex reportsMutex;
std::vector<scm::ServiceStatus> reports;
std::vector<uint32_t> reportTicks;  // the tick count at each report
std::atomic<int> serverThreadRuns{0};

void RecordReport(const scm::ServiceStatus& s) {
  std::lock_guard<std::mutex> lock(reportsMutex);
  reports.push_back(s);
  reportTicks.push_back(plat::GetTickCount());
}

std::vector<uint32_t> ReportTicks() {
  std::lock_guard<std::mutex> lock(reportsMutex);
  return reportTicks;
}

std::vector<scm::ServiceStatus> Reports() {
  std::lock_guard<std::mutex> lock(reportsMutex);
  return reports;
}

// A server thread that returns at once and leaves the service to its operator.
uint32_t EndAtOnce(void*) {
  serverThreadRuns.fetch_add(1);
  return 0;
}

// A server thread that cannot listen: it records its cause and tells the
// service to stop, as webmain does.
constexpr uint32_t kTestCause = 3;
uint32_t FailWithCause(void*) {
  serverThreadRuns.fetch_add(1);
  vostrel::ServerEndCause = kTestCause;
  if (std::shared_ptr<plat::Event> stop = vostrel::StopEvent.load()) stop->Set();
  return 0;
}

class ServiceEntry : public ScmMachine {
 protected:
  void SetUp() override {
    ScmMachine::SetUp();
    service_ = Create("vostrelserver", "%SystemRoot%\\system\\vostreld.exe", scm::kAutoStart);
    {
      std::lock_guard<std::mutex> lock(reportsMutex);
      reports.clear();
      reportTicks.clear();
    }
    scm::SetStatusObserver(RecordReport);
    serverThreadRuns = 0;
    vostrel::ServerThread = EndAtOnce;
    vostrel::ServerRunning = 1;
  }

  void TearDown() override {
    if (dispatcher_.joinable()) {
      scm::ServiceStatus st;
      scm::SendControl(service_, scm::kControlStop, &st);
      dispatcher_.join();
    }
    scm::SetStatusObserver(nullptr);
    vostrel::ServerRunning = 1;
    ScmMachine::TearDown();
  }

  // Runs the dispatcher as vostreld's main does, on a thread of the test.
  void StartDispatcher() {
    setenv("VOSTREL_SERVICE_NAME", "vostrelserver", 1);
    dispatched_ = false;
    dispatcher_ = std::thread([this] {
      const scm::DispatchEntry table[] = {{"", vostrel::ServiceMain}, {nullptr, nullptr}};
      dispatched_ = scm::RunDispatcher(table);
    });
    ASSERT_TRUE(WaitForState(service_, scm::kRunning));
  }

  scm::Service service_;
  std::thread dispatcher_;
  std::atomic<bool> dispatched_{false};
};

void ExpectReport(const scm::ServiceStatus& s, uint32_t state, uint32_t serviceExitCode = 0) {
  EXPECT_EQ(s.currentState, state);
  EXPECT_EQ(s.serviceType, scm::kOwnProcess);
  EXPECT_EQ(s.controlsAccepted, 5u);
  EXPECT_EQ(s.waitHint, 30000u);
  EXPECT_EQ(s.win32ExitCode, serviceExitCode != 0 ? 1066u : 0u);
  EXPECT_EQ(s.serviceSpecificExitCode, serviceExitCode);
  EXPECT_EQ(s.checkPoint, 0u);
}

TEST_F(ServiceEntry, StopAndShutdownReportStopPendingThenStopped) {
  for (uint32_t control : {scm::kControlStop, scm::kControlShutdown}) {
    SCOPED_TRACE(control);
    {
      std::lock_guard<std::mutex> lock(reportsMutex);
      reports.clear();
    }
    vostrel::ServerRunning = 1;
    StartDispatcher();
    std::vector<scm::ServiceStatus> r = Reports();
    ASSERT_EQ(r.size(), 1u) << "RUNNING at once, never START_PENDING";
    ExpectReport(r[0], scm::kRunning);

    scm::ServiceStatus st;
    ASSERT_TRUE(scm::SendControl(service_, control, &st)) << scm::LastError();
    dispatcher_.join();
    EXPECT_TRUE(dispatched_);

    r = Reports();
    ASSERT_EQ(r.size(), 3u);
    ExpectReport(r[1], scm::kStopPending);
    ExpectReport(r[2], scm::kStopped);
    EXPECT_EQ(vostrel::ServerRunning.load(), 0);
    EXPECT_EQ(vostrel::StopEvent.load(), nullptr) << "closed at the stop";
    EXPECT_EQ(State(service_), scm::kStopped);
  }
  // The server thread ended at once both times without a cause; the service ran regardless.
  EXPECT_EQ(serverThreadRuns.load(), 2);
}

// A server thread that cannot serve stops the service without a control:
// the same orderly stop (run flag, store), and the last report says why.
TEST_F(ServiceEntry, AServerThreadThatCannotServeStopsTheServiceWithItsCause) {
  vostrel::ServerThread = FailWithCause;
  vostrel::JournalStore = new vostrel::TAsDB;
  setenv("VOSTREL_SERVICE_NAME", "vostrelserver", 1);
  dispatcher_ = std::thread([this] {
    const scm::DispatchEntry table[] = {{"", vostrel::ServiceMain}, {nullptr, nullptr}};
    dispatched_ = scm::RunDispatcher(table);
  });
  ASSERT_TRUE(testsupport::WaitFor([this] { return dispatched_.load(); }, 20000))
      << "the dispatcher returns once the service has stopped by itself";
  dispatcher_.join();

  const std::vector<scm::ServiceStatus> r = Reports();
  ASSERT_EQ(r.size(), 3u);
  ExpectReport(r[0], scm::kRunning);
  ExpectReport(r[1], scm::kStopPending);
  ExpectReport(r[2], scm::kStopped, kTestCause);
  EXPECT_EQ(vostrel::ServerRunning.load(), 0);
  EXPECT_EQ(vostrel::JournalStore, nullptr) << "closed and deleted as on a stop";
  scm::ServiceStatus st;
  ASSERT_TRUE(scm::QueryStatus(service_, &st));
  EXPECT_EQ(st.currentState, scm::kStopped);
  EXPECT_EQ(st.win32ExitCode, scm::kErrServiceSpecificError);
  EXPECT_EQ(st.serviceSpecificExitCode, kTestCause);

  // The next start begins without the old cause.
  vostrel::ServerThread = EndAtOnce;
  vostrel::ServerRunning = 1;
  StartDispatcher();
  ASSERT_TRUE(scm::SendControl(service_, scm::kControlStop, &st)) << scm::LastError();
  dispatcher_.join();
  ExpectReport(Reports().back(), scm::kStopped);
}

TEST_F(ServiceEntry, InterrogateAndOtherControlsProduceNoReport) {
  StartDispatcher();
  scm::ServiceStatus st;
  ASSERT_TRUE(scm::SendControl(service_, scm::kControlInterrogate, &st));
  EXPECT_EQ(st.currentState, scm::kRunning);
  ASSERT_TRUE(scm::SendControl(service_, 130, &st));  // a service-defined code reaches the handler
  EXPECT_FALSE(scm::SendControl(service_, scm::kControlPause, &st));
  EXPECT_EQ(scm::LastError(), scm::kErrInvalidServiceControl);
  EXPECT_FALSE(scm::SendControl(service_, scm::kControlContinue, &st));
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_EQ(vostrel::ServerRunning.load(), 1);
  EXPECT_EQ(State(service_), scm::kRunning);
}

TEST_F(ServiceEntry, StopClosesTheStoreAndDeletesItOnlyOnceWorkersLetGo) {
  vostrel::JournalStore = new vostrel::TAsDB;
  vostrel::StoreUsers = 1;  // a worker still holds the store
  StartDispatcher();
  scm::ServiceStatus st;
  ASSERT_TRUE(scm::SendControl(service_, scm::kControlStop, &st));
  // While the worker holds it, the stop does not get past the store.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<scm::ServiceStatus> r = Reports();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().currentState, scm::kStopPending);
  vostrel::StoreUsers = 0;
  dispatcher_.join();
  r = Reports();
  EXPECT_EQ(r.back().currentState, scm::kStopped);
  // Taken out of reach of workers; freed (a leak would fail the sanitizer build).
  EXPECT_EQ(vostrel::JournalStore, nullptr);
}

}  // namespace

namespace {

// A worker that never lets go of the store: the stop waits for it only so
// long, leaves the store to it rather than delete it under the worker, and
// reports STOPPED within the wait it announced. The fake clock lets the
// wait's sleeps pass at once.
TEST_F(ServiceEntry, StopGivesUpOnAWorkerThatKeepsTheStore) {
  plat::FakeClock clock;
  auto* store = new vostrel::TAsDB;
  vostrel::JournalStore = store;
  vostrel::StoreUsers = 1;
  StartDispatcher();
  const uint32_t stopSent = clock.Now();
  scm::ServiceStatus st;
  ASSERT_TRUE(scm::SendControl(service_, scm::kControlStop, &st));
  dispatcher_.join();

  const std::vector<scm::ServiceStatus> r = Reports();
  const std::vector<uint32_t> ticks = ReportTicks();
  ASSERT_GE(r.size(), 3u);
  ASSERT_EQ(ticks.size(), r.size());
  ExpectReport(r[r.size() - 2], scm::kStopPending);
  ExpectReport(r.back(), scm::kStopped);
  const uint32_t took = ticks.back() - stopSent;
  EXPECT_GE(took, vostrel::kStoreUsersWaitMs) << "it waited for the worker first";
  EXPECT_LT(took, r[r.size() - 2].waitHint) << "STOPPED within the wait STOP_PENDING announced";
  EXPECT_EQ(vostrel::JournalStore, nullptr) << "out of reach of new workers";
  // Still there for the worker: closed, not deleted (a use after free
  // would fail the sanitizer build here).
  EXPECT_FALSE(store->IsOpen());
  EXPECT_EQ(store->Close(0), 0);
  vostrel::StoreUsers = 0;
  delete store;
}

}  // namespace
