// The manager window driven headless on a temporary machine and the fake
// clock, against a scripted service control manager.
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
#include "support/scripted_service.h"
#include "support/temp_machine.h"

namespace scm = plat::scm;

using testsupport::kNever;
using testsupport::ScriptedService;

// A record as the status file holds it.
inline std::string StatusBytes(const vostrel::StatusRecord& record) {
  // Copies the object's raw bytes, padding included, sizeof record long, which is the layout the
  // status file holds.
  std::string bytes(sizeof record, '\0');
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// Each test gets a fresh machine, the fake clock, a scripted service controller and a headless
// application. The window exists only once Open is called.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    // The script is installed before any window is made, so every controller call the form makes
    // reaches service_.
    script_ = service_.Script();
    scm::SetControllerScript(&script_);
    // A non-empty server program, so the start-up check finds it. Tests remove it or empty it to
    // see the missing case.
    testsupport::WriteWindowsFile(kProgramPath, "MZ program");
    app_.SetTitle("Vostrel HTTP Manager");
  }

  void TearDown() override {
    // The application closes before the form is destroyed. This is skipped when no test opened a
    // window.
    if (form_ != nullptr) {
      app_.Close();
      form_.reset();
    }
    // Uninstalls the script and clears injected faults, so nothing carries over into the next
    // test.
    scm::SetControllerScript(nullptr);
    plat::ClearFaults();
  }

  // The window appears (its start-up checks run).
  vostrel::TForm1& Open() {
    form_ = std::make_unique<vostrel::TForm1>(app_);
    // These hooks read form_. They are set after form_ is assigned and before Show, so the
    // start-up check's query is recorded too.
    service_.onQuery = [this] { panelShownAtPolls_.push_back(form_->Panel1->Visible()); };
    service_.onStart = [this] { barAtStart_ = form_->ProgressBar1->Position(); };
    app_.Show(form_->Form());
    return *form_;
  }

  std::string Caption(const char* name) const { return form_->Form().Find(name)->Caption(); }
  bool Enabled(const char* name) const { return form_->Form().Find(name)->Enabled(); }
  bool Visible(const char* name) const { return form_->Form().Find(name)->Visible(); }

  static void WriteStatus(const vostrel::StatusRecord& record) {
    testsupport::WriteWindowsFile(kStatusPath, StatusBytes(record));
  }

  static vostrel::StatusRecord Record(int32_t port, const char* address, const char* last) {
    vostrel::StatusRecord r;
    // Zeroing makes unused bytes and padding fixed. Copying at most size minus 1 keeps a
    // terminating NUL in both texts.
    std::memset(&r, 0, sizeof r);
    r.Port = port;
    std::strncpy(r.Address, address, sizeof r.Address - 1);
    std::strncpy(r.LastRequest, last, sizeof r.LastRequest - 1);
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
  // What the window showed at each poll, and the bar when the start was sent.
  std::vector<bool> panelShownAtPolls_;
  int barAtStart_ = -1;
};
