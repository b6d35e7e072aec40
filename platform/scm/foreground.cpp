// The machine in the foreground: automatic services started, every service
// watched, and the machine's end on SIGTERM or SIGINT.
#include "platform/scm/foreground.h"

#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/scm/process.h"
#include "platform/scm/scm_db.h"

namespace plat::scm {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kLockName[] = "/.foreground";  // in the database folder; holds the runner's pid
constexpr uint32_t kShutdownPollMs = 100;
// After the last STOPPED report a service's process still has its exit to
// make; it is waited for this long before it counts as left over.
constexpr uint32_t kProcessExitWaitMs = 5000;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "vostrel-sc run: %s\n", line);
}

const char* StateName(uint32_t state) {
  switch (state) {
    case kStopped: return "STOPPED";
    case kStartPending: return "START_PENDING";
    case kStopPending: return "STOP_PENDING";
    case kRunning: return "RUNNING";
    case kContinuePending: return "CONTINUE_PENDING";
    case kPausePending: return "PAUSE_PENDING";
    case kPaused: return "PAUSED";
    default: return "UNKNOWN";
  }
}

// A message to the system service manager, when one listens: a datagram to
// the socket $NOTIFY_SOCKET names ("@name" is an abstract socket).
void Notify(const std::string& message) {
  const char* where = std::getenv("NOTIFY_SOCKET");
  if (where == nullptr || (where[0] != '/' && where[0] != '@')) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(where);
  if (length < 2 || length >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, where, length);
  if (where[0] == '@') address.sun_path[0] = '\0';
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  (void)!sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                reinterpret_cast<const sockaddr*>(&address), size);
  close(fd);
}

// One runner per machine: an exclusive flock on a file of the database,
// which also holds the runner's process id for the refusal's message.
class RunnerLock {
 public:
  explicit RunnerLock(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EINTR) return;
    }
    held_ = true;
    const std::string pid = std::to_string(CurrentProcessId()) + "\n";
    if (ftruncate(fd_, 0) == 0) (void)!pwrite(fd_, pid.data(), pid.size(), 0);
  }
  ~RunnerLock() {
    if (fd_ >= 0) close(fd_);
  }
  RunnerLock(const RunnerLock&) = delete;
  RunnerLock& operator=(const RunnerLock&) = delete;
  bool Held() const { return held_; }
  // The holder's process id as it wrote it, or "?".
  std::string Holder() const {
    char text[16] = {};
    if (fd_ < 0 || pread(fd_, text, sizeof text - 1, 0) <= 0) return "?";
    std::string pid = text;
    while (!pid.empty() && (pid.back() < '0' || pid.back() > '9')) pid.pop_back();
    return pid.empty() ? "?" : pid;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// SIGTERM and SIGINT, held from the start so that they wait for sigtimedwait
// and never end the process before its services: the threads that starting a
// service makes inherit the mask; the services themselves start unmasked.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  // The signal that came within ms, or 0. The mask is never lifted: a second
  // signal during the shutdown must not end the process with the default
  // action; it is taken here and ignored.
  int Wait(uint32_t ms) {
    timespec slice{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    for (;;) {
      const int signal = sigtimedwait(&set_, nullptr, &slice);
      if (signal > 0) return signal;
      if (errno != EINTR) return 0;
    }
  }

 private:
  sigset_t set_;
};

struct Look {
  std::string name;
  ServiceStatus status;
  uint32_t pid = 0;      // the running process, 0 when stopped
  uint32_t lastPid = 0;  // the process that ran it last, also once it has stopped
};

std::vector<Look> LookAtServices(const Manager& manager) {
  std::vector<Look> looks;
  for (const std::string& name : ListServices(manager)) {
    Service service = OpenService(manager, name);
    if (!service) continue;  // gone with its deletion mark
    Look look;
    look.name = service.Name();
    if (!QueryStatus(service, &look.status)) continue;
    if (look.status.currentState != kStopped) QueryProcessId(service, &look.pid);
    detail::StoredStatus stored;
    if (detail::ReadStatusFile(manager.Folder(), detail::KeyOf(look.name), &stored)) {
      look.lastPid = stored.pid;
    }
    looks.push_back(look);
  }
  return looks;
}

// Watches the services: reports each change of state, and keeps the system
// service manager's status line up to date. A service that started and
// stopped between two looks is known by the new process in its status.
class Watch {
 public:
  void Update(const std::vector<Look>& looks) {
    std::string summary;
    for (const Look& look : looks) {
      const uint32_t state = look.status.currentState;
      auto it = seen_.find(look.name);
      const bool known = it != seen_.end();
      const uint32_t before = known ? it->second.status.currentState : kStopped;
      const bool newProcess = known && look.lastPid != 0 && look.lastPid != it->second.lastPid;
      if (state == kStopped && known && (before != kStopped || newProcess)) {
        Say("%s has stopped: exit code %u, service exit code %u", look.name.c_str(),
            look.status.win32ExitCode, look.status.serviceSpecificExitCode);
      } else if (state != kStopped && (state != before || newProcess)) {
        // Restarted between two looks: the old process's end comes first.
        if (newProcess && before != kStopped) {
          Say("%s has stopped (process %u)", look.name.c_str(), it->second.lastPid);
        }
        Say("%s is %s (process %u)", look.name.c_str(), StateName(state), look.pid);
      }
      seen_[look.name] = look;
      if (!summary.empty()) summary += ", ";
      summary += look.name + " " + StateName(state);
      if (state == kStopped && look.status.win32ExitCode != 0) {
        summary += " (exit code " + std::to_string(look.status.win32ExitCode) + ", service exit code " +
                   std::to_string(look.status.serviceSpecificExitCode) + ")";
      }
    }
    if (summary.empty()) summary = "no services";
    if (summary != summary_) Notify("STATUS=" + summary);
    summary_ = summary;
  }

 private:
  std::map<std::string, Look> seen_;
  std::string summary_;
};

// The machine's end: the shutdown control to every running service that
// accepts it, then a wait until each has stopped and its process has gone.
// Whatever is left when the wait is over is ended. True when nothing had to be.
bool ShutDown(const Manager& manager, StopSignals& signals, Watch& watch, uint32_t waitMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  std::map<std::string, bool> asked;  // name: shutdown sent (or not to be sent)
  std::map<std::string, uint32_t> processes;  // every service process seen on the way
  std::vector<Look> looks;
  for (;;) {
    looks = LookAtServices(manager);
    watch.Update(looks);
    bool waiting = false;  // for a service that was asked, or is on its way
    for (const Look& look : looks) {
      const uint32_t state = look.status.currentState;
      if (state == kStopped) continue;
      if (look.pid != 0) processes[look.name] = look.pid;
      if (asked.count(look.name) != 0) {
        waiting = waiting || asked[look.name];
        continue;
      }
      if ((look.status.controlsAccepted & kAcceptShutdown) == 0 && state == kRunning) {
        Say("%s does not accept the shutdown control: it ends with the machine", look.name.c_str());
        asked[look.name] = false;
        continue;
      }
      waiting = true;
      if (state == kStopPending) {
        asked[look.name] = true;  // stopping already
        continue;
      }
      if (state != kRunning && state != kPaused) continue;  // a control waits for the pending state
      Service service = OpenService(manager, look.name);
      ServiceStatus after;
      if (service && SendControl(service, kControlShutdown, &after)) {
        Say("%s: shutdown control sent", look.name.c_str());
        asked[look.name] = true;
      } else if (LastError() != kErrServiceCannotAcceptControl && LastError() != kErrServiceNotActive) {
        Say("%s refused the shutdown control: %s", look.name.c_str(), ErrorText(LastError()));
        asked[look.name] = false;
      }
    }
    if (!waiting || Clock::now() >= deadline) break;
    signals.Wait(kShutdownPollMs);  // a second signal is taken and ignored
  }

  bool clean = true;
  for (const Look& look : LookAtServices(manager)) {
    if (look.status.currentState == kStopped || look.pid == 0) continue;
    Say("%s is still %s: ending its process %u", look.name.c_str(), StateName(look.status.currentState),
        look.pid);
    KillProcess(look.pid);
    clean = false;
  }
  const Clock::time_point gone = Clock::now() + std::chrono::milliseconds(kProcessExitWaitMs);
  for (const auto& [name, pid] : processes) {
    while (ProcessAlive(pid) && Clock::now() < gone) signals.Wait(kShutdownPollMs);
    if (ProcessAlive(pid)) {
      Say("%s reported STOPPED, but its process %u has not ended: ending it", name.c_str(), pid);
      KillProcess(pid);
      clean = false;
    }
  }
  watch.Update(LookAtServices(manager));
  return clean;
}

}  // namespace

int RunForeground(const Manager& manager, const ForegroundOptions& options) {
  StopSignals signals;  // first: before any thread is made
  // Lines of the automatic start reach a pipe (the journal) as they are made.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  RunnerLock runner(manager.Folder() + kLockName);
  if (!runner.Held()) {
    Say("the machine %s already runs in the foreground (process %s)",
        detail::MachineFolderOf(manager.Folder()).c_str(), runner.Holder().c_str());
    return 1;
  }
  Say("machine %s: starting the automatic services", detail::MachineFolderOf(manager.Folder()).c_str());
  Watch watch;
  watch.Update(LookAtServices(manager));
  if (options.boot && options.boot() != 0) {
    Say("not every automatic service started; the machine runs on");
  }
  watch.Update(LookAtServices(manager));
  Notify("READY=1");

  int signal = 0;
  while ((signal = signals.Wait(options.watchIntervalMs)) == 0) {
    watch.Update(LookAtServices(manager));
  }
  Notify("STOPPING=1");
  Say("%s: shutting the machine down", signal == SIGINT ? "SIGINT" : "SIGTERM");
  const bool clean = ShutDown(manager, signals, watch, options.shutdownWaitMs);
  Say(clean ? "every service has stopped; the machine is down"
            : "the machine is down; not every service stopped by itself");
  return clean ? 0 : 1;
}

}  // namespace plat::scm
