// A native file read as it grows, for readers that follow a log as tail -F
// does: the open file is read on to its end, and the caller asks whether its
// name has meanwhile been given to another file (moved away and made anew,
// as a log rotation does) or the file was cut shorter, and then reopens.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

class FollowedFile {
 public:
  // Opens the file the native path names; check IsOpen().
  explicit FollowedFile(std::string nativePath);
  ~FollowedFile();
  FollowedFile(const FollowedFile&) = delete;
  FollowedFile& operator=(const FollowedFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Bytes read so far from the open file (its read position).
  int64_t Position() const { return position_; }
  // The open file's size now; 0 when none is open.
  int64_t Size() const;
  // Moves the read position (clipped to 0 and the size); false when none is open.
  bool SeekTo(int64_t offset);
  // Up to size bytes from the read position on; 0 at the end or when none
  // is open.
  std::size_t Read(char* buf, std::size_t size);
  // True when reopening would read another file, or this one anew: the path
  // names another file than the open one, or the open file is now shorter
  // than what was read of it, or none is open and the path names a file.
  // A path that names nothing keeps the open file (read on as it is).
  bool Replaced() const;
  // Closes the open file and opens the one the path names now, from its
  // start; false when there is none.
  bool Reopen();

 private:
  std::string path_;
  int fd_ = -1;
  int64_t position_ = 0;
};

}  // namespace plat
