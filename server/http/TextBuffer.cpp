// Bounded text appending for the response builders.
#include "server/http/TextBuffer.h"

#include <cstring>

namespace vostrel {

// Counts characters up to the first NUL but never more than most, so a text filling its field
// unterminated stays bounded; "abc" with most 2 gives 2.
size_t BoundedLength(const char* text, size_t most) {
  size_t n = 0;
  while (n < most && text[n] != '\0') ++n;
  return n;
}

size_t TextLength(const char* buffer, int64_t room) {
  if (buffer == nullptr) return 0;
  if (room < 0) return std::strlen(buffer);
  return BoundedLength(buffer, static_cast<size_t>(room));
}

bool AppendText(char* buffer, int64_t room, const char* text) {
  if (buffer == nullptr || text == nullptr) return false;
  size_t used = TextLength(buffer, room);
  size_t add = std::strlen(text);
  // The +1 reserves the terminator: with room 10 and 4 used, a 5-character text fits exactly and a
  // 6-character one is refused untouched.
  if (room >= 0 && used + add + 1 > static_cast<size_t>(room)) return false;
  std::memcpy(buffer + used, text, add + 1);
  return true;
}

TextAppender& TextAppender::Add(const char* text) {
  return text == nullptr ? *this : Add(text, std::strlen(text));
}

TextAppender& TextAppender::Add(const char* text, size_t n) {
  if (n == 0) return *this;
  // A refused text leaves the buffer as it was; ok_ stays false while later fitting texts are
  // still added.
  if (text == nullptr || !Fits(n)) {
    ok_ = false;
    return *this;
  }
  std::memcpy(buffer_ + used_, text, n);
  used_ += n;
  buffer_[used_] = '\0';
  return *this;
}

void CopyText(char* out, size_t outSize, const char* text) {
  if (out == nullptr || outSize == 0) return;
  std::memset(out, 0, outSize);
  if (text == nullptr) return;
  // Capping at outSize - 1 keeps the zeroed last byte as the terminator.
  std::memcpy(out, text, BoundedLength(text, outSize - 1));
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vostrel
