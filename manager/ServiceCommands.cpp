// The service commands of the manager window: Start/Restart and Stop, each
// waiting for the service with one-second polls while the bar shows progress.
#include <cstdint>

#include "manager/MonitorTexts.h"
#include "manager/UnitInstallWithGUI.h"
#include "platform/threads/threads.h"

namespace vostrel {

using namespace vostrel::monitor;
namespace scm = plat::scm;

namespace {

constexpr uint32_t kPollMs = 1000;
// WaitForState advances its counter by kPollStep per poll until the counter has moved kWaitSpan
// past its start, so each wait is at most five one-second polls.
constexpr int kPollStep = 100;      // counter (and bar) step per poll
constexpr int kWaitSpan = 500;      // five polls
// The restart's wait for running starts the counter and the bar at 500, where the stop wait left
// them, so the bar climbs from 500 to 900 during it.
constexpr int kStartWaitFirst = 500;
constexpr int kBarMax = 1000;
constexpr uint32_t kBarGreen = 0x008000;

// What the first look at the service decides. Sends the stop when it runs.
// False when the sequence cannot go on.
bool RequestStop(const scm::Service& service, scm::ServiceStatus* status,
                 plat::gui::Control* statusLine, bool* stopRefused) {
  // In the stopped or paused case, ok is just the result of this query.
  bool ok = scm::QueryStatus(service, status);
  switch (status->currentState) {
    case scm::kStopped:
    case scm::kPaused:
      break;  // nothing to send
    case scm::kStopPending:
    case scm::kPausePending:
      ok = false;
      statusLine->SetCaption(kAlreadyInProgress);
      break;
    default:
      ok = scm::SendControl(service, scm::kControlStop, status);
      // stopRefused lets the callers tell a refused stop from other failures when they judge the
      // final state.
      if (!ok) *stopRefused = true;
      break;
  }
  return ok;
}

}  // namespace

// It sleeps before each query, so even a state that is already reached costs one second, and ok,
// when given, holds only the last query's result. With firstCount 0 the bar shows 0, 100, 200, 300
// and 400 on missed polls, and the loop ends after the fifth.
void TForm1::WaitForState(const scm::Service& service, scm::ServiceStatus* status, uint32_t wanted,
                          int firstCount, bool* ok, bool moveBar) {
  int counter = firstCount;
  do {
    plat::Sleep(kPollMs);
    const bool queried = scm::QueryStatus(service, status);
    if (ok != nullptr) *ok = queried;
    if (status->currentState == wanted) break;
    if (moveBar) ProgressBar1->SetPosition(counter);
    counter += kPollStep;
  } while (counter < firstCount + kWaitSpan);
}

// The service is returned even when it could not be opened, so callers must test it.
// ProcessMessages paints the new caption before the blocking polls begin.
scm::Service TForm1::OpenForCommand(const char* statusText) {
  scm::Service service = scm::OpenService(SCManager, kServiceName, scm::kServiceAllAccess);
  lblStatus->SetCaption(statusText);
  application_.ProcessMessages();
  ProgressBar1->SetRange(0, kBarMax);
  return service;
}

// After the stop wait the bar is set to its midpoint and one more second passes, whatever state
// was reached.
void TForm1::WaitForStopWithBar(const scm::Service& service, scm::ServiceStatus* status, bool* ok) {
  Panel1->SetVisible(true);
  ProgressBar1->SetVisible(true);
  ProgressBar1->SetBarColor(kBarGreen);
  ProgressBar1->SetPosition(0);
  WaitForState(service, status, scm::kStopped, 0, ok, true);
  ProgressBar1->SetPosition(kStartWaitFirst);
  plat::Sleep(kPollMs);
}

void TForm1::Button1Click() {
  try {
    // While Busy is set, RefreshStatus returns at once, so the timer cannot slip a refresh into
    // this sequence.
    Busy = 1;
    EnableCommandButtons(1);
    scm::Service service = OpenForCommand(kAttemptingRestart);
    scm::ServiceStatus status{};
    if (service) {
      bool stopRefused = false;
      bool ok = RequestStop(service, &status, lblStatus, &stopRefused);
      if (ok) {
        WaitForStopWithBar(service, &status, &ok);
        if (ok) {
          // Only a fully stopped service is started. A paused one is left as it is, and the wait
          // for running then spends all five polls.
          if (status.currentState == scm::kStopped) scm::StartService(service, 0, nullptr);
          if (ok) {
            ProgressBar1->SetVisible(true);
            WaitForState(service, &status, scm::kRunning, kStartWaitFirst, &ok, true);
          }
        }
        Panel1->SetVisible(false);
        ProgressBar1->SetVisible(false);
        ProgressBar1->SetPosition(0);
      }
      // A service that refused the stop is still the old one: not restarted.
      if (status.currentState == scm::kRunning && !stopRefused) {
        lblStatus->SetCaption(kRestarted);
        lblOnLine->SetCaption(kOnLine);
        application_.ProcessMessages();
        plat::Sleep(kPollMs);
      } else {
        application_.ShowMessage(kCouldNotRestart);
        lblStatus->SetCaption(kCouldNotRestart);
      }
      service.Close();
    }
    EnableCommandButtons(0);
    Busy = 0;
  } catch (...) {
    Busy = 0;
    application_.ShowMessage(kUnknownError);
  }
}

void TForm1::Button4Click() {
  try {
    // lblOnLine reads OFF LINE afterwards, whatever StopService achieved.
    Busy = 1;
    EnableCommandButtons(1);
    StopService();
    EnableCommandButtons(0);
    lblOnLine->SetCaption(kOffLine);
    Busy = 0;
  } catch (...) {
    Busy = 0;
  }
}

void TForm1::StopService() {
  try {
    scm::Service service = OpenForCommand(kAttemptingStop);
    scm::ServiceStatus status{};
    // With no service nothing is reported, and the status line keeps the attempting-to-stop text.
    if (!service) return;
    bool stopRefused = false;
    bool ok = RequestStop(service, &status, lblStatus, &stopRefused);
    if (ok) {
      WaitForStopWithBar(service, &status, &ok);
      // The panel stays visible unless the service really stopped, while the bar is hidden in
      // either case.
      if (status.currentState == scm::kStopped) Panel1->SetVisible(false);
      ProgressBar1->SetVisible(false);
      ProgressBar1->SetPosition(0);
    }
    if (status.currentState == scm::kStopped) {
      lblStatus->SetCaption(kStopped);
      application_.ProcessMessages();
      plat::Sleep(kPollMs);
    } else {
      application_.ShowMessage(kCouldNotStop);
      lblStatus->SetCaption(kCouldNotStop);
    }
    service.Close();
  } catch (...) {
    application_.ShowMessage(kUnknownError);
  }
}

}  // namespace vostrel
