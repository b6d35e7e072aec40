// The controller's side of the service control manager: handles, the
// database changes, status queries, controls and the start of a service
// program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/machine/machine.h"
#include "platform/scm/process.h"
#include "platform/scm/scm.h"
#include "platform/scm/scm_db.h"

namespace plat::scm {

using namespace detail;

namespace {

// WaitForDispatcher reads this once at the start of each wait, so SetStartTimeout changes only
// starts that begin afterwards.
std::atomic<uint32_t> startTimeoutMs{kDefaultStartTimeoutMs};

// Environment variables a service process takes over from its starter; the
// rest of the starter's environment stays behind, as on a real machine.
constexpr const char* kPassedVariables[] = {"PATH", "HOME", "TZ", "LANG", "LC_ALL", "TMPDIR",
                                            "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// Sets the thread's last error and yields false, so a call can fail in one return statement.
bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

// While this is set, most calls below answer through the script's functions instead of the
// database; QueryProcessId, QueryConfig and ListServices do not consult it. Handles made for
// scripted services carry an empty folder.
std::atomic<const ControllerScript*> g_script{nullptr};

// The scripted answer of a call; a missing function fails it.
template <typename F, typename... Args>
bool Scripted(const F& call, Args&&... args) {
  if (!call) return Fail(kErrAccessDenied);
  if (!call(std::forward<Args>(args)...)) {
    // A script that fails without setting an error leaves the code the caller set beforehand, or
    // access denied when that was 0. For example, OpenService sets service-does-not-exist first,
    // so a failing openService reports that.
    if (LastError() == 0) SetLastError(kErrAccessDenied);
    return false;
  }
  // Success always clears the error, whatever the script left set.
  SetLastError(0);
  return true;
}

// Compares through KeyOf, so two names are equal exactly when they map to the same database key;
// CreateService uses this for its name-clash checks.
bool EqualNoCase(const std::string& a, const std::string& b) { return KeyOf(a) == KeyOf(b); }

// Succeeds whenever the path is a directory afterwards, including when it already existed. Errors
// of create_directories are not reported on their own; they show only in the final check.
bool MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

bool IsStopped(const ServiceStatus& s) { return s.currentState == kStopped; }

// Splits a binary path into the program and its arguments.
void SplitCommandLine(const std::string& text, std::string* program, std::vector<std::string>* args) {
  // Only text that starts with a quote is split. Unquoted text is taken whole as the program,
  // spaces included: C:\a.exe -x gives the program C:\a.exe -x and no arguments.
  args->clear();
  if (text.empty() || text[0] != '"') {
    *program = text;
    return;
  }
  // An unclosed opening quote makes the rest of the text the program, with no arguments.
  std::size_t close = text.find('"', 1);
  if (close == std::string::npos) {
    *program = text.substr(1);
    return;
  }
  *program = text.substr(1, close - 1);
  std::size_t i = close + 1;
  // Example: "C:\svc\a.exe" -x "b c" gives the program C:\svc\a.exe and the arguments -x and b c.
  // Runs of spaces separate arguments, and a quoted argument without a closing quote runs to the
  // end.
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    std::string arg;
    if (text[i] == '"') {
      std::size_t end = text.find('"', i + 1);
      if (end == std::string::npos) end = text.size();
      arg = text.substr(i + 1, end - i - 1);
      // Steps past the closing quote. When the quote was unclosed, end is text.size(), so i passes
      // the end and the loop stops.
      i = end + 1;
    } else {
      std::size_t end = text.find(' ', i);
      if (end == std::string::npos) end = text.size();
      arg = text.substr(i, end - i);
      i = end;
    }
    args->push_back(arg);
  }
}

// Maps the error number returned by posix_spawn to a start error code; any other error is reported
// as the request time-out.
uint32_t ExecErrorCode(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kErrFileNotFound;
    case EACCES:
    case EPERM:
      return kErrAccessDenied;
    case ENOEXEC:
      return kErrBadExeFormat;
    default:
      return kErrServiceRequestTimeout;
  }
}

// The pointers point into the strings of texts, so texts must outlive the result and must not be
// resized while it is used. The trailing null ends the argv or envp list.
std::vector<char*> PointersOf(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// What a service process is given: its own variables, then the few of the
// starter's that pass (kPassedVariables).
std::vector<std::string> ServiceEnvironment(const std::string& folder, const ServiceConfig& entry,
                                            int argc, const char* const* argv) {
  // Example: argc 2 with argv a and b adds the count 2 and the variables numbered 1=a and 2=b
  // under kArgVariablePrefix. A negative argc counts as 0, and a null argv or entry passes an
  // empty value. The dispatcher's TakeStartInfo reads these variables and removes them.
  std::vector<std::string> env;
  env.push_back(std::string("VOSTREL_MACHINE=") + MachineFolderOf(folder));
  env.push_back(std::string("SystemRoot=") + plat::WindowsDirectory());
  env.push_back(std::string(kMarkerVariable) + "=" + entry.name);
  env.push_back(std::string(kReadyFdVariable) + "=" + std::to_string(kReadyFd));
  env.push_back(std::string(kArgCountVariable) + "=" + std::to_string(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) {
    env.push_back(std::string(kArgVariablePrefix) + std::to_string(i + 1) + "=" +
                  (argv != nullptr && argv[i] != nullptr ? argv[i] : ""));
  }
  // Only these names pass, and each only when the starter has it set.
  for (const char* name : kPassedVariables) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// Owns the attribute objects of one posix_spawn call.
class SpawnSetup {
 public:
  // Each init's success is recorded, so the destructor destroys only what was initialised and
  // Prepare refuses to work with a failed object.
  SpawnSetup() {
    okAttr_ = posix_spawnattr_init(&attr_) == 0;
    okActions_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (okActions_) posix_spawn_file_actions_destroy(&actions_);
    if (okAttr_) posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // A session of its own, default signal dispositions and no blocked
  // signals, /dev/null for the standard streams, the ready pipe as kReadyFd
  // and nothing else inherited, started in cwd.
  bool Prepare(int readyWrite, const char* cwd) {
    if (!okAttr_ || !okActions_) return false;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // SETSID gives the child its own session. SETSIGDEF with a full set resets every signal to its
    // default action, and SETSIGMASK with an empty set unblocks all of them. As a result, a
    // starter's blocked SIGTERM and SIGINT, as RunForeground blocks them, are not passed on.
    const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // The file actions run in order: /dev/null opens as descriptor 0 and is copied to 1 and 2,
    // then the ready pipe is copied to kReadyFd. After that, every descriptor above kReadyFd is
    // closed and the working directory is changed.
    return posix_spawnattr_setflags(&attr_, flags) == 0 &&
           posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
           posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
           posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDWR, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, 0, 1) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, 0, 2) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, readyWrite, kReadyFd) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(&actions_, kReadyFd + 1) == 0 &&
           posix_spawn_file_actions_addchdir_np(&actions_, cwd) == 0;
  }
  const posix_spawnattr_t* Attributes() const { return &attr_; }
  const posix_spawn_file_actions_t* Actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool okAttr_ = false;
  bool okActions_ = false;
};

// Starts the program as a process of its own session. A service is no child
// of its starter on Windows: a thread of ours reaps it whenever it ends, so
// it never lingers as a zombie that still reads as alive.
uint32_t SpawnDetached(const std::string& program, std::vector<std::string> args,
                       std::vector<std::string> env, const std::string& cwd, int readyWrite,
                       pid_t* pid) {
  SpawnSetup setup;
  if (!setup.Prepare(readyWrite, cwd.c_str())) return kErrAccessDenied;
  std::vector<char*> argPtrs = PointersOf(args);
  std::vector<char*> envPtrs = PointersOf(env);
  const int rc = posix_spawn(pid, program.c_str(), setup.Actions(), setup.Attributes(),
                             argPtrs.data(), envPtrs.data());
  // posix_spawn returns the error number instead of setting errno, so rc is mapped directly.
  if (rc != 0) return ExecErrorCode(rc);
  const pid_t child = *pid;
  // The reaper waits for this one pid only and retries when interrupted. Once detached, nothing
  // waits for the thread, which ends when the child exits.
  try {
    std::thread([child] {
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread for it: the process is reaped when this one ends.
  }
  return 0;
}

// Waits for the service's dispatcher to report on the ready pipe: 0 once it
// has connected, an error code when the pipe closes first (the program ended
// or let go of it) or the start time-out passes.
uint32_t WaitForDispatcher(int readyRead) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(startTimeoutMs.load());
  for (;;) {
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return kErrServiceRequestTimeout;
    pollfd pfd{readyRead, POLLIN, 0};
    // Each poll waits at most one second, so the deadline is checked again after every slice; any
    // non-positive result goes straight back to that check.
    const int r = poll(&pfd, 1, static_cast<int>(left > 1000 ? 1000 : left));
    if (r <= 0) continue;  // interrupted, or a slice of the wait passed
    char message = 0;
    const ssize_t n = read(readyRead, &message, 1);
    if (n < 0 && errno == EINTR) continue;
    // Any other byte is ignored and the wait goes on. End of file, which comes once every copy of
    // the write end has closed, ends the wait with the time-out code, as does a read error.
    if (n == 1 && message == kMsgReady) return 0;
    if (n <= 0) return kErrServiceRequestTimeout;
  }
}

// Starts the program and waits for its dispatcher; the caller holds the
// service's start lock.
bool LaunchAndWait(const std::string& folder, const ServiceConfig& entry, int argc,
                   const char* const* argv) {
  std::string programText;
  std::vector<std::string> binArgs;
  SplitCommandLine(plat::ExpandEnvironment(entry.binaryPath), &programText, &binArgs);
  const std::string program = plat::ToNativePath(programText);
  struct stat st {};
  // Checked before anything is created, so a missing or non-regular program fails with
  // file-not-found and nothing is started.
  if (stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail(kErrFileNotFound);
  // The service starts in the system32 folder of the Windows directory, which is created when
  // missing.
  const std::string cwd = plat::ToNativePath(plat::WindowsDirectory() + "\\system32");
  MakeFolders(cwd);

  // The program path becomes argv[0], ahead of the arguments split from the binary path.
  std::vector<std::string> args{program};
  args.insert(args.end(), binArgs.begin(), binArgs.end());
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return Fail(kErrAccessDenied);
  // Above the standard streams, which the child's set-up replaces first.
  const int readyWrite = fcntl(ready[1], F_DUPFD_CLOEXEC, kReadyFd + 1);
  // The copy at kReadyFd + 1 or above stays clear of the descriptors the set-up opens and copies
  // into before it reaches the ready pipe.
  close(ready[1]);
  if (readyWrite < 0) {
    close(ready[0]);
    return Fail(kErrAccessDenied);
  }
  pid_t pid = 0;
  uint32_t result = SpawnDetached(program, std::move(args),
                                  ServiceEnvironment(folder, entry, argc, argv), cwd, readyWrite, &pid);
  // The parent's write end is closed at once, leaving the child's copy as the last one; otherwise
  // WaitForDispatcher would never see end of file when the program ends or lets go of the pipe.
  close(readyWrite);
  if (result == 0) result = WaitForDispatcher(ready[0]);
  close(ready[0]);
  if (result != 0) {
    // A started program whose dispatcher never reported is ended, so a failed start leaves no
    // process behind.
    if (pid > 0 && plat::ProcessAlive(static_cast<uint32_t>(pid))) {
      plat::KillProcess(static_cast<uint32_t>(pid));
    }
    return Fail(result);
  }
  SetLastError(0);
  return true;
}

}  // namespace

// ---- handles ----

Manager::Manager(Manager&& other) noexcept : folder_(std::move(other.folder_)), open_(other.open_) {
  // The source is left closed, so only the new handle can be closed; Close on the source fails
  // with invalid handle.
  other.open_ = false;
}
Manager& Manager::operator=(Manager&& other) noexcept {
  folder_ = std::move(other.folder_);
  open_ = other.open_;
  other.open_ = false;
  return *this;
}
// Closing only clears the flag, since a handle holds no descriptor. A second Close fails with
// invalid handle.
bool Manager::Close() {
  if (!open_) return Fail(kErrInvalidHandle);
  open_ = false;
  return true;
}

Service::Service(Service&& other) noexcept
    : folder_(std::move(other.folder_)), name_(std::move(other.name_)), open_(other.open_) {
  other.open_ = false;
}
Service& Service::operator=(Service&& other) noexcept {
  folder_ = std::move(other.folder_);
  name_ = std::move(other.name_);
  open_ = other.open_;
  other.open_ = false;
  return *this;
}
bool Service::Close() {
  if (!open_) return Fail(kErrInvalidHandle);
  open_ = false;
  return true;
}

// Scripted calls pass an empty folder here.
Service MakeServiceHandle(const std::string& folder, const std::string& name) {
  Service s;
  s.folder_ = folder;
  s.name_ = name;
  s.open_ = true;
  return s;
}

// ---- calls ----

void SetStartTimeout(uint32_t ms) { startTimeoutMs = ms; }

void SetControllerScript(const ControllerScript* script) { g_script = script; }

Manager OpenManager(uint32_t /*access*/) {
  Manager m;
  // A scripted manager gets no folder, and whether it is open follows the script's answer.
  if (const ControllerScript* script = g_script.load()) {
    SetLastError(0);
    m.open_ = Scripted(script->openManager);
    return m;
  }
  const std::string folder = DatabaseFolder();
  // A machine is laid out by its set-up, never by a call that merely names
  // it: a mistyped VOSTREL_MACHINE must leave no stray machine behind.
  std::error_code ec;
  if (!std::filesystem::is_directory(MachineFolderOf(folder), ec)) {
    SetLastError(kErrRpcServerUnavailable);
    return m;
  }
  std::filesystem::create_directory(folder, ec);  // one level: never the machine itself
  // The folder must allow both writing and entry to hold the database files; otherwise the call
  // fails with access denied.
  if (!std::filesystem::is_directory(folder, ec) || access(folder.c_str(), W_OK | X_OK) != 0) {
    SetLastError(kErrAccessDenied);
    return m;
  }
  // The probe lock is released when probe goes out of scope at the return.
  FileLock probe(DatabaseLockPath(folder));  // also proves files can be made there
  if (!probe.Held()) {
    SetLastError(kErrAccessDenied);
    return m;
  }
  m.folder_ = folder;
  m.open_ = true;
  SetLastError(0);
  return m;
}

Service OpenService(const Manager& manager, const std::string& name, uint32_t /*access*/) {
  if (!manager) {
    SetLastError(kErrInvalidHandle);
    return Service();
  }
  if (!ValidName(name)) {
    SetLastError(kErrInvalidName);
    return Service();
  }
  if (const ControllerScript* script = g_script.load()) {
    SetLastError(kErrServiceDoesNotExist);
    return Scripted(script->openService, name) ? MakeServiceHandle("", name) : Service();
  }
  const std::string key = KeyOf(name);
  // The purge is tried before the entry is read. It is passed false here, and true at the calls
  // below that hold the database lock.
  PurgeIfDeletable(manager.Folder(), key, false);
  ServiceConfig entry;
  if (!ReadEntry(manager.Folder(), key, &entry)) {
    SetLastError(kErrServiceDoesNotExist);
    return Service();
  }
  SetLastError(0);
  // The handle takes the name as stored in the entry, not as the caller spelled it.
  return MakeServiceHandle(manager.Folder(), entry.name);
}

Service CreateService(const Manager& manager, const ServiceConfig& config, uint32_t /*access*/) {
  if (!manager) {
    SetLastError(kErrInvalidHandle);
    return Service();
  }
  if (!ValidName(config.name)) {
    SetLastError(kErrInvalidName);
    return Service();
  }
  if (const ControllerScript* script = g_script.load()) {
    SetLastError(0);
    return Scripted(script->createService, config) ? MakeServiceHandle("", config.name) : Service();
  }
  ServiceConfig entry = config;
  // An empty display name is filled in with the service name before the checks, so the clash
  // checks below compare it as well.
  if (entry.displayName.empty()) entry.displayName = entry.name;
  entry.markedForDelete = false;
  auto hasNewline = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
  if (entry.binaryPath.empty() || hasNewline(entry.binaryPath) || hasNewline(entry.displayName) ||
      entry.serviceType != kOwnProcess || entry.startType > kDisabled ||
      entry.errorControl > kErrorControlCritical) {
    SetLastError(kErrInvalidParameter);
    return Service();
  }
  const std::string& folder = manager.Folder();
  const std::string key = KeyOf(entry.name);
  // The database lock is held until the return, so the existence check, the clash scan and the
  // write happen as one step against other callers that take this lock.
  FileLock lock(DatabaseLockPath(folder));
  if (!lock.Held()) {
    SetLastError(kErrAccessDenied);
    return Service();
  }
  PurgeIfDeletable(folder, key, true);
  ServiceConfig existing;
  // An entry still present after the purge blocks the name, with marked-for-delete when it carries
  // the mark.
  if (ReadEntry(folder, key, &existing)) {
    SetLastError(existing.markedForDelete ? kErrServiceMarkedForDelete : kErrServiceExists);
    return Service();
  }
  for (const std::string& other : ListKeys(folder)) {
    ServiceConfig o;
    if (!ReadEntry(folder, other, &o)) continue;
    // Name against name is already caught by the key lookup above; this covers the crossed cases.
    // Example: an existing service Alpha displayed as Beta blocks a new service named beta, and
    // also a new service displayed as alpha.
    if (EqualNoCase(o.displayName, entry.displayName) || EqualNoCase(o.name, entry.displayName) ||
        EqualNoCase(o.displayName, entry.name)) {
      SetLastError(kErrDupName);
      return Service();
    }
  }
  // A status left by an earlier service of this name must not show through,
  // unless that service's process still runs.
  if (!RunLockHeld(folder, key)) unlink(StatusPath(folder, key).c_str());
  if (!WriteEntry(folder, entry)) {
    SetLastError(kErrAccessDenied);
    return Service();
  }
  SetLastError(0);
  return MakeServiceHandle(folder, entry.name);
}

bool DeleteService(const Service& service) {
  if (!service) return Fail(kErrInvalidHandle);
  if (const ControllerScript* script = g_script.load()) {
    SetLastError(0);
    return Scripted(script->deleteService, service.Name());
  }
  const std::string& folder = service.Folder();
  const std::string key = KeyOf(service.Name());
  FileLock lock(DatabaseLockPath(folder));
  // Deletion marks the entry under the database lock and then tries the purge. A second delete
  // fails with marked-for-delete.
  if (!lock.Held()) return Fail(kErrAccessDenied);
  ServiceConfig entry;
  if (!ReadEntry(folder, key, &entry)) return Fail(kErrServiceDoesNotExist);
  if (entry.markedForDelete) return Fail(kErrServiceMarkedForDelete);
  entry.markedForDelete = true;
  if (!WriteEntry(folder, entry)) return Fail(kErrAccessDenied);
  PurgeIfDeletable(folder, key, true);
  SetLastError(0);
  return true;
}

bool QueryStatus(const Service& service, ServiceStatus* status) {
  if (!service) return Fail(kErrInvalidHandle);
  if (status == nullptr) return Fail(kErrInvalidParameter);
  if (const ControllerScript* script = g_script.load()) {
    SetLastError(0);
    return Scripted(script->queryStatus, service.Name(), status);
  }
  *status = CurrentStatus(service.Folder(), KeyOf(service.Name()), nullptr);
  // The status from CurrentStatus is returned as it is; without a script, this call fails only on
  // a bad handle or a null pointer.
  SetLastError(0);
  return true;
}

bool QueryProcessId(const Service& service, uint32_t* pid) {
  if (!service) return Fail(kErrInvalidHandle);
  if (pid == nullptr) return Fail(kErrInvalidParameter);
  // This call does not consult the script; it reads the database even while one is set. A stopped
  // service, or one reported with pid 0, fails with not-active.
  ServiceStatus s = CurrentStatus(service.Folder(), KeyOf(service.Name()), pid);
  if (IsStopped(s) || *pid == 0) return Fail(kErrServiceNotActive);
  SetLastError(0);
  return true;
}

bool QueryConfig(const Service& service, ServiceConfig* config) {
  if (!service) return Fail(kErrInvalidHandle);
  if (config == nullptr) return Fail(kErrInvalidParameter);
  if (!ReadEntry(service.Folder(), KeyOf(service.Name()), config)) return Fail(kErrServiceDoesNotExist);
  SetLastError(0);
  return true;
}

std::vector<std::string> ListServices(const Manager& manager) {
  std::vector<std::string> names;
  if (!manager) {
    SetLastError(kErrInvalidHandle);
    return names;
  }
  // Keys whose entry cannot be read are skipped, and names come back as stored in each entry.
  for (const std::string& key : ListKeys(manager.Folder())) {
    ServiceConfig entry;
    if (ReadEntry(manager.Folder(), key, &entry)) names.push_back(entry.name);
  }
  SetLastError(0);
  return names;
}

bool SendControl(const Service& service, uint32_t control, ServiceStatus* status) {
  if (!service) return Fail(kErrInvalidHandle);
  // Only the standard controls from stop to shutdown and the user range are accepted; anything
  // else fails before the service is contacted.
  bool known = (control >= kControlStop && control <= kControlShutdown) ||
               (control >= kFirstUserControl && control <= kLastUserControl);
  if (!known) return Fail(kErrInvalidParameter);
  if (const ControllerScript* script = g_script.load()) {
    SetLastError(0);
    ServiceStatus ignored;
    return Scripted(script->sendControl, service.Name(), control, status != nullptr ? status : &ignored);
  }
  const std::string& folder = service.Folder();
  const std::string key = KeyOf(service.Name());
  ServiceStatus current = CurrentStatus(folder, key, nullptr);
  // The caller receives the status read before sending, so it has one even when the service is
  // stopped or cannot be reached.
  if (status != nullptr) *status = current;
  if (IsStopped(current)) return Fail(kErrServiceNotActive);

  SocketPath path(folder, ControlName(key));
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Every failure to reach the control socket reads as not-active.
  if (fd < 0) return Fail(kErrServiceNotActive);
  if (!path.Valid() || connect(fd, static_cast<const sockaddr*>(path.Address()), path.Length()) != 0) {
    close(fd);
    return Fail(kErrServiceNotActive);
  }
  // A reply that takes longer than kControlReplyTimeoutMs makes recv fail with EAGAIN or
  // EWOULDBLOCK, which is reported as the request time-out.
  timeval sendTimeout{kControlRequestTimeoutMs / 1000, 0};
  timeval replyTimeout{kControlReplyTimeoutMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &replyTimeout, sizeof replyTimeout);
  if (send(fd, &control, sizeof control, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof control)) {
    close(fd);
    return Fail(kErrServiceNotActive);
  }
  ControlReply reply;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&reply);
  uint32_t failure = 0;
  // The reply is read until all of it has arrived, since a stream socket may deliver it in parts.
  while (got < sizeof reply) {
    ssize_t n = recv(fd, bytes + got, sizeof reply - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = (errno == EAGAIN || errno == EWOULDBLOCK) ? kErrServiceRequestTimeout : kErrServiceNotActive;
      break;
    }
    if (n == 0) {
      failure = kErrServiceNotActive;  // the process went away meanwhile
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (failure != 0) {
    // After a failed exchange the status is read again, because it may have changed while the
    // control was pending.
    if (status != nullptr) *status = CurrentStatus(folder, key, nullptr);
    return Fail(failure);
  }
  if (status != nullptr) *status = reply.status;
  // A refusal from the dispatcher comes back as the call's error, together with the status the
  // dispatcher held after the control.
  if (reply.error != 0) return Fail(reply.error);
  SetLastError(0);
  return true;
}

bool StartService(const Service& service, int argc, const char* const* argv) {
  if (!service) return Fail(kErrInvalidHandle);
  if (const ControllerScript* script = g_script.load()) {
    SetLastError(0);
    return Scripted(script->startService, service.Name());
  }
  const std::string& folder = service.Folder();
  const std::string key = KeyOf(service.Name());
  ServiceConfig entry;
  if (!ReadEntry(folder, key, &entry)) return Fail(kErrServiceDoesNotExist);
  if (entry.markedForDelete) return Fail(kErrServiceMarkedForDelete);
  // These checks run before the start lock is taken, so a marked or disabled service is refused
  // without waiting.
  if (entry.startType == kDisabled) return Fail(kErrServiceDisabled);
  // One start at a time per service: a second caller waits and then finds
  // the service running.
  FileLock startLock(StartLockPath(folder, key));
  if (!startLock.Held()) return Fail(kErrAccessDenied);
  // Checked again under the lock: a caller that waited behind another start finds the service
  // running and gets already-running instead of starting a second process.
  if (!IsStopped(CurrentStatus(folder, key, nullptr))) return Fail(kErrServiceAlreadyRunning);
  // The start lock stays held through LaunchAndWait, until the dispatcher has reported or the
  // start has failed.
  return LaunchAndWait(folder, entry, argc, argv);
}

}  // namespace plat::scm
