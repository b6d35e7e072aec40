// Windows Sockets semantics over BSD sockets: a handle table of small
// integers (a descriptor is closed only when its last user is done, so a
// reused descriptor is never hit by a stale handle), wake-up of blocked
// calls on close, and no SIGPIPE.
#include "platform/sockets/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/faults/faults.h"
#include "platform/memory/recycled_blocks.h"

namespace plat::net {
namespace {

constexpr Socket kFirstHandle = 100;  // far from 0 and from small descriptors

thread_local int lastError = 0;

// The Winsock code of a failed bind or listen's errno.
int ErrorOfErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return kErrAccess;
    case EADDRINUSE: return kErrAddrInUse;
    case EADDRNOTAVAIL: return kErrAddrNotAvail;
    case EBADF:
    case ENOTSOCK: return kErrNotSocket;
    default: return kErrInvalid;
  }
}

// Records the outcome of a bind or listen and returns its result.
int Outcome(int error) {
  lastError = error;
  return error == 0 ? 0 : kSocketError;
}

// One open socket. The descriptor is closed when the last reference goes:
// a thread blocked in accept or recv keeps its own reference.
struct Entry {
  explicit Entry(int f) : fd(f) {}
  ~Entry() { ::close(fd); }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  const int fd;
  std::atomic<uint32_t> sendTimeoutMs{0};  // 0: wait as long as it takes
  std::atomic<uint32_t> recvTimeoutMs{0};
};

// Entries are made by the accepting thread and usually let go by another.
RecycledBlocks& EntryBlocks() {
  static auto* blocks = new RecycledBlocks(128, 64);  // outlives every entry
  return *blocks;
}

std::shared_ptr<Entry> NewEntry(int fd) {
  return std::allocate_shared<Entry>(RecyclingAllocator<Entry, &EntryBlocks>(), fd);
}

// Open sockets by handle, kept in handle order: handles are mostly given
// in rising order, so an entry is nearly always added at the end, and a
// look-up is a binary search over a few cache lines.
using OpenList = std::vector<std::pair<Socket, std::shared_ptr<Entry>>>;

struct Table {
  std::mutex m;
  OpenList open;
  Socket next = kFirstHandle;
  int startups = 0;
};

Table& table() {
  static Table t;
  return t;
}

OpenList::iterator Locate(OpenList& open, Socket s) {
  return std::lower_bound(open.begin(), open.end(), s,
                          [](const OpenList::value_type& e, Socket key) { return e.first < key; });
}

bool IsOpenLocked(Table& t, Socket s) {
  auto it = Locate(t.open, s);
  return it != t.open.end() && it->first == s;
}

std::shared_ptr<Entry> Find(Socket s) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.m);
  auto it = Locate(t.open, s);
  return it != t.open.end() && it->first == s ? it->second : nullptr;
}

// Wakes any thread blocked on the socket; the descriptor itself is closed
// when the entry's last holder lets go.
void Retire(const std::shared_ptr<Entry>& e) { ::shutdown(e->fd, SHUT_RDWR); }

// Gives the entry a fresh handle; t.m must be held. Handles are not reused
// until the counter wraps, and never collide with an open one.
Socket AddLocked(Table& t, std::shared_ptr<Entry> entry) {
  while (IsOpenLocked(t, t.next)) {
    t.next = t.next == INT32_MAX ? kFirstHandle : t.next + 1;
  }
  Socket s = t.next;
  t.next = t.next == INT32_MAX ? kFirstHandle : t.next + 1;
  t.open.emplace(Locate(t.open, s), s, std::move(entry));
  return s;
}

// Waits until the descriptor is ready for `events`: 1 when it is (or has an
// error the next call reports), 0 after timeoutMs with nothing, -1 on failure.
int WaitReady(int fd, short events, uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;
    if (rc > 0) return 1;
    if (left == 0) return 0;  // else poll's slice ended before the deadline
  }
}

// false for unreadable text: its kInaddrNone would be the broadcast address,
// which Linux lets a socket bind to where Winsock refuses.
bool FillAddress(const char* addressText, uint16_t port, sockaddr_in* sa) {
  std::memset(sa, 0, sizeof *sa);
  sa->sin_family = AF_INET;
  sa->sin_port = htons(port);
  sa->sin_addr.s_addr = InetAddr(addressText);
  return sa->sin_addr.s_addr != kInaddrNone;
}

}  // namespace

bool Startup() {
  // A send to a vanished peer must give an error, never end the process.
  std::signal(SIGPIPE, SIG_IGN);
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.m);
  ++t.startups;
  return true;
}

void Cleanup() {
  OpenList closing;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.m);
    if (t.startups > 0) --t.startups;
    if (t.startups > 0) return;  // only the last clean-up ends the library
    closing.swap(t.open);
  }
  for (auto& [handle, entry] : closing) Retire(entry);
}

Socket CreateTcpSocket() {
  Table& t = table();
  {
    std::lock_guard<std::mutex> lock(t.m);
    if (t.startups == 0) return kInvalidSocket;  // library not started
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return kInvalidSocket;
  auto entry = NewEntry(fd);
  std::lock_guard<std::mutex> lock(t.m);
  if (t.startups == 0) return kInvalidSocket;  // cleaned up meanwhile
  return AddLocked(t, std::move(entry));
}

uint32_t InetAddr(const char* text) {
  if (text == nullptr) return kInaddrNone;
  return ::inet_addr(text);
}

int Bind(Socket s, const char* addressText, uint16_t port) {
  auto e = Find(s);
  if (!e) return Outcome(kErrNotSocket);
  sockaddr_in sa;
  // Winsock refuses the broadcast address that unreadable text stands for.
  if (!FillAddress(addressText, port, &sa)) return Outcome(kErrAddrNotAvail);
  // SO_REUSEADDR gives Windows' rule: a port with only closed connections
  // in TIME_WAIT (a service restart) binds again, while a port another
  // socket listens on still refuses us (Linux checks listeners regardless).
  int reuse = 1;
  ::setsockopt(e->fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  return Outcome(::bind(e->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0
                     ? 0
                     : ErrorOfErrno(errno));
}

int Listen(Socket s, int backlog) {
  auto e = Find(s);
  if (!e) return Outcome(kErrNotSocket);
  return Outcome(::listen(e->fd, backlog) == 0 ? 0 : ErrorOfErrno(errno));
}

int LastError() { return lastError; }

Socket Accept(Socket s, PeerAddress* peer) {
  auto e = Find(s);
  if (!e) return kInvalidSocket;
  // A failed accept leaves the connection waiting for the next one.
  if (ShouldFail(FaultPoint::Accept)) return kInvalidSocket;
  sockaddr_in sa;
  socklen_t len;
  int fd;
  do {
    std::memset(&sa, 0, sizeof sa);
    len = sizeof sa;
    // Blocks; CloseSocket or Cleanup elsewhere shuts the socket down, which
    // makes accept return with an error.
    fd = ::accept4(e->fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED) && Find(s) == e);
  if (fd < 0) return kInvalidSocket;
  auto entry = NewEntry(fd);

  Table& t = table();
  std::lock_guard<std::mutex> lock(t.m);
  if (!IsOpenLocked(t, s)) return kInvalidSocket;  // closed while we waited
  Socket handle = AddLocked(t, std::move(entry));
  if (peer != nullptr) {
    peer->family = kAfInet;
    peer->port = sa.sin_port;
    peer->address = sa.sin_addr.s_addr;
  }
  return handle;
}

int Connect(Socket s, const char* addressText, uint16_t port) {
  auto e = Find(s);
  if (!e) return kSocketError;
  sockaddr_in sa;
  if (!FillAddress(addressText, port, &sa)) return kSocketError;
  int rc = ::connect(e->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (rc != 0 && errno == EINTR) {
    // The connection goes on in the background; wait for its outcome.
    pollfd p{e->fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(e->fd, SOL_SOCKET, SO_ERROR, &err, &len);
    rc = err == 0 ? 0 : -1;
  }
  return rc == 0 ? 0 : kSocketError;
}

int ConnectTimeout(Socket s, const char* addressText, uint16_t port, uint32_t timeoutMs) {
  auto e = Find(s);
  if (!e) return kSocketError;
  sockaddr_in sa;
  if (!FillAddress(addressText, port, &sa)) return kSocketError;
  const int flags = ::fcntl(e->fd, F_GETFL);
  if (flags < 0 || ::fcntl(e->fd, F_SETFL, flags | O_NONBLOCK) != 0) return kSocketError;
  int rc = ::connect(e->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left < 0) left = 0;
      pollfd p{e->fd, POLLOUT, 0};
      int ready = ::poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        rc = -1;  // timed out (or poll failed)
        break;
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(e->fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
      break;
    }
  }
  ::fcntl(e->fd, F_SETFL, flags);
  return rc == 0 ? 0 : kSocketError;
}

int Recv(Socket s, char* buf, int len, int flags) {
  auto e = Find(s);
  if (!e || buf == nullptr || len < 0) return kSocketError;
  int native = (flags & kMsgPeek) ? MSG_PEEK : 0;
  if (ShouldFail(native == MSG_PEEK ? FaultPoint::Peek : FaultPoint::Receive)) return kSocketError;
  const uint32_t timeoutMs = e->recvTimeoutMs.load();
  if (timeoutMs != 0 && WaitReady(e->fd, POLLIN, timeoutMs) != 1) return kSocketError;
  ssize_t n;
  do {
    n = ::recv(e->fd, buf, static_cast<size_t>(len), native);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? kSocketError : static_cast<int>(n);
}

int RecvTimeout(Socket s, char* buf, int len, int flags, uint32_t timeoutMs) {
  auto e = Find(s);
  if (!e || buf == nullptr || len < 0) return kSocketError;
  const int ready = WaitReady(e->fd, POLLIN, timeoutMs);
  if (ready < 0) return kSocketError;
  if (ready == 0) return 0;  // nothing arrived in time
  return Recv(s, buf, len, flags);
}

int WaitReadable(Socket s, uint32_t timeoutMs) {
  auto e = Find(s);
  if (!e) return kSocketError;
  const int ready = WaitReady(e->fd, POLLIN, timeoutMs);
  return ready < 0 ? kSocketError : ready;
}

int Send(Socket s, const char* buf, int len, int flags) {
  (void)flags;  // only plain sends are used
  auto e = Find(s);
  if (!e || buf == nullptr || len < 0) return kSocketError;
  if (ShouldFail(FaultPoint::Send)) return kSocketError;
  const uint32_t timeoutMs = e->sendTimeoutMs.load();
  if (timeoutMs == 0) {
    ssize_t n;
    do {
      n = ::send(e->fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? kSocketError : static_cast<int>(n);
  }
  // The deadline counts from the last byte that moved, so a slow reader
  // that keeps reading is served to the end, and one that stopped is not
  // waited for beyond it.
  size_t done = 0;
  const size_t total = static_cast<size_t>(len);
  while (done < total) {
    ssize_t n = ::send(e->fd, buf + done, total - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return kSocketError;
    if (WaitReady(e->fd, POLLOUT, timeoutMs) != 1) return kSocketError;
  }
  return static_cast<int>(done);
}

int SetSendTimeout(Socket s, uint32_t milliseconds) {
  auto e = Find(s);
  if (!e) return kSocketError;
  e->sendTimeoutMs = milliseconds;
  return 0;
}

int SetRecvTimeout(Socket s, uint32_t milliseconds) {
  auto e = Find(s);
  if (!e) return kSocketError;
  e->recvTimeoutMs = milliseconds;
  return 0;
}

int CloseSocket(Socket s) {
  std::shared_ptr<Entry> e;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.m);
    auto it = Locate(t.open, s);
    if (it == t.open.end() || it->first != s) return kSocketError;
    e = std::move(it->second);
    t.open.erase(it);
  }
  // Only wake others when someone else is inside a call on it; a plain
  // close keeps the graceful ending of a connection.
  if (e.use_count() > 1) Retire(e);
  return 0;
}

bool AddressToString(const PeerAddress& peer, char* out, uint32_t* length) {
  if (out == nullptr || length == nullptr || peer.family != kAfInet) {
    return false;
  }
  const uint32_t a = ntohl(peer.address);
  const unsigned port = ntohs(peer.port);
  // Digits by to_chars rather than snprintf, as a server may ask for every
  // connection. "a.b.c.d" or "a.b.c.d:port", at most 21 characters.
  char text[32];
  char* p = text;
  char* const end = text + sizeof text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    p = std::to_chars(p, end, (a >> shift) & 0xFFu).ptr;
    if (shift != 0) *p++ = '.';
  }
  if (port != 0) {
    *p++ = ':';
    p = std::to_chars(p, end, port).ptr;
  }
  *p = '\0';
  const uint32_t needed = static_cast<uint32_t>(p - text) + 1;  // with the NUL
  if (needed > *length) {
    *length = needed;  // tells the caller what would have been needed
    return false;
  }
  std::memcpy(out, text, needed);
  *length = needed;
  return true;
}

int GetPeerName(Socket s, PeerAddress* peer) {
  auto e = Find(s);
  if (!e || peer == nullptr) return kSocketError;
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  socklen_t len = sizeof sa;
  if (::getpeername(e->fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) {
    return kSocketError;
  }
  peer->family = kAfInet;
  peer->port = sa.sin_port;
  peer->address = sa.sin_addr.s_addr;
  return 0;
}

int LocalPort(Socket s) {
  auto e = Find(s);
  if (!e) return kSocketError;
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  socklen_t len = sizeof sa;
  if (::getsockname(e->fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return kSocketError;
  }
  return ntohs(sa.sin_port);
}

int OpenSocketCount() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.m);
  return static_cast<int>(t.open.size());
}

}  // namespace plat::net
