// Winsock-like sockets on loopback: peeks with and without time-out, sends to
// a vanished peer, stale handles, clean-up of blocked accepts, address text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/faults/faults.h"
#include "platform/sockets/sockets.h"
#include "platform/threads/threads.h"

namespace net = plat::net;

namespace {

// Every socket binds and connects on loopback, so the tests need no network interface beyond it.
constexpr const char* kLoopback = "127.0.0.1";

// Network-order address from four bytes, as they lie in memory.
uint32_t WireAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  // Copying the bytes in the order given makes the value lie in memory as a network-order address,
  // whatever the host's byte order: 127,0,0,1 gives the same bytes the library stores for
  // 127.0.0.1.
  const uint8_t bytes[4] = {a, b, c, d};
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

// Most significant byte first: 8080 is 0x1F90, laid out as 0x1F then 0x90, the order PeerAddress
// keeps ports in.
uint16_t WirePort(uint16_t port) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8),
                            static_cast<uint8_t>(port & 0xFF)};
  uint16_t v;
  std::memcpy(&v, bytes, 2);
  return v;
}

// Each test starts the library and gets a listener on a system-chosen loopback port. TearDown's
// Cleanup closes whatever the test left open, as the clean-up test shows.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net::Startup());
    listener_ = net::CreateTcpSocket();
    ASSERT_NE(listener_, net::kInvalidSocket);
    // Port 0 lets the system pick a free port, which LocalPort then reads back into port_.
    ASSERT_EQ(net::Bind(listener_, kLoopback, 0), 0);
    ASSERT_EQ(net::Listen(listener_, 5), 0);
    port_ = static_cast<uint16_t>(net::LocalPort(listener_));
    ASSERT_GT(port_, 0);
  }
  // Cleanup balances the one Startup in SetUp; a test that calls Cleanup itself must call Startup
  // again before it ends.
  void TearDown() override { net::Cleanup(); }

  // A connected pair: client side and the accepted server side.
  void Connect(net::Socket* client, net::Socket* server,
               net::PeerAddress* peer = nullptr) {
    *client = net::CreateTcpSocket();
    ASSERT_NE(*client, net::kInvalidSocket);
    // The connection completes into the listener's backlog before Accept runs, so one thread can
    // make both ends.
    ASSERT_EQ(net::Connect(*client, kLoopback, port_), 0);
    net::PeerAddress ignored;
    *server = net::Accept(listener_, peer ? peer : &ignored);
    ASSERT_NE(*server, net::kInvalidSocket);
  }

  net::Socket listener_ = net::kInvalidSocket;
  uint16_t port_ = 0;
};

TEST_F(SocketTest, PeekWithTimeOutGivesZeroWhenTheClientSendsNothing) {
  net::Socket client, server;
  Connect(&client, &server);
  char buf[64] = {};
  // With nothing sent, the 100 ms wait ends and the call returns 0, the same value a closed peer
  // gives.
  EXPECT_EQ(net::RecvTimeout(server, buf, sizeof buf, net::kMsgPeek, 100), 0);
  // The connection is still usable after the time-out.
  ASSERT_EQ(net::Send(client, "GET", 3, 0), 3);
  // The 10000 ms figure is only a cap: the call returns as soon as the three bytes arrive.
  EXPECT_EQ(net::RecvTimeout(server, buf, sizeof buf, net::kMsgPeek, 10000), 3);
}

TEST_F(SocketTest, PeekSeesTheBytesWithoutConsumingThem) {
  net::Socket client, server;
  Connect(&client, &server);
  ASSERT_EQ(net::Send(client, "HEAD / x", 8, 0), 8);
  char buf[64] = {};
  ASSERT_EQ(net::RecvTimeout(server, buf, sizeof buf, net::kMsgPeek, 10000), 8);
  EXPECT_EQ(std::string(buf, 8), "HEAD / x");
  std::memset(buf, 0, sizeof buf);
  // Plain Recv with kMsgPeek also leaves the bytes queued; only the flag-0 call below takes them.
  EXPECT_EQ(net::Recv(server, buf, sizeof buf, net::kMsgPeek), 8);
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(net::Recv(server, buf, sizeof buf, 0), 8);
  EXPECT_EQ(std::string(buf, 8), "HEAD / x");
  // Consumed now: nothing is left to peek at.
  EXPECT_EQ(net::RecvTimeout(server, buf, sizeof buf, net::kMsgPeek, 50), 0);
}

TEST_F(SocketTest, RecvGivesZeroWhenThePeerClosed) {
  net::Socket client, server;
  Connect(&client, &server);
  // Closing the client ends its stream, so both peek forms return 0 at once instead of waiting out
  // the time-out.
  ASSERT_EQ(net::CloseSocket(client), 0);
  char buf[16];
  EXPECT_EQ(net::Recv(server, buf, sizeof buf, net::kMsgPeek), 0);
  EXPECT_EQ(net::RecvTimeout(server, buf, sizeof buf, net::kMsgPeek, 10000), 0);
}

TEST_F(SocketTest, SendToAClosedPeerFailsAndTheProcessLives) {
  net::Socket client, server;
  Connect(&client, &server);
  ASSERT_EQ(net::CloseSocket(client), 0);
  // The first sends may still be taken by the kernel; once the peer's reset
  // arrives they fail, and a signal must not end the process.
  const std::string chunk(4096, 'x');
  // Up to 200 tries 5 ms apart, about a second at most, stopping at the first failure.
  int result = 0;
  for (int i = 0; i < 200 && result != net::kSocketError; ++i) {
    result = net::Send(server, chunk.data(), static_cast<int>(chunk.size()), 0);
    if (result != net::kSocketError) plat::Sleep(5);
  }
  EXPECT_EQ(result, net::kSocketError);
  // Once a send has failed on the reset connection, every later one fails too.
  EXPECT_EQ(net::Send(server, "x", 1, 0), net::kSocketError);
}

TEST_F(SocketTest, ClosingTwiceFailsHarmlesslyAndSparesANewSocket) {
  net::Socket first = net::CreateTcpSocket();
  ASSERT_NE(first, net::kInvalidSocket);
  EXPECT_EQ(net::CloseSocket(first), 0);
  // The next socket likely gets the same descriptor; the stale handle must
  // not reach it.
  net::Socket second = net::CreateTcpSocket();
  ASSERT_NE(second, net::kInvalidSocket);
  // The library must give the new socket a different handle even if the system reuses the
  // descriptor, so the stale handle can be told apart from it.
  EXPECT_NE(second, first);
  // The stale close fails and leaves the new socket untouched, as the connect after it proves.
  EXPECT_EQ(net::CloseSocket(first), net::kSocketError);
  EXPECT_EQ(net::Connect(second, kLoopback, port_), 0);
  EXPECT_EQ(net::CloseSocket(second), 0);
  EXPECT_EQ(net::CloseSocket(second), net::kSocketError);
}

TEST_F(SocketTest, UnknownHandlesFailEveryCall) {
  char buf[4];
  // Values the library never handed out, including 0, 1 and 2, must fail every call.
  for (net::Socket bad : {0, 1, 2, 99, 123456, net::kInvalidSocket}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(net::CloseSocket(bad), net::kSocketError);
    EXPECT_EQ(net::Send(bad, "x", 1, 0), net::kSocketError);
    EXPECT_EQ(net::Recv(bad, buf, sizeof buf, 0), net::kSocketError);
    EXPECT_EQ(net::RecvTimeout(bad, buf, sizeof buf, net::kMsgPeek, 0),
              net::kSocketError);
    // Accept reports failure as kInvalidSocket rather than kSocketError.
    EXPECT_EQ(net::Accept(bad, nullptr), net::kInvalidSocket);
    EXPECT_EQ(net::Bind(bad, kLoopback, 0), net::kSocketError);
    net::PeerAddress peer;
    EXPECT_EQ(net::GetPeerName(bad, &peer), net::kSocketError);
  }
}

TEST_F(SocketTest, BindToAPortInUseFails) {
  net::Socket s = net::CreateTcpSocket();
  ASSERT_NE(s, net::kInvalidSocket);
  // The listener already holds port_ on this address, so LastError gives kErrAddrInUse.
  EXPECT_EQ(net::Bind(s, kLoopback, port_), net::kSocketError);
  EXPECT_EQ(net::LastError(), net::kErrAddrInUse);
  // The same socket can still bind elsewhere, and success clears the code.
  EXPECT_EQ(net::Bind(s, kLoopback, 0), 0);
  EXPECT_EQ(net::LastError(), 0);
}

TEST_F(SocketTest, BadAddressTextFailsBindAndConnect) {
  // Unreadable text reads as kInaddrNone, the broadcast address: no use.
  net::Socket s = net::CreateTcpSocket();
  EXPECT_EQ(net::Bind(s, "not an address", 0), net::kSocketError);
  EXPECT_EQ(net::LastError(), net::kErrAddrNotAvail);
  // Empty text also reads as kInaddrNone, so the connect fails before reaching the listener.
  EXPECT_EQ(net::Connect(s, "", port_), net::kSocketError);
  // Failed binds leave the socket unbound, so a good address still binds.
  EXPECT_EQ(net::Bind(s, kLoopback, 0), 0);  // the socket is still fine
}

TEST_F(SocketTest, BindFailuresTellTheirCauseApart) {
  struct Case {
    const char* what;
    net::Socket socket;
    const char* address;
    int expected;
  };
  // One socket serves the first three cases, because each of their binds fails and leaves it
  // unbound.
  const net::Socket fresh = net::CreateTcpSocket();
  // Every case binds to port_. The two bad addresses report kErrAddrNotAvail, not the port clash,
  // and an unknown handle reports kErrNotSocket whatever the address.
  const Case cases[] = {
      {"port taken", fresh, kLoopback, net::kErrAddrInUse},
      {"address of no interface here (TEST-NET-1)", fresh, "192.0.2.1", net::kErrAddrNotAvail},
      {"unreadable address", fresh, "127.0.0.256", net::kErrAddrNotAvail},
      {"unknown handle", 123456, kLoopback, net::kErrNotSocket},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(net::Bind(c.socket, c.address, port_), net::kSocketError) << c.what;
    EXPECT_EQ(net::LastError(), c.expected) << c.what;
  }
  EXPECT_EQ(net::Listen(123456, 5), net::kSocketError);
  EXPECT_EQ(net::LastError(), net::kErrNotSocket);
  // Kept per thread: another thread's failure leaves this one's code alone.
  net::Socket shared = fresh;
  // The thread fails its own bind and returns its LastError as its exit code, while this thread's
  // code stays the kErrNotSocket left by Listen.
  plat::Thread other = plat::Thread::Start(
      [](void* arg) -> uint32_t {
        net::Bind(*static_cast<net::Socket*>(arg), "127.0.0.256", 0);
        return static_cast<uint32_t>(net::LastError());
      },
      &shared);
  other.Join();
  EXPECT_EQ(other.ExitCode(), static_cast<uint32_t>(net::kErrAddrNotAvail));
  EXPECT_EQ(net::LastError(), net::kErrNotSocket);
  // After all those failures fresh is still unbound, so port 0 binds and clears this thread's
  // code.
  EXPECT_EQ(net::Bind(fresh, kLoopback, 0), 0);
  EXPECT_EQ(net::LastError(), 0);
}

TEST_F(SocketTest, ConnectWithoutListenerFails) {
  net::Socket probe = net::CreateTcpSocket();
  // A bound but not listening socket holds a port nobody accepts on, so the connect is refused.
  ASSERT_EQ(net::Bind(probe, kLoopback, 0), 0);  // reserve a port, no listen
  uint16_t deadPort = static_cast<uint16_t>(net::LocalPort(probe));
  net::Socket s = net::CreateTcpSocket();
  EXPECT_EQ(net::Connect(s, kLoopback, deadPort), net::kSocketError);
}

TEST_F(SocketTest, AcceptReportsThePeerAsText) {
  net::Socket client, server;
  net::PeerAddress peer;
  Connect(&client, &server, &peer);
  EXPECT_EQ(peer.family, net::kAfInet);
  EXPECT_EQ(peer.address, WireAddress(127, 0, 0, 1));
  char text[256] = {};
  uint32_t length = 16;
  ASSERT_TRUE(net::AddressToString(peer, text, &length));
  // The peer port is the client's system-chosen local port.
  std::string expected = "127.0.0.1:" + std::to_string(net::LocalPort(client));
  EXPECT_EQ(std::string(text), expected);
  // On success length comes back as the text length plus the NUL.
  EXPECT_EQ(length, expected.size() + 1);
}

TEST_F(SocketTest, PeerNameIsThePeerThatAcceptReported) {
  net::Socket client, server;
  net::PeerAddress accepted;
  Connect(&client, &server, &accepted);
  net::PeerAddress asked;
  ASSERT_EQ(net::GetPeerName(server, &asked), 0);
  EXPECT_EQ(asked.family, net::kAfInet);
  // Both calls store address and port in the same network order, so the raw values compare equal.
  EXPECT_EQ(asked.address, accepted.address);
  EXPECT_EQ(asked.port, accepted.port);
  // A socket that never connected has no peer.
  net::Socket lone = net::CreateTcpSocket();
  EXPECT_EQ(net::GetPeerName(lone, &asked), net::kSocketError);
}

// The exit code tells the outcomes apart: 1 if Accept failed, 2 if it got a connection.
uint32_t AcceptOnce(void* arg) {
  net::Socket s = *static_cast<net::Socket*>(arg);
  return net::Accept(s, nullptr) == net::kInvalidSocket ? 1 : 2;
}

TEST_F(SocketTest, CleanupUnblocksAcceptAndClosesEverySocket) {
  net::Socket client, server;
  Connect(&client, &server);
  // Connect already took the only pending connection, so this Accept blocks.
  plat::Thread acceptor = plat::Thread::Start(&AcceptOnce, &listener_);
  plat::Sleep(50);  // let it block in accept
  // After 50 ms the thread is still blocked, so its exit code reads kStillActive.
  EXPECT_EQ(acceptor.ExitCode(), plat::kStillActive);
  // Cleanup from this thread must wake the blocked Accept, which returns kInvalidSocket, so the
  // thread exits with 1.
  net::Cleanup();
  acceptor.Join();
  EXPECT_EQ(acceptor.ExitCode(), 1u);  // kInvalidSocket
  // Client, server and listener are all closed by Cleanup.
  EXPECT_EQ(net::OpenSocketCount(), 0);
  EXPECT_EQ(net::CloseSocket(listener_), net::kSocketError);
  EXPECT_EQ(net::Send(client, "x", 1, 0), net::kSocketError);
  EXPECT_EQ(net::CreateTcpSocket(), net::kInvalidSocket);  // library ended
  // Startup again so TearDown's Cleanup has a start to balance.
  ASSERT_TRUE(net::Startup());  // for TearDown's Cleanup
}

TEST_F(SocketTest, ClosingTheListenerUnblocksAccept) {
  plat::Thread acceptor = plat::Thread::Start(&AcceptOnce, &listener_);
  plat::Sleep(50);
  // Closing the listener wakes the blocked Accept with a failure.
  EXPECT_EQ(net::CloseSocket(listener_), 0);
  acceptor.Join();
  EXPECT_EQ(acceptor.ExitCode(), 1u);
}

TEST_F(SocketTest, SendFaultFailsOneSend) {
  net::Socket client, server;
  Connect(&client, &server);
  // Armed with 1, the next Send fails and the one after it succeeds; ClearFaults keeps the arming
  // from reaching later tests.
  plat::FailNth(plat::FaultPoint::Send, 1);
  EXPECT_EQ(net::Send(server, "ab", 2, 0), net::kSocketError);
  EXPECT_EQ(net::Send(server, "ab", 2, 0), 2);
  plat::ClearFaults();
}

// A failed peek or receive consumes nothing: the bytes are there for the
// next call. A failed accept leaves the connection waiting for the next one.
TEST_F(SocketTest, ReceivePeekAndAcceptFaultsFailOneCallAndLoseNothing) {
  net::Socket client, server;
  Connect(&client, &server);
  ASSERT_EQ(net::Send(client, "abcd", 4, 0), 4);
  char buf[8] = {};
  plat::FailNth(plat::FaultPoint::Peek, 1);
  // The injected peek failure must leave all four bytes queued for the next peek.
  EXPECT_EQ(net::RecvTimeout(server, buf, 4, net::kMsgPeek, 5000), net::kSocketError);
  EXPECT_EQ(net::RecvTimeout(server, buf, 4, net::kMsgPeek, 5000), 4);
  plat::FailNth(plat::FaultPoint::Receive, 1);
  EXPECT_EQ(net::Recv(server, buf, 4, 0), net::kSocketError);
  EXPECT_EQ(net::Recv(server, buf, 4, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");

  net::Socket second = net::CreateTcpSocket();
  // The second connection waits in the backlog; the failed Accept must leave it there for the next
  // call.
  ASSERT_EQ(net::Connect(second, "127.0.0.1", port_), 0);
  plat::FailNth(plat::FaultPoint::Accept, 1);
  net::PeerAddress peer;
  EXPECT_EQ(net::Accept(listener_, &peer), net::kInvalidSocket);
  net::Socket accepted = net::Accept(listener_, &peer);
  EXPECT_NE(accepted, net::kInvalidSocket);
  plat::ClearFaults();
  net::CloseSocket(accepted);
  net::CloseSocket(second);
}

// A peer that never reads: with a send deadline the call fails once nothing
// has moved for that long, instead of holding its thread for ever.
TEST_F(SocketTest, SendDeadlineEndsASendNobodyReads) {
  net::Socket client, server;
  Connect(&client, &server);
  ASSERT_EQ(net::SetSendTimeout(server, 300), 0);
  // 32 MiB is far more than the socket buffers hold with nobody reading, so Send stalls and fails
  // after the 300 ms deadline. The bounds leave room for tick granularity and a slow machine.
  const std::string big(32 * 1024 * 1024, 'x');  // far beyond the socket buffers
  const uint32_t start = plat::GetTickCount();
  EXPECT_EQ(net::Send(server, big.data(), static_cast<int>(big.size()), 0), net::kSocketError);
  // Unsigned subtraction keeps the elapsed time right across a tick counter wrap.
  const uint32_t took = plat::GetTickCount() - start;
  EXPECT_GE(took, 250u);
  EXPECT_LT(took, 10000u);
  net::CloseSocket(client);
  net::CloseSocket(server);
}

// The deadline counts from the last byte that moved: a reader slower than
// the whole send but never idle for the deadline gets every byte.
TEST_F(SocketTest, SendDeadlineLetsASteadyReaderHaveEverything) {
  net::Socket client, server;
  Connect(&client, &server);
  // Each read takes at most 256 KiB after a 20 ms pause, so 8 MiB needs at least 32 reads, about
  // 640 ms. No gap between reads comes near the 1000 ms deadline.
  ASSERT_EQ(net::SetSendTimeout(server, 1000), 0);
  const std::string big(8 * 1024 * 1024, 'y');
  struct Reader {
    net::Socket s;
    size_t got = 0;
  } reader{client};
  plat::Thread t = plat::Thread::Start(
      [](void* arg) -> uint32_t {
        auto* r = static_cast<Reader*>(arg);
        std::string buf(256 * 1024, '\0');
        for (;;) {
          plat::Sleep(20);  // slow, but never silent for long
          int n = net::Recv(r->s, buf.data(), static_cast<int>(buf.size()), 0);
          // The loop ends when Recv returns 0 after the server closes, or on an error.
          if (n <= 0) break;
          r->got += static_cast<size_t>(n);
        }
        return 0;
      },
      &reader);
  ASSERT_TRUE(t.IsValid());
  EXPECT_EQ(net::Send(server, big.data(), static_cast<int>(big.size()), 0),
            static_cast<int>(big.size()));
  // Closing the server once Send has returned lets the reader drain the rest and then see 0.
  net::CloseSocket(server);
  t.Join();
  EXPECT_EQ(reader.got, big.size());
  net::CloseSocket(client);
}

TEST_F(SocketTest, RecvDeadlineFailsAReadOfASilentPeer) {
  net::Socket client, server;
  Connect(&client, &server);
  // With a 200 ms deadline a silent peer makes Recv fail; the 150 ms lower bound allows for tick
  // granularity.
  ASSERT_EQ(net::SetRecvTimeout(server, 200), 0);
  char buf[16];
  const uint32_t start = plat::GetTickCount();
  EXPECT_EQ(net::Recv(server, buf, sizeof buf, 0), net::kSocketError);
  EXPECT_GE(plat::GetTickCount() - start, 150u);
  ASSERT_EQ(net::Send(client, "abc", 3, 0), 3);
  // The deadline only limits waiting: bytes already queued come back at once.
  EXPECT_EQ(net::Recv(server, buf, sizeof buf, 0), 3) << "bytes that are there come at once";
  EXPECT_EQ(net::SetRecvTimeout(999999, 10), net::kSocketError);
  net::CloseSocket(client);
  net::CloseSocket(server);
}

// Startup calls are counted: two need two Cleanups. The first leaves the socket open (count 1),
// and only the second closes it.
TEST(SocketLibraryTest, StartupAndCleanupAreCounted) {
  EXPECT_EQ(net::CreateTcpSocket(), net::kInvalidSocket);  // not started
  ASSERT_TRUE(net::Startup());
  ASSERT_TRUE(net::Startup());
  net::Socket s = net::CreateTcpSocket();
  ASSERT_NE(s, net::kInvalidSocket);
  // The library never hands out 0 as a handle.
  EXPECT_NE(s, 0);
  net::Cleanup();
  EXPECT_EQ(net::OpenSocketCount(), 1);  // one start-up still holds it
  net::Cleanup();
  EXPECT_EQ(net::OpenSocketCount(), 0);
  EXPECT_EQ(net::CloseSocket(s), net::kSocketError);
}

// Short forms put the last number into the remaining low bytes, so "127.1" is 127.0.0.1. A part
// over 255, a host name, empty text and null all give kInaddrNone.
TEST(InetAddrTest, ReadsTextAsInetAddrDoes) {
  struct Case {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {"127.0.0.1", WireAddress(127, 0, 0, 1)},
      {"192.168.1.20", WireAddress(192, 168, 1, 20)},
      {"127.1", WireAddress(127, 0, 0, 1)},  // short forms fill from the right
      {"0.0.0.0", 0},
      {"1.2.3.256", net::kInaddrNone},
      {"localhost", net::kInaddrNone},
      {"", net::kInaddrNone},
      {nullptr, net::kInaddrNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(net::InetAddr(c.text), c.expected);
  }
}

TEST(AddressToStringTest, WritesOnlyWhenTheTextFits) {
  struct Case {
    uint32_t address;
    uint16_t port;
    uint32_t length;
    const char* expected;  // nullptr: must not fit
  } cases[] = {
      {WireAddress(127, 0, 0, 1), 8080, 16, "127.0.0.1:8080"},
      {WireAddress(10, 0, 0, 1), 80, 12, "10.0.0.1:80"},  // exactly fits
      {WireAddress(10, 0, 0, 1), 80, 11, nullptr},        // one short
      {WireAddress(192, 168, 100, 200), 65535, 16, nullptr},
      {WireAddress(192, 168, 100, 200), 65535, 22, "192.168.100.200:65535"},
      {WireAddress(1, 2, 3, 4), 0, 16, "1.2.3.4"},  // no port, no colon
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected ? c.expected : "too long");
    net::PeerAddress peer;
    peer.family = net::kAfInet;
    peer.address = c.address;
    // PeerAddress keeps the port in network order, so WirePort converts it.
    peer.port = WirePort(c.port);
    char text[64];
    // The '#' fill shows whether a failing call wrote anything.
    std::memset(text, '#', sizeof text);
    uint32_t length = c.length;
    bool ok = net::AddressToString(peer, text, &length);
    if (c.expected) {
      ASSERT_TRUE(ok);
      EXPECT_STREQ(text, c.expected);
      EXPECT_EQ(length, std::strlen(c.expected) + 1);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(text[0], '#');  // nothing written
      // A failing call reports a needed size larger than the one offered.
      EXPECT_GT(length, c.length);
    }
  }
}

TEST(AddressToStringTest, RefusesANonIpv4Address) {
  // A default PeerAddress has family 0, not kAfInet, so it is refused and the text is left as it
  // was.
  net::PeerAddress peer;  // family 0
  char text[32] = "untouched";
  uint32_t length = sizeof text;
  EXPECT_FALSE(net::AddressToString(peer, text, &length));
  EXPECT_STREQ(text, "untouched");
}

}  // namespace
