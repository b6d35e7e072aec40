// Process queries for the service control manager and its tests, and the
// guard that ends a process when its holder ends.
#include "platform/scm/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace plat {
namespace {

// The state letter of one thread from its /proc stat line, or 0.
char TaskState(const std::string& statPath) {
  FILE* f = std::fopen(statPath.c_str(), "re");
  if (f == nullptr) return 0;
  char buf[512] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* close = std::strrchr(buf, ')');  // the command name may hold spaces
  if (close == nullptr || close[1] != ' ') return 0;
  return close[2];
}

}  // namespace

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

bool ProcessAlive(uint32_t pid) {
  if (pid == 0) return false;
  // kill(pid, 0) also succeeds for a zombie nobody has reaped, and the main
  // thread turns zombie while other threads still run their exit (holding the
  // process's files, and so its locks): alive while any thread is not a zombie.
  const std::string taskFolder = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(taskFolder.c_str());
  if (dir == nullptr) return false;
  bool alive = false;
  while (dirent* d = readdir(dir)) {
    if (d->d_name[0] == '.') continue;
    char state = TaskState(taskFolder + "/" + d->d_name + "/stat");
    if (state != 0 && state != 'Z' && state != 'X' && state != 'x') {
      alive = true;
      break;
    }
  }
  closedir(dir);
  return alive;
}

bool KillProcess(uint32_t pid) {
  if (pid == 0) return false;
  return kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

namespace {

// The start of a process in clock ticks after boot (field 22 of its stat
// line), 0 when it cannot be read. Plain system calls only: the watchdog, a
// child forked from a process with threads, calls it too.
unsigned long long StartTicks(const char* statPath) {
  const int fd = ::open(statPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  // Fields after the command name, which ends at the last ')'.
  ssize_t at = n - 1;
  while (at > 0 && buf[at] != ')') --at;
  int field = 2;
  unsigned long long value = 0;
  for (ssize_t i = at + 1; i < n; ++i) {
    if (buf[i] == ' ') {
      if (field == 22) return value;
      ++field;
      value = 0;
    } else if (field == 22 && buf[i] >= '0' && buf[i] <= '9') {
      value = value * 10 + static_cast<unsigned long long>(buf[i] - '0');
    }
  }
  return 0;
}

constexpr char kLetGo = 'x';
constexpr int kWatchSliceMs = 200;  // how often the watchdog also checks its parent

// The watchdog's body: waits for the guard to be let go (a byte) or for its
// holder to end (the pipe closes, or the watchdog is handed to another
// parent), then ends pid if it is still the process that was guarded.
[[noreturn]] void Watch(int readEnd, pid_t holder, pid_t pid, const char* statPath,
                        unsigned long long started) {
  for (;;) {
    pollfd pfd{readEnd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, kWatchSliceMs);
    if (ready > 0) {
      char c = 0;
      const ssize_t n = ::read(readEnd, &c, 1);
      if (n == 1 && c == kLetGo) ::_exit(0);
      if (n == 0) break;  // every copy of the holder's end has closed
    }
    if (::getppid() != holder) break;
  }
  if (StartTicks(statPath) == started) ::kill(pid, SIGKILL);
  ::_exit(0);
}

}  // namespace

ProcessGuard::ProcessGuard(uint32_t pid) {
  if (pid == 0) return;
  const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
  const unsigned long long started = StartTicks(statPath.c_str());
  if (started == 0) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t holder = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // Only system calls from here on. Nothing of the holder's is kept open:
    // above all not its end of this pipe, nor the output a test runner
    // reads to its end.
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      ::dup2(devNull, 0);
      ::dup2(devNull, 1);
      ::dup2(devNull, 2);
    }
    if (ends[0] > 3) ::close_range(3, static_cast<unsigned>(ends[0]) - 1, 0);
    ::close_range(static_cast<unsigned>(ends[0]) + 1, ~0U, 0);
    Watch(ends[0], holder, static_cast<pid_t>(pid), statPath.c_str(), started);
  }
  ::close(ends[0]);
  if (child < 0) {
    ::close(ends[1]);
    return;
  }
  pid_ = pid;
  watchdog_ = static_cast<uint32_t>(child);
  pipe_ = ends[1];
}

ProcessGuard::~ProcessGuard() { LetGo(); }

ProcessGuard::ProcessGuard(ProcessGuard&& other) noexcept
    : pid_(other.pid_), watchdog_(other.watchdog_), pipe_(other.pipe_) {
  other.pid_ = 0;
  other.watchdog_ = 0;
  other.pipe_ = -1;
}

ProcessGuard& ProcessGuard::operator=(ProcessGuard&& other) noexcept {
  if (this != &other) {
    LetGo();
    pid_ = other.pid_;
    watchdog_ = other.watchdog_;
    pipe_ = other.pipe_;
    other.pid_ = 0;
    other.watchdog_ = 0;
    other.pipe_ = -1;
  }
  return *this;
}

void ProcessGuard::LetGo() {
  if (watchdog_ == 0) return;
  const char letGo = kLetGo;
  ssize_t n;
  do {
    n = ::write(pipe_, &letGo, 1);
  } while (n < 0 && errno == EINTR);
  ::close(pipe_);
  // The watchdog is a child of ours: reaped here, it never lingers.
  while (::waitpid(static_cast<pid_t>(watchdog_), nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
  watchdog_ = 0;
  pipe_ = -1;
}

}  // namespace plat
