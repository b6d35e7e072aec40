// The real vostrelmon in its FLTK window under Xvfb, against the real
// vostreld service on a temporary machine: read through the window texts,
// driven with xdotool, with a screenshot for a person to look at.
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/e2e_fixture.h"
#include "support/applet_window.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The monitor's window title: the expected value of the form's "title" text, and the title handed
// to AppletWindow.
constexpr char kFormTitle[] = "Vostrel Http Server Monitor";

// Builds on ServerMachine's running service and adds an AppletWindow. The window's texts and
// screenshots go to test-output next to the binaries.
class MonitorE2e : public ServerMachine {
 protected:
  void SetUp() override {
    ServerMachine::SetUp();
    // If the base set-up failed, no window is made, so TearDown resets an empty pointer.
    if (HasFailure()) return;
    window_ = std::make_unique<testsupport::AppletWindow>(
        scratch_, fs::weakly_canonical(binDir_ + "/../test-output").string(), kFormTitle);
    // Xvfb is started here, before any test calls StartApplet, so the monitor always has a display
    // to open.
    window_->StartXvfb();
  }

  void TearDown() override {
    // The window, and with it the monitor and Xvfb, goes before the server machine it was
    // watching.
    window_.reset();
    ServerMachine::TearDown();
  }

  void StartMonitor() { window_->StartApplet(binDir_ + "/vostrelmon", machine_.root(), "monitor"); }
  std::string FormPath() const { return window_->TextPath(); }
  json Form() const { return window_->Texts(); }
  std::string Caption(const json& form, const std::string& name) const { return window_->Caption(form, name); }
  bool WaitCaption(const std::string& name, const std::string& text, int timeoutMs) {
    return window_->WaitCaption(name, text, timeoutMs);
  }
  std::string X(const std::string& args) const { return window_->X(args); }
  std::string Window() const { return window_->Window(); }
  void ClickOn(const std::string& name) { window_->ClickOn(name); }
  void Screenshot(const std::string& name) { window_->Screenshot(name); }

  std::unique_ptr<testsupport::AppletWindow> window_;
};

// Runs one full session: start-up, the first refresh with its probe, the F7 note, Stop, Restart,
// then Exit, with the exit status and stderr checked at the end.
TEST_F(MonitorE2e, WatchesStopsStartsAndExits) {
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  WriteWindowsFile(std::string(kDocumentRoot) + "index.htm", "<p>monitor</p>");
  StartServer(std::to_string(port));
  ASSERT_TRUE(WaitListening(port));
  // This GET happens before the monitor starts. It is the one GET request and the one response
  // that the first refresh shows.
  ASSERT_EQ(Curl(port, "/index.htm").status, "200");

  StartMonitor();
  // On failure, the monitor's stderr is printed to show why its window never got this far.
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
  // The probe comes after the refresh has read the record, so the shown counters lag. The file
  // soon shows one HEAD request and two responses.
  EXPECT_TRUE(WaitFor([&] { return ReadStatus(&record) && record.HeadRequests == 1; }, 20000));
  EXPECT_EQ(record.GetRequests, 1);
  EXPECT_EQ(record.Responses, 2u);
  Screenshot("vostrelmon-first-refresh.png");

  // F7 shows the owner's note in a message box of our own; Return closes it.
  X("xdotool key --window " + Window() + " F7");
  // The message box writes its own texts file. Its appearing and vanishing mark the box opening
  // and closing.
  const std::string boxPath = window_->TextPath(2);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(boxPath); }, 20000));
  json box = json::parse(ReadWholeFile(boxPath), nullptr, false);
  EXPECT_EQ(box["kind"], "message");
  EXPECT_EQ(box["title"], "Vostrel HTTP Manager");
  EXPECT_EQ(box["text"], "Vostrel Web Server: a small web server and journal. Its owner is the webmaster.");
  Screenshot("vostrelmon-owner-note.png");
  X("xdotool key Return");
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(boxPath); }, 20000));

  // Stop: the status line, the on-line label and the service state must all agree it stopped.
  ClickOn("Button4");
  ASSERT_TRUE(WaitCaption("lblStatus", "Service has been stopped", 40000)) << Form().dump(1);
  EXPECT_TRUE(WaitCaption("lblOnLine", "OFF LINE", 20000));
  EXPECT_EQ(State(), scm::kStopped);

  // Start/Restart brings the real service back to running.
  ClickOn("Button1");
  ASSERT_TRUE(WaitCaption("lblStatus", "Service has been restarted", 40000)) << Form().dump(1);
  EXPECT_TRUE(WaitCaption("lblOnLine", "ON LINE", 20000));
  EXPECT_EQ(State(), scm::kRunning);
  Screenshot("vostrelmon-restarted.png");

  // Exit: the process must end with status 0 and remove its texts file.
  ClickOn("Button3");
  EXPECT_TRUE(WaitProcessGone(window_->Pid(), 30000));
  EXPECT_TRUE(WaitFor([&] { return ReadWholeFile(scratch_ + "/monitor.rc") == "0\n"; }, 10000))
      << "exit status " << ReadWholeFile(scratch_ + "/monitor.rc") << ReadWholeFile(scratch_ + "/monitor.err");
  EXPECT_FALSE(fs::exists(FormPath())) << "the window's text goes with it";
  const std::string err = ReadWholeFile(scratch_ + "/monitor.err");
  // Stderr must carry neither a layout complaint nor a leak report.
  EXPECT_EQ(err.find("does not fit"), std::string::npos) << err;
  EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
}

}  // namespace
