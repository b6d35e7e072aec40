// Start-up helpers of the server thread: the banner texts, the configuration
// file and its defaults, and the listen port check.
#pragma once
#include <cstdint>
#include <string>

#include "platform/machine/machine.h"
#include "server/ServerLimits.h"

namespace vostrel {

// The Windows directory is read into a common text buffer for the paths of
// the configuration and the store, and into a full path's for the status file.
constexpr int kWindowsDirSize = kTextSize;
constexpr int kStatusPathSize = plat::kMaxPath;
constexpr int kBannerBufferSize = 8192;

// Line reads of the configuration file: the value's read limit plus one.
constexpr int kAddressReadSize = 17;
constexpr int kPortReadSize = 7;
constexpr int kRootReadSize = 256;
constexpr int kPasswordReadSize = 256;

constexpr char kConfigFileName[] = "\\system\\VostrelWeb.SET";
constexpr char kStoreFileName[] = "\\system\\VostrelBlog.VDB";
constexpr char kStoreDirName[] = "\\system";

constexpr char kDefaultAddress[] = "127.0.0.1";
constexpr char kDefaultPort[] = "80";
constexpr char kDefaultRoot[] = "\\Program Files\\Vostrel Web Server\\";

constexpr int32_t kPortLimit = 65000;  // ports from here up are refused
constexpr int kListenBacklog = 5;

constexpr char kStartedText[] = "\r\n[Vostrel Web Server] v1.1.5 started\r\n\t\t\t\t";
constexpr char kStatusStartText[] = "Web Server Started/Restarted";
// Service-specific exit codes: why the server thread could not serve. The
// service then stops with the code (vostrel-sc query: WIN32_EXIT_CODE 1066,
// SERVICE_EXIT_CODE the code), after one log entry that names the cause.
constexpr uint32_t kExitBadPort = 1;        // the port line is no number from 1 to 64999
constexpr uint32_t kExitPortInUse = 2;      // another socket has the address and port
constexpr uint32_t kExitBadAddress = 3;     // the address line is no address of this machine
constexpr uint32_t kExitPortDenied = 4;     // the system does not let the service use the port
constexpr uint32_t kExitNoSocket = 5;       // no listening socket could be made
constexpr uint32_t kExitServerFailure = 6;  // an unexpected failure ("Server Error: webmain()")

constexpr char kBadAddressText[] =
    "Server Configuration Error: Bad server address set in the VostrelWeb.SET configuration file";
// The other entries: start, the value concerned, end. A log entry holds about
// 110 characters of text; the longest of these fits.
constexpr char kBadPortStart[] = "Server Configuration Error: Bad server port ";
constexpr char kBadPortEnd[] = " in VostrelWeb.SET (use 1 to 64999)";
constexpr char kPortInUseStart[] = "Server Configuration Error: Server port ";
constexpr char kPortInUseMiddle[] = " is already in use on ";
constexpr char kPortDeniedStart[] = "Server Configuration Error: Server port ";
constexpr char kPortDeniedEnd[] = " may not be used by this service (access denied)";
constexpr char kNoSocketText[] = "Server Error: no listening socket could be made";

// The two banner lines, held only encoded (143 and 624 characters).
extern const char kBannerFirstEncoded[];
extern const char kBannerSecondEncoded[];

// Every line feed among the first n bytes of value becomes a NUL.
void stripNewLine(char* value, int n);

// Fills ConfigAddress, ConfigPort, ConfigRoot and ConfigPassword from the
// four-line file (Windows-form path), or with the defaults when it cannot be
// opened. Returns whether the file was read.
bool ReadConfiguration(const std::string& configPath);

// The port text as strtol reads it; false unless 0 < port < kPortLimit.
bool ParseListenPort(const char* text, int32_t* port);

// The cause (kExit...) of a failed bind, or of a failed listen, from the
// socket layer's error code.
uint32_t BindFailureCause(int socketError);
uint32_t ListenFailureCause(int socketError);

// A value read from the configuration file as it may stand in a log entry,
// in quotation marks: printable ASCII stays, every other byte, the quotation
// mark and the backslash become \xNN.
std::string QuotedValue(const char* text);

// The log entry that names a start-up failure (kExitBadPort to
// kExitNoSocket): the configured address, the port line as read, and the
// port it gave (when it gave one).
std::string StartFailureEntry(uint32_t cause, const char* address, const char* portText,
                              int32_t port);

// The Windows directory of the machine followed by a file name, built in a
// buffer of bufferSize bytes as GetWindowsDirectoryA fills it.
std::string SystemPath(const char* fileName, int bufferSize);

// Writes the decoded banner and the "started" entry to the server log.
void WriteBanner();

}  // namespace vostrel
