// wintexts: prints another program's window as its window text, the same
// JSON that our applets write into $VOSTREL_WINDOW_TEXTS on Linux, and
// drives it as a user would. For tests under Wine and on Windows.
//
//   wintexts [--pid N] [--wait MS] CAPTION              print the window
//   wintexts [--pid N] [--wait MS] --click CAPTION NAME  click a control
//   wintexts [--pid N] [--wait MS] --key CAPTION NAME|- VK
//                       a key (virtual-key code) on a control, "-": the form
//   wintexts [--pid N] [--wait MS] --close CAPTION       the close box
//   wintexts --list                                      visible windows
//
// Exit status: 0 done; 1 no such window or control; 2 the window could not
// be read (its thread did not answer, or it closed); 3 the control cannot be
// clicked (hidden or disabled); 64 wrong arguments.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/wintexts/window_reader.h"

namespace {

using namespace testsupport::wintexts;

constexpr int kDone = 0;
constexpr int kNotFound = 1;
constexpr int kUnreadable = 2;
constexpr int kNotClickable = 3;
constexpr int kUsage = 64;

// Straight to the handle: the C runtime's text mode would turn each line
// feed into CR LF, and the text must be the same bytes on both systems.
void Write(DWORD which, const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int Usage() {
  Write(STD_ERROR_HANDLE,
        "usage: wintexts [--pid N] [--wait MS] CAPTION\n"
        "       wintexts [--pid N] [--wait MS] --click CAPTION NAME\n"
        "       wintexts [--pid N] [--wait MS] --key CAPTION NAME|- VK\n"
        "       wintexts [--pid N] [--wait MS] --close CAPTION\n"
        "       wintexts --list\n");
  return kUsage;
}

int List() {
  std::string out;
  EnumWindows(
      [](HWND h, LPARAM raw) -> BOOL {
        if (!IsWindowVisible(h)) return TRUE;
        char title[256] = {};
        GetWindowTextA(h, title, sizeof title);
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        *reinterpret_cast<std::string*>(raw) += std::to_string(pid) + "\t" + title + "\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  Write(STD_OUTPUT_HANDLE, out);
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  DWORD pid = 0;
  DWORD waitMs = 0;
  std::string action = "print";
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--pid" || a == "--wait") && i + 1 < args.size()) {
      const auto value = static_cast<DWORD>(std::strtoul(args[++i].c_str(), nullptr, 10));
      (a == "--pid" ? pid : waitMs) = value;
    } else if (a == "--click" || a == "--key" || a == "--close" || a == "--list") {
      action = a.substr(2);
    } else {
      rest.push_back(a);
    }
  }
  if (action == "list") return rest.empty() ? List() : Usage();
  const std::size_t wanted = action == "print" || action == "close" ? 1 : action == "click" ? 2 : 3;
  if (rest.size() != wanted) return Usage();

  HWND window = WaitTopLevel(rest[0], pid, waitMs);
  if (window == nullptr) {
    Write(STD_ERROR_HANDLE, "wintexts: no window \"" + rest[0] + "\"\n");
    return kNotFound;
  }
  if (action == "print") {
    plat::gui::WindowText text;
    std::string error;
    const ReadResult result = ReadWindow(window, &text, &error);
    if (result != ReadResult::Read) {
      Write(STD_ERROR_HANDLE, "wintexts: " + error + "\n");
      return result == ReadResult::NotOurs ? kNotFound : kUnreadable;
    }
    Write(STD_OUTPUT_HANDLE, plat::gui::FormatWindowText(text) + "\n");
    return kDone;
  }
  if (action == "close") {
    PostMessageA(window, WM_CLOSE, 0, 0);
    return kDone;
  }
  HWND target = window;
  if (rest[1] != "-" || action == "click") {
    target = FindControl(window, rest[1]);
    if (target == nullptr) {
      Write(STD_ERROR_HANDLE, "wintexts: no control " + rest[1] + " in \"" + rest[0] + "\"\n");
      return kNotFound;
    }
  }
  if (action == "click") {
    // As a user can: only what shows and is enabled takes a click.
    if (!IsWindowVisible(target) || !IsWindowEnabled(target)) {
      Write(STD_ERROR_HANDLE, "wintexts: " + rest[1] + " is hidden or disabled\n");
      return kNotClickable;
    }
    // Posted: a click that opens a message box returns only when it closes.
    PostMessageA(target, BM_CLICK, 0, 0);
    return kDone;
  }
  const auto key = static_cast<WPARAM>(std::strtoul(rest[2].c_str(), nullptr, 0));
  PostMessageA(target, WM_KEYDOWN, key, 1);
  PostMessageA(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
  return kDone;
}
