// The dialog layer driven headless: clicks as a user could make them, radio
// groups, keys, timers on the fake clock, message boxes, and the window
// texts that other programs read.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/gui/application.h"
#include "platform/gui/form.h"
#include "platform/scm/process.h"
#include "platform/threads/fake_clock.h"
#include "platform/threads/threads.h"

namespace {

using plat::gui::Application;
using plat::gui::Backend;
using plat::gui::Bounds;
using plat::gui::Control;
using plat::gui::ControlKind;
using plat::gui::Form;
using nlohmann::json;
namespace fs = std::filesystem;

// A small installer-like form: a button, a group box with two radio buttons
// and a check box, a panel holding a progress bar, and a timer.
struct SampleForm {
  Form form{"Form1", "Sample", 300, 200};
  Control& button = form.Add(ControlKind::Button, "Button1", "Go", {8, 8, 75, 25});
  Control& group = form.Add(ControlKind::GroupBox, "GroupBox1", "Mode", {8, 40, 150, 90});
  Control& radio1 = form.Add(ControlKind::RadioButton, "RadioButton1", "One", {8, 16, 100, 17}, &group);
  Control& radio2 = form.Add(ControlKind::RadioButton, "RadioButton2", "Two", {8, 36, 100, 17}, &group);
  Control& check = form.Add(ControlKind::CheckBox, "CheckBox1", "Also", {8, 56, 100, 17}, &group);
  Control& panel = form.Add(ControlKind::Panel, "Panel1", "Panel1", {8, 140, 200, 17});
  Control& bar = form.Add(ControlKind::ProgressBar, "ProgressBar1", "", {0, 0, 200, 17}, &panel);
  Control& timer = form.Add(ControlKind::Timer, "Timer1", "", {});
  int clicks = 0;
  std::vector<std::string> keys;

  SampleForm() {
    button.OnClick = [this] { ++clicks; };
    radio1.SetChecked(true);
    timer.SetEnabled(false);
    timer.SetInterval(15000);
    button.OnKeyDown = [this](uint16_t key, uint32_t) { keys.push_back("Button1:" + std::to_string(key)); };
    form.OnKeyDown = [this](uint16_t key, uint32_t) { keys.push_back("form:" + std::to_string(key)); };
  }
};

TEST(GuiModel, ClicksReachOnlyWhatAUserCouldClick) {
  Application app(Backend::Headless);
  SampleForm f;
  app.Show(f.form);

  EXPECT_TRUE(app.Click("Button1"));
  f.button.SetEnabled(false);
  EXPECT_FALSE(app.Click("Button1")) << "disabled";
  f.button.SetEnabled(true);
  f.button.SetVisible(false);
  EXPECT_FALSE(app.Click("Button1")) << "hidden";
  EXPECT_EQ(f.clicks, 1);

  // Radio buttons of one group exclude each other; a check box toggles.
  EXPECT_TRUE(app.Click("RadioButton2"));
  EXPECT_TRUE(f.radio2.Checked());
  EXPECT_FALSE(f.radio1.Checked());
  EXPECT_TRUE(app.Click("CheckBox1"));
  EXPECT_TRUE(f.check.Checked());
  EXPECT_TRUE(f.radio2.Checked()) << "a check box is not part of the radio group";
  EXPECT_TRUE(app.Click("CheckBox1"));
  EXPECT_FALSE(f.check.Checked());

  // Nothing inside a disabled group box can be clicked.
  f.group.SetEnabled(false);
  EXPECT_FALSE(app.Click("RadioButton1"));
  EXPECT_TRUE(f.radio2.Checked());
  app.Close();
}

TEST(GuiModel, KeysGoToTheFocusedControlElseToTheForm) {
  Application app(Backend::Headless);
  SampleForm f;
  app.Show(f.form);
  app.KeyDown("Button1", 0x76, plat::gui::kShiftKey);
  app.KeyDown("", 0x75);
  EXPECT_EQ(f.keys, (std::vector<std::string>{"Button1:118", "form:117"}));
  app.Close();
}

TEST(GuiModel, TimersFireOnTheClockAndNeverQueueUp) {
  plat::FakeClock clock;
  Application app(Backend::Headless);
  SampleForm f;
  std::vector<uint32_t> fired;
  // Each tick takes 20 s of the window's thread, longer than the interval.
  f.timer.OnTimer = [&] {
    fired.push_back(clock.Now());
    plat::Sleep(20000);
  };
  app.Show(f.form);
  clock.Advance(60000);
  app.ProcessMessages();
  EXPECT_TRUE(fired.empty()) << "a disabled timer never fires";

  const uint32_t start = clock.Now();
  f.timer.SetEnabled(true);
  clock.Advance(14999);
  app.ProcessMessages();
  EXPECT_TRUE(fired.empty());
  clock.Advance(1);
  app.ProcessMessages();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0], start + 15000);
  // The tick ran 20 s; one more pass must not fire the missed tick at once.
  app.ProcessMessages();
  EXPECT_EQ(fired.size(), 1u);
  clock.Advance(15000);
  app.ProcessMessages();
  EXPECT_EQ(fired.size(), 2u);
  app.Close();
}

TEST(GuiModel, AHandlerThatThrowsIsReportedInAMessageBox) {
  Application app(Backend::Headless);
  SampleForm f;
  f.button.OnClick = [] { throw std::runtime_error("Access violation"); };
  app.Show(f.form);
  EXPECT_TRUE(app.Click("Button1"));
  EXPECT_EQ(app.Messages(), std::vector<std::string>{"Access violation"});
  app.Close();
}

class WindowTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = "/tmp/vostrel-texts-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    folder_ = tmpl;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string PathOf(int n) const {
    return folder_ + "/" + std::to_string(plat::CurrentProcessId()) + "-" + std::to_string(n) + ".json";
  }
  static json Read(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in);
  }
  static const json* ControlNamed(const json& window, const std::string& name) {
    for (const json& c : window["controls"]) {
      if (c["name"] == name) return &c;
    }
    return nullptr;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename());
    return names;
  }

  std::string folder_;
};

TEST_F(WindowTextsTest, DescribeTheFormAndEachMessageBoxWhileTheyAreOpen) {
  ::setenv(plat::gui::kWindowTextsVariable, folder_.c_str(), 1);
  Application app(Backend::Headless);
  ::unsetenv(plat::gui::kWindowTextsVariable);
  app.SetTitle("Sample Manager");
  SampleForm f;
  app.Show(f.form);

  json form = Read(PathOf(1));
  EXPECT_EQ(form["title"], "Sample");
  EXPECT_EQ(form["kind"], "form");
  EXPECT_EQ(form["width"], 300);
  EXPECT_EQ(form["height"], 200);
  ASSERT_EQ(form["controls"].size(), 8u);
  const json* radio = ControlNamed(form, "RadioButton1");
  ASSERT_NE(radio, nullptr);
  EXPECT_EQ(*radio, (json{{"name", "RadioButton1"}, {"kind", "radiobutton"}, {"caption", "One"},
                          {"parent", "GroupBox1"}, {"left", 8}, {"top", 16}, {"width", 100},
                          {"height", 17}, {"visible", true}, {"enabled", true}, {"checked", true}}));
  EXPECT_TRUE((*ControlNamed(form, "Button1"))["parent"].is_null());
  EXPECT_EQ((*ControlNamed(form, "ProgressBar1"))["position"], 0);
  EXPECT_FALSE(ControlNamed(form, "Button1")->contains("position"));

  // Every change is written through.
  f.bar.SetPosition(400);
  f.button.SetCaption("Again");
  f.button.SetEnabled(false);
  form = Read(PathOf(1));
  EXPECT_EQ((*ControlNamed(form, "ProgressBar1"))["position"], 400);
  EXPECT_EQ((*ControlNamed(form, "Button1"))["caption"], "Again");
  EXPECT_EQ((*ControlNamed(form, "Button1"))["enabled"], false);

  // A message box is a window of its own while it is open.
  json seen;
  app.SetMessageAnswerer([&](const std::string&) { seen = Read(PathOf(2)); });
  app.ShowMessage("Line one\r\nLine two");
  EXPECT_EQ(seen["kind"], "message");
  EXPECT_EQ(seen["title"], "Sample Manager");
  EXPECT_EQ(seen["text"], "Line one\r\nLine two");
  ASSERT_EQ(seen["controls"].size(), 1u);
  EXPECT_EQ(seen["controls"][0]["caption"], "OK");
  EXPECT_FALSE(fs::exists(PathOf(2))) << "removed once closed";

  app.Close();
  EXPECT_TRUE(Files().empty()) << "the form's text goes with it; no temporary files stay";
}

}  // namespace
