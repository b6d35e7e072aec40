// MappedFile over a POSIX descriptor and one MAP_SHARED view; Flush is
// msync plus fdatasync so the bytes are on disk when it returns.
#include "platform/mapping/mapped_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/faults/faults.h"
#include "platform/machine/machine.h"
#include "platform/mapping/flush_only.h"

namespace plat {
namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask
// O_DSYNC stands in for FILE_FLAG_WRITE_THROUGH on the descriptor's writes.
constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_DSYNC;

// A new file's name must reach the disk too, or a crash can lose the file
// whose bytes Flush already made durable.
void SyncParentFolder(const std::string& native) {
  std::string::size_type slash = native.rfind('/');
  std::string folder = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : native.substr(0, slash);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  (void)::fsync(dir);
  ::close(dir);
}

// A limit on file sizes must fail the growth with an error, as Windows does,
// instead of ending the process with SIGXFSZ.
void IgnoreFileSizeSignal() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

// A regular file; anything else is closed again (a folder already fails to
// open for writing).
bool KeepRegularFile(int fd, int* error) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *error = errno;
  } else if (S_ISREG(st.st_mode)) {
    return true;
  } else {
    *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  ::close(fd);
  return false;
}

}  // namespace

MappedFile::~MappedFile() {
  Unmap();
  Close();
}

void MappedFile::NoteFailure(int code) { failure_ = std::error_code(code, std::generic_category()).message(); }

bool MappedFile::Create(const std::string& windowsPath) {
  if (fd_ >= 0) return false;
  if (ShouldFail(FaultPoint::FileOpen)) {
    NoteFailure(EIO);
    return false;
  }
  std::string native = ToNativePath(windowsPath);
  fd_ = ::open(native.c_str(), kOpenFlags | O_CREAT | O_EXCL, kNewFileMode);
  if (fd_ < 0) {
    NoteFailure(errno);
    return false;
  }
  SyncParentFolder(native);
  return true;
}

bool MappedFile::OpenExisting(const std::string& windowsPath) {
  if (fd_ >= 0) return false;
  if (ShouldFail(FaultPoint::FileOpen)) {
    NoteFailure(EIO);
    return false;
  }
  int fd = ::open(ToNativePath(windowsPath).c_str(), kOpenFlags);
  int error = errno;
  if (fd < 0 || !KeepRegularFile(fd, &error)) {
    NoteFailure(error);
    return false;
  }
  fd_ = fd;
  return true;
}

bool MappedFile::OpenOrCreate(const std::string& windowsPath, bool* created) {
  if (created != nullptr) *created = false;
  if (fd_ >= 0) return false;
  if (ShouldFail(FaultPoint::FileOpen)) {
    NoteFailure(EIO);
    return false;
  }
  const std::string native = ToNativePath(windowsPath);
  // Missing, then made by someone else before our create: open it after all.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(native.c_str(), kOpenFlags);
    int error = errno;
    if (fd >= 0) {
      if (!KeepRegularFile(fd, &error)) {
        NoteFailure(error);
        return false;
      }
      fd_ = fd;
      return true;
    }
    if (error != ENOENT) {
      NoteFailure(error);
      return false;
    }
    fd = ::open(native.c_str(), kOpenFlags | O_CREAT | O_EXCL, kNewFileMode);
    error = errno;
    if (fd >= 0) {
      fd_ = fd;
      SyncParentFolder(native);
      if (created != nullptr) *created = true;
      return true;
    }
    if (error != EEXIST) {
      NoteFailure(error);
      return false;
    }
  }
  NoteFailure(EEXIST);
  return false;
}

MappedFile::Hold MappedFile::TryHoldExclusive() {
  if (fd_ < 0) {
    NoteFailure(EBADF);
    return Hold::Failed;
  }
  // flock belongs to this open of the file, so it also keeps out a second
  // open in the same process.
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Hold::Held;
    const int error = errno;
    if (error == EINTR) continue;
    NoteFailure(error);
    return error == EWOULDBLOCK ? Hold::TakenElsewhere : Hold::Failed;
  }
}

int64_t MappedFile::FileSize() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool MappedFile::Grow(int64_t size) {
  int64_t current = FileSize();
  if (current < 0 || size < 0) return false;
  if (size <= current) return true;
  // An injected failure stands for a disk without room.
  if (ShouldFail(FaultPoint::FileGrow)) {
    NoteFailure(ENOSPC);
    return false;
  }
  IgnoreFileSizeSignal();
  // Reserve the blocks now: a sparse file would turn a full disk into a
  // SIGBUS on some later store into the view instead of a failed Grow.
  int rc = ::posix_fallocate(fd_, 0, static_cast<off_t>(size));
  if (rc == 0) return true;
  if (rc != EOPNOTSUPP && rc != EINVAL) {
    (void)!::ftruncate(fd_, static_cast<off_t>(current));
    NoteFailure(rc);
    return false;
  }
  if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
  NoteFailure(errno);
  return false;
}

uint8_t* MappedFile::Map() {
  if (fd_ < 0) return nullptr;
  if (view_ != nullptr) return view_;
  if (ShouldFail(FaultPoint::MapFile)) {
    NoteFailure(ENOMEM);
    return nullptr;
  }
  int64_t size = FileSize();
  if (size <= 0) {
    NoteFailure(EINVAL);
    return nullptr;
  }
  void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) {
    NoteFailure(errno);
    return nullptr;
  }
  uint8_t* view = static_cast<uint8_t*>(p);
  if (detail::FlushOnlyMappings()) {
    view = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
    if (view == nullptr) {
      ::munmap(p, static_cast<size_t>(size));
      NoteFailure(ENOMEM);
      return nullptr;
    }
    std::memcpy(view, p, static_cast<size_t>(size));
  }
  mapped_ = static_cast<uint8_t*>(p);
  view_ = view;
  viewSize_ = size;
  return view_;
}

bool MappedFile::Flush() {
  if (fd_ < 0) return false;
  if (ShouldFail(FaultPoint::MapFlush)) {
    NoteFailure(EIO);
    return false;
  }
  if (view_ != mapped_) detail::WriteChangedPages(view_, mapped_, viewSize_);
  if (mapped_ != nullptr && ::msync(mapped_, static_cast<size_t>(viewSize_), MS_SYNC) != 0) {
    NoteFailure(errno);
    return false;
  }
  // File systems without sync support (EINVAL) have nothing more to do.
  if (::fdatasync(fd_) == 0 || errno == EINVAL) return true;
  NoteFailure(errno);
  return false;
}

bool MappedFile::Unmap() {
  if (view_ == nullptr) return false;
  bool ok = ::munmap(mapped_, static_cast<size_t>(viewSize_)) == 0;
  if (view_ != mapped_) delete[] view_;  // what no flush wrote is lost
  mapped_ = nullptr;
  view_ = nullptr;
  viewSize_ = 0;
  return ok;
}

bool MappedFile::Close() {
  if (fd_ < 0) return false;
  Unmap();
  bool ok = ::close(fd_) == 0;
  fd_ = -1;
  return ok;
}

}  // namespace plat
