// The manager window driven headless on a temporary machine and the fake
// clock, against a scripted service control manager: a service whose state
// changes a given time after a stop or start request, as the manager's polls
// see it.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/StatusRecord.h"
#include "manager/UnitInstallWithGUI.h"
#include "platform/faults/faults.h"
#include "platform/gui/application.h"
#include "platform/scm/scm.h"
#include "platform/threads/fake_clock.h"
#include "platform/threads/threads.h"
#include "support/temp_machine.h"

namespace scm = plat::scm;

constexpr int kNever = -1;

// The scripted service "vostrelserver".
struct ScriptedService {
  bool managerAvailable = true;
  bool installed = true;
  bool acceptsStop = true;
  uint32_t state = scm::kRunning;
  int stopDelayMs = 1000;  // from the stop request to STOPPED; kNever
  int startDelayMs = 1000; // from StartService to RUNNING; kNever

  // What the manager did, and what its window showed at the time.
  int queries = 0;
  int stopsSent = 0;
  int starts = 0;
  int barAtStart = -1;
  std::vector<bool> panelShownAtPolls;

  uint32_t changeAt = 0;
  plat::gui::Control* panel = nullptr;
  plat::gui::Control* bar = nullptr;

  void Advance(uint32_t now) {
    if (state == scm::kStopPending && stopDelayMs != kNever && now - changeAt >= uint32_t(stopDelayMs)) {
      state = scm::kStopped;
    }
    if (state == scm::kStartPending && startDelayMs != kNever && now - changeAt >= uint32_t(startDelayMs)) {
      state = scm::kRunning;
    }
  }

  scm::ControllerScript Script() {
    scm::ControllerScript s;
    s.openManager = [this] { return managerAvailable; };
    s.openService = [this](const std::string& name) { return installed && name == "vostrelserver"; };
    s.queryStatus = [this](const std::string&, scm::ServiceStatus* st) {
      Advance(plat::GetTickCount());
      ++queries;
      if (panel != nullptr) panelShownAtPolls.push_back(panel->Visible());
      *st = scm::ServiceStatus{};
      st->currentState = state;
      return true;
    };
    s.sendControl = [this](const std::string&, uint32_t control, scm::ServiceStatus* st) {
      Advance(plat::GetTickCount());
      *st = scm::ServiceStatus{};
      st->currentState = state;
      if (control != scm::kControlStop || state == scm::kStopped) {
        scm::SetLastError(scm::kErrServiceNotActive);
        return false;
      }
      if (!acceptsStop || state != scm::kRunning) {
        scm::SetLastError(scm::kErrServiceCannotAcceptControl);
        return false;
      }
      ++stopsSent;
      state = scm::kStopPending;
      changeAt = plat::GetTickCount();
      st->currentState = state;
      return true;
    };
    s.startService = [this](const std::string&) {
      ++starts;
      if (bar != nullptr) barAtStart = bar->Position();
      if (state != scm::kStopped) {
        scm::SetLastError(scm::kErrServiceAlreadyRunning);
        return false;
      }
      state = scm::kStartPending;
      changeAt = plat::GetTickCount();
      return true;
    };
    return s;
  }
};

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    script_ = service_.Script();
    scm::SetControllerScript(&script_);
    testsupport::WriteWindowsFile(kProgramPath, "MZ program");
    app_.SetTitle("Vostrel HTTP Manager");
  }

  void TearDown() override {
    if (form_ != nullptr) {
      app_.Close();
      form_.reset();
    }
    scm::SetControllerScript(nullptr);
    plat::ClearFaults();
  }

  // The window appears (its start-up checks run).
  vostrel::TForm1& Open() {
    form_ = std::make_unique<vostrel::TForm1>(app_);
    service_.panel = form_->Panel1;
    service_.bar = form_->ProgressBar1;
    app_.Show(form_->Form());
    return *form_;
  }

  std::string Caption(const char* name) const { return form_->Form().Find(name)->Caption(); }
  bool Enabled(const char* name) const { return form_->Form().Find(name)->Enabled(); }
  bool Visible(const char* name) const { return form_->Form().Find(name)->Visible(); }

  static void WriteStatus(const vostrel::StatusRecord& record) {
    std::string bytes(sizeof record, '\0');
    std::memcpy(bytes.data(), &record, sizeof record);
    testsupport::WriteWindowsFile(kStatusPath, bytes);
  }

  static vostrel::StatusRecord Record(int32_t port, const char* address, const char* last) {
    vostrel::StatusRecord r;
    std::memset(&r, 0, sizeof r);
    r.Port = port;
    std::strncpy(r.Address, address, sizeof r.Address);
    std::strncpy(r.LastRequest, last, sizeof r.LastRequest);
    return r;
  }

  static constexpr char kProgramPath[] = "C:\\WINDOWS\\system\\vostreld.exe";
  static constexpr char kStatusPath[] = "C:\\WINDOWS\\system\\vostrelHttpStatus";

  testsupport::ScopedMachine machine_{"monitor"};
  plat::FakeClock clock_;
  ScriptedService service_;
  scm::ControllerScript script_;
  plat::gui::Application app_{plat::gui::Backend::Headless};
  std::unique_ptr<vostrel::TForm1> form_;
};
