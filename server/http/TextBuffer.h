// Bounded appending to the NUL-terminated texts that responses are built of,
// so that no builder writes past the buffer it was given; and the one reader
// of hexadecimal digits that the request's parsers share.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vostrel {

// Length of a text that may fill its field without a terminator.
size_t BoundedLength(const char* text, size_t most);

// Length of the text in buffer, looking at no more than room bytes (room < 0:
// size unknown, the text is trusted to be terminated).
size_t TextLength(const char* buffer, int64_t room);

// Appends text after the text already in buffer. room is the buffer's size
// from buffer on (see TPageProcessor::RoomOf); the terminator must fit too.
// Returns false, and appends nothing, when it does not.
bool AppendText(char* buffer, int64_t room, const char* text);

// Appends texts in a row after the text already in buffer, without
// rescanning it each time. room is the buffer's size from buffer on (see
// TPageProcessor::RoomOf; < 0: unknown, the text is trusted to be
// terminated), or a smaller cap a caller keeps to. Each text is appended
// whole, with the terminator after it, or not at all; ok() turns false (and
// stays) once one did not fit, while later texts that fit are still added.
class TextAppender {
 public:
  TextAppender(char* buffer, int64_t room)
      : buffer_(buffer), room_(buffer != nullptr ? room : 0), used_(TextLength(buffer, room_)) {}
  TextAppender& Add(const char* text);
  TextAppender& Add(const char* text, size_t n);
  bool Fits(size_t n) const {
    return buffer_ != nullptr && (room_ < 0 || used_ + n + 1 <= static_cast<size_t>(room_));
  }
  bool ok() const { return ok_; }
  size_t used() const { return used_; }

 private:
  char* buffer_;
  int64_t room_;
  size_t used_;
  bool ok_ = true;
};

// Copies text into a zero-filled out of outSize bytes, cut to fit.
void CopyText(char* out, size_t outSize, const char* text);

// The value of a hexadecimal digit (either case), -1 for any other character.
int HexDigitValue(char c);

}  // namespace vostrel
