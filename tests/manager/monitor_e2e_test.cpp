// The real vostrelmon in its FLTK window under Xvfb, against the real
// vostreld service on a temporary machine: read through the window texts,
// driven with xdotool, with a screenshot for a person to look at.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/e2e_fixture.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr char kFormTitle[] = "Vostrel Http Server Monitor";

class MonitorE2e : public ServerMachine {
 protected:
  void SetUp() override {
    ServerMachine::SetUp();
    if (HasFailure()) return;
    texts_ = scratch_ + "/texts";
    fs::create_directories(texts_);
    output_ = fs::weakly_canonical(binDir_ + "/../test-output").string();
    fs::create_directories(output_);
    StartXvfb();
  }

  void TearDown() override {
    if (monitorPid_ != 0 && plat::ProcessAlive(monitorPid_)) plat::KillProcess(monitorPid_);
    if (monitorPid_ != 0) WaitProcessGone(monitorPid_);
    if (xvfbPid_ != 0 && plat::ProcessAlive(xvfbPid_)) plat::KillProcess(xvfbPid_);
    if (xvfbPid_ != 0) WaitProcessGone(xvfbPid_);
    ServerMachine::TearDown();
  }

  // Starts a command in the background through the shell; its pid, and its
  // exit status into rcFile once it ends.
  uint32_t Spawn(const std::string& command, const std::string& name) {
    const std::string pidFile = scratch_ + "/" + name + ".pid";
    const std::string rcFile = scratch_ + "/" + name + ".rc";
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
    display_ = ":" + ReadWholeFile(displayFile).substr(0, ReadWholeFile(displayFile).find('\n'));
  }

  void StartMonitor() {
    // FLTK's fonts come from fontconfig, whose caches live until exit.
    const std::string lsan = std::string("suppressions=") + VOSTREL_X11_SUPPRESSIONS;
    monitorPid_ = Spawn("cd " + scratch_ + " && DISPLAY=" + display_ + " VOSTREL_MACHINE=" + machine_.root() +
                            " VOSTREL_WINDOW_TEXTS=" + texts_ + " VOSTREL_GUI_CHECK_FIT=1 LSAN_OPTIONS=" +
                            lsan + " exec " + binDir_ + "/vostrelmon 2> " + scratch_ + "/monitor.err",
                        "monitor");
    ASSERT_NE(monitorPid_, 0u);
  }

  std::string FormPath() const {
    return texts_ + "/" + std::to_string(monitorPid_) + "-1.json";
  }

  // The form's description as last written; null when there is none.
  json Form() const {
    std::ifstream in(FormPath());
    if (!in) return json();
    return json::parse(in, nullptr, false);
  }

  std::string Caption(const json& form, const std::string& name) const {
    if (!form.is_object()) return "";
    for (const json& c : form["controls"]) {
      if (c["name"] == name) return c["caption"];
    }
    return "";
  }

  bool WaitCaption(const std::string& name, const std::string& text, int timeoutMs) {
    return WaitFor([&] { return Caption(Form(), name) == text; }, timeoutMs);
  }

  std::string X(const std::string& args) const {
    const std::string out = scratch_ + "/x.out";
    std::system(("DISPLAY=" + display_ + " " + args + " > " + out + " 2>/dev/null").c_str());
    return ReadWholeFile(out);
  }

  std::string Window() const {
    std::string id = X(std::string("xdotool search --name '") + kFormTitle + "'");
    return id.substr(0, id.find('\n'));
  }

  // A click in the middle of a control, as the window texts place it.
  void ClickOn(const std::string& name) {
    const json form = Form();
    for (const json& c : form["controls"]) {
      if (c["name"] != name) continue;
      const int x = c["left"].get<int>() + c["width"].get<int>() / 2;
      const int y = c["top"].get<int>() + c["height"].get<int>() / 2;
      X("xdotool mousemove --window " + Window() + " " + std::to_string(x) + " " + std::to_string(y) +
        " click 1");
    }
  }

  void Screenshot(const std::string& name) {
    X("import -window root '" + output_ + "/" + name + "'");
  }

  std::string texts_, output_, display_;
  uint32_t xvfbPid_ = 0;
  uint32_t monitorPid_ = 0;
};

TEST_F(MonitorE2e, WatchesStopsStartsAndExits) {
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  WriteWindowsFile(std::string(kDocumentRoot) + "index.htm", "<p>monitor</p>");
  StartServer(std::to_string(port));
  ASSERT_TRUE(WaitListening(port));
  ASSERT_EQ(Curl(port, "/index.htm").status, "200");

  StartMonitor();
  ASSERT_TRUE(WaitCaption("lblStatus", "HTTP Service started.", 30000))
      << ReadWholeFile(scratch_ + "/monitor.err");
  json form = Form();
  EXPECT_EQ(form["title"], kFormTitle);
  EXPECT_EQ(form["width"], 558);
  EXPECT_EQ(form["height"], 433);

  // The first refresh, 15 seconds after start-up.
  ASSERT_TRUE(WaitCaption("lblOnLine", "ON LINE", 60000)) << Form().dump(1);
  form = Form();
  EXPECT_EQ(Caption(form, "lbl_AddressAnswer"), "127.0.0.1");
  EXPECT_EQ(Caption(form, "lbl_PortAnswer"), std::to_string(port));
  EXPECT_EQ(Caption(form, "lblGetRequests"), "1");
  EXPECT_EQ(Caption(form, "lblResponseCountAnswer"), "1");
  EXPECT_EQ(Caption(form, "lblHeadRequests"), "0");
  EXPECT_EQ(Caption(form, "lblStatus"), "Checking to determine if server is on-line ...");
  // The probe after the read: counted by the server as a HEAD request.
  vostrel::StatusRecord record;
  EXPECT_TRUE(WaitFor([&] { return ReadStatus(&record) && record.HeadRequests == 1; }, 20000));
  EXPECT_EQ(record.GetRequests, 1);
  EXPECT_EQ(record.Responses, 2u);
  Screenshot("vostrelmon-first-refresh.png");

  // F7 shows the owner's note in a message box of our own; Return closes it.
  X("xdotool key --window " + Window() + " F7");
  const std::string boxPath = texts_ + "/" + std::to_string(monitorPid_) + "-2.json";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(boxPath); }, 20000));
  json box = json::parse(ReadWholeFile(boxPath), nullptr, false);
  EXPECT_EQ(box["kind"], "message");
  EXPECT_EQ(box["title"], "Vostrel HTTP Manager");
  EXPECT_EQ(box["text"], "Vostrel Web Server: a small web server and journal. Its owner is the webmaster.");
  Screenshot("vostrelmon-owner-note.png");
  X("xdotool key Return");
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(boxPath); }, 20000));

  ClickOn("Button4");
  ASSERT_TRUE(WaitCaption("lblStatus", "Service has been stopped", 40000)) << Form().dump(1);
  EXPECT_TRUE(WaitCaption("lblOnLine", "OFF LINE", 20000));
  EXPECT_EQ(State(), scm::kStopped);

  ClickOn("Button1");
  ASSERT_TRUE(WaitCaption("lblStatus", "Service has been restarted", 40000)) << Form().dump(1);
  EXPECT_TRUE(WaitCaption("lblOnLine", "ON LINE", 20000));
  EXPECT_EQ(State(), scm::kRunning);
  Screenshot("vostrelmon-restarted.png");

  ClickOn("Button3");
  EXPECT_TRUE(WaitProcessGone(monitorPid_, 30000));
  EXPECT_TRUE(WaitFor([&] { return ReadWholeFile(scratch_ + "/monitor.rc") == "0\n"; }, 10000))
      << "exit status " << ReadWholeFile(scratch_ + "/monitor.rc") << ReadWholeFile(scratch_ + "/monitor.err");
  EXPECT_FALSE(fs::exists(FormPath())) << "the window's text goes with it";
  const std::string err = ReadWholeFile(scratch_ + "/monitor.err");
  EXPECT_EQ(err.find("does not fit"), std::string::npos) << err;
  EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
}

}  // namespace
