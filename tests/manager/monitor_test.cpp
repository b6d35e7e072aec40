// The manager window headless: start-up checks, Start/Restart and Stop
// against a scripted service on the fake clock, the refresh with its probe,
// the keyboard and Exit.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "monitor_fixture.h"
#include "platform/sockets/sockets.h"

namespace {

using Strings = std::vector<std::string>;

// What the value labels show until a refresh has read a record.
constexpr char kWaiting[] = "[Waiting on Refresh]";
constexpr char kCouldNotRestart[] = "Could not restart http service!";
constexpr char kCouldNotStop[] = "Could not stop http service!";
// The ten labels that a refresh fills from the status record. Tests check them together.
constexpr const char* kValueLabels[] = {"lbl_AddressAnswer", "lbl_PortAnswer", "lblHighLoads",
                                        "lblTimeSince", "lblHeadRequests", "lblGetRequests",
                                        "lblPostRequests", "lblResponseCountAnswer",
                                        "lblDomainNameAnswer", "lblPremature"};

// ---- Start-up checks ----

TEST_F(MonitorTest, ServerProgramMissingDisablesTheCommandsWithANote) {
  // Removed before Open, so the start-up check finds no server program.
  std::remove(plat::ToNativePath(kProgramPath).c_str());
  Open();
  EXPECT_EQ(app_.Messages(),
            Strings{"Note: The vostreld.exe file must be in the windows\\system directory for the web "
                    "server to work properly!  The installation may not have been performed "
                    "properly because the vostreld.exe file cannot be found. \r\n\r\nPlease "
                    "re-install from the installation media."});
  // The service commands and the hidden refresh button are disabled, while Exit stays usable.
  EXPECT_FALSE(Enabled("Button1"));
  EXPECT_FALSE(Enabled("Button2"));
  EXPECT_FALSE(Enabled("Button4"));
  EXPECT_TRUE(Enabled("Button3"));
  EXPECT_TRUE(Enabled("Timer1")) << "the refresh still runs";
  EXPECT_TRUE(app_.Click("Button3"));
  EXPECT_TRUE(app_.Terminated());
}

// A zero-byte program file gives the same single note and disabled Start/Restart as no file at
// all.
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

// The status line and buttons depend only on whether the service is installed and on its state. No
// refresh runs, so every value label waits and the on-line label shows "?".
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

// A start-pending service is reported as not running, the same as a stopped one. Only a missing
// service disables Start/Restart.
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
  // How long the scripted service takes to reach stopped or running; kNever means it never does.
  int stopDelayMs;
  int startDelayMs;
  // Whether the service accepts a stop control; RestartRefused sets it false.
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
  // Reset after Open, so that only the click's polls are counted and recorded.
  service_.queries = 0;
  panelShownAtPolls_.clear();
  // Start-up disables Start/Restart when the service is missing; Stop
  // (which does nothing then) brings it back, as a user would find.
  if (!Enabled(c.button)) {
    ASSERT_TRUE(app_.Click("Button4"));
  }
  // Drops anything the re-enabling Stop click showed, so only the command's own box is compared.
  app_.ClearMessages();
  const uint64_t before = clock_.SleptMs();

  ASSERT_TRUE(app_.Click(c.button));

  EXPECT_EQ(service_.queries, c.queries);
  EXPECT_EQ(service_.stopsSent, c.stopsSent);
  EXPECT_EQ(service_.starts, c.starts);
  // The total fake-clock time the window's thread spent waiting during the command.
  EXPECT_EQ(clock_.SleptMs() - before, c.sleptMs);
  EXPECT_EQ(Caption("lblStatus"), c.status);
  EXPECT_EQ(Caption("lblOnLine"), c.onLine);
  // The failure box text depends on which command was clicked.
  const std::string box = std::string(c.button) == "Button1" ? kCouldNotRestart : kCouldNotStop;
  EXPECT_EQ(app_.Messages(), c.failureBox ? Strings{box} : Strings{});
  EXPECT_EQ(Visible("Panel1"), c.panelLeftVisible);
  EXPECT_FALSE(Visible("ProgressBar1"));
  EXPECT_EQ(form.ProgressBar1->Position(), 0);
  // Afterwards every command button is back, even those start-up disabled.
  EXPECT_TRUE(Enabled("Button1"));
  EXPECT_TRUE(Enabled("Button2"));
  EXPECT_TRUE(Enabled("Button4"));
  // Busy is back to 0, so timer refreshes can run again.
  EXPECT_EQ(form.Busy, 0);
  if (c.starts > 0) {
    EXPECT_EQ(barAtStart_, 500) << "the bar stands at 500 when the start is sent";
  }
  // Starts from the second poll, because the first poll's panel state is not checked.
  for (size_t i = 1; i < panelShownAtPolls_.size(); ++i) {
    EXPECT_TRUE(panelShownAtPolls_[i]) << "the bar's panel shows during the waits";
  }
}

// Short names for the case table below.
constexpr auto R = scm::kRunning;
constexpr auto S = scm::kStopped;

// The not-installed cases query nothing and wait for nothing, leaving the "Attempting to …"
// caption. StopStopped sends no stop yet takes the same two polls and 3000 ms as StopRunning.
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

// After a not-installed start-up, a Stop click gives all three command buttons back without
// showing any message.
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

// The first timer tick is made due before the click. The restart lets messages run during its
// waits, yet the tick does not refresh while the command is under way.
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
  // Binding port 0 lets the system choose a free port. port_ stays 0 if binding or listening
  // fails, which the tests check. The thread takes one client and reads until it closes or 10 s
  // pass without data.
  ProbeListener() {
    plat::net::Startup();
    socket_ = plat::net::CreateTcpSocket();
    if (plat::net::Bind(socket_, "127.0.0.1", 0) == 0 && plat::net::Listen(socket_, 5) == 0) {
      port_ = plat::net::LocalPort(socket_);
    }
    thread_ = std::thread([this] {
      plat::net::Socket c = plat::net::Accept(socket_, nullptr);
      // Accept fails once the destructor closes the listening socket with no client, which ends
      // the thread.
      if (c == plat::net::kInvalidSocket) return;
      char buf[64];
      int n;
      while ((n = plat::net::RecvTimeout(c, buf, sizeof buf, 0, 10000)) > 0) received_.append(buf, n);
      plat::net::CloseSocket(c);
    });
  }
  // Closing first wakes a blocked accept, so the join cannot hang.
  ~ProbeListener() {
    plat::net::CloseSocket(socket_);  // wakes the accept if nobody came
    thread_.join();
    plat::net::Cleanup();
  }
  int Port() const { return port_; }
  // Joins the reader so received_ is complete, then leaves a no-op thread so the destructor still
  // has a joinable thread.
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

// Counts are shown as unsigned: a Responses of 4294967295 stays 4294967295, and a PostRequests of
// INT32_MIN shows as 2147483648. A non-zero Minutes gives "Action completed".
TEST_F(MonitorTest, RefreshShowsTheRecordAndProbesTheServer) {
  ProbeListener listener;
  ASSERT_NE(listener.Port(), 0);
  vostrel::StatusRecord r = Record(listener.Port(), "127.0.0.1", "GET /index.htm HTTP/1.1");
  r.Responses = 4294967295u;  // counts past 2^31 are shown unsigned
  r.HighLoads = 2;
  r.Minutes = 3;
  r.HeadRequests = 4;
  r.GetRequests = 5;
  r.PostRequests = INT32_MIN;
  WriteStatus(r);
  vostrel::TForm1& form = Open();
  // Advancing 15000 ms makes the first timer tick due, and ProcessMessages runs it.
  clock_.Advance(15000);
  app_.ProcessMessages();

  EXPECT_EQ(form.RefreshCount, 1u);
  EXPECT_EQ(Caption("lbl_AddressAnswer"), "127.0.0.1");
  EXPECT_EQ(Caption("lbl_PortAnswer"), std::to_string(listener.Port()));
  EXPECT_EQ(Caption("lblResponseCountAnswer"), "4294967295");
  EXPECT_EQ(Caption("lblHighLoads"), "2");
  EXPECT_EQ(Caption("lblTimeSince"), "3");
  EXPECT_EQ(Caption("lblHeadRequests"), "4");
  EXPECT_EQ(Caption("lblGetRequests"), "5");
  EXPECT_EQ(Caption("lblPostRequests"), "2147483648");
  EXPECT_EQ(Caption("lblPremature"), "0");
  EXPECT_EQ(Caption("lblDomainNameAnswer"), "GET /index.htm HTTP/1.1");
  EXPECT_EQ(Caption("lblStatus"), "Action completed") << "Minutes is not 0";
  EXPECT_EQ(Caption("lblOnLine"), "ON LINE");
  // The probe sends exactly 15 bytes, the last of them a NUL, then closes.
  EXPECT_EQ(listener.Received(), std::string("HEAD HTTP1.1 \\\0", 15));
  // The probe reached a listener, so nothing was restarted.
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
  // Stopped, so no probe is made, yet the record's values are still shown.
  WriteStatus(Record(80, "127.0.0.1", GetParam().stored));
  Open();
  clock_.Advance(15000);
  app_.ProcessMessages();
  EXPECT_EQ(Caption("lblDomainNameAnswer"), GetParam().shown);
  EXPECT_EQ(Caption("lblOnLine"), "OFF LINE");
  EXPECT_EQ(Caption("lbl_PortAnswer"), "80") << "counters still shown while stopped";
}

// These cases show the blanking is not a plain prefix test. "Website" is blanked, while
// "Prematur", a prefix of a blanked text, and a lower-case "web server" are shown as they are.
INSTANTIATE_TEST_SUITE_P(Monitor, LastRequestTest,
                         ::testing::Values(LastRequestCase{"Web Server Started/Restarted", ""},
                                           LastRequestCase{"Premature close by client", ""},
                                           LastRequestCase{"Website", ""},
                                           LastRequestCase{"Prematur", "Prematur"},
                                           LastRequestCase{"web server", "web server"},
                                           LastRequestCase{"POST / HTTP/1.1", "POST / HTTP/1.1"},
                                           LastRequestCase{"", ""}));

// With Minutes at 0, only the sixth of seven refreshes says "Action completed". The seventh goes
// back to the checking text.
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
  // The file is fileBytes bytes of 'G', or absent when fileBytes is -1.
  if (c.fileBytes >= 0) testsupport::WriteWindowsFile(kStatusPath, std::string(c.fileBytes, 'G'));
  vostrel::TForm1& form = Open();
  service_.queries = 0;
  // Set after Open, so only the refresh sees a SystemRoot 303 characters long.
  if (c.hugeSystemRoot) ::setenv("SystemRoot", ("C:\\" + std::string(300, 'W')).c_str(), 1);
  // Fails the first file open after this point, which is the refresh's.
  if (c.failOpen) plat::FailNth(plat::FaultPoint::FileOpen, 1);
  clock_.Advance(15000);
  app_.ProcessMessages();
  // Cleared before the checks, so a failed expectation cannot leave them set.
  plat::ClearFaults();
  ::unsetenv("SystemRoot");
  EXPECT_EQ(form.RefreshCount, 1u);
  EXPECT_EQ(Caption("lblStatus"), c.status);
  for (const char* label : kValueLabels) EXPECT_EQ(Caption(label), kWaiting) << label;
  // In both cases the refresh stops before asking the service anything.
  EXPECT_EQ(service_.queries > 0, c.serviceAsked);
  EXPECT_EQ(form.Busy, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, StatusFileTest,
    ::testing::Values(FileCase{"CannotOpen", 308, true, false, "Could not open statistics file", false},
                      FileCase{"NoWindowsDirectory", 308, false, true, "Waiting for refresh to complete ...", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A loopback port that nothing listens on: one just given up.
int DeadPort() {
  plat::net::Startup();
  plat::net::Socket s = plat::net::CreateTcpSocket();
  int port = 0;
  if (plat::net::Bind(s, "127.0.0.1", 0) == 0) port = plat::net::LocalPort(s);
  plat::net::CloseSocket(s);
  plat::net::Cleanup();
  return port;
}

// The record names a port with no listener while the service runs. The failed probe replaces the
// last-request text with the cable note and restarts the service, which ends running.
TEST_F(MonitorTest, ProbeFailureWhileRunningRestartsTheService) {
  const int deadPort = DeadPort();
  ASSERT_NE(deadPort, 0);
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

// Status files that hold no whole, believable record, while the service
// runs (the state in which a failed probe restarts it). Each is made from a
// good record that names a loopback port nothing listens on, so a probe of
// whatever the file holds would fail and restart the service.
struct BrokenFileCase {
  const char* name;
  // Builds the file's bytes from a good record; nullopt means no file is written.
  std::optional<std::string> (*file)(vostrel::StatusRecord good);  // nullopt: no file
  const char* values;  // what the ten value labels show
  const char* status;
  const char* onLine;
};

void PrintTo(const BrokenFileCase& c, std::ostream* os) { *os << c.name; }

class BrokenFileTest : public MonitorTest, public ::testing::WithParamInterface<BrokenFileCase> {};

// Two refreshes, to show that none of these files ever triggers a stop or start. Each refresh
// spends only the 1000 ms settle.
TEST_P(BrokenFileTest, IsShownUnavailableAndNeverRestartsTheService) {
  const BrokenFileCase& c = GetParam();
  const int deadPort = DeadPort();
  ASSERT_NE(deadPort, 0);
  const std::optional<std::string> file = c.file(Record(deadPort, "127.0.0.1", "GET / HTTP/1.1"));
  if (file) testsupport::WriteWindowsFile(kStatusPath, *file);
  vostrel::TForm1& form = Open();
  // Every refresh says the same and leaves the service alone.
  for (uint32_t n = 1; n <= 2; ++n) {
    const uint64_t before = clock_.SleptMs();
    clock_.Advance(15000);
    app_.ProcessMessages();
    ASSERT_EQ(form.RefreshCount, n);
    for (const char* label : kValueLabels) EXPECT_EQ(Caption(label), c.values) << label;
    EXPECT_EQ(Caption("lblStatus"), c.status);
    EXPECT_EQ(Caption("lblOnLine"), c.onLine);
    EXPECT_EQ(service_.stopsSent, 0);
    EXPECT_EQ(service_.starts, 0);
    EXPECT_EQ(service_.state, scm::kRunning);
    EXPECT_EQ(clock_.SleptMs() - before, 1000u) << "the settle only: no stop or start waits";
    EXPECT_EQ(form.Busy, 0);
  }
  EXPECT_TRUE(app_.Messages().empty());
}

// The status line for any file that opens but holds no believable record.
constexpr char kDamaged[] = "Statistics file is damaged; on-line check skipped";
constexpr char kUnavailable[] = "[Unavailable]";
// The status line when there is no file, or an empty one.
constexpr char kNoFile[] = "Could not open statistics file";

using Rec = vostrel::StatusRecord;
using File = std::optional<std::string>;

// Clears the field, then copies at most its size. An address as long as the field is left with no
// terminating NUL.
File WithAddress(Rec r, const char* address) {
  std::memset(r.Address, 0, sizeof r.Address);
  std::memcpy(r.Address, address, std::min(std::strlen(address), sizeof r.Address));
  return StatusBytes(r);
}

File WithPort(Rec r, int32_t port) {
  r.Port = port;
  return StatusBytes(r);
}

// Missing and empty files leave the values waiting, and every other case shows them unavailable.
// The on-line label stays "?" in all of them, although the service runs.
INSTANTIATE_TEST_SUITE_P(
    Monitor, BrokenFileTest,
    ::testing::Values(
        // No file, or an empty one, is no statistics file at all.
        BrokenFileCase{"Missing", [](Rec) { return File(); }, kWaiting, kNoFile, "?"},
        BrokenFileCase{"Empty", [](Rec) { return File(""); }, kWaiting, kNoFile, "?"},
        // Not exactly one record long.
        BrokenFileCase{"Short", [](Rec r) { return File(StatusBytes(r).substr(0, 100)); },
                       kUnavailable, kDamaged, "?"},
        BrokenFileCase{"OneByteShort", [](Rec r) { return File(StatusBytes(r).substr(0, 307)); },
                       kUnavailable, kDamaged, "?"},
        BrokenFileCase{"OneByteLong", [](Rec r) { return File(StatusBytes(r) + '\0'); },
                       kUnavailable, kDamaged, "?"},
        BrokenFileCase{"RandomBytes",
                       [](Rec) {
                         // A fixed seed, so the random bytes are the same on every run.
                         std::mt19937 random(19);
                         std::string bytes(308, '\0');
                         for (char& b : bytes) b = static_cast<char>(random());
                         return File(bytes);
                       },
                       kUnavailable, kDamaged, "?"},
        // Whole, but not an address the server listens on.
        BrokenFileCase{"AddressIsAName", [](Rec r) { return WithAddress(r, "localhost"); }, kUnavailable, kDamaged, "?"},
        BrokenFileCase{"AddressOfThreeParts", [](Rec r) { return WithAddress(r, "127.0.1"); }, kUnavailable, kDamaged, "?"},
        BrokenFileCase{"AddressOfFiveParts", [](Rec r) { return WithAddress(r, "127.0.0.1.1"); }, kUnavailable, kDamaged, "?"},
        BrokenFileCase{"AddressPartAbove255", [](Rec r) { return WithAddress(r, "127.0.0.256"); }, kUnavailable, kDamaged, "?"},
        BrokenFileCase{"AddressPartInOctal", [](Rec r) { return WithAddress(r, "127.0.0.010"); }, kUnavailable, kDamaged, "?"},
        BrokenFileCase{"AddressWithASpace", [](Rec r) { return WithAddress(r, "127.0.0.1 "); }, kUnavailable, kDamaged, "?"},
        BrokenFileCase{"Broadcast", [](Rec r) { return WithAddress(r, "255.255.255.255"); }, kUnavailable, kDamaged, "?"},
        BrokenFileCase{"EmptyAddress", [](Rec r) { return WithAddress(r, ""); }, kUnavailable, kDamaged, "?"},
        BrokenFileCase{"AddressNotEnded", [](Rec r) { return WithAddress(r, "1111111111111111"); }, kUnavailable, kDamaged, "?"},
        // Whole, but no port.
        BrokenFileCase{"Port0", [](Rec r) { return WithPort(r, 0); }, kUnavailable, kDamaged, "?"},
        BrokenFileCase{"PortNegative", [](Rec r) { return WithPort(r, INT32_MIN); }, kUnavailable, kDamaged, "?"},
        BrokenFileCase{"Port65536", [](Rec r) { return WithPort(r, 65536); }, kUnavailable, kDamaged, "?"},
        // Whole, but not as the server writes one.
        BrokenFileCase{"LastRequestNotEnded",
                       [](Rec r) {
                         // Fills the whole field, so the last request has no terminating NUL.
                         std::memset(r.LastRequest, 'G', sizeof r.LastRequest);
                         return File(StatusBytes(r));
                       },
                       kUnavailable, kDamaged, "?"},
        BrokenFileCase{"ReservedWordSet",
                       [](Rec r) {
                         // Any non-zero Reserved word marks the record as not written by the
                         // server.
                         r.Reserved = 1;
                         return File(StatusBytes(r));
                       },
                       kUnavailable, kDamaged, "?"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same damaged file with the service stopped shows "OFF LINE" instead of "?", and still starts
// nothing.
TEST_F(MonitorTest, ADamagedFileWhileTheServiceIsStoppedSaysOffLine) {
  service_.state = scm::kStopped;
  testsupport::WriteWindowsFile(kStatusPath, std::string(100, 'x'));
  Open();
  clock_.Advance(15000);
  app_.ProcessMessages();
  EXPECT_EQ(Caption("lblStatus"), kDamaged);
  EXPECT_EQ(Caption("lbl_PortAnswer"), kUnavailable);
  EXPECT_EQ(Caption("lblOnLine"), "OFF LINE");
  EXPECT_EQ(service_.starts, 0);
}

// Records at the edges of what is believable are shown as they are.
struct EdgeRecordCase {
  const char* address;
  int32_t port;
};

void PrintTo(const EdgeRecordCase& c, std::ostream* os) { *os << c.address << ':' << c.port; }

class EdgeRecordTest : public MonitorTest, public ::testing::WithParamInterface<EdgeRecordCase> {};

// Minutes is 0 and this is the first refresh, so the status line is the checking text.
TEST_P(EdgeRecordTest, IsShown) {
  service_.state = scm::kStopped;  // no probe needed
  WriteStatus(Record(GetParam().port, GetParam().address, ""));
  Open();
  clock_.Advance(15000);
  app_.ProcessMessages();
  EXPECT_EQ(Caption("lbl_AddressAnswer"), GetParam().address);
  EXPECT_EQ(Caption("lbl_PortAnswer"), std::to_string(GetParam().port));
  EXPECT_EQ(Caption("lblStatus"), "Checking to determine if server is on-line ...");
  EXPECT_EQ(Caption("lblOnLine"), "OFF LINE");
}

INSTANTIATE_TEST_SUITE_P(Monitor, EdgeRecordTest,
                         ::testing::Values(EdgeRecordCase{"0.0.0.0", 1}, EdgeRecordCase{"255.255.255.254", 65535},
                                           EdgeRecordCase{"192.168.100.200", 8080},
                                           EdgeRecordCase{"10.0.0.1", 80}));

// With Busy set, RefreshStatus returns at once. It does not count, sleep, query the service or
// touch the labels.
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

// Unlike the first timer refresh, which shows the checking text while Minutes is 0, the hidden
// button's refresh ends with "Action completed". It also enables Start/Restart and leaves the
// button hidden.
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

// Key code 118 shows the note whatever the modifiers and whichever control has focus, including
// none. Codes 117 and 119 show nothing.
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

// Needs VOSTREL_BIN_DIR. With DISPLAY removed, the program must exit non-zero and write exactly
// this one line to stderr.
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
