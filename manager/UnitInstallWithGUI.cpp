// The manager window: its controls as the form resource lays them out, the
// start-up checks, Exit, closing and the keyboard.
#include "manager/UnitInstallWithGUI.h"

#include <cstring>
#include <string>

#include "common/Unitencryption.h"
#include "manager/MonitorTexts.h"
#include "platform/files/files.h"
#include "platform/machine/machine.h"
#include "platform/sockets/sockets.h"

namespace vostrel {

using plat::gui::Bounds;
using plat::gui::Control;
using plat::gui::ControlKind;
using namespace vostrel::monitor;

namespace {

constexpr char kFormName[] = "Form1";
constexpr char kFormCaption[] = "Vostrel Http Server Monitor";
constexpr int kClientWidth = 558;
constexpr int kClientHeight = 433;
// 15000 ms, which matches Label3's "fifteen second" caption. The constructor gives Timer1 this
// interval but leaves it disabled until FormShow, so no refresh fires before the window is shown.
constexpr uint32_t kRefreshIntervalMs = 15000;

// Appearance bits of a control in the form resource.
constexpr unsigned kBold = 1;
// These bits are combined with |. For example, lblPremature's kValue | kSized | kHidden is 16 + 4
// + 8 = 28, and the constructor tests each bit on its own.
constexpr unsigned kWrap = 2;
constexpr unsigned kSized = 4;   // sized to its text
constexpr unsigned kHidden = 8;
constexpr unsigned kValue = 16;  // shows a value (drawn in the value colour)

// One row per control: the TForm1 member that receives the created control, its kind, name and
// caption, its bounds, and its appearance bits.
struct ControlRow {
  // A pointer to member, so the constructor's loop can set each control field through
  // `this->*member` without naming the fields one by one.
  Control* TForm1::*member;
  ControlKind kind;
  const char* name;
  const char* caption;
  Bounds bounds;
  unsigned look;
};

using K = ControlKind;

// The form resource, in its order.
const ControlRow kControls[] = {
    {&TForm1::Label1, K::Label, "Label1", "Welcome to the Vostrel Http management applet", {120, 8, 305, 13}, kBold},
    {&TForm1::Shape1, K::Shape, "Shape1", "", {0, 94, 561, 4}, 0},
    {&TForm1::Label2, K::Label, "Label2", "Current Status For:", {16, 104, 89, 13}, 0},
    {&TForm1::lbl_Address, K::Label, "lbl_Address", "Address Http server is assigned to :", {32, 168, 201, 13}, 0},
    {&TForm1::lbl_AddressAnswer, K::Label, "lbl_AddressAnswer", kWaitingOnRefresh, {240, 168, 105, 13}, kValue},
    {&TForm1::lbl_Port, K::Label, "lbl_Port", "Port Http server is assigned to:", {32, 192, 147, 13}, 0},
    {&TForm1::lbl_PortAnswer, K::Label, "lbl_PortAnswer", kWaitingOnRefresh, {240, 192, 105, 13}, kValue},
    {&TForm1::lblResponse, K::Label, "lblResponse", "Total count of responses by server since last reset:", {32, 216, 163, 26}, kWrap},
    {&TForm1::lblResponseCountAnswer, K::Label, "lblResponseCountAnswer", kWaitingOnRefresh, {240, 216, 105, 13}, kValue},
    {&TForm1::lblStatus, K::Label, "lblStatus", kNoActionRequested, {128, 408, 353, 13}, kValue},
    {&TForm1::lblstatuslable, K::Label, "lblstatuslable", "Last Action Status:", {16, 408, 97, 17}, 0},
    {&TForm1::lbl_arecord, K::Label, "lbl_arecord", "Number of high load conditions", {56, 256, 169, 13}, 0},
    {&TForm1::lblMX, K::Label, "lblMX", "Minimum time since last reset (min):", {56, 280, 169, 13}, 0},
    {&TForm1::lblNS, K::Label, "lblNS", "Number of HEAD requests:", {56, 304, 128, 13}, 0},
    {&TForm1::lblPTR, K::Label, "lblPTR", "Number of GET requests:", {56, 328, 169, 13}, 0},
    {&TForm1::lblHighLoads, K::Label, "lblHighLoads", kWaitingOnRefresh, {240, 256, 113, 13}, kValue},
    {&TForm1::lblTimeSince, K::Label, "lblTimeSince", kWaitingOnRefresh, {240, 280, 0, 13}, kValue | kSized},
    {&TForm1::lblHeadRequests, K::Label, "lblHeadRequests", kWaitingOnRefresh, {240, 304, 0, 13}, kValue | kSized},
    {&TForm1::lblGetRequests, K::Label, "lblGetRequests", kWaitingOnRefresh, {240, 328, 113, 13}, kValue},
    {&TForm1::lblOther, K::Label, "lblOther", "Number of POST requests:", {56, 352, 169, 13}, 0},
    {&TForm1::lblPostRequests, K::Label, "lblPostRequests", kWaitingOnRefresh, {240, 352, 0, 13}, kValue | kSized},
    {&TForm1::lblDomainNameAnswer, K::Label, "lblDomainNameAnswer", kWaitingOnRefresh, {144, 128, 401, 25}, kValue | kWrap},
    {&TForm1::Shape2, K::Shape, "Shape2", "", {352, 160, 41, 9}, 0},
    {&TForm1::Shape3, K::Shape, "Shape3", "", {352, 376, 41, 9}, 0},
    {&TForm1::Shape4, K::Shape, "Shape4", "", {384, 168, 9, 209}, 0},
    {&TForm1::Shape5, K::Shape, "Shape5", "", {392, 272, 17, 9}, 0},
    {&TForm1::Label3, K::Label, "Label3", "Auto refresh is on fifteen second interval", {416, 264, 117, 26}, kWrap},
    {&TForm1::Label4, K::Label, "Label4", "Last Request (partial)", {32, 128, 100, 13}, 0},
    {&TForm1::lblOnLine, K::Label, "lblOnLine", kOnLineUnknown, {504, 408, 0, 13}, kValue | kSized},
    {&TForm1::Label5, K::Label, "Label5", "Server is", {504, 384, 0, 13}, kSized},
    {&TForm1::Label6, K::Label, "Label6", "Prematurely closed by client", {56, 376, 0, 13}, kSized | kHidden},
    {&TForm1::lblPremature, K::Label, "lblPremature", kWaitingOnRefresh, {240, 376, 0, 13}, kValue | kSized | kHidden},
    {&TForm1::Panel1, K::Panel, "Panel1", "Panel1", {16, 24, 529, 17}, kHidden},
    {&TForm1::ProgressBar1, K::ProgressBar, "ProgressBar1", "", {0, 0, 545, 17}, kHidden},
    {&TForm1::Button1, K::Button, "Button1", "Start/Restart Web Server", {16, 56, 145, 25}, 0},
    {&TForm1::Button3, K::Button, "Button3", "Exit Applet", {408, 56, 137, 25}, 0},
    {&TForm1::Button2, K::Button, "Button2", "Refresh DNS Status", {416, 264, 113, 25}, kHidden},
    {&TForm1::Button4, K::Button, "Button4", "Stop Web Service", {200, 56, 169, 25}, 0},
    {&TForm1::Timer1, K::Timer, "Timer1", "", {0, 0, 0, 0}, 0},
};

// Colours on the black form: captions white, values and states lime.
constexpr uint32_t kCaptionColour = plat::gui::kWhite;
// Only labels get a font colour from these: a label with kValue is lime, any other label is white.
constexpr uint32_t kValueColour = plat::gui::kLime;

}  // namespace

TForm1::TForm1(plat::gui::Application& application)
    : application_(application), form_(kFormName, kFormCaption, kClientWidth, kClientHeight) {
  form_.SetColor(plat::gui::kBlack);
  form_.SetFont("MS Sans Serif", 8);
  for (const ControlRow& row : kControls) {
    Control* parent = row.kind == K::ProgressBar ? Panel1 : nullptr;
    Control& c = form_.Add(row.kind, row.name, row.caption, row.bounds, parent);
    // Every control field is set only here. A field whose row is missing from kControls stays
    // unset, yet the code below dereferences Button1 to Button4, Panel1, ProgressBar1 and Timer1.
    this->*row.member = &c;
    c.SetBold((row.look & kBold) != 0);
    c.SetWordWrap((row.look & kWrap) != 0);
    c.SetAutoSize((row.look & kSized) != 0);
    // The bit is inverted: a control is visible unless kHidden is set, so Panel1, ProgressBar1,
    // Button2, Label6 and lblPremature start hidden.
    c.SetVisible((row.look & kHidden) == 0);
    if (row.kind == K::Label) c.SetFontColor((row.look & kValue) != 0 ? kValueColour : kCaptionColour);
  }
  Button1->SetTabOrder(0);
  Button3->SetTabOrder(1);
  Button2->SetTabOrder(2);
  Button4->SetTabOrder(4);
  Panel1->SetColor(plat::gui::kButtonFace);
  // The bar runs from 0 to 1000; FormShow sets this same range again before querying the service.
  ProgressBar1->SetRange(0, 1000);
  Timer1->SetEnabled(false);
  Timer1->SetInterval(kRefreshIntervalMs);

  // Each handler captures this. TForm1 cannot be copied, so the captured pointer always refers to
  // the one object that owns form_.
  form_.OnShow = [this] { FormShow(); };
  form_.OnClose = [this] { FormClose(); };
  form_.OnKeyDown = [this](uint16_t key, uint32_t shift) { FormKeyDown(key, shift); };
  Button1->OnClick = [this] { Button1Click(); };
  Button1->OnKeyDown = [this](uint16_t key, uint32_t shift) { Button1KeyDown(key, shift); };
  Button3->OnClick = [this] { Button3Click(); };
  Button3->OnKeyDown = [this](uint16_t key, uint32_t shift) { Button3KeyDown(key, shift); };
  Button4->OnClick = [this] { Button4Click(); };
  Button4->OnKeyDown = [this](uint16_t key, uint32_t shift) { Button4KeyDown(key, shift); };
  Button2->OnClick = [this] { Button2Click(); };
  Timer1->OnTimer = [this] { Timer1Timer(); };

  // Cleanup is called only when Startup succeeded. FormClose clears this flag before calling it,
  // so the destructor does not call Cleanup a second time.
  socketsStarted_ = plat::net::Startup();
}

TForm1::~TForm1() {
  // A form destroyed without closing still gives the socket library back.
  if (socketsStarted_) plat::net::Cleanup();
}

// The timer is started and the value labels are reset first. The server program is then checked,
// then the service is opened and its state shown. Each early return leaves the timer running.
void TForm1::FormShow() {
  try {
    Timer1->SetEnabled(true);
    ResetStatusLabels();

    // The buffer is zero-filled, so if nothing is written into it, the path is just
    // kServerProgram.
    char windows[plat::kMaxPath] = {};
    plat::GetWindowsDirectory(windows, sizeof windows);
    const std::string program = std::string(windows) + kServerProgram;
    plat::FileStatus status;
    // A missing file and an empty file are handled alike, because GetFileStatus reports size 0 for
    // both. A folder with the program's name also reports size 0, so it counts as missing too.
    if (!plat::GetFileStatus(program, &status) || status.size == 0) {
      // A missing program disables all three command buttons and shows a message box. A service
      // that is not installed (below) disables only Button1 and Button2 and only sets the status
      // line.
      Button1->SetEnabled(false);
      Button2->SetEnabled(false);
      Button4->SetEnabled(false);
      application_.ShowMessage(kProgramMissing);
      return;
    }

    // The manager is opened on the first show only and kept in SCManager for later shows;
    // FormClose closes it.
    if (!SCManager) SCManager = plat::scm::OpenManager(plat::scm::kManagerAllAccess);
    plat::scm::Service service =
        plat::scm::OpenService(SCManager, kServiceName, plat::scm::kServiceAllAccess);
    if (!service) {
      Button1->SetEnabled(false);
      Button2->SetEnabled(false);
      lblStatus->SetCaption(kNotInstalled);
      return;
    }
    lblStatus->SetCaption(kAttemptingRefresh);
    // Lets the "attempting" caption paint before the status query runs.
    application_.ProcessMessages();
    ProgressBar1->SetRange(0, 1000);
    plat::scm::ServiceStatus state{};
    plat::scm::QueryStatus(service, &state);
    // Only kRunning reads as started; every other state reported by the query reads as not
    // running.
    lblStatus->SetCaption(state.currentState == plat::scm::kRunning ? kServiceStarted
                                                                    : kServiceNotRunning);
    service.Close();
  } catch (...) {
    application_.ShowMessage(kUnknownError);
  }
}

// The manager is closed and the socket library released. Exceptions are swallowed, so the close
// itself is never stopped by them.
void TForm1::FormClose() {
  try {
    if (SCManager) SCManager.Close();
    if (socketsStarted_) {
      socketsStarted_ = false;
      plat::net::Cleanup();
    }
  } catch (...) {
  }
}

void TForm1::Button3Click() {
  try {
    application_.Terminate();
  } catch (...) {
  }
}

// A busy value of 0 enables Button1, Button2 and Button4; any other value, such as 1, disables all
// three.
void TForm1::EnableCommandButtons(int busy) {
  const bool enabled = busy == 0;
  Button1->SetEnabled(enabled);
  Button2->SetEnabled(enabled);
  Button4->SetEnabled(enabled);
}

void TForm1::ResetStatusLabels() { SetValueLabels(kWaitingOnRefresh); }

// The same text is written into all ten value labels. lblStatus and lblOnLine are not in the list,
// so they keep their own text.
void TForm1::SetValueLabels(const char* text) {
  for (Control* value : {lbl_AddressAnswer, lbl_PortAnswer, lblHighLoads, lblTimeSince,
                         lblHeadRequests, lblGetRequests, lblPostRequests, lblResponseCountAnswer,
                         lblDomainNameAnswer, lblPremature}) {
    value->SetCaption(text);
  }
}

// The stored text is copied into a zero-filled buffer and restored in place by RestoreText.
// strnlen caps the string at the buffer size, so it stays within the buffer even when no
// terminator is found.
void TForm1::ShowOwnerNote() {
  char text[kScrambledTextSize] = {};
  // kF7CopyLength must not exceed kScrambledTextSize, or this copy overruns text.
  std::memcpy(text, kF7Text, kF7CopyLength);
  RestoreText(text);
  application_.ShowMessage(std::string(text, strnlen(text, sizeof text)));
}

// The same F7 check sits on the form and on Buttons 1, 3 and 4; Button2 has no key handler. The
// shift state is ignored.
void TForm1::FormKeyDown(uint16_t key, uint32_t /*shift*/) {
  if (key == plat::gui::kVkF7) ShowOwnerNote();
}
void TForm1::Button1KeyDown(uint16_t key, uint32_t /*shift*/) {
  if (key == plat::gui::kVkF7) ShowOwnerNote();
}
void TForm1::Button3KeyDown(uint16_t key, uint32_t /*shift*/) {
  if (key == plat::gui::kVkF7) ShowOwnerNote();
}
void TForm1::Button4KeyDown(uint16_t key, uint32_t /*shift*/) {
  if (key == plat::gui::kVkF7) ShowOwnerNote();
}

}  // namespace vostrel
