// A native file read as it grows; see followed_file.h.
#include "platform/files/followed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace plat {

// The constructor opens at once; a missing file leaves fd_ at -1, and Replaced then reports true
// as soon as the path names a file.
FollowedFile::FollowedFile(std::string nativePath) : path_(std::move(nativePath)) { Reopen(); }

FollowedFile::~FollowedFile() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t FollowedFile::Size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

bool FollowedFile::SeekTo(int64_t offset) {
  if (fd_ < 0) return false;
  const int64_t size = Size();
  // Offsets are clipped, not refused: asking for 500 in a 300-byte file seeks to 300.
  if (offset > size) offset = size;
  if (offset < 0) offset = 0;
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  position_ = offset;
  return true;
}

std::size_t FollowedFile::Read(char* buf, std::size_t size) {
  if (fd_ < 0 || size == 0) return 0;
  ssize_t n;
  // A read cut short by a signal is retried instead of being taken as the end.
  do {
    n = ::read(fd_, buf, size);
  } while (n < 0 && errno == EINTR);
  // An error and the end look alike to the caller: both give 0 and leave position_ as it was.
  if (n <= 0) return 0;
  position_ += n;
  return static_cast<std::size_t>(n);
}

bool FollowedFile::Replaced() const {
  struct stat named;
  if (::stat(path_.c_str(), &named) != 0 || S_ISDIR(named.st_mode)) return false;
  if (fd_ < 0) return true;
  struct stat open;
  if (::fstat(fd_, &open) != 0) return true;
  // A different device or inode means the name now belongs to another file, as after a rotation.
  if (named.st_dev != open.st_dev || named.st_ino != open.st_ino) return true;
  // For example, a file cut to 100 bytes after 400 were read reports true.
  return static_cast<int64_t>(open.st_size) < position_;  // cut shorter
}

bool FollowedFile::Reopen() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  // position_ goes back to 0 even when the open fails.
  position_ = 0;
  struct stat st;
  // A directory opens read-only on POSIX, so it is closed again and counts as no file.
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd_);
    fd_ = -1;
  }
  return fd_ >= 0;
}

}  // namespace plat
