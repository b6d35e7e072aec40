// The Win32 back end seen from another process, as the end-to-end tests see
// an applet: gui_demo shows the sample form, this program finds it by its
// caption, reads it through the window-texts reader and drives it with
// window messages. What the windows show must be what the model says: the
// shared table of the sample form, and byte for byte the window texts that
// the model itself writes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/gui/application.h"
#include "platform/gui/window_texts.h"
#include "sample_form.h"
#include "support/wintexts/window_reader.h"

namespace {

using plat::gui::ControlText;
using plat::gui::WindowText;
using namespace testsupport::wintexts;

constexpr char kApplicationTitle[] = "Sample Application";
constexpr DWORD kStartMs = 60000;  // a first Wine program in a fresh prefix is slow
constexpr DWORD kChangeMs = 15000;

std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of("\\/")); }

std::string OwnFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  return Folder(path);
}

// The programs are in bin/ beside the tests' folder.
std::string Program(const std::string& name) { return Folder(OwnFolder()) + "\\bin\\" + name; }

bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (done()) return true;
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(50);
  }
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A program run to its end with its standard output caught.
struct Ran {
  DWORD exitCode = 0xFFFFFFFF;
  std::string output;
};

Ran RunProgram(const std::string& commandLine) {
  Ran ran;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return ran;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  std::string line = commandLine;
  const BOOL started =
      CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) ran.output.append(buffer, got);
    WaitForSingleObject(process.hProcess, 30000);
    GetExitCodeProcess(process.hProcess, &ran.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(readEnd);
  return ran;
}

// How light the middle of a radio button's mark is on the screen, from 0
// (black) to 1 (white). The mark is 13 pixels square at the control's left,
// centred in its height; checked, it has a dark dot in a white ring.
double MarkMiddle(HWND radio) {
  RECT r;
  GetWindowRect(radio, &r);
  const int x = r.left + 5;
  const int y = r.top + (r.bottom - r.top) / 2 - 1;
  HDC screen = GetDC(nullptr);
  double sum = 0;
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      const COLORREF c = GetPixel(screen, x + dx, y + dy);
      sum += (GetRValue(c) + GetGValue(c) + GetBValue(c)) / (3.0 * 255);
    }
  }
  ReleaseDC(nullptr, screen);
  return sum / 4;
}

class SampleWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    texts_ = std::string(temp) + "vostrel-gui-" + std::to_string(GetCurrentProcessId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    CreateDirectoryA(texts_.c_str(), nullptr);
    // The model describes its windows there too, to be compared with what
    // the windows show.
    SetEnvironmentVariableA(plat::gui::kWindowTextsVariable, texts_.c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    std::string line = "\"" + Program("gui_demo.exe") + "\"";
    const BOOL started =
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_);
    SetEnvironmentVariableA(plat::gui::kWindowTextsVariable, nullptr);
    ASSERT_TRUE(started) << line << ": error " << GetLastError();
    form_ = WaitTopLevel(testsupport::kSampleTitle, process_.dwProcessId, kStartMs);
    ASSERT_NE(form_, nullptr) << "the sample form did not appear";
  }

  void TearDown() override {
    if (process_.hProcess != nullptr) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.hProcess, 9);
        WaitForSingleObject(process_.hProcess, 10000);
      }
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((texts_ + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileA((texts_ + "\\" + found.cFileName).c_str());
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(texts_.c_str());
  }

  // The window as it reads now; a window whose thread is busy is asked
  // again.
  WindowText Read(HWND window) const {
    WindowText text;
    std::string error;
    ReadResult result = ReadResult::Busy;
    WaitFor([&] { return (result = ReadWindow(window, &text, &error)) != ReadResult::Busy; }, kChangeMs);
    EXPECT_EQ(result, ReadResult::Read) << error;
    return text;
  }

  static const ControlText* Find(const WindowText& w, const std::string& name) {
    for (const ControlText& c : w.controls) {
      if (c.name == name) return &c;
    }
    return nullptr;
  }

  std::string Caption(const std::string& name) const {
    const WindowText w = Read(form_);
    const ControlText* c = Find(w, name);
    return c != nullptr ? c->caption : "(no " + name + ")";
  }

  bool WaitCaption(const std::string& name, const std::string& caption) const {
    return WaitFor([&] { return Caption(name) == caption; }, kChangeMs);
  }

  // What the model last wrote for its nth window.
  std::string ModelText(int n) const {
    return ReadWholeFile(texts_ + "\\" + std::to_string(process_.dwProcessId) + "-" + std::to_string(n) +
                         ".json");
  }

  void Click(HWND window, const std::string& name) const {
    HWND control = FindControl(window, name);
    ASSERT_NE(control, nullptr) << name;
    PostMessageA(control, BM_CLICK, 0, 0);
  }

  void Key(HWND target, WPARAM key) const {
    PostMessageA(target, WM_KEYDOWN, key, 1);
    PostMessageA(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
  }

  // The message box that the sample application has open: its text, after
  // checking that it reads as the model described it; OK then closes it.
  std::string AcknowledgeMessage() {
    const int n = ++windows_;  // the model numbers each box it shows
    HWND box = WaitTopLevel(kApplicationTitle, process_.dwProcessId, kChangeMs);
    if (box == nullptr) return "(no message box)";
    const WindowText read = Read(box);
    EXPECT_EQ(read.kind, plat::gui::kMessageKind);
    EXPECT_EQ(read.title, kApplicationTitle);
    EXPECT_EQ(read.controls.size(), 1u);
    // The model's description of the box is written once it is up.
    EXPECT_TRUE(WaitFor([&] { return !ModelText(n).empty(); }, kChangeMs));
    EXPECT_EQ(plat::gui::FormatWindowText(read) + "\n", ModelText(n));
    Click(box, plat::gui::kMessageOkCaption);
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(box); }, kChangeMs)) << "OK closes the box";
    return read.text;
  }

  std::string texts_;
  int windows_ = 1;  // the form is the first
  PROCESS_INFORMATION process_{};
  HWND form_ = nullptr;
};

TEST_F(SampleWindow, ShowsWhatTheModelDescribes) {
  const WindowText read = Read(form_);
  EXPECT_EQ(read.title, testsupport::kSampleTitle);
  EXPECT_EQ(read.kind, plat::gui::kFormKind);
  EXPECT_EQ(read.width, testsupport::kSampleWidth);
  EXPECT_EQ(read.height, testsupport::kSampleHeight);
  const std::vector<ControlText> expected = testsupport::SampleFormTexts();
  ASSERT_EQ(read.controls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(read.controls[i], expected[i]) << expected[i].name << " reads as\n"
                                             << plat::gui::FormatWindowText(WindowText{"", "", 0, 0, "", {read.controls[i]}});
  }
  // The windows and the model's own description give the same text.
  EXPECT_EQ(plat::gui::FormatWindowText(read) + "\n", ModelText(1));

  // And so does the reader program.
  const Ran printed = RunProgram("\"" + Program("wintexts.exe") + "\" --pid " +
                                 std::to_string(process_.dwProcessId) + " " + testsupport::kSampleTitle);
  EXPECT_EQ(printed.exitCode, 0u);
  EXPECT_EQ(printed.output, ModelText(1));
}

TEST_F(SampleWindow, ClicksSetTheCheckedStatesAsAUserWould) {
  // On the black form a checked radio button reads as checked: a dot in
  // its ring, which the other's ring does not have.
  HWND radio1 = FindControl(form_, "RadioButton1");
  HWND radio2 = FindControl(form_, "RadioButton2");
  EXPECT_TRUE(WaitFor([&] { return MarkMiddle(radio1) < 0.3 && MarkMiddle(radio2) > 0.7; }, kChangeMs))
      << MarkMiddle(radio1) << " " << MarkMiddle(radio2);

  Click(form_, "RadioButton2");
  ASSERT_TRUE(WaitCaption("lblStatus", "Two chosen"));
  WindowText read = Read(form_);
  EXPECT_TRUE(Find(read, "RadioButton2")->checked);
  EXPECT_FALSE(Find(read, "RadioButton1")->checked) << "the other radio button of the group";
  EXPECT_FALSE(Find(read, "CheckBox1")->checked) << "the check box is not part of the radio group";
  EXPECT_TRUE(WaitFor([&] { return MarkMiddle(radio1) > 0.7 && MarkMiddle(radio2) < 0.3; }, kChangeMs))
      << MarkMiddle(radio1) << " " << MarkMiddle(radio2);

  Click(form_, "RadioButton1");
  ASSERT_TRUE(WaitCaption("lblStatus", "One chosen"));
  read = Read(form_);
  EXPECT_TRUE(Find(read, "RadioButton1")->checked);
  EXPECT_FALSE(Find(read, "RadioButton2")->checked);

  Click(form_, "CheckBox1");
  ASSERT_TRUE(WaitCaption("lblStatus", "Also on"));
  EXPECT_TRUE(Find(Read(form_), "CheckBox1")->checked);
  Click(form_, "CheckBox1");
  ASSERT_TRUE(WaitCaption("lblStatus", "Also off"));
  EXPECT_FALSE(Find(Read(form_), "CheckBox1")->checked);
  EXPECT_EQ(plat::gui::FormatWindowText(Read(form_)) + "\n", ModelText(1));

  // The reader program clicks only what a user could click.
  const std::string wintexts = "\"" + Program("wintexts.exe") + "\" --click " + testsupport::kSampleTitle;
  EXPECT_EQ(RunProgram(wintexts + " Button2").exitCode, 3u) << "disabled";
  EXPECT_EQ(RunProgram(wintexts + " ProgressBar1").exitCode, 3u) << "hidden";
  EXPECT_EQ(RunProgram(wintexts + " Nothing").exitCode, 1u);
  EXPECT_EQ(RunProgram(wintexts + " RadioButton2").exitCode, 0u);
  EXPECT_TRUE(WaitCaption("lblStatus", "Two chosen"));
}

TEST_F(SampleWindow, AMessageBoxIsModalAndTheTimerRunsOnAfterIt) {
  Click(form_, "Button1");
  EXPECT_EQ(AcknowledgeMessage(), "Started");
  // Ticks of 200 ms raise the bar by a quarter; the fourth stops the timer.
  ASSERT_TRUE(WaitCaption("lblStatus", "Done"));
  const WindowText read = Read(form_);
  EXPECT_TRUE(Find(read, "Panel1")->visible);
  EXPECT_EQ(Find(read, "ProgressBar1")->position, 1000);
  EXPECT_FALSE(Find(read, "Timer1")->enabled);
  EXPECT_EQ(plat::gui::FormatWindowText(read) + "\n", ModelText(1));
}

TEST_F(SampleWindow, KeysReachTheFocusedControlThenTheFormAndEscKeepsTheWindow) {
  HWND button = FindControl(form_, "Button1");
  ASSERT_NE(button, nullptr);
  Key(button, plat::gui::kVkF7);
  EXPECT_EQ(AcknowledgeMessage(), "F7 on Button1");
  Key(form_, plat::gui::kVkF7);
  EXPECT_EQ(AcknowledgeMessage(), "F7 on the form");

  Key(button, plat::gui::kVkEscape);
  EXPECT_TRUE(WaitCaption("lblStatus", "key 27 shift 0 on Button1"));
  Sleep(500);
  EXPECT_TRUE(IsWindowVisible(form_)) << "Esc does not close the form";
  EXPECT_EQ(WaitForSingleObject(process_.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// The control that has the keyboard focus in the form's thread.
HWND Focused(HWND form) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &info);
  return info.hwndFocus;
}

TEST_F(SampleWindow, TabFollowsTheTabOrderAndArrowsStayInTheRadioGroup) {
  HWND button = FindControl(form_, "Button1");
  HWND radio1 = FindControl(form_, "RadioButton1");
  HWND radio2 = FindControl(form_, "RadioButton2");
  ASSERT_TRUE(WaitFor([&] { return Focused(form_) == button; }, kChangeMs)) << "the first in tab order";
  Key(button, VK_TAB);
  ASSERT_TRUE(WaitFor([&] { return Focused(form_) == radio1; }, kChangeMs)) << "then the group box's first";
  // An arrow moves to the next radio button of the group and checks it; from
  // the last it comes round to the first, not to the check box.
  Key(radio1, VK_DOWN);
  ASSERT_TRUE(WaitCaption("lblStatus", "Two chosen"));
  EXPECT_EQ(Focused(form_), radio2);
  Key(radio2, VK_DOWN);
  ASSERT_TRUE(WaitCaption("lblStatus", "One chosen"));
  EXPECT_EQ(Focused(form_), radio1);
  EXPECT_FALSE(Find(Read(form_), "CheckBox1")->checked);
}

TEST_F(SampleWindow, TheCloseBoxClosesTheFormAndEndsTheProgram) {
  PostMessageA(form_, WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(process_.hProcess, kChangeMs), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 0;
  GetExitCodeProcess(process_.hProcess, &code);
  EXPECT_EQ(code, 0u) << "the form's close handler ran";
  EXPECT_EQ(ModelText(1), "") << "its window text went with it";
}

}  // namespace
