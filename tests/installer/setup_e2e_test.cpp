// The real vostrelsetup in its FLTK window under Xvfb on a temporary machine
// with the real vostreld: a first run installs and starts the service, a
// second run removes it. Read through the window texts, driven with xdotool,
// with screenshots for a person to look at.
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/e2e_fixture.h"
#include "support/applet_window.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr char kFormTitle[] = "Vostrel Web Server Installation Applet";

class SetupE2e : public ServerMachine {
 protected:
  void SetUp() override {
    ServerMachine::SetUp();
    if (HasFailure()) return;
    output_ = fs::weakly_canonical(binDir_ + "/../test-output").string();
  }

  void TearDown() override {
    window_.reset();
    ServerMachine::TearDown();
  }

  // One run of the applet, up to its form's first description.
  void OpenSetup(const std::string& name) {
    window_.reset();
    window_ = std::make_unique<testsupport::AppletWindow>(scratch_ + "/" + name, output_, kFormTitle);
    window_->StartXvfb();
    window_->StartApplet(binDir_ + "/vostrelsetup", machine_.root(), name);
    ASSERT_TRUE(testsupport::WaitFor([&] { return window_->Texts().is_object(); }, 30000)) << window_->Errors();
  }

  bool Enabled(const std::string& name) const {
    const json form = window_->Texts();
    const json* c = testsupport::AppletWindow::Find(form, name);
    return c != nullptr && (*c)["enabled"].get<bool>();
  }

  // Clicks the button, waits for the message box, screenshots it, presses OK;
  // the box's text. The applet then ends by itself.
  std::string ClickAndAcknowledge(const std::string& button, const std::string& screenshot, int timeoutMs) {
    window_->ClickOn(button);
    const json box = window_->WaitMessage(timeoutMs);
    if (!box.is_object()) return "(no message box) " + window_->Errors();
    EXPECT_EQ(box["title"], "Vostrel Web Server Installer");
    window_->Screenshot(screenshot);
    window_->X("xdotool key Return");
    EXPECT_TRUE(WaitProcessGone(window_->Pid(), 30000));
    EXPECT_TRUE(WaitFor([&] { return window_->ExitStatus() == "0\n"; }, 10000)) << window_->Errors();
    const std::string err = window_->Errors();
    EXPECT_EQ(err.find("does not fit"), std::string::npos) << err;
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
    return box["text"];
  }

  bool Checked(const std::string& name) const {
    const json form = window_->Texts();
    const json* c = testsupport::AppletWindow::Find(form, name);
    return c != nullptr && (*c)["checked"].get<bool>();
  }

  // How light the middle of a radio button's mark is: the mark is a square
  // of the font's size (10 pixels) 2 pixels in from the control's left,
  // centred in its height, and its dot fills the middle 4 by 4.
  double MarkMiddle(const std::string& radio) const {
    const json form = window_->Texts();
    const json* c = testsupport::AppletWindow::Find(form, radio);
    if (c == nullptr) return -1;
    const int middle = (*c)["height"].get<int>() / 2;
    return window_->Lightness(radio, 5, middle - 2, 4, 4);
  }

  std::string output_;
  std::unique_ptr<testsupport::AppletWindow> window_;
};

// On the black form the checked radio button shows a light dot and the
// other stays dark inside, whichever of the two is checked.
TEST_F(SetupE2e, TheCheckedRadioButtonShowsItsDot) {
  OpenSetup("radios");
  ASSERT_TRUE(WaitFor([&] { return !Enabled("Button2"); }, 20000)) << "the start-up check ran";
  ASSERT_TRUE(Checked("RadioButton1"));
  EXPECT_GT(MarkMiddle("RadioButton1"), 0.6) << "checked";
  EXPECT_LT(MarkMiddle("RadioButton2"), 0.1) << "not checked";
  window_->Screenshot("vostrelsetup-radio1.png");

  window_->ClickOn("RadioButton2");
  ASSERT_TRUE(WaitFor([&] { return Checked("RadioButton2") && !Checked("RadioButton1"); }, 10000));
  // The window texts follow the model; give the window a moment to draw.
  EXPECT_TRUE(WaitFor([&] { return MarkMiddle("RadioButton2") > 0.6; }, 5000)) << "checked";
  EXPECT_LT(MarkMiddle("RadioButton1"), 0.1) << "no longer checked";
  window_->Screenshot("vostrelsetup-radio2.png");
}

TEST_F(SetupE2e, InstallsAndStartsTheServiceThenASecondRunRemovesIt) {
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  WriteWindowsFile(kConfigPath, "127.0.0.1\n" + std::to_string(port) + "\n" + kDocumentRoot + "\nsecret\n");
  WriteWindowsFile(std::string(kDocumentRoot) + "index.htm", "<p>installed</p>");

  OpenSetup("first");
  json form = window_->Texts();
  EXPECT_EQ(form["title"], kFormTitle);
  EXPECT_EQ(form["width"], 382);
  EXPECT_EQ(form["height"], 281);
  // The start-up checks follow the first description of the form.
  EXPECT_TRUE(WaitFor([&] { return !Enabled("Button2"); }, 20000)) << "nothing to remove";
  EXPECT_TRUE(Enabled("Button1"));
  window_->Screenshot("vostrelsetup-fresh.png");
  EXPECT_EQ(ClickAndAcknowledge("Button1", "vostrelsetup-installed.png", 30000), "Vostrel Web Server installed.");

  scm::Manager manager = scm::OpenManager();
  service_ = scm::OpenService(manager, kServiceName);
  ASSERT_TRUE(service_) << "registered";
  scm::ServiceConfig config;
  ASSERT_TRUE(scm::QueryConfig(service_, &config));
  EXPECT_EQ(config.startType, scm::kAutoStart);
  EXPECT_EQ(config.binaryPath, kServiceBinPath);
  ASSERT_TRUE(WaitForState(scm::kRunning)) << "started after the installation";
  ASSERT_TRUE(WaitListening(port));
  EXPECT_EQ(Curl(port, "/index.htm").status, "200");
  ASSERT_TRUE(scm::QueryProcessId(service_, &pid_));

  OpenSetup("second");
  // The start-up check disables the four one after another, and the window
  // texts follow each change: wait for the whole of it.
  EXPECT_TRUE(WaitFor(
      [&] {
        return !Enabled("Button1") && !Enabled("CheckBox1") && !Enabled("RadioButton1") &&
               !Enabled("RadioButton2");
      },
      20000))
      << "installed already: Install, the check box and both radio buttons disabled";
  EXPECT_TRUE(Enabled("Button2"));
  window_->Screenshot("vostrelsetup-installed-already.png");
  EXPECT_EQ(ClickAndAcknowledge("Button2", "vostrelsetup-removed.png", 40000), "Web server removed. ");
  EXPECT_TRUE(WaitProcessGone(pid_, 20000)) << "the server stopped";
  EXPECT_FALSE(scm::OpenService(manager, kServiceName)) << "and is no longer registered";
}

}  // namespace
