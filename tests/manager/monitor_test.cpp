// The manager window headless: start-up checks, Start/Restart and Stop
// against a scripted service on the fake clock, the refresh with its probe,
// the keyboard and Exit.
#include <ostream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "monitor_fixture.h"
#include "platform/sockets/sockets.h"

namespace {

using Strings = std::vector<std::string>;

constexpr char kWaiting[] = "[Waiting on Refresh]";
constexpr char kCouldNotRestart[] = "Could not restart http service!";
constexpr char kCouldNotStop[] = "Could not stop http service!";
constexpr const char* kValueLabels[] = {"lbl_AddressAnswer", "lbl_PortAnswer", "lblHighLoads",
                                        "lblTimeSince", "lblHeadRequests", "lblGetRequests",
                                        "lblPostRequests", "lblResponseCountAnswer",
                                        "lblDomainNameAnswer", "lblPremature"};

// ---- Start-up checks ----

TEST_F(MonitorTest, ServerProgramMissingDisablesTheCommandsWithANote) {
  std::remove(plat::ToNativePath(kProgramPath).c_str());
  Open();
  EXPECT_EQ(app_.Messages(),
            Strings{"Note: The vostreld.exe file must be in the windows\\system directory for the web "
                    "server to work properly!  The installation may not have been performed "
                    "properly because the vostreld.exe file cannot be found. \r\n\r\nPlease "
                    "re-install from the installation media."});
  EXPECT_FALSE(Enabled("Button1"));
  EXPECT_FALSE(Enabled("Button2"));
  EXPECT_FALSE(Enabled("Button4"));
  EXPECT_TRUE(Enabled("Button3"));
  EXPECT_TRUE(Enabled("Timer1")) << "the refresh still runs";
  EXPECT_TRUE(app_.Click("Button3"));
  EXPECT_TRUE(app_.Terminated());
}

TEST_F(MonitorTest, AnEmptyServerProgramCountsAsMissing) {
  testsupport::WriteWindowsFile(kProgramPath, "");
  Open();
  EXPECT_EQ(app_.Messages().size(), 1u);
  EXPECT_FALSE(Enabled("Button1"));
}

struct StartupCase {
  const char* name;
  bool installed;
  uint32_t state;
  const char* status;
  bool startEnabled;
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class StartupTest : public MonitorTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupTest, StatusLineAndButtons) {
  const StartupCase& c = GetParam();
  service_.installed = c.installed;
  service_.state = c.state;
  service_.startDelayMs = kNever;
  vostrel::TForm1& form = Open();
  EXPECT_EQ(Caption("lblStatus"), c.status);
  EXPECT_EQ(Enabled("Button1"), c.startEnabled);
  EXPECT_EQ(Enabled("Button2"), c.startEnabled);
  EXPECT_TRUE(Enabled("Button4"));
  EXPECT_TRUE(app_.Messages().empty());
  for (const char* label : kValueLabels) EXPECT_EQ(Caption(label), kWaiting) << label;
  EXPECT_EQ(Caption("lblOnLine"), "?");
  EXPECT_EQ(form.RefreshCount, 0u) << "no refresh at start-up";
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, StartupTest,
    ::testing::Values(
        StartupCase{"Running", true, scm::kRunning, "HTTP Service started.", true},
        StartupCase{"Stopped", true, scm::kStopped, "HTTP Service currently not running.", true},
        StartupCase{"StartPending", true, scm::kStartPending, "HTTP Service currently not running.", true},
        StartupCase{"NotInstalled", false, scm::kStopped,
                    "HTTP Service has not been installed. Run the InstallVostrelWeb applet.", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Start/Restart and Stop ----

struct CommandCase {
  const char* name;
  const char* button;  // Button1 (Start/Restart) or Button4 (Stop)
  bool installed;
  uint32_t state;
  int stopDelayMs;
  int startDelayMs;
  bool acceptsStop;
  // Expected:
  int queries;
  int stopsSent;
  int starts;
  uint64_t sleptMs;  // waits of the window's thread
  const char* status;
  const char* onLine;
  bool failureBox;
  bool panelLeftVisible;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandTest : public MonitorTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, PollsOutcomeAndButtons) {
  const CommandCase& c = GetParam();
  service_.installed = c.installed;
  service_.state = c.state;
  service_.stopDelayMs = c.stopDelayMs;
  service_.startDelayMs = c.startDelayMs;
  service_.acceptsStop = c.acceptsStop;
  vostrel::TForm1& form = Open();
  service_.queries = 0;
  panelShownAtPolls_.clear();
  // Start-up disables Start/Restart when the service is missing; Stop
  // (which does nothing then) brings it back, as a user would find.
  if (!Enabled(c.button)) {
    ASSERT_TRUE(app_.Click("Button4"));
  }
  app_.ClearMessages();
  const uint64_t before = clock_.SleptMs();

  ASSERT_TRUE(app_.Click(c.button));

  EXPECT_EQ(service_.queries, c.queries);
  EXPECT_EQ(service_.stopsSent, c.stopsSent);
  EXPECT_EQ(service_.starts, c.starts);
  EXPECT_EQ(clock_.SleptMs() - before, c.sleptMs);
  EXPECT_EQ(Caption("lblStatus"), c.status);
  EXPECT_EQ(Caption("lblOnLine"), c.onLine);
  const std::string box = std::string(c.button) == "Button1" ? kCouldNotRestart : kCouldNotStop;
  EXPECT_EQ(app_.Messages(), c.failureBox ? Strings{box} : Strings{});
  EXPECT_EQ(Visible("Panel1"), c.panelLeftVisible);
  EXPECT_FALSE(Visible("ProgressBar1"));
  EXPECT_EQ(form.ProgressBar1->Position(), 0);
  // Afterwards every command button is back, even those start-up disabled.
  EXPECT_TRUE(Enabled("Button1"));
  EXPECT_TRUE(Enabled("Button2"));
  EXPECT_TRUE(Enabled("Button4"));
  EXPECT_EQ(form.Busy, 0);
  if (c.starts > 0) {
    EXPECT_EQ(barAtStart_, 500) << "the bar stands at 500 when the start is sent";
  }
  for (size_t i = 1; i < panelShownAtPolls_.size(); ++i) {
    EXPECT_TRUE(panelShownAtPolls_[i]) << "the bar's panel shows during the waits";
  }
}

constexpr auto R = scm::kRunning;
constexpr auto S = scm::kStopped;

INSTANTIATE_TEST_SUITE_P(
    Monitor, CommandTest,
    ::testing::Values(
        // One stop poll sees STOPPED, the start, one start poll, the final second.
        CommandCase{"RestartStopped", "Button1", true, S, 1000, 1000, true,
                    3, 0, 1, 4000, "Service has been restarted", "ON LINE", false, false},
        // Stop seen in the second poll, start in the third: 2 + 1 + 3 + 1 seconds.
        CommandCase{"RestartRunning", "Button1", true, R, 2000, 3000, true,
                    6, 1, 1, 7000, "Service has been restarted", "ON LINE", false, false},
        CommandCase{"RestartWhileStopPending", "Button1", true, scm::kStopPending, kNever, 1000, true,
                    1, 0, 0, 0, kCouldNotRestart, "?", true, false},
        CommandCase{"RestartWhilePausePending", "Button1", true, scm::kPausePending, kNever, 1000, true,
                    1, 0, 0, 0, kCouldNotRestart, "?", true, false},
        // Paused: five stop polls, the pause, five start polls, no start.
        CommandCase{"RestartPaused", "Button1", true, scm::kPaused, kNever, kNever, true,
                    11, 0, 0, 11000, kCouldNotRestart, "?", true, false},
        // A running service that refuses the stop was not restarted.
        CommandCase{"RestartRefused", "Button1", true, R, 1000, 1000, false,
                    1, 0, 0, 0, kCouldNotRestart, "?", true, false},
        // (after the Stop that re-enabled it, hence "OFF LINE")
        CommandCase{"RestartNotInstalled", "Button1", false, S, 1000, 1000, true,
                    0, 0, 0, 0, "Attempting to restart http ... ", "OFF LINE", false, false},
        CommandCase{"StopNeverStops", "Button4", true, R, kNever, 1000, true,
                    6, 1, 0, 6000, kCouldNotStop, "OFF LINE", true, true},
        CommandCase{"StopRunning", "Button4", true, R, 1000, 1000, true,
                    2, 1, 0, 3000, "Service has been stopped", "OFF LINE", false, false},
        CommandCase{"StopStopped", "Button4", true, S, 1000, 1000, true,
                    2, 0, 0, 3000, "Service has been stopped", "OFF LINE", false, false},
        CommandCase{"StopNotInstalled", "Button4", false, S, 1000, 1000, true,
                    0, 0, 0, 0, "Attempting to stop http ... ", "OFF LINE", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, StopAfterANotInstalledStartUpEnablesAllCommands) {
  service_.installed = false;
  Open();
  ASSERT_FALSE(Enabled("Button1"));
  ASSERT_TRUE(app_.Click("Button4"));
  EXPECT_TRUE(Enabled("Button1"));
  EXPECT_TRUE(Enabled("Button2"));
  EXPECT_TRUE(Enabled("Button4"));
  EXPECT_TRUE(app_.Messages().empty());
}

TEST_F(MonitorTest, ATimerTickDuringACommandDoesNotRefresh) {
  service_.stopDelayMs = 2000;
  vostrel::TForm1& form = Open();
  clock_.Advance(15000);  // the first tick is due when the command lets messages run
  ASSERT_TRUE(app_.Click("Button1"));
  EXPECT_EQ(form.RefreshCount, 0u);
  EXPECT_EQ(Caption("lblStatus"), "Service has been restarted");
}

// ---- Refresh ----

// A listener on a loopback port that keeps what the first client sent.
class ProbeListener {
 public:
  ProbeListener() {
    plat::net::Startup();
    socket_ = plat::net::CreateTcpSocket();
    if (plat::net::Bind(socket_, "127.0.0.1", 0) == 0 && plat::net::Listen(socket_, 5) == 0) {
      port_ = plat::net::LocalPort(socket_);
    }
    thread_ = std::thread([this] {
      plat::net::Socket c = plat::net::Accept(socket_, nullptr);
      if (c == plat::net::kInvalidSocket) return;
      char buf[64];
      int n;
      while ((n = plat::net::RecvTimeout(c, buf, sizeof buf, 0, 10000)) > 0) received_.append(buf, n);
      plat::net::CloseSocket(c);
    });
  }
  ~ProbeListener() {
    plat::net::CloseSocket(socket_);  // wakes the accept if nobody came
    thread_.join();
    plat::net::Cleanup();
  }
  int Port() const { return port_; }
  std::string Received() {
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  plat::net::Socket socket_;
  int port_ = 0;
  std::thread thread_;
  std::string received_;
};

TEST_F(MonitorTest, RefreshShowsTheRecordAndProbesTheServer) {
  ProbeListener listener;
  ASSERT_NE(listener.Port(), 0);
  vostrel::StatusRecord r = Record(listener.Port(), "127.0.0.1", "GET /index.htm HTTP/1.1");
  r.Responses = 7;
  r.HighLoads = 2;
  r.Minutes = 3;
  r.HeadRequests = 4;
  r.GetRequests = 5;
  r.PostRequests = -6;  // shown signed
  WriteStatus(r);
  vostrel::TForm1& form = Open();
  clock_.Advance(15000);
  app_.ProcessMessages();

  EXPECT_EQ(form.RefreshCount, 1u);
  EXPECT_EQ(Caption("lbl_AddressAnswer"), "127.0.0.1");
  EXPECT_EQ(Caption("lbl_PortAnswer"), std::to_string(listener.Port()));
  EXPECT_EQ(Caption("lblResponseCountAnswer"), "7");
  EXPECT_EQ(Caption("lblHighLoads"), "2");
  EXPECT_EQ(Caption("lblTimeSince"), "3");
  EXPECT_EQ(Caption("lblHeadRequests"), "4");
  EXPECT_EQ(Caption("lblGetRequests"), "5");
  EXPECT_EQ(Caption("lblPostRequests"), "-6");
  EXPECT_EQ(Caption("lblPremature"), "0");
  EXPECT_EQ(Caption("lblDomainNameAnswer"), "GET /index.htm HTTP/1.1");
  EXPECT_EQ(Caption("lblStatus"), "Action completed") << "Minutes is not 0";
  EXPECT_EQ(Caption("lblOnLine"), "ON LINE");
  EXPECT_EQ(listener.Received(), std::string("HEAD HTTP1.1 \\\0", 15));
  EXPECT_EQ(service_.stopsSent, 0);
}

struct LastRequestCase {
  const char* stored;
  const char* shown;
};

void PrintTo(const LastRequestCase& c, std::ostream* os) { *os << '"' << c.stored << '"'; }

class LastRequestTest : public MonitorTest, public ::testing::WithParamInterface<LastRequestCase> {};

TEST_P(LastRequestTest, ServerTextsAreNotShownAsRequests) {
  service_.state = scm::kStopped;  // no probe needed
  WriteStatus(Record(80, "127.0.0.1", GetParam().stored));
  Open();
  clock_.Advance(15000);
  app_.ProcessMessages();
  EXPECT_EQ(Caption("lblDomainNameAnswer"), GetParam().shown);
  EXPECT_EQ(Caption("lblOnLine"), "OFF LINE");
  EXPECT_EQ(Caption("lbl_PortAnswer"), "80") << "counters still shown while stopped";
}

INSTANTIATE_TEST_SUITE_P(Monitor, LastRequestTest,
                         ::testing::Values(LastRequestCase{"Web Server Started/Restarted", ""},
                                           LastRequestCase{"Premature close by client", ""},
                                           LastRequestCase{"Website", ""},
                                           LastRequestCase{"Prematur", "Prematur"},
                                           LastRequestCase{"web server", "web server"},
                                           LastRequestCase{"POST / HTTP/1.1", "POST / HTTP/1.1"},
                                           LastRequestCase{"", ""}));

TEST_F(MonitorTest, CheckingTextOnFiveRefreshesOutOfSixWhileMinutesIsZero) {
  service_.state = scm::kStopped;
  WriteStatus(Record(80, "127.0.0.1", ""));
  vostrel::TForm1& form = Open();
  for (uint32_t n = 1; n <= 7; ++n) {
    clock_.Advance(15000);
    app_.ProcessMessages();
    ASSERT_EQ(form.RefreshCount, n);
    EXPECT_EQ(Caption("lblStatus"), n == 6 ? "Action completed" : "Checking to determine if server is on-line ...")
        << "refresh " << n;
  }
}

struct FileCase {
  const char* name;
  int fileBytes;       // -1: no file
  bool failOpen;       // the file is there but cannot be opened
  bool hugeSystemRoot; // no Windows directory
  const char* status;
  bool serviceAsked;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class StatusFileTest : public MonitorTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(StatusFileTest, UnreadableFilesLeaveTheValuesWaiting) {
  const FileCase& c = GetParam();
  service_.state = scm::kStopped;
  if (c.fileBytes >= 0) testsupport::WriteWindowsFile(kStatusPath, std::string(c.fileBytes, 'G'));
  vostrel::TForm1& form = Open();
  service_.queries = 0;
  if (c.hugeSystemRoot) ::setenv("SystemRoot", ("C:\\" + std::string(300, 'W')).c_str(), 1);
  if (c.failOpen) plat::FailNth(plat::FaultPoint::FileOpen, 1);
  clock_.Advance(15000);
  app_.ProcessMessages();
  plat::ClearFaults();
  ::unsetenv("SystemRoot");
  EXPECT_EQ(form.RefreshCount, 1u);
  EXPECT_EQ(Caption("lblStatus"), c.status);
  for (const char* label : kValueLabels) EXPECT_EQ(Caption(label), kWaiting) << label;
  EXPECT_EQ(service_.queries > 0, c.serviceAsked);
  EXPECT_EQ(form.Busy, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, StatusFileTest,
    ::testing::Values(FileCase{"Missing", -1, false, false, "Could not open statistics file", false},
                      FileCase{"Empty", 0, false, false, "Could not open statistics file", false},
                      FileCase{"CannotOpen", 308, true, false, "Could not open statistics file", false},
                      FileCase{"NoWindowsDirectory", 308, false, true, "Waiting for refresh to complete ...", false},
                      // A short record reads as a zeroed one: Minutes 0.
                      FileCase{"Short", 100, false, false, "Checking to determine if server is on-line ...", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, ProbeFailureWhileRunningRestartsTheService) {
  // Nothing listens on the recorded port.
  plat::net::Startup();
  plat::net::Socket s = plat::net::CreateTcpSocket();
  ASSERT_EQ(plat::net::Bind(s, "127.0.0.1", 0), 0);
  const int deadPort = plat::net::LocalPort(s);
  plat::net::CloseSocket(s);
  plat::net::Cleanup();
  WriteStatus(Record(deadPort, "127.0.0.1", "GET / HTTP/1.1"));
  service_.stopDelayMs = 2000;
  service_.startDelayMs = 2000;
  vostrel::TForm1& form = Open();
  clock_.Advance(15000);
  const uint64_t before = clock_.SleptMs();
  app_.ProcessMessages();

  EXPECT_EQ(Caption("lblDomainNameAnswer"),
            "The network cable is probably disconnected.  After reconnecting the cable, you must "
            "restart the server!");
  EXPECT_EQ(Caption("lblStatus"), "Attempting to restart ... please check cables!");
  EXPECT_EQ(Caption("lblOnLine"), "OFF LINE");
  EXPECT_EQ(service_.stopsSent, 1);
  EXPECT_EQ(service_.starts, 1);
  EXPECT_EQ(service_.state, scm::kRunning);
  // 1 s settle, 2 stop polls, 1 s pause, 2 start polls.
  EXPECT_EQ(clock_.SleptMs() - before, 6000u);
  EXPECT_EQ(form.Busy, 0);
}

TEST_F(MonitorTest, ShortFileWhileRunningProbesNothingAndRestarts) {
  testsupport::WriteWindowsFile(kStatusPath, std::string(100, 'x'));
  Open();
  clock_.Advance(15000);
  app_.ProcessMessages();
  EXPECT_EQ(Caption("lbl_AddressAnswer"), kWaiting);
  EXPECT_EQ(service_.stopsSent, 1) << "an empty address and port 0 never answer";
  EXPECT_EQ(Caption("lblOnLine"), "OFF LINE");
}

TEST_F(MonitorTest, ARefreshThatFindsBusyChangesNothing) {
  service_.state = scm::kStopped;
  WriteStatus(Record(80, "127.0.0.1", ""));
  vostrel::TForm1& form = Open();
  form.Busy = 1;
  const uint64_t before = clock_.SleptMs();
  form.RefreshStatus();
  EXPECT_EQ(form.RefreshCount, 0u);
  EXPECT_EQ(Caption("lblStatus"), "HTTP Service currently not running.");
  EXPECT_EQ(Caption("lbl_PortAnswer"), kWaiting);
  EXPECT_EQ(clock_.SleptMs(), before);
  EXPECT_EQ(service_.queries, 1) << "only the start-up check's";
}

TEST_F(MonitorTest, HiddenRefreshButtonRefreshesAndEnablesTheCommands) {
  service_.state = scm::kStopped;
  WriteStatus(Record(8080, "127.0.0.1", ""));
  vostrel::TForm1& form = Open();
  form.Button2Click();
  EXPECT_EQ(form.RefreshCount, 1u);
  EXPECT_EQ(Caption("lbl_PortAnswer"), "8080");
  EXPECT_EQ(Caption("lblStatus"), "Action completed");
  EXPECT_TRUE(Enabled("Button1"));
  EXPECT_FALSE(Visible("Button2"));
}

// ---- Keyboard ----

struct KeyCase {
  const char* focused;
  uint16_t key;
  uint32_t shift;
  bool note;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << "key " << c.key << " shift " << c.shift << " on '" << c.focused << "'";
}

class KeyTest : public MonitorTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, F7ShowsTheOwnersNote) {
  Open();
  app_.KeyDown(GetParam().focused, GetParam().key, GetParam().shift);
  if (GetParam().note) {
    EXPECT_EQ(app_.Messages(),
              Strings{"Vostrel Web Server: a small web server and journal. Its owner is the webmaster."});
  } else {
    EXPECT_TRUE(app_.Messages().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, KeyTest,
    ::testing::Values(KeyCase{"Button1", 118, 0, true}, KeyCase{"Button1", 118, plat::gui::kShiftKey, true},
                      KeyCase{"Button3", 118, plat::gui::kCtrlKey | plat::gui::kAltKey, true},
                      KeyCase{"Button4", 118, 0, true}, KeyCase{"", 118, 0, true},
                      KeyCase{"Button1", 117, 0, false}, KeyCase{"Button4", 119, 0, false},
                      KeyCase{"", 119, plat::gui::kShiftKey, false}));

TEST(MonitorProgram, WithoutADisplayItSaysSoAndFails) {
  const char* bin = std::getenv("VOSTREL_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string err = std::string(::testing::TempDir()) + "/vostrelmon-no-display.err";
  const std::string command = "env -u DISPLAY '" + std::string(bin) + "/vostrelmon' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  EXPECT_NE(status, 0);
  EXPECT_EQ(testsupport::ReadWholeFile(err),
            "vostrelmon: cannot open a window: no display; set DISPLAY or run under xvfb-run\n");
}

}  // namespace
