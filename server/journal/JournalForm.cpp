// Form fields of a posted journal request and the journal's percent-decoding.
#include "server/journal/JournalForm.h"

#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>

#include "server/http/TextBuffer.h"

namespace vostrel {
namespace {

constexpr char kBodySeparator[] = "\r\n\r\n";
constexpr int kShortestRequest = 4;
// Escaped numbers outside this range are dropped; inside it they are bytes.
constexpr int kLowestKeptByte = 29;
constexpr int kHighestKeptByte = 128;

// The byte an escaped number stands for; false when it is dropped.
bool DecodedByte(int number, char* out) {
  // The special characters are tested before the range. For example, %0A gives kCodeLineFeed and
  // %41 gives 'A', while %07 is below 29 and is dropped.
  switch (number) {
    case '\n': *out = kCodeLineFeed; return true;
    case '\r': *out = kCodeCarriageReturn; return true;
    case '"':
    case '\'': *out = kCodeQuote; return true;
    case '`': *out = kCodeGrave; return true;
    case '<':
    case '>': *out = ' '; return true;
    default:
      if (number >= kLowestKeptByte && number <= kHighestKeptByte) {
        *out = static_cast<char>(number);
        return true;
      }
      return false;
  }
}

char PlainByte(char c) {
  switch (c) {
    // Outside an escape, a plus is a space, as in form encoding.
    case '+': return ' ';
    case '"':
    case '\'': return kCodeQuote;
    case '`': return kCodeGrave;
    // Unescaped angle brackets would let hand-made markup reach the pages.
    case '<':
    case '>': return ' ';
    default: return c;
  }
}

}  // namespace

// The body starts after the first blank line, and pairs are split by '&'. A pair's name is
// compared only over the length of name, so a longer name that begins with it also matches.
// Nothing is terminated in out, so callers pass a zeroed buffer that can hold limit bytes. An
// empty value reports kFieldFound and copies nothing.
int GetFormField(const char* name, char* request, char* out, int limit) {
  if (name == nullptr || request == nullptr || out == nullptr) return kFieldMissing;
  if (std::strlen(request) < static_cast<std::size_t>(kShortestRequest)) return kFieldMissing;
  char* separator = std::strstr(request, kBodySeparator);
  if (separator == nullptr) return kFieldMissing;

  const std::size_t nameLength = std::strlen(name);
  char* pairStart = separator + std::strlen(kBodySeparator);
  char* scan = pairStart;
  for (;;) {
    char* equals = std::strchr(scan, '=');
    if (equals == nullptr) return kFieldMissing;
    if (equals == pairStart) {
      // An empty name: this pair is read together with the next one.
      scan = equals + 1;
      continue;
    }
    if (std::strncmp(pairStart, name, nameLength) == 0) {
      char* value = equals + 1;
      char* end = std::strchr(value, '&');
      if (end == nullptr) end = value + std::strlen(value);
      if (end == value) return kFieldFound;
      for (char* c = value; c < end; ++c) {
        // Line breaks in the value become zero bytes in the request itself, so the copy stops at
        // the first one and the request is changed for later readers.
        if (*c == '\r' || *c == '\n') *c = '\0';
      }
      std::size_t length = 0;
      while (value + length < end && value[length] != '\0') ++length;
      // A negative limit copies nothing.
      if (limit < 0) limit = 0;
      if (length > static_cast<std::size_t>(limit)) length = static_cast<std::size_t>(limit);
      std::memcpy(out, value, length);
      return kFieldFound;
    }
    char* ampersand = std::strchr(equals + 1, '&');
    if (ampersand == nullptr) return kFieldMissing;
    pairStart = ampersand + 1;
    scan = pairStart;
  }
}

// Decoding stops at size or at the first zero byte. An escape always uses up to two characters
// after the percent sign, but hex digits stop counting at the first non-hex one. For example, %4G
// gives number 4, which is dropped, and both G and 4 are consumed.
void DecodeFormText(char* text, int size) {
  if (text == nullptr || size <= 0) return;
  // Every input character gives at most one output character, so the text
  // is decoded in place behind the read position.
  int read = 0;
  int write = 0;
  while (read < size && text[read] != '\0') {
    const char c = text[read];
    if (c != '%') {
      text[write++] = PlainByte(c);
      ++read;
      continue;
    }
    int number = 0;
    int taken = 0;
    bool inDigits = true;
    while (taken < 2 && read + 1 + taken < size && text[read + 1 + taken] != '\0') {
      const int digit = HexDigitValue(text[read + 1 + taken]);
      if (digit < 0) inDigits = false;
      if (inDigits) number = number * 16 + digit;
      ++taken;
    }
    char decoded = 0;
    if (DecodedByte(number, &decoded)) text[write++] = decoded;
    read += 1 + taken;
    if (taken < 2) break;  // the text ended inside the escape
  }
  // Everything from the write position up to size is zeroed, which terminates the text and clears
  // the bytes left behind by the shrink.
  std::memset(text + write, 0, static_cast<std::size_t>(size - write));
}

bool IsForbiddenNameChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // A zero byte is caught here before strchr, which would otherwise match the terminator of the
  // list.
  if (u < 0x20 || u == 0x7f) return true;
  return std::strchr("\"<>|*?:/\\'`&", c) != nullptr;
}

std::string CleanedImageName(const char* field, std::size_t n) {
  std::string out;
  // Reading stops at n characters or at the first zero byte, whichever comes first.
  for (std::size_t i = 0; field != nullptr && i < n && field[i] != '\0'; ++i) {
    if (!IsForbiddenNameChar(field[i])) out += field[i];
  }
  return out;
}

bool IsUsableImageName(const char* name, std::size_t length) {
  if (name == nullptr || length == 0 || length > static_cast<std::size_t>(kImageNameLimit)) {
    return false;
  }
  int dots = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = name[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    // A second dot makes dots equal 2, so it falls through to the plain test and fails. For
    // example, a.b.png is refused.
    if (c == '.' && ++dots <= 1) continue;
    if (!plain) return false;
  }
  return true;
}

std::string FormDecode(const char* sent) {
  std::string out;
  for (const char* c = sent; c != nullptr && *c != '\0'; ++c) {
    if (*c == '+') {
      out += ' ';
    } else if (*c == '%' && HexDigitValue(c[1]) >= 0 && HexDigitValue(c[2]) >= 0) {
      out += static_cast<char>(HexDigitValue(c[1]) * 16 + HexDigitValue(c[2]));
      c += 2;
    } else {
      out += *c;
    }
  }
  return out;
}

// All five markup characters are escaped, so the result fits in either a double-quoted or a
// single-quoted attribute.
std::string AttributeText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void CleanImageName(char* name) {
  if (name == nullptr) return;
  char* const end = name + std::strlen(name);
  char* write = name;
  for (char* read = name; read < end; ++read) {
    if (!IsForbiddenNameChar(*read)) *write++ = *read;
  }
  while (write < end) *write++ = '\0';
}

// For example, +12x gives 12, and a lone - or + gives 0. Eleven nines give the int32 maximum, and
// the same digits after a minus sign give the minimum.
int32_t ReadLeadingInteger(const char* text) {
  if (text == nullptr) return 0;
  const char* digits = text + ((*text == '+' || *text == '-') ? 1 : 0);
  const char* end = digits;
  while (*end >= '0' && *end <= '9') ++end;
  int32_t value = 0;
  // from_chars takes a minus sign but no plus; beyond the range it reports
  // out of range, which saturates.
  const char* start = *text == '-' ? text : digits;
  const auto [ptr, error] = std::from_chars(start, end, value);
  if (error == std::errc::result_out_of_range) {
    return *text == '-' ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  }
  return ptr == start ? 0 : value;
}

}  // namespace vostrel
