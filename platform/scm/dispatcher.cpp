// The service program's side of the service control manager: the
// dispatcher that connects a started program to its controllers, the
// control handler registration and the status reports.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/scm/process.h"
#include "platform/scm/scm.h"
#include "platform/scm/scm_db.h"

namespace plat::scm {

using namespace detail;

namespace {

// The one dispatcher of the process. Never destroyed, so nothing tears it
// down under a thread still reporting at exit.
struct Dispatcher {
  std::mutex mutex;  // guards every member
  bool active = false;
  uint32_t generation = 0;
  std::string folder;
  std::string key;
  HandlerProc handler = nullptr;
  ServiceStatus status;
  uint32_t pid = 0;
};

Dispatcher& TheDispatcher() {
  static Dispatcher* d = new Dispatcher;
  return *d;
}

std::atomic<StatusObserver> statusObserver{nullptr};

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

bool IsPending(uint32_t state) {
  return state == kStartPending || state == kStopPending || state == kContinuePending ||
         state == kPausePending;
}

// Why the control cannot be delivered, or 0.
uint32_t Refusal(uint32_t control, const ServiceStatus& s, bool haveHandler) {
  if (s.currentState == kStopped) return kErrServiceNotActive;
  if (control == kControlInterrogate) return 0;
  if (!haveHandler) return kErrServiceCannotAcceptControl;
  uint32_t needed = 0;
  if (control == kControlStop) needed = kAcceptStop;
  if (control == kControlPause || control == kControlContinue) needed = kAcceptPauseContinue;
  if (control == kControlShutdown) needed = kAcceptShutdown;
  if (needed != 0 && (s.controlsAccepted & needed) == 0) return kErrInvalidServiceControl;
  if (IsPending(s.currentState)) return kErrServiceCannotAcceptControl;
  return 0;
}

bool AcquireRunLock(int fd) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kRunLockWaitMs);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    // Held by the previous process of this service, which has reported
    // STOPPED and is on its way out, or by a querier's brief probe.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
  }
}

bool ReadAll(int fd, void* buf, std::size_t size) {
  auto* p = static_cast<char*>(buf);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = recv(fd, p + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Runs one control request on the calling thread.
void ServeControl(int listenFd) {
  int conn = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return;
  timeval timeout{kControlRequestTimeoutMs / 1000, 0};
  setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  uint32_t control = 0;
  if (!ReadAll(conn, &control, sizeof control)) {
    close(conn);
    return;
  }
  Dispatcher& d = TheDispatcher();
  HandlerProc handler;
  ServiceStatus before;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    handler = d.handler;
    before = d.status;
  }
  ControlReply reply;
  reply.error = Refusal(control, before, handler != nullptr);
  if (reply.error == 0 && handler != nullptr) {
    try {
      handler(control);
    } catch (...) {
      // A handler's failure is the service's business; the controller still gets the status.
    }
  }
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    reply.status = d.status;
  }
  send(conn, &reply, sizeof reply, MSG_NOSIGNAL);
  close(conn);
}

void CloseIfOpen(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace

void SetStatusObserver(StatusObserver observer) { statusObserver = observer; }

namespace {

// What the starter handed this process: the service's name, the ready pipe
// and the start arguments. The variables are taken out of the environment,
// so programs the service starts never take themselves for the service.
struct StartInfo {
  std::string name;
  int readyFd = -1;
  std::vector<std::string> args;  // the name first, as ServiceMain gets it
};

bool TakeStartInfo(StartInfo* info) {
  const char* marker = std::getenv(kMarkerVariable);
  if (marker == nullptr || *marker == '\0') return false;
  info->name = marker;
  if (const char* text = std::getenv(kReadyFdVariable)) {
    const int fd = std::atoi(text);
    if (fd >= 0 && fcntl(fd, F_GETFD) >= 0) {
      info->readyFd = fd;
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  info->args = {info->name};
  if (const char* countText = std::getenv(kArgCountVariable)) {
    const int count = std::atoi(countText);
    for (int i = 1; i <= count; ++i) {
      const std::string variable = std::string(kArgVariablePrefix) + std::to_string(i);
      const char* value = std::getenv(variable.c_str());
      info->args.push_back(value != nullptr ? value : "");
      unsetenv(variable.c_str());
    }
  }
  unsetenv(kMarkerVariable);
  unsetenv(kReadyFdVariable);
  unsetenv(kArgCountVariable);
  return true;
}

// The descriptors a running dispatcher holds: the run lock that makes the
// service read as running, its control socket, and the pipe on which the
// service's main procedure says it has returned.
struct Connection {
  int runFd = -1;
  int listenFd = -1;
  int wake[2] = {-1, -1};
  void CloseAll() {
    for (int fd : {listenFd, wake[0], wake[1], runFd}) CloseIfOpen(fd);
    runFd = listenFd = wake[0] = wake[1] = -1;
  }
};

// Takes the service's run lock; 0, or the error to report.
uint32_t ClaimService(const std::string& folder, const std::string& key, Connection* c) {
  c->runFd = open(RunPath(folder, key).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (c->runFd < 0) return kErrAccessDenied;
  if (!AcquireRunLock(c->runFd)) return kErrServiceAlreadyRunning;
  return 0;
}

// Opens the control socket that controllers connect to, and the wake pipe.
bool OpenControlChannel(const SocketPath& path, Connection* c) {
  c->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c->listenFd < 0 || !path.Valid()) return false;
  unlink(path.FullPath().c_str());  // a socket left by a process that died
  return bind(c->listenFd, static_cast<const sockaddr*>(path.Address()), path.Length()) == 0 &&
         listen(c->listenFd, 16) == 0 && pipe2(c->wake, O_CLOEXEC) == 0;
}

void MarkStartPending(Dispatcher& d, const std::string& folder, const std::string& key) {
  std::lock_guard<std::mutex> lock(d.mutex);
  d.active = true;
  ++d.generation;
  d.folder = folder;
  d.key = key;
  d.handler = nullptr;
  d.pid = plat::CurrentProcessId();
  d.status = ServiceStatus{kOwnProcess, kStartPending, 0, 0, 0, 0, kStartPendingHintMs};
  WriteStatusFile(folder, key, StoredStatus{d.status, d.pid});
}

// Runs the service's main procedure on a thread of its own and serves
// controls on this one until it returns. False when no thread could start.
bool RunServiceMain(MainProc serviceMain, std::vector<std::string>& args, const Connection& c) {
  std::vector<char*> argv;
  for (std::string& t : args) argv.push_back(t.data());
  argv.push_back(nullptr);
  const uint32_t argc = static_cast<uint32_t>(args.size());
  const int wakeWrite = c.wake[1];
  std::thread serviceThread;
  try {
    serviceThread = std::thread([serviceMain, argc, &argv, wakeWrite] {
      serviceMain(argc, argv.data());
      (void)!write(wakeWrite, "x", 1);
    });
  } catch (...) {
    return false;
  }
  for (;;) {
    pollfd fds[2] = {{c.listenFd, POLLIN, 0}, {c.wake[0], POLLIN, 0}};
    const int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || fds[1].revents != 0) break;  // failed, or the main procedure returned
    if (fds[0].revents & POLLIN) ServeControl(c.listenFd);
  }
  serviceThread.join();
  return true;
}

}  // namespace

bool RunDispatcher(const DispatchEntry* table) {
  if (table == nullptr || table[0].main == nullptr) return Fail(kErrInvalidParameter);
  StartInfo info;
  if (!TakeStartInfo(&info)) return Fail(kErrServiceControllerConnect);

  Dispatcher& d = TheDispatcher();
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.active) {
      CloseIfOpen(info.readyFd);
      return Fail(kErrServiceAlreadyRunning);
    }
  }
  const std::string folder = DatabaseFolder();
  const std::string key = KeyOf(info.name);
  Connection c;
  const SocketPath path(folder, ControlName(key));
  uint32_t refused = ClaimService(folder, key, &c);
  if (refused == 0 && !OpenControlChannel(path, &c)) refused = kErrServiceControllerConnect;
  if (refused != 0) {
    c.CloseAll();
    CloseIfOpen(info.readyFd);  // the starter sees the pipe close and gives up at once
    return Fail(refused);
  }

  MarkStartPending(d, folder, key);
  if (info.readyFd >= 0) {
    (void)!write(info.readyFd, &kMsgReady, 1);
    close(info.readyFd);
  }
  const bool started = RunServiceMain(table[0].main, info.args, c);

  unlink(path.FullPath().c_str());
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.active = false;
    d.handler = nullptr;
  }
  c.CloseAll();  // the run lock goes last: from here on the service reads as stopped
  PurgeIfDeletable(folder, key, false);
  if (!started) return Fail(kErrServiceControllerConnect);
  SetLastError(0);
  return true;
}

StatusHandle RegisterHandler(const char* /*name*/, HandlerProc handler) {
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.active) {
    SetLastError(kErrServiceControllerConnect);
    return StatusHandle{};
  }
  d.handler = handler;
  SetLastError(0);
  return StatusHandle{d.generation};
}

bool SetStatus(StatusHandle handle, const ServiceStatus& status) {
  if (!handle) return Fail(kErrInvalidHandle);
  if (status.currentState < kStopped || status.currentState > kPaused) return Fail(kErrInvalidParameter);
  Dispatcher& d = TheDispatcher();
  std::string folder;
  std::string key;
  bool written;
  {
    // Held across the file write so that reports reach the file in the
    // order they were made, whichever thread makes them.
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.active || handle.id != d.generation) return Fail(kErrInvalidHandle);
    d.status = status;
    written = WriteStatusFile(d.folder, d.key, StoredStatus{status, d.pid});
    if (StatusObserver observer = statusObserver.load()) observer(status);
    folder = d.folder;
    key = d.key;
  }
  if (status.currentState == kStopped) PurgeIfDeletable(folder, key, false);
  if (!written) return Fail(kErrAccessDenied);
  SetLastError(0);
  return true;
}

}  // namespace plat::scm
