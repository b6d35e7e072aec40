// The service database's files: entries, status records, run locks, and the
// purge of entries marked for deletion.
#include "platform/scm/scm_db.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/machine/machine.h"
#include "platform/scm/process.h"

namespace plat::scm::detail {
namespace {

// Entry files are recognised by this suffix both when their paths are built and when ListKeys
// strips it from directory names.
constexpr char kEntrySuffix[] = ".service";

// Folds only ASCII A to Z, so keys do not depend on the locale and bytes above 0x7F pass
// unchanged; "MySvc" becomes "mysvc".
std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Bytes are read as unsigned so that UTF-8 bytes above 0x7F are not taken for control characters;
// only 0x00 to 0x1F match.
bool HasControlChars(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20) return true;
  }
  return false;
}

// Decimal parse: text without leading digits gives 0 and trailing non-digits are ignored, so "16x"
// gives 16.
uint32_t ToU32(const std::string& text) {
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

}  // namespace

// Names that differ only in case share one key, and so one set of files.
std::string KeyOf(const std::string& name) { return Lower(name); }

// Refuses names that would leave the folder or split into path components ("." and "..", either
// slash), and control characters such as a newline, which would also break the line-based entry
// format.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > kMaxServiceName) return false;
  if (name == "." || name == "..") return false;
  if (HasControlChars(name)) return false;
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

// Without the special case a machine root of "/" would give "//scm".
std::string DatabaseFolder() {
  const std::string root = plat::AbsoluteMachineRoot();
  return root == "/" ? "/scm" : root + "/scm";
}

// Drops the last component: "/m/scm" gives "/m", while "/scm" (slash at position 0) or text with
// no slash gives "/".
std::string MachineFolderOf(const std::string& databaseFolder) {
  std::size_t slash = databaseFolder.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : databaseFolder.substr(0, slash);
}

std::string EntryPath(const std::string& folder, const std::string& key) {
  return folder + "/" + key + kEntrySuffix;
}
std::string StatusPath(const std::string& folder, const std::string& key) {
  return folder + "/" + key + ".status";
}
std::string RunPath(const std::string& folder, const std::string& key) {
  return folder + "/" + key + ".run";
}
std::string StartLockPath(const std::string& folder, const std::string& key) {
  return folder + "/" + key + ".start";
}
std::string DatabaseLockPath(const std::string& folder) { return folder + "/.lock"; }

std::string ControlName(const std::string& key) {
  // A fixed-length name keeps socket paths short whatever the service name.
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  // The result is always 22 characters ("c-", 16 hex digits, ".ctl"), so 32 bytes hold it with its
  // NUL.
  char buf[32];
  std::snprintf(buf, sizeof buf, "c-%016llx.ctl", static_cast<unsigned long long>(hash));
  return buf;
}

// Waits for the exclusive lock, retrying when a signal interrupts the wait; if open fails or flock
// fails any other way, fd_ stays -1, so callers must check Held().
FileLock::FileLock(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return;
    }
  }
  fd_ = fd;
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the flock
}

// Writes a sibling temporary file and renames it over path, so readers see the old contents or the
// new ones; on any failure the temporary file is removed and false returned.
bool WriteFileAtomically(const std::string& path, const std::string& content) {
  // Unique per thread of every process, so concurrent writers never share a
  // temporary file.
  static std::atomic<uint32_t> counter{0};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp%u-%u", plat::CurrentProcessId(), counter.fetch_add(1));
  std::string tmp = path + suffix;
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    // write may move fewer bytes than asked, so the loop advances p; a result of 0 is treated as
    // failure rather than retried forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // close is checked because errors of delayed writes can surface there; the rename happens only
  // after that succeeds.
  if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// content is cleared only once open succeeds, so a missing file leaves it untouched; a read error
// returns false with content partly filled.
bool ReadWholeFile(const std::string& path, std::string* content) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  content->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    content->append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

// Lines split at the first '=', so values may themselves contain '='; unknown fields and lines
// without '=' are skipped, and absent fields keep ServiceConfig's defaults.
bool ReadEntry(const std::string& folder, const std::string& key, ServiceConfig* entry) {
  std::string text;
  if (!ReadWholeFile(EntryPath(folder, key), &text)) return false;
  ServiceConfig e;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string field = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (field == "name") e.name = value;
    else if (field == "display") e.displayName = value;
    else if (field == "type") e.serviceType = ToU32(value);
    else if (field == "start") e.startType = ToU32(value);
    else if (field == "error") e.errorControl = ToU32(value);
    else if (field == "binary") e.binaryPath = value;
    else if (field == "deleted") e.markedForDelete = value == "1";
  }
  // An entry with no name counts as unreadable, and *entry is left as it was.
  if (e.name.empty()) return false;
  *entry = e;
  return true;
}

// Writes in the line format ReadEntry parses, to the file of the lower-cased name whatever case
// e.name has.
bool WriteEntry(const std::string& folder, const ServiceConfig& e) {
  std::ostringstream out;
  out << "name=" << e.name << "\n"
      << "display=" << e.displayName << "\n"
      << "type=" << e.serviceType << "\n"
      << "start=" << e.startType << "\n"
      << "error=" << e.errorControl << "\n"
      << "binary=" << e.binaryPath << "\n"
      << "deleted=" << (e.markedForDelete ? 1 : 0) << "\n";
  return WriteFileAtomically(EntryPath(folder, KeyOf(e.name)), out.str());
}

// Temporary files such as "x.service.tmp12-3" and a bare ".service" do not qualify, since the name
// must end in the suffix and have text before it; an unreadable folder gives an empty list.
std::vector<std::string> ListKeys(const std::string& folder) {
  std::vector<std::string> keys;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return keys;
  const std::size_t suffixLength = std::strlen(kEntrySuffix);
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name.size() > suffixLength &&
        name.compare(name.size() - suffixLength, suffixLength, kEntrySuffix) == 0) {
      keys.push_back(name.substr(0, name.size() - suffixLength));
    }
  }
  closedir(dir);
  return keys;
}

bool ReadStatusFile(const std::string& folder, const std::string& key, StoredStatus* out) {
  std::string text;
  if (!ReadWholeFile(StatusPath(folder, key), &text)) return false;
  StoredStatus st;
  ServiceStatus& s = st.status;
  // Needs all eight numbers in WriteStatusFile's order; a short or empty file fails the read and
  // leaves *out unchanged.
  int n = std::sscanf(text.c_str(), "%u %u %u %u %u %u %u %u", &s.serviceType, &s.currentState,
                      &s.controlsAccepted, &s.win32ExitCode, &s.serviceSpecificExitCode,
                      &s.checkPoint, &s.waitHint, &st.pid);
  if (n != 8) return false;
  *out = st;
  return true;
}

bool WriteStatusFile(const std::string& folder, const std::string& key, const StoredStatus& st) {
  const ServiceStatus& s = st.status;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%u %u %u %u %u %u %u %u\n", s.serviceType, s.currentState,
                s.controlsAccepted, s.win32ExitCode, s.serviceSpecificExitCode, s.checkPoint,
                s.waitHint, st.pid);
  return WriteFileAtomically(StatusPath(folder, key), buf);
}

bool RunLockHeld(const std::string& folder, const std::string& key) {
  int fd = open(RunPath(folder, key).c_str(), O_RDONLY | O_CLOEXEC);
  // With no run file, no process can be holding its lock.
  if (fd < 0) return false;
  // A shared probe: queriers do not exclude one another, only the holder.
  bool held = false;
  for (;;) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    // Only EWOULDBLOCK, meaning another process holds the lock exclusively, counts as held; a
    // granted shared lock is released by the close below.
    held = errno == EWOULDBLOCK;
    break;
  }
  close(fd);
  return held;
}

// The run lock decides liveness, not the stored state. Lock free and stored RUNNING gives STOPPED
// with kErrProcessAborted; lock free and stored STOPPED keeps its exit codes; lock held with no
// file gives START_PENDING; lock held with a file returns the stored status and its pid.
ServiceStatus CurrentStatus(const std::string& folder, const std::string& key, uint32_t* pid) {
  StoredStatus st;
  bool have = ReadStatusFile(folder, key, &st);
  bool held = RunLockHeld(folder, key);
  if (pid != nullptr) *pid = 0;
  ServiceStatus s;
  s.serviceType = kOwnProcess;
  if (!held) {
    s.currentState = kStopped;
    if (have && st.status.currentState == kStopped) {
      s.win32ExitCode = st.status.win32ExitCode;
      s.serviceSpecificExitCode = st.status.serviceSpecificExitCode;
    } else if (have) {
      s.win32ExitCode = kErrProcessAborted;  // ended without reporting STOPPED
    }
    return s;
  }
  if (!have) {
    // The process has its lock but has not written its first status yet.
    s.currentState = kStartPending;
    return s;
  }
  if (pid != nullptr) *pid = st.pid;
  return st.status;
}

// Without the caller's lock it takes the database lock and calls itself once with true; if that
// lock cannot be had, nothing is purged. Under the lock the entry is reread, so the delete mark
// and the stopped state are checked together.
void PurgeIfDeletable(const std::string& folder, const std::string& key, bool lockHeld) {
  if (!lockHeld) {
    FileLock lock(DatabaseLockPath(folder));
    if (lock.Held()) PurgeIfDeletable(folder, key, true);
    return;
  }
  ServiceConfig entry;
  if (!ReadEntry(folder, key, &entry) || !entry.markedForDelete) return;
  if (CurrentStatus(folder, key, nullptr).currentState != kStopped) return;
  unlink(EntryPath(folder, key).c_str());
  unlink(StatusPath(folder, key).c_str());
  // The run and start lock files stay: removing a file that another process
  // may be about to lock would let two processes hold "the" lock.
}

// When folder plus fileName does not fit sun_path, the folder is opened with O_PATH and the socket
// named through /proc/self/fd/N/, which the kernel resolves to that folder; if the open fails or
// even that path is too long, valid_ stays false.
SocketPath::SocketPath(const std::string& folder, const std::string& fileName) {
  full_ = folder + "/" + fileName;
  sockaddr_un addr{};
  static_assert(sizeof(storage_) >= sizeof(sockaddr_un));
  addr.sun_family = AF_UNIX;
  std::string path = full_;
  if (path.size() >= sizeof(addr.sun_path)) {
    dirFd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) return;
    path = "/proc/self/fd/" + std::to_string(dirFd_) + "/" + fileName;
    if (path.size() >= sizeof(addr.sun_path)) return;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  std::memcpy(storage_, &addr, sizeof addr);
  // Counts the family field, the path and its NUL: "/a/b" gives 2 + 4 + 1 = 7 on Linux.
  length_ = static_cast<unsigned>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  valid_ = true;
}

// Closing the folder handle ends any /proc/self/fd path stored in storage_, so the address must
// not outlive this object.
SocketPath::~SocketPath() {
  if (dirFd_ >= 0) close(dirFd_);
}

}  // namespace plat::scm::detail
