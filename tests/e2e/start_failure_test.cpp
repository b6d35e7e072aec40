// vostreld as a service with a configuration it cannot listen with, driven
// through vostrel-sc: the service stops by itself, `vostrel-sc query` shows
// its service-specific exit code, and the log names the cause once.
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "server/listener/Startup.h"

namespace {

struct ScResult {
  int exitCode = -1;
  std::string output;
};

std::string Quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

class StartFailure : public ServerMachine {
 protected:
  ScResult Sc(const std::vector<std::string>& args) {
    std::string command = Quote(binDir_ + "/vostrel-sc");
    for (const std::string& a : args) command += " " + Quote(a);
    const std::string out = scratch_ + "/sc-output.txt";
    const int status = std::system((command + " >" + Quote(out) + " 2>&1").c_str());
    ScResult r;
    r.exitCode = status == -1 ? -1 : (status >> 8) & 0xff;
    r.output = ReadWholeFile(out);
    return r;
  }

  // A query line as Windows' sc prints it: "NAME : 1066  (0x42a)".
  static std::string CodeLine(const char* name, uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", code);
    return std::string(name) + " : " + std::to_string(code) + "  (0x" + hex + ")";
  }

  static bool Shows(const std::string& output, const std::string& line) {
    // sc pads the field names to one width.
    const std::size_t colon = line.find(" : ");
    const std::string value =
        std::regex_replace(line.substr(colon + 3), std::regex(R"([()])"), R"(\$&)");
    const std::regex padded(line.substr(0, colon) + " +: " + value);
    return std::regex_search(output, padded);
  }
};

TEST_F(StartFailure, UnusableConfigurationStopsTheServiceWithItsCause) {
  const uint16_t held = FreePort();
  ASSERT_NE(held, 0);
  // Another program listens on a port the test picked.
  const plat::net::Socket holder = plat::net::CreateTcpSocket();
  ASSERT_EQ(plat::net::Bind(holder, "127.0.0.1", held), 0);
  ASSERT_EQ(plat::net::Listen(holder, 5), 0);
  const uint16_t unused = FreePort();
  ASSERT_NE(unused, 0);
  const std::string rest = "\nC:\\www\\\nsecret\n";
  const std::string binary(
      "\xde\xad\xbe\xef\n\xff\xfe\x01\x80\n\x00\x00\x13\x37\n\x9c\x00\xfa", 19);

  struct Case {
    const char* what;
    std::string file;
    uint32_t cause;
    std::string entry;
  };
  const std::string badPortEnd = "\"" + std::string(vostrel::kBadPortEnd);
  const std::vector<Case> cases = {
      {"port 0", "127.0.0.1\n0" + rest, vostrel::kExitBadPort, "Bad server port \"0" + badPortEnd},
      {"port 65536", "127.0.0.1\n65536" + rest, vostrel::kExitBadPort, "port \"65536" + badPortEnd},
      {"port -1", "127.0.0.1\n-1" + rest, vostrel::kExitBadPort, "port \"-1" + badPortEnd},
      {"port abc", "127.0.0.1\nabc" + rest, vostrel::kExitBadPort, "port \"abc" + badPortEnd},
      {"empty file", "", vostrel::kExitBadPort, "Bad server port \"" + badPortEnd},
      {"binary file", binary, vostrel::kExitBadPort,
       "Bad server port \"\\xFF\\xFE\\x01\\x80" + badPortEnd},
      // 16 characters fill the address read; the rest of the line is read as the port.
      {"first line spills into the port", "127.000.000.001xyz\n" + std::to_string(unused) + rest,
       vostrel::kExitBadPort, "Bad server port \"yz" + badPortEnd},
      {"port held by another program", "127.0.0.1\n" + std::to_string(held) + rest,
       vostrel::kExitPortInUse,
       "Server port " + std::to_string(held) + " is already in use on \"127.0.0.1\""},
      {"address of no interface here", "192.0.2.1\n" + std::to_string(unused) + rest,
       vostrel::kExitBadAddress, vostrel::kBadAddressText},
  };

  ScResult r = Sc({"create", kServiceName, "binPath=", kServiceBinPath, "start=", "auto"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  service_ = scm::OpenService(scm::OpenManager(), kServiceName);  // stopped at tear-down
  ASSERT_TRUE(service_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWindowsFile(kConfigPath, c.file);
    std::filesystem::remove(plat::ToNativePath(kLogPath));

    r = Sc({"start", kServiceName});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::smatch pid;
    if (std::regex_search(r.output, pid, std::regex(R"(PID +: ([0-9]+))"))) {
      pid_ = static_cast<uint32_t>(std::stoul(pid[1]));
      GuardServer(pid_);
    }
    r = Sc({"wait", kServiceName, "stopped", "30"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    r = Sc({"query", kServiceName});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Shows(r.output, "STATE : 1  STOPPED")) << r.output;
    EXPECT_TRUE(Shows(r.output, CodeLine("WIN32_EXIT_CODE", 1066))) << r.output;
    EXPECT_TRUE(Shows(r.output, CodeLine("SERVICE_EXIT_CODE", c.cause))) << r.output;
    if (pid_ != 0) {
      EXPECT_TRUE(WaitProcessGone(pid_)) << "the process ends with the service";
    }

    const std::string log = ReadLog();
    EXPECT_EQ(Count(log, "Server Configuration Error: "), 1u) << log;
    EXPECT_NE(log.find(c.entry), std::string::npos) << log;
    // The entry's text, up to the tabs that end it, is printable whatever the file held.
    const std::size_t at = log.find("Server Configuration Error: ");
    const std::size_t end = log.find(" \t\t", at);
    ASSERT_NE(end, std::string::npos) << "the entry is whole: " << log;
    for (std::size_t i = at; i < end; ++i) {
      EXPECT_TRUE(log[i] >= 0x20 && log[i] < 0x7f) << "byte " << i - at << " of the entry";
    }
    EXPECT_EQ(log.find("Server Error"), std::string::npos) << log;
  }
  EXPECT_FALSE(IsListening(unused));
  plat::net::CloseSocket(holder);

  // With a usable port the same service starts and serves again, and a stop
  // on request leaves no exit code behind.
  WriteWindowsFile(kConfigPath, "127.0.0.1\n" + std::to_string(unused) + rest);
  WriteWindowsFile(std::string(kDocumentRoot) + "index.htm", "<p>back</p>");
  r = Sc({"start", kServiceName});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_TRUE(WaitListening(unused));
  EXPECT_EQ(Curl(unused, "/index.htm").body, "<p>back</p>");
  r = Sc({"stop", kServiceName});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  r = Sc({"wait", kServiceName, "stopped", "30"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Shows(r.output, CodeLine("WIN32_EXIT_CODE", 0))) << r.output;
  EXPECT_TRUE(Shows(r.output, CodeLine("SERVICE_EXIT_CODE", 0))) << r.output;
}

}  // namespace
