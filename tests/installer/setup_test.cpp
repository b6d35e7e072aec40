// The installer window headless on a temporary machine and the fake clock:
// start-up checks, Install, Remove and the error messages against a scripted
// service control manager, and one install and removal on the machine's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "installer/UnitInstallWithGUI.h"
#include "platform/gui/application.h"
#include "platform/scm/scm.h"
#include "platform/threads/fake_clock.h"
#include "support/scripted_service.h"
#include "support/temp_machine.h"

namespace {

namespace scm = plat::scm;
using testsupport::kNever;
using Strings = std::vector<std::string>;

constexpr char kProgramPath[] = "C:\\WINDOWS\\system\\vostreld.exe";
constexpr char kInstalled[] = "Vostrel Web Server installed.";
constexpr char kRemoved[] = "Web server removed. ";
constexpr char kAdvice[] =
    "\r\n\r\nThis installation was not completed because a \r\nprevious installation was found in "
    "the database.\r\n\r\nIn order to continue with the re-installation, please reboot your "
    "computer and run this installation applet again. ";

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    testsupport::WriteWindowsFile(kProgramPath, "MZ program");
    app_.SetTitle("Vostrel Web Server Installer");
  }

  void TearDown() override {
    if (form_ != nullptr) {
      app_.Close();
      form_.reset();
    }
    scm::SetControllerScript(nullptr);
  }

  void UseScript() {
    script_ = service_.Script();
    scm::SetControllerScript(&script_);
  }

  vostrel::installer::TForm1& Open() {
    form_ = std::make_unique<vostrel::installer::TForm1>(app_);
    app_.Show(form_->Form());
    return *form_;
  }

  bool Enabled(const char* name) const { return form_->Form().Find(name)->Enabled(); }
  bool Checked(const char* name) const { return form_->Form().Find(name)->Checked(); }

  testsupport::ScopedMachine machine_{"setup"};
  plat::FakeClock clock_;
  testsupport::ScriptedService service_;
  scm::ControllerScript script_;
  plat::gui::Application app_{plat::gui::Backend::Headless};
  std::unique_ptr<vostrel::installer::TForm1> form_;
};

// ---- Start-up ----

TEST_F(SetupTest, TheWindowAsItOpens) {
  UseScript();
  service_.installed = false;
  Open();
  const plat::gui::Form& f = form_->Form();
  EXPECT_EQ(f.Caption(), "Vostrel Web Server Installation Applet");
  EXPECT_EQ(f.ClientWidth(), 382);
  EXPECT_EQ(f.ClientHeight(), 281);
  EXPECT_EQ(f.Find("RadioButton1")->Parent(), f.Find("GroupBox1"));
  EXPECT_EQ(f.Find("RadioButton2")->Parent(), f.Find("GroupBox1"));
  EXPECT_EQ(f.Find("CheckBox1")->Parent(), f.Find("GroupBox2"));
  EXPECT_FALSE(f.Find("Label1")->Visible());
  EXPECT_TRUE(Checked("RadioButton1"));
  EXPECT_FALSE(Checked("RadioButton2"));
  EXPECT_TRUE(Checked("CheckBox1"));
  EXPECT_EQ(form_->StartType, 2u);
  EXPECT_TRUE(Enabled("Button1"));
  EXPECT_FALSE(Enabled("Button2")) << "nothing to remove on a fresh machine";
  EXPECT_TRUE(Enabled("Button3"));
  EXPECT_TRUE(app_.Messages().empty());
}

TEST_F(SetupTest, AlreadyInstalledLeavesOnlyRemoveAndQuit) {
  UseScript();
  Open();
  for (const char* name : {"Button1", "CheckBox1", "RadioButton1", "RadioButton2"}) {
    EXPECT_FALSE(Enabled(name)) << name;
  }
  EXPECT_TRUE(Enabled("Button2"));
  EXPECT_TRUE(Enabled("Button3"));
  EXPECT_FALSE(app_.Click("Button1"));
}

TEST_F(SetupTest, ServerProgramMissingOrEmptyLeavesOnlyQuit) {
  UseScript();
  const char* const programs[] = {"", nullptr};  // empty, then missing
  for (const char* bytes : programs) {
    if (bytes == nullptr) {
      std::remove(plat::ToNativePath(kProgramPath).c_str());
    } else {
      testsupport::WriteWindowsFile(kProgramPath, bytes);
    }
    if (form_ != nullptr) app_.Close();
    app_.ClearMessages();
    Open();
    EXPECT_EQ(app_.Messages(),
              Strings{"Note: The vostreld.exe file must be in the windows\\system directory for the web "
                      "server to work properly!  The installation may not have been performed "
                      "properly because the vostreld.exe file cannot be found. \r\n\r\nPlease "
                      "re-install from the installation media."});
    EXPECT_FALSE(Enabled("Button1"));
    EXPECT_FALSE(Enabled("Button2"));
    EXPECT_FALSE(form_->SCManager) << "the manager is not opened without the program";
  }
  EXPECT_TRUE(app_.Click("Button3"));
  EXPECT_TRUE(app_.Terminated());
  EXPECT_EQ(service_.creates + service_.deletes, 0);
}

// ---- Install ----

struct InstallCase {
  const char* name;
  bool manual;     // click "Start Web Server Manually ..."
  bool clearBox;   // clear "Start server immediately ..."
  uint32_t startType;
  int starts;
};
void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }

class InstallTest : public SetupTest, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(InstallTest, RegistersTheServiceAndEnds) {
  const InstallCase& c = GetParam();
  UseScript();
  service_.installed = false;
  Open();
  if (c.manual) {
    ASSERT_TRUE(app_.Click("RadioButton2"));
  }
  if (c.clearBox) {
    ASSERT_TRUE(app_.Click("CheckBox1"));
  }
  ASSERT_TRUE(app_.Click("Button1"));

  EXPECT_EQ(service_.creates, 1);
  EXPECT_EQ(service_.created.name, "vostrelserver");
  EXPECT_EQ(service_.created.displayName, "vostrelserver");
  EXPECT_EQ(service_.created.binaryPath, "%SystemRoot%\\system\\vostreld.exe");
  EXPECT_EQ(service_.created.serviceType, 0x10u);
  EXPECT_EQ(service_.created.errorControl, 1u);
  EXPECT_EQ(service_.created.startType, c.startType);
  EXPECT_EQ(service_.starts, c.starts);
  EXPECT_EQ(service_.deletes, 0) << "nothing was there to remove";
  EXPECT_EQ(clock_.SleptMs(), 0u);
  EXPECT_EQ(app_.Messages(), Strings{kInstalled});
  EXPECT_TRUE(app_.Terminated());
}

INSTANTIATE_TEST_SUITE_P(
    Setup, InstallTest,
    ::testing::Values(InstallCase{"Defaults", false, false, 2, 1},
                      InstallCase{"ManualNotStarted", true, true, 3, 0},
                      InstallCase{"ManualStarted", true, false, 3, 1},
                      InstallCase{"AutomaticNotStarted", false, true, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupTest, TheStartModeFollowsTheRadioButtons) {
  UseScript();
  service_.installed = false;
  vostrel::installer::TForm1& form = Open();
  ASSERT_TRUE(app_.Click("RadioButton2"));
  EXPECT_EQ(form.StartType, 3u);
  EXPECT_FALSE(Checked("RadioButton1"));
  ASSERT_TRUE(app_.Click("RadioButton1"));
  EXPECT_EQ(form.StartType, 2u);
  EXPECT_FALSE(Checked("RadioButton2"));
}

struct ErrorCase {
  uint32_t code;
  const char* text;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.code; }

class CreateErrorTest : public SetupTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CreateErrorTest, TheReasonAndTheRebootAdviceInOneBox) {
  UseScript();
  service_.installed = false;
  service_.createError = GetParam().code;
  Open();
  ASSERT_TRUE(app_.Click("Button1"));
  EXPECT_EQ(app_.Messages(), Strings{std::string(GetParam().text) + kAdvice});
  EXPECT_EQ(vostrel::installer::TForm1::ServiceErrorText(GetParam().code), std::string(GetParam().text));
  EXPECT_EQ(service_.starts, 0) << "nothing registered, nothing started";
  EXPECT_TRUE(app_.Terminated());
}

INSTANTIATE_TEST_SUITE_P(
    Setup, CreateErrorTest,
    ::testing::Values(
        ErrorCase{5, "The handle to the specified service control manager database does not have "
                     "SC_MANAGER_CREATE_SERVICE access."},
        ErrorCase{6, "he handle to the specified service control manager database is invalid."},
        ErrorCase{52, "The display name already exists in the service control manager database "
                      "either as a service name or as another display name."},
        ErrorCase{87, "A parameter that was specified is invalid. "},
        ErrorCase{123, "The specified service name is invalid."},
        ErrorCase{1057, "The user account name specified in the lpServiceStartName parameter does "
                        "not exist."},
        ErrorCase{1059, "A circular service dependency was specified."},
        ErrorCase{1073, "The specified service already exists in this database."},
        ErrorCase{1072, "Web server previously installed ! "},
        ErrorCase{1060, "Web server previously installed ! "}),
    [](const auto& info) { return std::to_string(info.param.code); });

TEST_F(SetupTest, WithoutTheManagerRemoveIsOffAndInstallFailsWithAnInvalidHandle) {
  UseScript();
  service_.managerAvailable = false;
  Open();
  EXPECT_FALSE(Enabled("Button2"));
  ASSERT_TRUE(app_.Click("Button1"));
  EXPECT_EQ(app_.Messages(),
            Strings{std::string("he handle to the specified service control manager database is invalid.") +
                    kAdvice});
}

// ---- Remove ----

struct RemoveCase {
  const char* name;
  uint32_t state;
  int stopDelayMs;
  int stopsSent;
  int polls;
};
void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class RemoveTest : public SetupTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveTest, StopsPollsDeletesAndEnds) {
  const RemoveCase& c = GetParam();
  UseScript();
  service_.state = c.state;
  service_.stopDelayMs = c.stopDelayMs;
  service_.startDelayMs = kNever;
  Open();
  ASSERT_TRUE(app_.Click("Button2"));
  EXPECT_EQ(service_.stopsSent, c.stopsSent);
  EXPECT_EQ(service_.queries, 1 + c.polls) << "one look, then the polls";
  EXPECT_EQ(clock_.SleptMs(), 1000u * c.polls);
  EXPECT_EQ(service_.deletes, 1);
  EXPECT_FALSE(service_.installed);
  EXPECT_EQ(app_.Messages(), Strings{kRemoved});
  EXPECT_TRUE(app_.Terminated());
}

INSTANTIATE_TEST_SUITE_P(
    Setup, RemoveTest,
    ::testing::Values(RemoveCase{"RunningStopsInThreeSeconds", scm::kRunning, 2500, 1, 3},
                      RemoveCase{"RunningNeverStops", scm::kRunning, kNever, 1, 11},
                      RemoveCase{"Stopped", scm::kStopped, 1000, 0, 1},
                      RemoveCase{"Paused", scm::kPaused, 1000, 0, 1},
                      RemoveCase{"StartPendingWaitedOnInFull", scm::kStartPending, 1000, 0, 11}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupTest, InstallRemovesAnEarlierRegistrationFirst) {
  UseScript();
  service_.state = scm::kStopped;
  vostrel::installer::TForm1& form = Open();
  form.Button1Click();  // disabled in the window; the handler still clears the way
  EXPECT_EQ(service_.deletes, 1);
  EXPECT_EQ(service_.creates, 1);
  EXPECT_EQ(app_.Messages(), Strings{kInstalled});
}

TEST_F(SetupTest, ARefusedDeleteIsNotReportedAsRemoved) {
  UseScript();
  service_.state = scm::kStopped;
  service_.deleteError = scm::kErrAccessDenied;
  Open();
  ASSERT_TRUE(app_.Click("Button2"));
  EXPECT_EQ(app_.Messages(), Strings{"Unknown Error Occurred"});
  EXPECT_TRUE(app_.Terminated());
}

TEST_F(SetupTest, ADeleteAlreadyUnderwayCountsAsRemoved) {
  UseScript();
  service_.state = scm::kStopped;
  service_.deleteError = scm::kErrServiceMarkedForDelete;
  Open();
  ASSERT_TRUE(app_.Click("Button2"));
  EXPECT_EQ(app_.Messages(), Strings{kRemoved});
}

TEST_F(SetupTest, QuitEndsWithoutAChange) {
  UseScript();
  Open();
  ASSERT_TRUE(app_.Click("Button3"));
  EXPECT_TRUE(app_.Terminated());
  EXPECT_EQ(service_.deletes + service_.creates + service_.stopsSent, 0);
  EXPECT_TRUE(app_.Messages().empty());
}

// ---- The machine's own service control manager ----

TEST_F(SetupTest, InstallsAndRemovesInTheMachinesDatabase) {
  Open();
  EXPECT_FALSE(Enabled("Button2"));
  ASSERT_TRUE(app_.Click("RadioButton2"));
  ASSERT_TRUE(app_.Click("CheckBox1"));
  ASSERT_TRUE(app_.Click("Button1"));
  ASSERT_EQ(app_.Messages(), Strings{kInstalled});
  app_.Close();

  scm::Manager manager = scm::OpenManager();
  scm::Service service = scm::OpenService(manager, "vostrelserver");
  ASSERT_TRUE(service);
  scm::ServiceConfig config;
  ASSERT_TRUE(scm::QueryConfig(service, &config));
  EXPECT_EQ(config.displayName, "vostrelserver");
  EXPECT_EQ(config.binaryPath, "%SystemRoot%\\system\\vostreld.exe");
  EXPECT_EQ(config.serviceType, scm::kOwnProcess);
  EXPECT_EQ(config.startType, scm::kDemandStart);
  EXPECT_EQ(config.errorControl, scm::kErrorControlNormal);
  scm::ServiceStatus status;
  ASSERT_TRUE(scm::QueryStatus(service, &status));
  EXPECT_EQ(status.currentState, scm::kStopped) << "the check box was cleared";
  service.Close();

  // A second run finds it installed and removes it.
  app_.ClearMessages();
  Open();
  EXPECT_FALSE(Enabled("Button1"));
  ASSERT_TRUE(app_.Click("Button2"));
  EXPECT_EQ(app_.Messages(), Strings{kRemoved});
  EXPECT_EQ(clock_.SleptMs(), 1000u) << "a stopped service: one poll";
  EXPECT_FALSE(scm::OpenService(manager, "vostrelserver"));
  EXPECT_EQ(scm::LastError(), scm::kErrServiceDoesNotExist);
}

TEST(SetupProgram, WithoutADisplayItSaysSoAndFails) {
  const char* bin = std::getenv("VOSTREL_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string err = std::string(::testing::TempDir()) + "/vostrelsetup-no-display.err";
  const std::string command = "env -u DISPLAY '" + std::string(bin) + "/vostrelsetup' 2>'" + err + "'";
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_EQ(testsupport::ReadWholeFile(err),
            "vostrelsetup: cannot open a window: no display; set DISPLAY or run under xvfb-run\n");
}

}  // namespace
