// The installer window: its controls as the form resource lays them out, the
// start-up checks, Install, Remove, Quit and the start-mode choice.
#include "installer/UnitInstallWithGUI.h"

#include <string>

#include "installer/InstallerTexts.h"
#include "installer/ServiceDefinition.h"
#include "platform/files/files.h"
#include "platform/machine/machine.h"
#include "platform/threads/threads.h"

namespace vostrel::installer {

using plat::gui::Bounds;
using plat::gui::Control;
using plat::gui::ControlKind;
namespace scm = plat::scm;

namespace {

constexpr char kFormName[] = "Form1";
constexpr char kFormCaption[] = "Vostrel Web Server Installation Applet";
constexpr int kClientWidth = 382;
constexpr int kClientHeight = 281;
constexpr uint32_t kAutoStart = scm::kAutoStart;
constexpr uint32_t kDemandStart = scm::kDemandStart;
// RemoveService waits for the stop with up to kMaxPolls sleeps of kPollMs each, so about 11 s at
// most before it tries the deletion anyway.
constexpr uint32_t kPollMs = 1000;
constexpr int kMaxPolls = 11;
constexpr uint32_t kGrey = 0x808080;

// One control of the form resource: the TForm1 member that receives the created control, the
// member that holds its parent group, and its kind, name, caption, bounds and tab order.
struct ControlRow {
  Control* TForm1::*member;
  Control* TForm1::*parent;  // nullptr: on the form
  ControlKind kind;
  const char* name;
  const char* caption;
  Bounds bounds;
  int tabOrder;
};

using K = ControlKind;

// The form resource, in its order; grouped controls are placed inside their group.
const ControlRow kControls[] = {
    {&TForm1::Label1, nullptr, K::Label, "Label1", "Welcome to the setup applet for the vostrel web server", {16, 24, 341, 13}, 0},
    {&TForm1::Shape1, nullptr, K::Shape, "Shape1", "", {0, 118, 385, 3}, 0},
    {&TForm1::GroupBox1, nullptr, K::GroupBox, "GroupBox1", "Start Mode", {-8, 184, 393, 97}, 1},
    {&TForm1::RadioButton2, &TForm1::GroupBox1, K::RadioButton, "RadioButton2", "Start Web Server Manually using Process Control Manager", {40, 48, 305, 33}, 0},
    {&TForm1::RadioButton1, &TForm1::GroupBox1, K::RadioButton, "RadioButton1", "Start Web Server when computer starts", {40, 24, 233, 25}, 1},
    {&TForm1::Button1, nullptr, K::Button, "Button1", "Install Web Server", {8, 48, 113, 25}, 0},
    {&TForm1::GroupBox2, nullptr, K::GroupBox, "GroupBox2", "Start Server", {-8, 120, 393, 65}, 2},
    {&TForm1::CheckBox1, &TForm1::GroupBox2, K::CheckBox, "CheckBox1", "Start server immediately after the installation is completed.", {40, 16, 297, 33}, 0},
    {&TForm1::Button2, nullptr, K::Button, "Button2", "Remove Web Server", {136, 48, 113, 25}, 3},
    {&TForm1::Button3, nullptr, K::Button, "Button3", "Quit Applet", {264, 48, 113, 25}, 4},
};

}  // namespace

TForm1::TForm1(plat::gui::Application& application)
    : StartType(service::kStartType),
      application_(application),
      form_(kFormName, kFormCaption, kClientWidth, kClientHeight) {
  form_.SetColor(plat::gui::kBlack);
  form_.SetFont("MS Sans Serif", 8);
  // A parent group must come before its children in kControls, because the parent is read through
  // its member pointer, which holds a control only once its own row has run.
  for (const ControlRow& row : kControls) {
    Control* parent = row.parent != nullptr ? this->*row.parent : nullptr;
    Control& c = form_.Add(row.kind, row.name, row.caption, row.bounds, parent);
    // Storing the control in its member lets the handlers and later rows reach it.
    this->*row.member = &c;
    c.SetTabOrder(row.tabOrder);
    // On the black form every caption is white (the groups pass theirs on).
    if (row.kind != K::Button) c.SetFontColor(plat::gui::kWhite);
  }
  // Label1 is added but hidden, and its grey bold style overrides the white that the loop gave it.
  Label1->SetBold(true);
  Label1->SetFontColor(kGrey);
  Label1->SetVisible(false);
  // Automatic start and start-after-install are preselected, and StartType changes only when a
  // radio button is clicked.
  RadioButton1->SetChecked(true);
  CheckBox1->SetChecked(true);

  // The handlers capture this, so the TForm1 must outlive the form it runs.
  form_.OnShow = [this] { FormShow(); };
  Button1->OnClick = [this] { Button1Click(); };
  Button2->OnClick = [this] { Button2Click(); };
  Button3->OnClick = [this] { Button3Click(); };
  RadioButton1->OnClick = [this] { RadioButton1Click(); };
  RadioButton2->OnClick = [this] { RadioButton2Click(); };
}

void TForm1::FormShow() {
  try {
    // The server program must exist in the Windows directory's system folder with a nonzero size.
    // Otherwise Install and Remove are both disabled and no service manager is opened.
    char windows[plat::kMaxPath] = {};
    plat::GetWindowsDirectory(windows, sizeof windows);
    const std::string program = std::string(windows) + kServerProgram;
    plat::FileStatus status;
    if (!plat::GetFileStatus(program, &status) || status.size == 0) {
      Button1->SetEnabled(false);
      Button2->SetEnabled(false);
      application_.ShowMessage(kProgramMissing);
      return;
    }
    // The manager is opened once and kept in SCManager for Install and Remove.
    if (!SCManager) SCManager = scm::OpenManager(scm::kManagerAllAccess);
    scm::Service service = scm::OpenService(SCManager, service::kName, scm::kServiceAllAccess);
    // An existing registration leaves only Remove and Quit usable. A missing one leaves Install,
    // the options and Quit.
    if (service) {
      for (Control* c : {Button1, CheckBox1, RadioButton1, RadioButton2}) c->SetEnabled(false);
    } else {
      Button2->SetEnabled(false);
    }
    service.Close();
  } catch (...) {
    application_.ShowMessage(kUnknownError);
  }
}

// Each radio button sets StartType from its own checked state, so whichever one was clicked last
// decides the start type that CreateWebService registers.
void TForm1::RadioButton1Click() { StartType = RadioButton1->Checked() ? kAutoStart : kDemandStart; }
void TForm1::RadioButton2Click() { StartType = RadioButton2->Checked() ? kDemandStart : kAutoStart; }

void TForm1::Button1Click() {
  try {
    // The install goes on whatever RemoveService returns.
    RemoveService();  // an earlier registration goes first
    CreateWebService();
    // Terminate is asked for before the start below, which still runs in this same handler.
    application_.Terminate();
  } catch (...) {
    application_.ShowMessage(kUnknownError);
  }
  // A separate try means a failure while installing does not skip the start. The service is
  // started only when it now exists and CheckBox1 is checked, with no arguments.
  try {
    scm::Service service = scm::OpenService(SCManager, service::kName, scm::kServiceAllAccess);
    if (service && CheckBox1->Checked()) scm::StartService(service, 0, nullptr);
    service.Close();
  } catch (...) {
    application_.ShowMessage(kUnknownError);
  }
}

void TForm1::Button2Click() {
  try {
    // A registration that could not be deleted is not reported as removed.
    if (RemoveService()) application_.ShowMessage(kRemoved);
    application_.Terminate();
  } catch (...) {
    application_.ShowMessage(kUnknownError);
  }
}

void TForm1::Button3Click() {
  try {
    application_.Terminate();
  } catch (...) {
  }
}

bool TForm1::RemoveService() {
  try {
    scm::Service service = scm::OpenService(SCManager, service::kName, scm::kServiceAllAccess);
    if (!service) {
      // No registration counts as already removed.
      service.Close();
      return true;
    }
    scm::ServiceStatus status{};
    scm::QueryStatus(service, &status);
    // Only a running service is sent the stop. Any other state goes straight to polling.
    if (status.currentState == scm::kRunning) scm::SendControl(service, scm::kControlStop, &status);
    int polls = 0;
    // The loop always sleeps at least once, even for a service that is already stopped. It ends on
    // stopped or paused, or after 11 polls, and the deletion is tried in every case.
    do {
      plat::Sleep(kPollMs);
      scm::QueryStatus(service, &status);
      ++polls;
    } while (status.currentState != scm::kStopped && status.currentState != scm::kPaused &&
             polls < kMaxPolls);
    // A service that is already marked for deletion counts as deleted.
    const bool deleted =
        scm::DeleteService(service) || scm::LastError() == scm::kErrServiceMarkedForDelete;
    service.Close();
    if (!deleted) application_.ShowMessage(kUnknownError);
    return deleted;
  } catch (...) {
    application_.ShowMessage(kUnknownError);
    return false;
  }
}

void TForm1::CreateWebService() {
  try {
    scm::ServiceConfig config;
    config.name = service::kName;
    config.displayName = service::kDisplayName;
    config.serviceType = service::kServiceType;
    config.startType = StartType;
    config.errorControl = service::kErrorControl;
    config.binaryPath = service::kBinaryPath;
    scm::Service created = scm::CreateService(SCManager, config, scm::kServiceAllAccess);
    if (created) {
      application_.ShowMessage(kInstalled);
    } else {
      const uint32_t code = scm::LastError();
      // Any failure shows the looked-up reason followed by the reboot advice, whatever the code.
      application_.ShowMessage(std::string(ServiceErrorText(code)) + kRebootAdvice);
    }
    created.Close();
  } catch (...) {
    application_.ShowMessage(kUnknownError);
  }
}

// This is a linear search of kServiceErrors. A code that is not listed, for example 1078, gives
// kOtherServiceError.
const char* TForm1::ServiceErrorText(uint32_t code) {
  for (const ServiceError& e : kServiceErrors) {
    if (e.code == code) return e.text;
  }
  return kOtherServiceError;
}

}  // namespace vostrel::installer
