// An applet's real window under Xvfb for end-to-end tests: starts Xvfb and
// the applet (its windows described in a window-texts folder), reads the
// window texts, clicks controls with xdotool and takes screenshots. Stops
// every process it started, by pid.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/scm/process.h"
#include "support/temp_machine.h"
#include "support/wait.h"

namespace testsupport {

// Left, top, width, height in the window's pixels.
struct WindowPlace {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

class AppletWindow {
 public:
  // scratch: a folder for pid files, logs and window texts; output: where
  // screenshots go; title: the applet form's caption.
  AppletWindow(std::string scratch, std::string output, std::string title)
      : scratch_(std::move(scratch)), output_(std::move(output)), title_(std::move(title)) {
    texts_ = scratch_ + "/texts";
    std::filesystem::create_directories(texts_);
    std::filesystem::create_directories(output_);
  }
  ~AppletWindow() {
    StopApplet();
    if (xvfbPid_ != 0 && plat::ProcessAlive(xvfbPid_)) plat::KillProcess(xvfbPid_);
    if (xvfbPid_ != 0) WaitProcessGone(xvfbPid_);
  }
  AppletWindow(const AppletWindow&) = delete;
  AppletWindow& operator=(const AppletWindow&) = delete;

  // Starts a command in the background through the shell; its pid, and its
  // exit status into <name>.rc in scratch once it ends.
  uint32_t Spawn(const std::string& command, const std::string& name) {
    const std::string pidFile = scratch_ + "/" + name + ".pid";
    const std::string rcFile = scratch_ + "/" + name + ".rc";
    std::filesystem::remove(pidFile);
    std::filesystem::remove(rcFile);
    const std::string line = "sh -c '" + command + " & echo $! > " + pidFile + "; wait $!; echo $? > " +
                             rcFile + "' >/dev/null 2>&1 &";
    if (std::system(line.c_str()) != 0) return 0;
    uint32_t pid = 0;
    WaitFor([&] { return (pid = static_cast<uint32_t>(std::atoi(ReadWholeFile(pidFile).c_str()))) != 0; }, 10000);
    return pid;
  }

  void StartXvfb() {
    const std::string displayFile = scratch_ + "/display";
    xvfbPid_ = Spawn("exec Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp > " + displayFile +
                         " 2> " + scratch_ + "/xvfb.log",
                     "xvfb");
    ASSERT_NE(xvfbPid_, 0u);
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(displayFile).find('\n') != std::string::npos; }, 20000))
        << ReadWholeFile(scratch_ + "/xvfb.log");
    const std::string number = ReadWholeFile(displayFile);
    display_ = ":" + number.substr(0, number.find('\n'));
  }

  // Runs the program on the machine; its standard error goes to <name>.err
  // and its exit status to <name>.rc.
  void StartApplet(const std::string& program, const std::string& machineRoot, const std::string& name) {
    name_ = name;
    // FLTK's fonts come from fontconfig, whose caches live until exit.
    const std::string lsan = std::string("suppressions=") + VOSTREL_X11_SUPPRESSIONS;
    appletPid_ = Spawn("cd " + scratch_ + " && DISPLAY=" + display_ + " VOSTREL_MACHINE=" + machineRoot +
                           " VOSTREL_WINDOW_TEXTS=" + texts_ + " VOSTREL_GUI_CHECK_FIT=1 LSAN_OPTIONS=" +
                           lsan + " exec " + program + " 2> " + scratch_ + "/" + name + ".err",
                       name);
    ASSERT_NE(appletPid_, 0u);
  }

  void StopApplet() {
    if (appletPid_ != 0 && plat::ProcessAlive(appletPid_)) plat::KillProcess(appletPid_);
    if (appletPid_ != 0) WaitProcessGone(appletPid_);
  }

  uint32_t Pid() const { return appletPid_; }
  std::string Errors() const { return ReadWholeFile(scratch_ + "/" + name_ + ".err"); }
  std::string ExitStatus() const { return ReadWholeFile(scratch_ + "/" + name_ + ".rc"); }

  // The applet's nth window (1: its form, then its message boxes).
  std::string TextPath(int n = 1) const {
    return texts_ + "/" + std::to_string(appletPid_) + "-" + std::to_string(n) + ".json";
  }

  // A window's description as last written; null when there is none.
  nlohmann::json Texts(int n = 1) const {
    std::ifstream in(TextPath(n));
    if (!in) return nlohmann::json();
    return nlohmann::json::parse(in, nullptr, false);
  }

  static const nlohmann::json* Find(const nlohmann::json& form, const std::string& name) {
    if (!form.is_object()) return nullptr;
    for (const nlohmann::json& c : form["controls"]) {
      if (c["name"] == name) return &c;
    }
    return nullptr;
  }

  std::string Caption(const nlohmann::json& form, const std::string& name) const {
    const nlohmann::json* c = Find(form, name);
    return c != nullptr ? (*c)["caption"].get<std::string>() : "";
  }

  bool WaitCaption(const std::string& name, const std::string& text, int timeoutMs) {
    return WaitFor([&] { return Caption(Texts(), name) == text; }, timeoutMs);
  }

  // The first message box that the window texts describe, after the form;
  // null when none is open within the time.
  nlohmann::json WaitMessage(int timeoutMs) {
    nlohmann::json box;
    WaitFor(
        [&] {
          for (const auto& entry : std::filesystem::directory_iterator(texts_)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind(std::to_string(appletPid_) + "-", 0) != 0 || file == std::filesystem::path(TextPath()).filename()) continue;
            box = nlohmann::json::parse(ReadWholeFile(entry.path().string()), nullptr, false);
            if (box.is_object() && box.value("kind", "") == "message") return true;
          }
          return false;
        },
        timeoutMs);
    return box.is_object() && box.value("kind", "") == "message" ? box : nlohmann::json();
  }

  std::string X(const std::string& args) const {
    const std::string out = scratch_ + "/x.out";
    (void)!std::system(("DISPLAY=" + display_ + " " + args + " > " + out + " 2>/dev/null").c_str());
    return ReadWholeFile(out);
  }

  std::string Window() const {
    std::string id = X("xdotool search --name '" + title_ + "'");
    return id.substr(0, id.find('\n'));
  }

  // A control's place in the window, as the window texts give it (inside its
  // parent, whose own place is added); false when there is no such control.
  bool Place(const std::string& name, WindowPlace* place) const {
    const nlohmann::json form = Texts();
    const nlohmann::json* c = Find(form, name);
    if (c == nullptr) return false;
    *place = {(*c)["left"].get<int>(), (*c)["top"].get<int>(), (*c)["width"].get<int>(),
              (*c)["height"].get<int>()};
    for (const nlohmann::json* p = c; !(*p)["parent"].is_null();) {
      p = Find(form, (*p)["parent"].get<std::string>());
      if (p == nullptr) break;
      place->left += (*p)["left"].get<int>();
      place->top += (*p)["top"].get<int>();
    }
    return true;
  }

  // A click in the middle of a control.
  void ClickOn(const std::string& name) {
    WindowPlace c;
    if (!Place(name, &c)) return;
    X("xdotool mousemove --window " + Window() + " " + std::to_string(c.left + c.width / 2) + " " +
      std::to_string(c.top + c.height / 2) + " click 1");
  }

  // How light a rectangle of the window is as drawn now, from 0 (black) to 1
  // (white); the rectangle is given from a control's top left corner. -1
  // when it cannot be read.
  double Lightness(const std::string& name, int dx, int dy, int width, int height) const {
    WindowPlace c;
    if (!Place(name, &c)) return -1;
    const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                             std::to_string(c.left + dx) + "+" + std::to_string(c.top + dy);
    const std::string out = X("import -window " + Window() + " png:- | convert png:- -crop " + crop +
                              " -colorspace Gray -format '%[fx:mean]' info:");
    return out.empty() ? -1 : std::atof(out.c_str());
  }

  void Screenshot(const std::string& file) { X("import -window root '" + output_ + "/" + file + "'"); }

 private:
  std::string scratch_, output_, title_, texts_, display_, name_;
  uint32_t xvfbPid_ = 0;
  uint32_t appletPid_ = 0;
};

}  // namespace testsupport
