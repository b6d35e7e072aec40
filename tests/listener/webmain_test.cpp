// The server thread run in-process on a temporary machine and a loopback
// port: start-up failures and their causes, serving, a silent client, and
// the stop.
#include "server/listener/webmain.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/StatusRecord.h"
#include "listener_fixture.h"
#include "platform/locks/locks.h"
#include "platform/threads/threads.h"
#include "server/listener/Listener.h"
#include "server/listener/Startup.h"
#include "server/store/TAsDB.h"

namespace {

constexpr char kConfigPath[] = "C:\\WINDOWS\\system\\VostrelWeb.SET";
constexpr char kStatusPath[] = "C:\\WINDOWS\\system\\vostrelHttpStatus";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class WebmainTest : public ListenerMachine {
 protected:
  void TearDown() override {
    EndServerLeftovers();
    ListenerMachine::TearDown();
  }

  void WriteConfig(const std::string& port) {
    WriteWindowsFile(kConfigPath, "127.0.0.1\n" + port + "\nC:\\www\\\nsecret\n");
  }

  bool ReadStatus(vostrel::StatusRecord* record) {
    const std::string bytes = ReadWindowsFile(kStatusPath);
    if (bytes.size() != sizeof *record) return false;
    std::memcpy(record, bytes.data(), sizeof *record);
    return true;
  }
};

// A configuration the server cannot listen with ends the thread with one
// entry that names the cause, the cause kept for the service and its stop
// event set; the banner and the fresh status record are written all the same.
TEST_F(WebmainTest, UnusableConfigurationsEndTheThreadWithTheirCause) {
  const uint16_t taken = FreeLoopbackPort();
  const plat::net::Socket holder = plat::net::CreateTcpSocket();
  ASSERT_EQ(plat::net::Bind(holder, "127.0.0.1", taken), 0);
  ASSERT_EQ(plat::net::Listen(holder, 1), 0);
  const std::string takenText = std::to_string(taken);
  struct Case {
    std::string address;
    std::string port;
    uint32_t cause;
    std::string entry;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "0", vostrel::kExitBadPort, "Bad server port \"0\" in VostrelWeb.SET"},
      {"127.0.0.1", "65000", vostrel::kExitBadPort, "Bad server port \"65000\" in"},
      {"127.0.0.1", "abc", vostrel::kExitBadPort, "Bad server port \"abc\" in"},
      {"127.0.0.1", takenText, vostrel::kExitPortInUse,
       "Server port " + takenText + " is already in use on \"127.0.0.1\""},
      {"192.0.2.1", takenText, vostrel::kExitBadAddress, vostrel::kBadAddressText},
  };
  const int socketsBefore = plat::net::OpenSocketCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " " + c.port);
    WriteWindowsFile(kConfigPath, c.address + "\n" + c.port + "\nC:\\www\\\nsecret\n");
    auto stop = std::make_shared<plat::Event>(true, false);
    vostrel::StopEvent = stop;
    vostrel::ServerEndCause = 0;
    const size_t logBefore = ReadLog().size();
    EXPECT_EQ(vostrel::webmain(nullptr), 0u);
    EXPECT_EQ(vostrel::ServerEndCause.load(), c.cause);
    EXPECT_TRUE(stop->Wait(0)) << "the service is told to stop";
    EXPECT_EQ(plat::net::OpenSocketCount(), socketsBefore) << "the server's socket is closed";
    const std::string log = ReadLog();
    const std::string entries = log.substr(logBefore);
    EXPECT_NE(entries.find("[Vostrel Web Server] v1.1.5 started"), std::string::npos);
    EXPECT_NE(entries.find(c.entry), std::string::npos) << entries;
    EXPECT_EQ(Count(entries, "Server Configuration Error"), 1u) << entries;
    vostrel::StatusRecord record;
    ASSERT_TRUE(ReadStatus(&record));
    EXPECT_EQ(record.Port, std::atoi(c.port.c_str()));
    EXPECT_STREQ(record.Address, c.address.c_str());
    EXPECT_STREQ(record.LastRequest, "Web Server Started/Restarted");
    EXPECT_EQ(record.Responses, 0u);
    EndServerLeftovers();
  }
  vostrel::StopEvent.store(nullptr);
  plat::net::CloseSocket(holder);
}

// Serves requests; a client that connects and sends nothing holds the
// listener only for its peek time-out; once the run flag is cleared, one
// more connection is accepted and then the thread ends.
TEST_F(WebmainTest, ServesThenStopsAfterOneMoreConnection) {
  const uint16_t port = FreeLoopbackPort();
  WriteConfig(std::to_string(port));
  WriteWindowsFile("C:\\www\\index.htm", "<html>hello from the listener test</html>");
  auto stop = std::make_shared<plat::Event>(true, false);
  vostrel::StopEvent = stop;
  vostrel::ServerEndCause = 0;
  plat::Thread server = plat::Thread::Start(vostrel::webmain, nullptr);

  std::string reply =
      Exchange(port, "GET /index.htm HTTP/1.0\r\nUser-Agent: listener-test\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_NE(reply.find("hello from the listener test"), std::string::npos);

  const plat::net::Socket silent = plat::net::CreateTcpSocket();
  ASSERT_EQ(plat::net::Connect(silent, "127.0.0.1", port), 0);
  reply = Exchange(port, "HEAD /index.htm HTTP/1.0\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << "served while the silent client waits";
  EXPECT_EQ(reply.find("hello from"), std::string::npos) << "HEAD carries no body";

  vostrel::StatusRecord record;
  ASSERT_TRUE(ReadStatus(&record));
  EXPECT_EQ(record.Responses, 3u);
  EXPECT_EQ(record.GetRequests, 1);
  EXPECT_EQ(record.HeadRequests, 1);
  EXPECT_EQ(record.Port, port);
  EXPECT_EQ(record.LastRequest[0], '\0');

  // Let the listener get back into accept (past its 75 ms pause) first: the
  // flag is looked at only before each accept.
  plat::Sleep(500);
  vostrel::ServerRunning = 0;
  reply = Exchange(port, "GET /index.htm HTTP/1.0\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << "accepted and served after the stop";
  server.Join();
  EXPECT_EQ(vostrel::ServerEndCause.load(), 0u) << "told to stop: no cause of its own";
  EXPECT_FALSE(stop->Wait(0));
  vostrel::StopEvent.store(nullptr);
  plat::net::CloseSocket(silent);
  // The listening socket went with the thread: the port is free again.
  const plat::net::Socket again = plat::net::CreateTcpSocket();
  EXPECT_EQ(plat::net::Bind(again, "127.0.0.1", port), 0);
  EXPECT_EQ(plat::net::Listen(again, 1), 0);
  plat::net::CloseSocket(again);

  const std::string log = ReadLog();
  EXPECT_EQ(Count(log, " accessed the following: "), 4u);
  EXPECT_NE(log.find("127.0.0.1:"), std::string::npos);
  EXPECT_NE(log.find("listener-test"), std::string::npos);
  EXPECT_EQ(log.find("Server Error"), std::string::npos);
}

}  // namespace
