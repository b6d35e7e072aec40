// Windows Sockets semantics over BSD sockets. Sockets are small integer
// handles (never 0), so a closed handle is never confused with a reused
// descriptor; closing twice just fails. SIGPIPE never kills the process.
#pragma once
#include <cstdint>

namespace plat::net {

using Socket = int32_t;
constexpr Socket kInvalidSocket = -1;
constexpr int kSocketError = -1;
constexpr int kMsgPeek = 2;
constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;
constexpr uint16_t kAfInet = 2;  // PeerAddress::family of an IPv4 peer

// WSAGetLastError codes that Bind and Listen leave behind.
constexpr int kErrAccess = 10013;        // WSAEACCES: the port may not be used by this program
constexpr int kErrInvalid = 10022;       // WSAEINVAL
constexpr int kErrNotSocket = 10038;     // WSAENOTSOCK: unknown handle
constexpr int kErrAddrInUse = 10048;     // WSAEADDRINUSE: another socket has the address and port
constexpr int kErrAddrNotAvail = 10049;  // WSAEADDRNOTAVAIL: no such local address

struct PeerAddress {  // sockaddr_in in network order
  uint16_t family = 0;
  uint16_t port = 0;     // network order
  uint32_t address = 0;  // network order
};

// WSAStartup 2.2; may be called more than once (counted). No socket can be
// created before it.
bool Startup();
// WSACleanup: the call matching the last Startup closes every socket still
// open, the listening one included (a blocked Accept returns kInvalidSocket).
void Cleanup();

Socket CreateTcpSocket();
// inet_addr: dotted text to a network-order address, kInaddrNone when bad.
uint32_t InetAddr(const char* text);
// 0 on success, kSocketError on failure (LastError() tells why). port in
// host order.
int Bind(Socket s, const char* addressText, uint16_t port);
int Listen(Socket s, int backlog);
// WSAGetLastError, per thread: the code of the last Bind or Listen of the
// calling thread, 0 when it succeeded. Other calls leave it alone.
int LastError();
// Blocks until a connection arrives; kInvalidSocket on failure.
Socket Accept(Socket s, PeerAddress* peer);
int Connect(Socket s, const char* addressText, uint16_t port);
// Connect that gives up after timeoutMs (kSocketError) rather than waiting
// for the system's own connect timeout; the socket stays blocking.
int ConnectTimeout(Socket s, const char* addressText, uint16_t port, uint32_t timeoutMs);
// recv: flags 0 or kMsgPeek. Bytes received, 0 when the peer closed,
// kSocketError on failure.
int Recv(Socket s, char* buf, int len, int flags);
// Like Recv with kMsgPeek (or flags), but gives up after timeoutMs with 0
// when nothing arrives.
int RecvTimeout(Socket s, char* buf, int len, int flags, uint32_t timeoutMs);
// select() on one socket: 1 when a recv would not block (bytes waiting, or
// the peer closed), 0 when timeoutMs pass first, kSocketError on failure.
int WaitReadable(Socket s, uint32_t timeoutMs);
// Bytes sent (one call; may be fewer), kSocketError on failure. With a send
// deadline set, the call gives up with kSocketError once no byte has moved
// for that long.
int Send(Socket s, const char* buf, int len, int flags);
// SO_SNDTIMEO / SO_RCVTIMEO: how long a blocking Send or Recv may wait with
// no byte moving before it fails with kSocketError (0: no deadline, the
// default). 0 on success, kSocketError for an unknown handle.
int SetSendTimeout(Socket s, uint32_t milliseconds);
int SetRecvTimeout(Socket s, uint32_t milliseconds);
// getpeername: the connected peer of s. 0, or kSocketError (an unknown
// handle, or a peer that has gone).
int GetPeerName(Socket s, PeerAddress* peer);
int CloseSocket(Socket s);  // 0, or kSocketError for an unknown handle
// WSAAddressToStringA: "a.b.c.d:port" with NUL into out when it fits
// *length (which becomes the size written, NUL included); else nothing is
// written to out, *length becomes the size needed and false is returned.
// An IPv4 family (kAfInet) is required; port 0 is left out, as Winsock does.
bool AddressToString(const PeerAddress& peer, char* out, uint32_t* length);
int OpenSocketCount();  // tests: handles currently open
// getsockname: the local port in host order (after Bind to port 0, the one
// the system chose), or kSocketError.
int LocalPort(Socket s);

}  // namespace plat::net
