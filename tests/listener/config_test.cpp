// Start-up configuration: stripNewLine, the bounded reads of VostrelWeb.SET
// (line ends, split lines, short files, defaults), the listen port check and
// the causes and log entries of a listening socket that cannot be had.
#include <cstring>
#include <string>
#include <vector>

#include "listener_fixture.h"
#include "platform/sockets/sockets.h"
#include "server/http/log/ServerLog.h"
#include "server/listener/Startup.h"

namespace {

using vostrel::ConfigAddress;
using vostrel::ConfigPassword;
using vostrel::ConfigPort;
using vostrel::ConfigRoot;

constexpr char kConfigPath[] = "C:\\WINDOWS\\system\\VostrelWeb.SET";

TEST(StripNewLineTest, OnlyTheFirstNBytesChange) {
  char value[8] = {'a', '\n', 'b', '\n', 'c', '\n', 0, 0};
  vostrel::stripNewLine(value, 4);
  EXPECT_EQ(std::string(value, 8), std::string("a\0b\0c\n\0\0", 8));
}

TEST(ParseListenPortTest, AcceptsOnlyAboveZeroAndBelow65000) {
  struct Case {
    const char* text;
    bool accepted;
    int32_t port;
  };
  const std::vector<Case> cases = {
      {"64999", true, 64999}, {"65000", false, 0},   {"65535", false, 0},
      {"0", false, 0},        {"abc", false, 0},     {"-80", false, 0},
      {"1", true, 1},         {"8080x", true, 8080}, {"", false, 0},
      {"65536", false, 0},    {"-1", false, 0},      {"99999999999", false, 0},
  };
  for (const Case& c : cases) {
    int32_t port = 0;
    EXPECT_EQ(vostrel::ParseListenPort(c.text, &port), c.accepted) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

// Every way the listening socket can fail has a cause of its own, and the
// entry names it with the value the server read.
TEST(StartFailureTest, SocketErrorsGiveTheirCause) {
  struct Case {
    int error;
    uint32_t bind;
    uint32_t listen;
  };
  const std::vector<Case> cases = {
      {plat::net::kErrAddrInUse, vostrel::kExitPortInUse, vostrel::kExitPortInUse},
      {plat::net::kErrAccess, vostrel::kExitPortDenied, vostrel::kExitNoSocket},
      {plat::net::kErrAddrNotAvail, vostrel::kExitBadAddress, vostrel::kExitNoSocket},
      {plat::net::kErrInvalid, vostrel::kExitBadAddress, vostrel::kExitNoSocket},
      {plat::net::kErrNotSocket, vostrel::kExitBadAddress, vostrel::kExitNoSocket},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vostrel::BindFailureCause(c.error), c.bind) << c.error;
    EXPECT_EQ(vostrel::ListenFailureCause(c.error), c.listen) << c.error;
  }
}

TEST(StartFailureTest, EntriesNameTheCauseWithTheValueRead) {
  struct Case {
    uint32_t cause;
    const char* address;
    std::string port;
    int32_t number;
    std::string entry;
  };
  const std::vector<Case> cases = {
      {vostrel::kExitBadPort, "127.0.0.1", "abc", 0,
       "Server Configuration Error: Bad server port \"abc\" in VostrelWeb.SET (use 1 to 64999)"},
      {vostrel::kExitBadPort, "127.0.0.1", "", 0,
       "Server Configuration Error: Bad server port \"\" in VostrelWeb.SET (use 1 to 64999)"},
      // Bytes a log reader could not show, and the quoting characters, are written as hex.
      {vostrel::kExitBadPort, "127.0.0.1", std::string("\x01\xff\"\\\t~", 6), 0,
       "Server Configuration Error: Bad server port \"\\x01\\xFF\\x22\\x5C\\x09~\" in "
       "VostrelWeb.SET (use 1 to 64999)"},
      {vostrel::kExitPortInUse, "127.0.0.1", "8080", 8080,
       "Server Configuration Error: Server port 8080 is already in use on \"127.0.0.1\""},
      {vostrel::kExitPortDenied, "0.0.0.0", "80", 80,
       "Server Configuration Error: Server port 80 may not be used by this service (access "
       "denied)"},
      {vostrel::kExitBadAddress, "10.1", "80", 80,
       "Server Configuration Error: Bad server address set in the VostrelWeb.SET configuration "
       "file"},
      {vostrel::kExitNoSocket, "127.0.0.1", "80", 80,
       "Server Error: no listening socket could be made"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vostrel::StartFailureEntry(c.cause, c.address, c.port.c_str(), c.number), c.entry);
  }
}

class ConfigTest : public ListenerMachine {};

// The longest bad port entry (six unprintable bytes, the most a port read
// holds) fits a log entry whole, its end included.
TEST_F(ConfigTest, TheLongestBadPortEntryFitsTheLog) {
  const std::string worst = vostrel::StartFailureEntry(
      vostrel::kExitBadPort, "", std::string(vostrel::kPortReadSize - 1, '\x7f').c_str(), 0);
  vostrel::ServerLog(worst.c_str(), false);
  EXPECT_NE(ReadLog().find(" \t " + worst + " \t\t\r\r\n"), std::string::npos) << worst;
}

TEST_F(ConfigTest, FileContentsGiveTheFourValues) {
  struct Case {
    const char* what;
    std::string file;
    const char* address;
    const char* port;
    const char* root;
    const char* password;
  };
  const std::vector<Case> cases = {
      {"LF line ends", "10.0.0.5\n8080\nC:\\www\\\nsecret\n", "10.0.0.5", "8080", "C:\\www\\",
       "secret"},
      {"CR LF line ends", "10.0.0.5\r\n8080\r\nC:\\www\\\r\nsecret\r\n", "10.0.0.5", "8080",
       "C:\\www\\", "secret"},
      {"no line end on the last line", "0.0.0.0\n80\nD:\\site\\\npw", "0.0.0.0", "80", "D:\\site\\",
       "pw"},
      // 16 characters fit the address read; the rest fills the port read,
      // whose line end then falls to the root, and the real port to the password.
      {"long first line spills into the port", "127.000.000.001xyz\n80\nC:\\www\\\npw\n",
       "127.000.000.001x", "yz", "80", "C:\\www\\"},
      {"long port line spills into the root", "1.2.3.4\n123456789\nC:\\www\\\npw\n", "1.2.3.4",
       "123456", "789", "C:\\www\\"},
      {"fewer lines leave values empty", "1.2.3.4\n", "1.2.3.4", "", "", ""},
      {"an empty file is not the defaults", "", "", "", "", ""},
      {"root without a backslash is kept", "1.2.3.4\n80\nC:\\www\n\n", "1.2.3.4", "80", "C:\\www",
       ""},
  };
  for (const Case& c : cases) {
    WriteWindowsFile(kConfigPath, c.file);
    EXPECT_TRUE(vostrel::ReadConfiguration(kConfigPath)) << c.what;
    EXPECT_STREQ(ConfigAddress, c.address) << c.what;
    EXPECT_STREQ(ConfigPort, c.port) << c.what;
    EXPECT_STREQ(ConfigRoot, c.root) << c.what;
    EXPECT_STREQ(ConfigPassword, c.password) << c.what;
  }
}

TEST_F(ConfigTest, MissingFileGivesTheDefaults) {
  std::strcpy(ConfigPassword, "left over");
  EXPECT_FALSE(vostrel::ReadConfiguration(kConfigPath));
  EXPECT_STREQ(ConfigAddress, "127.0.0.1");
  EXPECT_STREQ(ConfigPort, "80");
  EXPECT_STREQ(ConfigRoot, "\\Program Files\\Vostrel Web Server\\");
  EXPECT_STREQ(ConfigPassword, "");
}

TEST_F(ConfigTest, SystemPathFollowsTheWindowsDirectory) {
  EXPECT_EQ(vostrel::SystemPath(vostrel::kConfigFileName, vostrel::kWindowsDirSize),
            "C:\\WINDOWS\\system\\VostrelWeb.SET");
  setenv("SystemRoot", "D:\\WINNT", 1);
  EXPECT_EQ(vostrel::SystemPath(vostrel::kStoreFileName, vostrel::kWindowsDirSize),
            "D:\\WINNT\\system\\VostrelBlog.VDB");
  unsetenv("SystemRoot");
}

}  // namespace
