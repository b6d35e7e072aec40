// Start-up of the server thread: banner, configuration file and defaults,
// listen port check.
#include "server/listener/Startup.h"

#include <cstdlib>
#include <cstring>

#include "platform/files/files.h"
#include "platform/machine/machine.h"
#include "platform/sockets/sockets.h"
#include "server/ServerGlobals.h"
#include "server/http/log/ServerLog.h"
#include "server/listener/Unitthanksgiving.h"

namespace vostrel {

// "VOSTREL WEB" and "THANKS TO EVERYONE WHO HELPED BUILD THIS SERVER.",
// made with scripts/encode-banner.py.
const char kBannerFirstEncoded[] =
    "16.32215931625.369998992878.7276712387810.32869349687.554111408942.666751356344.14853263752"
    "0.6359535351223.09517707512.666751356342.29375850651";
const char kBannerSecondEncoded[] =
    "10.32869349683.161046138592.188678960724.893148635493.851917446248.727671238780.63595353512"
    "10.32869349685.369998992870.635953535122.6667513563416.32215931622.666751356347.55411140894"
    "396.4522535035.369998992874.893148635492.666751356340.6359535351223.09517707513.16104613859"
    "5.369998992870.635953535123.161046138592.666751356344.148532637525.945929187822.66675135634"
    "2.531450450480.635953535122.2937585065112.64777812523.364201749124.148532637522.53145045048"
    "0.6359535351210.32869349683.161046138593.364201749128.727671238780.635953535128.72767123878"
    "2.666751356347.5541114089416.32215931622.666751356347.554111408941.05190995729";

// Each encoded banner must be a whole number of kEncodedGroupSize-character groups: 11 for the
// first, 48 for the second. sizeof counts the closing NUL, hence the minus one, and an edit that
// breaks the grouping fails to compile.
static_assert(sizeof(kBannerFirstEncoded) - 1 == 11 * kEncodedGroupSize);
static_assert(sizeof(kBannerSecondEncoded) - 1 == 48 * kEncodedGroupSize);

// Scans all n bytes, not just up to the first NUL, so value must hold n bytes. A line feed turned
// into a NUL ends the value there.
void stripNewLine(char* value, int n) {
  try {
    for (int i = 0; i < n; ++i) {
      if (value[i] == '\n') value[i] = '\0';
    }
  } catch (...) {
    ServerLog("Server Error: stripNewLine()", false);
  }
}

bool ReadConfiguration(const std::string& configPath) {
  // Cleared first, so a value the file leaves short or unread is still a terminated string, even
  // where a line fills its whole read size.
  std::memset(ConfigAddress, 0, sizeof ConfigAddress);
  std::memset(ConfigPort, 0, sizeof ConfigPort);
  std::memset(ConfigRoot, 0, sizeof ConfigRoot);
  std::memset(ConfigPassword, 0, sizeof ConfigPassword);
  static_assert(kAddressReadSize <= kConfigAddressSize && kPortReadSize <= kConfigPortSize &&
                kRootReadSize <= kConfigRootSize && kPasswordReadSize <= kConfigPasswordSize);

  plat::File file = plat::File::Open(configPath, "rt");
  // There is no default password; ConfigPassword stays as cleared above.
  if (!file.IsOpen()) {
    std::strcpy(ConfigAddress, kDefaultAddress);
    std::strcpy(ConfigPort, kDefaultPort);
    std::strcpy(ConfigRoot, kDefaultRoot);
    return false;
  }
  // Bounded reads: a longer line is split and its rest becomes the next value.
  file.GetLine(ConfigAddress, kAddressReadSize);
  file.GetLine(ConfigPort, kPortReadSize);
  file.GetLine(ConfigRoot, kRootReadSize);
  file.GetLine(ConfigPassword, kPasswordReadSize);
  // The four calls are independent of each other, so their order does not matter.
  stripNewLine(ConfigPassword, kPasswordReadSize);
  stripNewLine(ConfigRoot, kRootReadSize);
  stripNewLine(ConfigPort, kPortReadSize);
  stripNewLine(ConfigAddress, kAddressReadSize);
  file.Close();
  return true;
}

// strtol stops at the first non-digit, so "8080x" gives 8080. Text with no leading digits gives 0
// and is refused, as are negative values and anything from 65000 up; "64999" passes.
bool ParseListenPort(const char* text, int32_t* port) {
  const long value = std::strtol(text, nullptr, 10);
  if (value <= 0 || value >= kPortLimit) return false;
  *port = static_cast<int32_t>(value);
  return true;
}

uint32_t BindFailureCause(int socketError) {
  switch (socketError) {
    case plat::net::kErrAddrInUse: return kExitPortInUse;
    case plat::net::kErrAccess: return kExitPortDenied;
    // Every error code other than these two counts as a bad address.
    default: return kExitBadAddress;  // no such address here, or unreadable
  }
}

uint32_t ListenFailureCause(int socketError) {
  // Two servers may bind one port at once; the second learns it here.
  return socketError == plat::net::kErrAddrInUse ? kExitPortInUse : kExitNoSocket;
}

std::string QuotedValue(const char* text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string quoted = "\"";
  // For example, a"b followed by a line feed becomes "a\x22b\x0A": the quotation mark (0x22) and
  // the line feed (0x0A) are each written as two hex digits, high nibble first.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p >= 0x20 && *p < 0x7F && *p != '"' && *p != '\\') {
      quoted += static_cast<char>(*p);
    } else {
      quoted += "\\x";
      quoted += kHex[*p >> 4];
      quoted += kHex[*p & 0xF];
    }
  }
  return quoted + "\"";
}

std::string StartFailureEntry(uint32_t cause, const char* address, const char* portText,
                              int32_t port) {
  // Only the bad-port entry shows the port text as read, because no valid port came from it; the
  // other port entries give the parsed number. Any cause not listed here gets the no-socket text.
  switch (cause) {
    case kExitBadPort:
      return kBadPortStart + QuotedValue(portText) + kBadPortEnd;
    case kExitPortInUse:
      return kPortInUseStart + std::to_string(port) + kPortInUseMiddle + QuotedValue(address);
    case kExitPortDenied:
      return kPortDeniedStart + std::to_string(port) + kPortDeniedEnd;
    case kExitBadAddress:
      return kBadAddressText;
    default:
      return kNoSocketText;
  }
}

std::string SystemPath(const char* fileName, int bufferSize) {
  // GetWindowsDirectory fills a zeroed buffer, and the resize trims the trailing NULs so the file
  // name follows the directory directly. For example, "C:\Windows" gives
  // "C:\Windows\system\VostrelWeb.SET".
  std::string buffer(bufferSize, '\0');
  plat::GetWindowsDirectory(buffer.data(), static_cast<unsigned>(bufferSize));
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer + fileName;
}

void WriteBanner() {
  // Kept until the process ends: the banner is decoded once per start.
  static TThanksGiving* const decoder = new TThanksGiving;
  static_assert(kBannerBufferSize >= kDecodedTextSize);
  // Both buffers start all NUL, so strcat finds the end of each decoded text. The first buffer
  // gathers both lines, their separators and the tabs, then goes to the log as one entry ahead of
  // the started entry.
  std::string first(kBannerBufferSize, '\0');
  std::string second(kBannerBufferSize, '\0');
  decoder->Decode(kBannerFirstEncoded, first.data());
  std::strcat(first.data(), "\r\n");
  decoder->Decode(kBannerSecondEncoded, second.data());
  std::strcat(first.data(), second.c_str());
  std::strcat(first.data(), "\r\n\r\n\t\t\t\t");
  ServerLog(first.c_str(), false);
  ServerLog(kStartedText, false);
}

}  // namespace vostrel
