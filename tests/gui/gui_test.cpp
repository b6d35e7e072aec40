// The dialog layer driven headless: clicks as a user could make them, radio
// groups, keys, timers on the fake clock, message boxes, and the window
// texts that other programs read.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/gui/application.h"
#include "platform/gui/form.h"
#include "platform/gui/window_texts.h"
#include "platform/scm/process.h"
#include "platform/threads/fake_clock.h"
#include "platform/threads/threads.h"
#include "sample_form.h"

namespace {

using plat::gui::Application;
using plat::gui::Backend;
using plat::gui::Bounds;
using plat::gui::Control;
using plat::gui::ControlKind;
using plat::gui::Form;
using nlohmann::json;
namespace fs = std::filesystem;

using testsupport::SampleForm;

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
  const std::vector<plat::gui::ControlText> expected = testsupport::SampleFormTexts();
  ASSERT_EQ(form["controls"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const json& c = form["controls"][i];
    const plat::gui::ControlText& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(c["name"], e.name);
    EXPECT_EQ(c["kind"], e.kind);
    EXPECT_EQ(c["caption"], e.caption);
    EXPECT_EQ(c["parent"], e.parent.empty() ? json(nullptr) : json(e.parent));
    EXPECT_EQ((Bounds{c["left"], c["top"], c["width"], c["height"]}), e.bounds);
    EXPECT_EQ(c["visible"], e.visible);
    EXPECT_EQ(c["enabled"], e.enabled);
    EXPECT_EQ(c["checked"], e.checked);
    EXPECT_EQ(c.contains("position"), e.hasPosition);
    if (e.hasPosition) {
      EXPECT_EQ(c["position"], e.position);
    }
  }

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

// The window text is written by hand (the Windows tools that print it have
// no JSON library); it must be what a JSON library writes for the same
// content, byte for byte, down to the bytes that are not UTF-8.
json Reference(const plat::gui::ControlText& c) {
  json j = {{"name", c.name},        {"kind", c.kind},
            {"caption", c.caption},  {"parent", c.parent.empty() ? json(nullptr) : json(c.parent)},
            {"left", c.bounds.left}, {"top", c.bounds.top},
            {"width", c.bounds.width}, {"height", c.bounds.height},
            {"visible", c.visible},  {"enabled", c.enabled},
            {"checked", c.checked}};
  if (c.hasPosition) j["position"] = c.position;
  return j;
}

json Reference(const plat::gui::WindowText& w) {
  json controls = json::array();
  for (const auto& c : w.controls) controls.push_back(Reference(c));
  json j = {{"title", w.title}, {"kind", w.kind}, {"width", w.width}, {"height", w.height},
            {"controls", controls}};
  if (w.kind == plat::gui::kMessageKind) j["text"] = w.text;
  return j;
}

TEST(WindowTextFormat, IsWhatAJsonLibraryWritesForTheSameContent) {
  const std::string texts[] = {
      "",
      "Install Web Server",
      "quote \" backslash \\ slash / at @",
      "Line one\r\nLine two\ttab\bback\fform",
      std::string("nul\0one\x01 us\x1f del\x7f", 17),
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",  // valid UTF-8
      "\xE9t\xE9 \xA9 1999",                         // single-byte text
      "\xC3(",                                       // a sequence broken by an ASCII byte
      "\xE2\x82(",
      "\xC3\xC3\xA9",          // broken by a byte that starts the next sequence
      "\xED\xA0\x80",          // a surrogate
      "\xF4\x90\x80\x80",      // above U+10FFFF
      "\xC0\xAF \xE0\x80\xAF",  // overlong forms
      "end\xE2\x82",           // cut short at the end
      "\xFF\xFE\x80\x80",
  };
  for (const std::string& t : texts) {
    plat::gui::WindowText w;
    w.title = t;
    w.kind = plat::gui::kMessageKind;
    w.width = 420;
    w.height = -3;
    w.text = t;
    w.controls = {{t, "label", t, t, {-8, 184, 393, 97}, false, true, true, false, 0},
                  {"ProgressBar1", "progressbar", "", "", {0, 0, 545, 17}, true, false, false, true, 1000}};
    EXPECT_EQ(plat::gui::FormatWindowText(w),
              Reference(w).dump(1, ' ', false, json::error_handler_t::replace))
        << ::testing::PrintToString(t);
  }
  plat::gui::WindowText empty;
  empty.kind = plat::gui::kFormKind;
  EXPECT_EQ(plat::gui::FormatWindowText(empty), Reference(empty).dump(1, ' ', false));
}

// Names travel to other programs in global atoms, which ignore case and
// keep the first spelling any program used.
TEST(WindowTextAtoms, KeepTheCaseOfEveryNameWhateverCaseTheTableKeeps) {
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string names[] = {"Button1", "button1", "BUTTON1", "lbl_AddressAnswer", "lblONLINE",
                               "a^b", "^", "", "radiobutton", "Vostrel:Button"};
  std::vector<std::string> seen;
  for (const std::string& name : names) {
    const std::string atom = plat::gui::ToAtomText(name);
    EXPECT_EQ(plat::gui::FromAtomText(atom), name);
    EXPECT_EQ(plat::gui::FromAtomText(upper(atom)), name) << "the table kept " << upper(atom);
    for (const std::string& other : seen) EXPECT_NE(upper(atom), upper(other)) << name;
    seen.push_back(atom);
  }
  EXPECT_EQ(plat::gui::FromAtomText("Button"), "") << "another program's atom";
  EXPECT_EQ(plat::gui::FromAtomText("vostrel"), "");
}

}  // namespace
