// Stepped faults in the service start: the server thread started on a
// temporary machine and asked for one page, with one kind of call failing at
// every point in turn. It either serves or gives up, never hangs or crashes,
// and leaves whole log entries, a whole status record and a store that opens.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/files/files.h"
#include "platform/threads/threads.h"
#include "server/listener/Listener.h"
#include "server/listener/ProcessRequest.h"
#include "server/listener/Startup.h"
#include "server/listener/webmain.h"
#include "server/store/TAsDB.h"
#include "tests/faults/stepping.h"
#include "tests/listener/listener_fixture.h"

namespace {

using faulttest::FaultKind;
using faulttest::StepFailures;
using plat::FaultPoint;

constexpr char kConfigPath[] = "C:\\WINDOWS\\system\\VostrelWeb.SET";
constexpr char kStatusPath[] = "C:\\WINDOWS\\system\\vostrelHttpStatus";
constexpr char kPage[] = "<html>the page of the stepped start</html>";

// The log file with the text-mode line ends turned back (CR LF -> LF).
std::string Plain(const std::string& raw) {
  std::string plain;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    plain += raw[i];
  }
  return plain;
}

class SteppedStart : public ListenerMachine {
 protected:
  void SetUp() override {
    ListenerMachine::SetUp();
    // The store's lock-file folder: each start takes the lock at once
    // instead of waiting out its retries.
    std::filesystem::create_directories(machine_.Native("e/quillbook"));
  }

  // One start: serve a page, then stop; returns the page's answer.
  std::string StartServeStop(uint16_t port) {
    vostrel::ServerRunning = 1;
    std::atomic<bool> ended{false};
    std::thread server([&] {
      vostrel::webmain(nullptr);
      ended = true;
    });
    const std::string reply = Exchange(port, "GET /index.htm HTTP/1.0\r\n\r\n", &ended);
    vostrel::ServerRunning = 0;
    // The listener sees the cleared flag before its next accept: one more
    // connection lets it get there (it may be served or refused).
    while (!ended) {
      // A configuration that could not be read leaves the default port.
      const int listening = std::atoi(vostrel::ConfigPort);
      const plat::net::Socket s = plat::net::CreateTcpSocket();
      plat::net::Connect(s, "127.0.0.1", listening > 0 ? static_cast<uint16_t>(listening) : port);
      plat::net::CloseSocket(s);
      for (int i = 0; i < 20 && !ended; ++i) plat::Sleep(25);
    }
    server.join();
    EndServerLeftovers();
    vostrel::CloseServerLog();
    return reply;
  }

  void ExpectWholeFiles() {
    // After the banner (an entry of its own length), entries of 150 bytes,
    // each whole.
    const std::string log = Plain(ReadLog());
    // A banner or "started" entry whose write failed is missing whole.
    const size_t banner = log.rfind("THANKS TO EVERYONE WHO HELPED BUILD THIS SERVER.");
    const size_t at = log.find("\r\nLog: ", banner == std::string::npos ? 0 : banner);
    if (at == std::string::npos) return;  // nothing after the banner
    const std::string entries = log.substr(at);
    ASSERT_EQ(entries.size() % vostrel::kLogEntrySize, 0u) << entries;
    for (size_t i = 0; i < entries.size(); i += vostrel::kLogEntrySize)
      ASSERT_EQ(entries.compare(i, 7, "\r\nLog: "), 0) << entries.substr(i, 150);
    const std::string status = ReadWindowsFile(kStatusPath);
    if (!status.empty()) {
      ASSERT_EQ(status.size(), 308u);
    }
    vostrel::TAsDB store;
    EXPECT_EQ(store.Open("C:\\WINDOWS\\system\\VostrelBlog.VDB", "C:\\WINDOWS\\system", 1).Code, 0);
    store.Close(0);
  }
};

TEST_F(SteppedStart, ServiceStart) {
  const uint16_t port = FreeLoopbackPort();
  WriteWindowsFile(kConfigPath, "127.0.0.1\n" + std::to_string(port) + "\nC:\\www\\\nsecret\n");
  WriteWindowsFile("C:\\www\\index.htm", kPage);
  for (const FaultKind& kind : {FaultKind{FaultPoint::FileOpen, "start/open"},
                                FaultKind{FaultPoint::FileRead, "start/read"},
                                FaultKind{FaultPoint::FileWrite, "start/write"},
                                FaultKind{FaultPoint::FileFlush, "start/flush"},
                                FaultKind{FaultPoint::MakeFolder, "start/mkdir"},
                                FaultKind{FaultPoint::MapFile, "start/map"},
                                FaultKind{FaultPoint::FileGrow, "start/grow"},
                                FaultKind{FaultPoint::MapFlush, "start/durable flush"},
                                FaultKind{FaultPoint::ThreadStart, "start/thread"},
                                FaultKind{FaultPoint::Allocation, "start/allocation"},
                                FaultKind{FaultPoint::Accept, "start/accept"},
                                FaultKind{FaultPoint::Peek, "start/peek"},
                                FaultKind{FaultPoint::Receive, "start/receive"},
                                FaultKind{FaultPoint::Send, "start/send"}}) {
    std::string reply;
    const int stepped = StepFailures(
        kind, [&] { reply = StartServeStop(port); },
        [&](bool failed) {
          const bool served = reply.rfind("HTTP/1.1 200 ok\r\n", 0) == 0 &&
                              reply.size() > sizeof kPage &&
                              reply.compare(reply.size() - (sizeof kPage - 1), std::string::npos, kPage) == 0;
          if (!failed) {
            EXPECT_TRUE(served) << reply;
          } else {
            // A request whose own send failed reaches the server as a client
            // without data, which gets the worker's notice.
            EXPECT_TRUE(served || reply.empty() || reply.rfind("HTTP/1.1 ", 0) == 0 ||
                        reply == vostrel::kNoDataText)
                << reply;
          }
          ExpectWholeFiles();
        },
        [&] {
          // A fresh log, and a store the start makes anew (reading an existing
          // store at every step is the store open's own stepping).
          plat::DeleteFile("C:\\WINDOWS\\system\\VostrelWeb.log");
          plat::DeleteFile("C:\\WINDOWS\\system\\VostrelBlog.VDB");
        });
    EXPECT_GT(stepped, 0) << kind.name;
  }
}

}  // namespace
