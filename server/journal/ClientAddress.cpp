// Reading, writing and choosing the client address of a journal log-on. The
// header text is hostile: it is read in place, bounded by the header block,
// and only a whole, valid address text is taken from it.
#include "server/journal/ClientAddress.h"

#include <cstring>

namespace vostrel {
namespace {

constexpr std::size_t kIPv4TextMax = 15;  // "255.255.255.255"
constexpr int kGroups = 8;
constexpr int kMaxGroupDigits = 4;
constexpr uint8_t kLoopbackNet = 127;
constexpr std::size_t kMappedPrefix = 12;  // bytes before an IPv4 address
constexpr uint8_t kMapped[kMappedPrefix] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Four decimals 0 to 255 joined by dots; "0" but no other leading zero, so
// that one address has one text.
bool ParseIPv4(const char* text, std::size_t length, uint8_t out[4]) {
  if (length == 0 || length > kIPv4TextMax) return false;
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= length || text[i] != '.') return false;
      ++i;
    }
    const std::size_t start = i;
    int value = 0;
    while (i < length && IsDigit(text[i]) && i - start < 3) value = value * 10 + (text[i++] - '0');
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    out[part] = static_cast<uint8_t>(value);
  }
  return i == length;
}

bool ParseIPv6(const char* text, std::size_t length, uint8_t out[16]) {
  uint8_t bytes[16] = {};
  int count = 0;   // bytes filled, two per group
  int gap = -1;    // where "::" stands, in bytes
  std::size_t i = 0;
  if (length >= 2 && text[0] == ':' && text[1] == ':') {
    gap = 0;
    i = 2;
  } else if (length == 0 || text[0] == ':') {
    return false;
  }
  while (i < length) {
    if (count == 2 * kGroups) return false;
    std::size_t end = i;
    while (end < length && HexValue(text[end]) >= 0) ++end;
    if (end < length && text[end] == '.') {
      // A dotted tail holds the last two groups and ends the text.
      if (count > 2 * kGroups - 4 || !ParseIPv4(text + i, length - i, bytes + count)) return false;
      count += 4;
      i = length;
      break;
    }
    if (end == i || end - i > kMaxGroupDigits) return false;
    int value = 0;
    for (std::size_t k = i; k < end; ++k) value = value * 16 + HexValue(text[k]);
    bytes[count++] = static_cast<uint8_t>(value >> 8);
    bytes[count++] = static_cast<uint8_t>(value & 0xff);
    i = end;
    if (i == length) break;
    if (text[i] != ':') return false;
    ++i;
    if (i < length && text[i] == ':') {
      if (gap >= 0) return false;
      gap = count;
      ++i;
    } else if (i == length) {
      return false;  // a single trailing colon
    }
  }
  if (gap < 0) {
    if (count != 2 * kGroups) return false;
  } else {
    // "::" stands for at least one group of zeros.
    if (count > 2 * kGroups - 2) return false;
    const int tail = count - gap;
    std::memmove(bytes + 16 - tail, bytes + gap, static_cast<std::size_t>(tail));
    std::memset(bytes + gap, 0, static_cast<std::size_t>(16 - tail - gap));
  }
  std::memcpy(out, bytes, sizeof bytes);
  return true;
}

bool IsMappedIPv4(const ClientAddress& address) {
  return std::memcmp(address.bytes, kMapped, kMappedPrefix) == 0;
}

// The value of the last X-Forwarded-For line of the header block, or false.
bool LastForwardedValue(const char* request, const char** value, std::size_t* length) {
  constexpr std::size_t kNameLength = sizeof kForwardedForName - 1;
  bool found = false;
  const char* line = std::strchr(request, '\n');  // past the request line
  while (line != nullptr) {
    ++line;
    const char* next = std::strchr(line, '\n');
    std::size_t n = next != nullptr ? static_cast<std::size_t>(next - line) : std::strlen(line);
    if (n > 0 && line[n - 1] == '\r') --n;
    if (n == 0) break;  // the blank line: the body is not looked at
    bool match = n > kNameLength && line[kNameLength] == ':';
    for (std::size_t k = 0; match && k < kNameLength; ++k) {
      match = Lower(line[k]) == Lower(kForwardedForName[k]);
    }
    if (match) {
      *value = line + kNameLength + 1;
      *length = n - kNameLength - 1;
      found = true;
    }
    line = next;
  }
  return found;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

ClientAddress FromIPv4NetworkOrder(uint32_t address) {
  ClientAddress out;
  std::memcpy(out.bytes, kMapped, kMappedPrefix);
  std::memcpy(out.bytes + kMappedPrefix, &address, 4);  // network order is byte order
  return out;
}

bool ParseAddressText(const char* text, std::size_t length, ClientAddress* out) {
  if (text == nullptr || out == nullptr || length == 0 || length > kAddressTextMax) return false;
  if (std::memchr(text, ':', length) == nullptr) {
    uint8_t v4[4];
    if (!ParseIPv4(text, length, v4)) return false;
    std::memcpy(out->bytes, kMapped, kMappedPrefix);
    std::memcpy(out->bytes + kMappedPrefix, v4, 4);
    return true;
  }
  return ParseIPv6(text, length, out->bytes);
}

bool IsLoopback(const ClientAddress& address) {
  if (IsMappedIPv4(address)) return address.bytes[kMappedPrefix] == kLoopbackNet;
  static const ClientAddress kIPv6Loopback = [] {
    ClientAddress a;
    a.bytes[15] = 1;
    return a;
  }();
  return address == kIPv6Loopback;
}

std::string AddressText(const ClientAddress& address) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  if (IsMappedIPv4(address)) {
    for (std::size_t k = kMappedPrefix; k < 16; ++k) {
      if (k > kMappedPrefix) text += '.';
      text += std::to_string(address.bytes[k]);
    }
    return text;
  }
  int groups[kGroups];
  for (int g = 0; g < kGroups; ++g) groups[g] = address.bytes[2 * g] << 8 | address.bytes[2 * g + 1];
  // The first longest run of two or more zero groups becomes "::".
  int bestStart = -1, bestLength = 1;
  for (int g = 0; g < kGroups;) {
    int end = g;
    while (end < kGroups && groups[end] == 0) ++end;
    if (end - g > bestLength) {
      bestStart = g;
      bestLength = end - g;
    }
    g = end > g ? end : g + 1;
  }
  for (int g = 0; g < kGroups; ++g) {
    if (g == bestStart) {
      text += "::";
      g += bestLength - 1;
      continue;
    }
    if (g > 0 && g != bestStart + bestLength) text += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = groups[g] >> shift & 0xf;
      if (digit != 0 || started || shift == 0) {
        text += kHex[digit];
        started = true;
      }
    }
  }
  return text;
}

ClientAddress ClientOf(uint32_t peerNetworkOrder, const char* request) {
  const ClientAddress peer = FromIPv4NetworkOrder(peerNetworkOrder);
  const char* value = nullptr;
  std::size_t length = 0;
  if (request == nullptr || !IsLoopback(peer) || !LastForwardedValue(request, &value, &length)) {
    return peer;
  }
  // The proxy appends the address it saw: the last one of the list.
  for (std::size_t k = length; k > 0; --k) {
    if (value[k - 1] == ',') {
      value += k;
      length -= k;
      break;
    }
  }
  while (length > 0 && IsBlank(value[0])) {
    ++value;
    --length;
  }
  while (length > 0 && IsBlank(value[length - 1])) --length;
  ClientAddress forwarded;
  return ParseAddressText(value, length, &forwarded) ? forwarded : peer;
}

}  // namespace vostrel
