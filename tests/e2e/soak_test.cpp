// Soak: the service under 5,000 requests of every kind from a few clients at
// once, some of them hostile (silent, one byte a second, never reading,
// resetting mid-response). Afterwards nothing has grown, every normal request
// was answered right, and the log, status file and store are whole.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "server/journal/JournalPage.h"
#include "server/store/TAsDB.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRequests = 5000;
constexpr int kWarmUp = 300;
constexpr int kNormalClients = 3;
constexpr char kSmall[] = "<HTML><BODY>soak index</BODY></HTML>\r\n";
constexpr int kPages = 9;

struct Figures {
  long fds = 0;
  long threads = 0;
  long rssKb = 0;
};

class Soak : public ServerMachine {
 protected:
  void SetUp() override {
    ServerMachine::SetUp();
    port_ = FreePort();
    ASSERT_NE(port_, 0);
    mid_ = std::string(100 * 1024, 'm');
    big_ = std::string(4 * 1024 * 1024, 'b');
    WriteWindowsFile(std::string(kDocumentRoot) + "index.htm", kSmall);
    WriteWindowsFile(std::string(kDocumentRoot) + "mid.htm", mid_);
    WriteWindowsFile(std::string(kDocumentRoot) + "big.htm", big_);
  }

  Figures Read() const {
    Figures f;
    const std::string proc = "/proc/" + std::to_string(pid_);
    for (auto& e : std::filesystem::directory_iterator(proc + "/fd")) (void)e, ++f.fds;
    for (auto& e : std::filesystem::directory_iterator(proc + "/task")) (void)e, ++f.threads;
    f.rssKb = StatusKb(pid_, "VmRSS");
    return f;
  }

  std::string Exchange(const std::string& request, int timeoutMs = 30000) const {
    return ServerMachine::Exchange(port_, request, timeoutMs);
  }
  static bool EndsWith(const std::string& reply, const std::string& body) {
    return reply.rfind("HTTP/1.1 200 ok\r\n", 0) == 0 && reply.size() > body.size() &&
           reply.compare(reply.size() - body.size(), body.size(), body) == 0;
  }

  // One request of the normal mix; false when a normal request was answered
  // wrong (the hostile kinds only have to end).
  bool OneOfTheMix(int n) {
    switch (n % 12) {
      case 0:
      case 4:
      case 7: return EndsWith(Exchange("GET /index.htm HTTP/1.1\r\nUser-Agent: soak\r\n\r\n"), kSmall);
      case 1: return EndsWith(Exchange("GET /mid.htm HTTP/1.0\r\n\r\n"), mid_);
      case 2:
      case 9: {
        const std::string r = Exchange("GET /JOURNAL_SHOW" + std::to_string(1 + n % kPages) + " HTTP/1.1\r\n\r\n");
        return r.rfind("HTTP/1.1 200 ok\r\n", 0) == 0 && r.find("</HTML>") != std::string::npos;
      }
      case 3: {
        const std::string text = "soak+page+" + std::to_string(n);
        const std::string body = "ActionID=JOURNAL_SAVE&UserName=Chief&Password=secret&PAGE_NUMBER=" +
                                 std::to_string(1 + (n / 12) % kPages) + "&JOURNALPOST=" + text;
        const std::string r = Exchange("POST /JOURNAL_SAVE HTTP/1.1\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body);
        const bool saved = r.rfind("HTTP/1.1 200 ok\r\n", 0) == 0 &&
                           r.find("soak page " + std::to_string(n)) != std::string::npos;
        if (saved) savedPages_ |= 1u << (1 + (n / 12) % kPages);
        return saved;
      }
      case 5: Exchange("GARBAGE /../../x \x01\x02\r\n\r\n"); return true;
      case 6: Exchange("GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n"); return true;
      case 8: {  // reset in the middle of a large response: close with bytes unread
        const plat::net::Socket s = plat::net::CreateTcpSocket();
        if (plat::net::Connect(s, "127.0.0.1", port_) == 0) {
          const std::string request = "GET /big.htm HTTP/1.1\r\n\r\n";
          plat::net::Send(s, request.data(), static_cast<int>(request.size()), 0);
          char buf[1000];
          plat::net::RecvTimeout(s, buf, sizeof buf, 0, 10000);
        }
        plat::net::CloseSocket(s);
        return true;
      }
      case 10: {  // silent for a moment, then gone
        const plat::net::Socket s = plat::net::CreateTcpSocket();
        plat::net::Connect(s, "127.0.0.1", port_);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        plat::net::CloseSocket(s);
        return true;
      }
      default: Exchange("HEAD /index.htm HTTP/1.0\r\n\r\n"); return true;
    }
  }

  // The slow kinds, one at a time beside the mix: a client that sends its
  // request a byte a second, and one that asks for a large file and never
  // reads it (the worker's send gives up on it).
  void Slowly(int n) {
    const plat::net::Socket s = plat::net::CreateTcpSocket();
    if (plat::net::Connect(s, "127.0.0.1", port_) == 0) {
      if (n % 2 == 0) {
        const std::string request = "GET /index.htm HTTP/1.0\r\n\r\n";
        for (int i = 0; i < 4; ++i) {
          plat::net::Send(s, request.data() + i, 1, 0);
          std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        std::string reply;
        ReadAll(s, &reply, 15000);
      } else {
        const std::string request = "GET /big.htm HTTP/1.1\r\n\r\n";
        plat::net::Send(s, request.data(), static_cast<int>(request.size()), 0);
        std::this_thread::sleep_for(std::chrono::seconds(12));
      }
    }
    plat::net::CloseSocket(s);
  }

  uint16_t port_ = 0;
  std::string mid_, big_;
  std::atomic<uint32_t> savedPages_{0};  // bit n: page n was saved
};

TEST_F(Soak, FiveThousandMixedRequestsLeaveNothingBehind) {
#if defined(__SANITIZE_ADDRESS__)
  // Freed blocks held back by the sanitizer are not the server's memory.
  const std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  setenv("ASAN_OPTIONS", (options + ":quarantine_size_mb=0").c_str(), 1);
#endif
  StartServer(std::to_string(port_));
#if defined(__SANITIZE_ADDRESS__)
  setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
  ASSERT_TRUE(WaitListening(port_));

  std::atomic<int> next{0}, wrong{0}, slow{0};
  auto run = [&](int total) {
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kNormalClients; ++c) {
      clients.emplace_back([&] {
        for (int n; (n = next.fetch_add(1)) < total;) {
          if (!OneOfTheMix(n)) ++wrong;
        }
      });
    }
    std::thread hostile([&] {
      for (int n = 0; !done; ++n, ++slow) Slowly(n);
    });
    for (std::thread& t : clients) t.join();
    done = true;
    hostile.join();
  };
  // Stacks, buffers and the store's pages come in with the first requests.
  run(kWarmUp);
  ASSERT_EQ(wrong.load(), 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Figures before = Read();
  const auto start = Clock::now();
  next = 0;
  run(kRequests);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Workers end once their client is served or gone.
  Figures after = Read();
  for (int i = 0; i < 200 && (after.fds > before.fds || after.threads > before.threads); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = Read();
  }
  std::printf("soak: %d requests + %d slow clients in %.0f s; descriptors %ld -> %ld, threads %ld -> %ld, "
              "resident %ld KB -> %ld KB\n",
              kRequests, slow.load(), seconds, before.fds, after.fds, before.threads, after.threads,
              before.rssKb, after.rssKb);
  EXPECT_EQ(wrong.load(), 0) << "normal requests answered wrong";
  EXPECT_LE(after.fds, before.fds);
  EXPECT_LE(after.threads, before.threads);
  EXPECT_LE(after.rssKb, before.rssKb * 11 / 10);

  // The log: from the "started" entry on, whole 150-byte entries (a written
  // line feed is CR LF in the file; turned back here).
  std::string plain;
  const std::string raw = ReadLog();
  for (size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) plain += raw[i];
  const size_t started = plain.rfind("[Vostrel Web Server] v1.1.5 started");
  ASSERT_NE(started, std::string::npos);
  const size_t first = plain.rfind("\r\nLog: ", started);
  ASSERT_NE(first, std::string::npos);
  const std::string entries = plain.substr(first);
  EXPECT_EQ(entries.size() % 150, 0u);
  for (size_t i = 0; i + 7 <= entries.size(); i += 150)
    ASSERT_EQ(entries.compare(i, 7, "\r\nLog: "), 0) << entries.substr(i, 150);
  EXPECT_EQ(ReadWindowsFile(kStatusPath).size(), sizeof(vostrel::StatusRecord));

  // The store, after the service has stopped: every page whole, as a save left it.
  StopOrKill();
  vostrel::TAsDB store;
  ASSERT_EQ(store.Open("C:\\WINDOWS\\system\\VostrelBlog.VDB", "C:\\WINDOWS\\system", 1).Code, 0);
  EXPECT_LE(store.RecordCount(), kPages);
  for (int page = 1; page <= kPages; ++page) {
    vostrel::JournalPageRecord record;
    store.ReadRecords(&record, page, page, 1);
    if ((savedPages_ & (1u << page)) == 0) {
      EXPECT_EQ(record.Key, 0) << "page " << page << " was never saved";
      continue;
    }
    const std::string text(record.JournalText, strnlen(record.JournalText, sizeof record.JournalText));
    EXPECT_EQ(record.Key, page);
    EXPECT_EQ(text.rfind("soak page ", 0), 0u) << page << ": " << text;
    EXPECT_EQ(text.find_first_not_of("0123456789", 10), std::string::npos) << text;
  }
  store.Close(0);
}

}  // namespace
