// vostreld as a service under clients that mean harm or simply misbehave:
// saves without the log-on, password guessing, silent connections, clients
// that never read, forged log lines, and memory after large responses.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kIndexText[] = "<HTML><BODY>hostile clients index</BODY></HTML>\r\n";
constexpr char kPeerMark[] = " accessed the following: ";

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

class HostileClients : public ServerMachine {
 protected:
  void SetUp() override {
    ServerMachine::SetUp();
    port_ = FreePort();
    ASSERT_NE(port_, 0);
    WriteWindowsFile(std::string(kDocumentRoot) + "index.htm", kIndexText);
  }
  void TearDown() override {
    for (plat::net::Socket s : held_) plat::net::CloseSocket(s);
    held_.clear();
    ServerMachine::TearDown();
  }

  void Start() {
    StartServer(std::to_string(port_));
    ASSERT_TRUE(WaitListening(port_));
  }

  // Opens n connections that send nothing and keeps them; returns once the
  // listener has taken every one of them, or at once.
  void HoldSilent(int n, bool untilAccepted = true) {
    const size_t before = Count(ReadLog(), kPeerMark);
    for (int i = 0; i < n; ++i) {
      held_.push_back(plat::net::CreateTcpSocket());
      ASSERT_EQ(plat::net::Connect(held_.back(), "127.0.0.1", port_), 0);
    }
    if (!untilAccepted) return;
    ASSERT_TRUE(WaitFor([&] { return Count(ReadLog(), kPeerMark) >= before + n; }, 30000));
  }

  // One GET of the index page on a fresh connection, with a deadline.
  bool GetIndex(int timeoutMs) {
    const std::string reply = Exchange(port_, "GET /index.htm HTTP/1.1\r\nHost: x\r\n\r\n", timeoutMs);
    return reply.rfind("HTTP/1.1 200", 0) == 0 && reply.find(kIndexText) != std::string::npos;
  }

  // Retries, as a browser does after a reset, until served or out of time;
  // the seconds from the first try, or -1.
  double SecondsUntilServed(double budget) {
    const auto first = Clock::now();
    while (SecondsSince(first) < budget) {
      if (GetIndex(5000)) return SecondsSince(first);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

  // Resident and peak resident memory of the service, in KiB.
  long StatusKb(const char* field) const { return ServerMachine::StatusKb(pid_, field); }

  uint16_t port_ = 0;
  std::vector<plat::net::Socket> held_;
};

TEST_F(HostileClients, FiveSilentConnectionsDelayANormalClientLittle) {
  Start();
  HoldSilent(5);
  const auto start = Clock::now();
  EXPECT_TRUE(GetIndex(5000));
  const double took = SecondsSince(start);
  std::printf("5 silent connections: a normal GET took %.2f s\n", took);
  EXPECT_LT(took, 1.0);
}

// Every slot holds a silent client: the normal client, which comes right
// after them, waits for the listener to get through them and is closed
// unanswered at first; the slots of clients silent for a while are given up
// for it.
TEST_F(HostileClients, TenSilentConnectionsGiveWayToARetryingClient) {
  Start();
  HoldSilent(10, false);
  const double took = SecondsUntilServed(20);
  std::printf("10 silent connections: a retrying GET was served after %.2f s\n", took);
  EXPECT_GE(took, 0) << "never served";
  EXPECT_LT(took, 7.0);
}

// Ten clients ask for a file larger than the socket buffers and never read:
// their workers give up once nothing has moved for ten seconds.
TEST_F(HostileClients, ClientsThatNeverReadLoseTheirSlots) {
  const std::string big(10 * 1024 * 1024, 'n');
  WriteWindowsFile(std::string(kDocumentRoot) + "big.htm", big);
  Start();
  const auto start = Clock::now();
  for (int i = 0; i < 10; ++i) {
    held_.push_back(plat::net::CreateTcpSocket());
    ASSERT_EQ(plat::net::Connect(held_.back(), "127.0.0.1", port_), 0);
    const std::string request = "GET /big.htm HTTP/1.1\r\nHost: x\r\n\r\n";
    plat::net::Send(held_.back(), request.data(), static_cast<int>(request.size()), 0);
  }
  ASSERT_TRUE(WaitFor([&] { return Count(ReadLog(), "C:\\www\\big.htm") >= 10; }, 20000));
  double servedAt = -1;
  while (SecondsSince(start) < 30) {
    if (GetIndex(5000)) {
      servedAt = SecondsSince(start);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("10 clients that never read: a normal GET was served %.2f s after they started\n",
              servedAt);
  EXPECT_GE(servedAt, 0) << "never served";
  EXPECT_LT(servedAt, 15.0);
}

// Without the owner's log-on nobody writes the journal; with it, the save
// of a browser's form works as before.
TEST_F(HostileClients, JournalSaveNeedsTheLogOn) {
  Start();
  const std::string defaced = Curl(port_, "/JOURNAL_SAVE",
                                   "--data 'ActionID=JOURNAL_SAVE&PAGE_NUMBER=2&JOURNALPOST=defaced'")
                                  .body;
  EXPECT_NE(defaced.find("<TITLE>Security Warning</TITLE>"), std::string::npos) << defaced;
  EXPECT_EQ(Curl(port_, "/JOURNAL_SHOW2").body.find("defaced"), std::string::npos);
  EXPECT_EQ(Curl(port_, "/JOURNAL_SAVE",
                 "--data 'ActionID=JOURNAL_SAVE&PAGE_NUMBER=3&UserName=Chief&Password=wrong&JOURNALPOST=x'")
                .body.find("Journal Page"),
            std::string::npos);

  const CurlResult saved = Curl(
      port_, "/JOURNAL_SAVE",
      "--data 'ActionID=JOURNAL_SAVE&PAGE_NUMBER=2&UserName=Chief&Password=secret&JOURNALPOST=owner+text'");
  EXPECT_EQ(saved.status, "200");
  EXPECT_NE(saved.body.find("owner text"), std::string::npos);
  EXPECT_NE(Curl(port_, "/JOURNAL_SHOW2").body.find("owner text"), std::string::npos);
}

// A guesser behind a proxy on this host: five wrong log-ons hold its address
// off, the right password included, while another address behind the same
// proxy logs on; the log-on answers tell caches to keep nothing.
TEST_F(HostileClients, GuessingTheJournalPasswordHoldsOffOnlyTheGuesser) {
  Start();
  const std::string guesser = "-H 'X-Forwarded-For: 10.0.0.1, 203.0.113.5' ";
  const std::string owner = "-H 'X-Forwarded-For: 203.0.113.6' ";
  auto logOn = [&](const std::string& from, const std::string& password) {
    return Curl(port_, "/JOURNAL_SAVE",
                from + "--data 'UserName=Chief&Password=" + password + "&ActionID=JOURNAL_ADMIN'");
  };
  constexpr char kNoStore[] = "\r\nCache-Control: no-store\r\n";
  EXPECT_NE(Curl(port_, "/JOURNAL_ADMIN").headers.find(kNoStore), std::string::npos);
  for (int i = 0; i < 5; ++i) {
    const CurlResult refused = logOn(guesser, "wrong" + std::to_string(i));
    EXPECT_NE(refused.body.find("<TITLE>Security Warning</TITLE>"), std::string::npos) << refused.body;
    EXPECT_NE(refused.headers.find(kNoStore), std::string::npos) << refused.headers;
  }
  ASSERT_TRUE(WaitLogHas("Journal log-ons held off for 60 s from 203.0.113.5 "));

  const CurlResult held = logOn(guesser, "secret");
  EXPECT_NE(held.body.find("<TITLE>Security Warning</TITLE>"), std::string::npos) << held.body;
  const CurlResult editor = logOn(owner, "secret");
  EXPECT_NE(editor.body.find("<TITLE>Journal Administration Page</TITLE>"), std::string::npos);
  EXPECT_NE(editor.headers.find(kNoStore), std::string::npos) << editor.headers;
  EXPECT_EQ(Curl(port_, "/index.htm").headers.find("Cache-Control"), std::string::npos);
  EXPECT_EQ(Curl(port_, "/JOURNAL_SHOW1").headers.find("Cache-Control"), std::string::npos);

  const std::string log = ReadLog();
  EXPECT_EQ(Count(log, "Refused journal log-on from 203.0.113.5 "), 5u) << log;
  EXPECT_EQ(Count(log, "held off"), 1u);
  EXPECT_EQ(Count(log, "10.0.0.1"), 0u);
}

// A CR LF in the path would start a line of the log's own shape.
TEST_F(HostileClients, ARequestCannotWriteALineOfItsOwnIntoTheLog) {
  Start();
  Exchange(port_, 
      "GET /x\r\nLog:\tforged HTTP/1.1\r\nUser-Agent: a\tb\r\n\r\n", 10000);
  ASSERT_TRUE(WaitLogHas("forged"));
  const std::string log = ReadLog();
  EXPECT_EQ(log.find("\nLog:\tforged"), std::string::npos);
  EXPECT_NE(log.find("C:\\www\\x  Log: forged"), std::string::npos) << log;
  EXPECT_NE(log.find("User-Agent: a b"), std::string::npos) << log;
  // Every entry written for the request is whole: it starts a line with
  // "Log: " and the next one follows 150 bytes (plus line-end CRs) later.
  const size_t path = log.rfind("\r\r\nLog: ", log.find("forged"));
  ASSERT_NE(path, std::string::npos);
  EXPECT_EQ(log.find("\r\r\nLog: ", path + 3), path + 152);
}

// Ten requests at once for a 30 MB file: each is held once while it is
// sent, and the memory goes back once they are done.
TEST_F(HostileClients, LargeResponsesAreHeldOnceAndGiveTheirMemoryBack) {
  constexpr long kMb = 1024;  // KiB
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps freed blocks in quarantine to catch late uses, and
  // shadows every 8 bytes with one: neither is the server's doing.
  const std::string options = std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "");
  setenv("ASAN_OPTIONS", (options + ":quarantine_size_mb=0").c_str(), 1);
  constexpr long kCopyKb = 31 * kMb * 9 / 8;
#else
  constexpr long kCopyKb = 31 * kMb;
#endif
  // A second round of smaller files: the C runtime would serve them from
  // blocks it kept after the first round, unless they go back each time.
  const struct {
    const char* name;
    std::string bytes;
  } rounds[] = {{"big30.htm", std::string(30 * 1024 * 1024, 'm')},
                {"big20.htm", std::string(20 * 1024 * 1024, 'k')}};
  for (const auto& r : rounds) WriteWindowsFile(std::string(kDocumentRoot) + r.name, r.bytes);
  Start();
#if defined(__SANITIZE_ADDRESS__)
  setenv("ASAN_OPTIONS", options.c_str(), 1);  // the service has taken its copy
#endif
  ASSERT_TRUE(GetIndex(5000));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long idle = StatusKb("VmRSS");
  ASSERT_GT(idle, 0);

  for (const auto& r : rounds) {
    SCOPED_TRACE(r.name);
    // All ten in flight at once: each worker has its file in memory (its
    // log entry follows the read) before any client starts reading.
    const size_t logged = Count(ReadLog(), r.name);
    std::vector<plat::net::Socket> sockets;
    for (int i = 0; i < 10; ++i) {
      sockets.push_back(plat::net::CreateTcpSocket());
      held_.push_back(sockets.back());  // closed by TearDown whatever happens
      ASSERT_EQ(plat::net::Connect(sockets.back(), "127.0.0.1", port_), 0);
      const std::string request = std::string("GET /") + r.name + " HTTP/1.1\r\nHost: x\r\n\r\n";
      plat::net::Send(sockets.back(), request.data(), static_cast<int>(request.size()), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return Count(ReadLog(), r.name) >= logged + 10; }, 30000));
    std::atomic<int> complete{0};
    std::vector<std::thread> clients;
    for (plat::net::Socket s : sockets) {
      clients.emplace_back([&, s] {
        std::string reply;
        ReadAll(s, &reply, 60000);
        const size_t size = r.bytes.size();
        if (reply.size() > size && reply.compare(reply.size() - size, size, r.bytes) == 0) ++complete;
      });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(complete.load(), 10);
    const long peak = StatusKb("VmHWM");
    const auto ended = Clock::now();
    long after = StatusKb("VmRSS");
    while (after > idle + 30 * kMb && SecondsSince(ended) < 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      after = StatusKb("VmRSS");
    }
    std::printf("10 x %s: idle %ld MB, peak %ld MB, after %ld MB\n", r.name, idle / kMb, peak / kMb,
                after / kMb);
    EXPECT_LT(peak, 10 * kCopyKb + 30 * kMb) << "a second copy of each file was held";
    EXPECT_LT(after, idle + 30 * kMb) << "memory kept after the responses ended";
  }
}

}  // namespace
