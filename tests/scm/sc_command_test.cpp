// The vostrel-sc command: its sc-like syntax, its output, its failures, the
// machine start ("boot"), and two processes creating one service at once.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "scm/scm_fixture.h"

namespace {

// One run of vostrel-sc: its exit status and everything it wrote to stdout and stderr together;
// exitCode stays -1 when system() could not run the shell at all.
struct Result {
  int exitCode = -1;
  std::string output;
};

// Wraps an argument in single quotes for the shell, so spaces, backslashes and empty strings pass
// through as one literal argument; each embedded quote closes the quoting, adds an escaped quote
// and reopens it, e.g. it's becomes 'it'\''s'.
std::string Quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// The program comes from VOSTREL_BIN_DIR, or the current directory when that is unset; every
// argument is quoted, so "Web Service" stays one argument and an empty SECONDS still reaches the
// command as an empty argument.
std::string ScCommand(const std::vector<std::string>& args) {
  const char* bin = std::getenv("VOSTREL_BIN_DIR");
  std::string cmd = Quote(std::string(bin != nullptr ? bin : ".") + "/vostrel-sc");
  for (const std::string& a : args) cmd += " " + Quote(a);
  return cmd;
}

// Runs the real command through the shell against the fixture's machine; the child inherits this
// process's environment, where VOSTREL_MACHINE names root_, as the expected failure texts below
// show.
class ScCommandLine : public ScmMachine {
 protected:
  // No prefix, so the command sees the same machine as manager_.
  Result Sc(const std::vector<std::string>& args) { return ScAfter("", args); }

  // The command run after a shell prefix that sets its environment or
  // current directory (e.g. "cd DIR && VOSTREL_MACHINE=x ").
  Result ScAfter(const std::string& prefix, const std::vector<std::string>& args) {
    // Each call writes the same file again; the shell's > truncates it, so a Result never holds an
    // earlier run's output.
    std::string out = root_ + "/sc-output.txt";
    // The prefix is pasted unquoted so it can hold cd, assignments, unset and &&; 2>&1 after the
    // redirection sends stderr into the same file.
    int status = std::system((prefix + ScCommand(args) + " >" + Quote(out) + " 2>&1").c_str());
    Result r;
    // system() returns a wait status whose exit code sits in bits 8 to 15, e.g. an exit of 2 gives
    // 0x200, and (0x200 >> 8) & 0xff is 2.
    r.exitCode = status == -1 ? -1 : (status >> 8) & 0xff;
    r.output = testsupport::ReadWholeFile(out);
    return r;
  }

  // Matches the sc-style status line anywhere in the output, e.g. "STATE              : 4
  // RUNNING"; the \b keeps a name from matching just the start of a longer word.
  static bool ShowsState(const std::string& output, int code, const char* name) {
    std::regex line("STATE *: *" + std::to_string(code) + " +" + name + "\\b");
    return std::regex_search(output, line);
  }
};

// One service through its whole life, checking each command's exit status and the text sc prints.
TEST_F(ScCommandLine, ServiceLifeFromCreateToDelete) {
  Result r = Sc({"create", "websvc", "binPath=", kTestServiceBinPath, "start=", "auto", "DisplayName=",
                 "Web Service"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[SC] CreateService SUCCESS"), std::string::npos) << r.output;

  r = Sc({"qc", "websvc"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("AUTO_START"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(kTestServiceBinPath), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Web Service"), std::string::npos) << r.output;

  r = Sc({"query", "websvc"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(ShowsState(r.output, 1, "STOPPED")) << r.output;

  r = Sc({"start", "websvc"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  r = Sc({"wait", "websvc", "running", "20"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The name in upper case still finds the service created in lower case.
  r = Sc({"query", "WEBSVC"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(ShowsState(r.output, 4, "RUNNING")) << r.output;

  r = Sc({"stop", "websvc"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // stop may return while the service is still stopping or after it has already stopped, so either
  // state is accepted.
  EXPECT_TRUE(ShowsState(r.output, 3, "STOP_PENDING") || ShowsState(r.output, 1, "STOPPED")) << r.output;
  r = Sc({"wait", "websvc", "stopped", "20"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(ShowsState(r.output, 1, "STOPPED")) << r.output;

  r = Sc({"delete", "websvc"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[SC] DeleteService SUCCESS"), std::string::npos) << r.output;
  r = Sc({"query", "websvc"});
  // After a delete the name is unknown, with the same 1060 text as any missing service.
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.output.find("FAILED 1060"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("The specified service does not exist as an installed service."),
            std::string::npos)
      << r.output;
}

// A service that stops for a reason of its own: query shows its codes as
// Windows' sc does, also after its process has gone; one stopped on request
// shows none.
TEST_F(ScCommandLine, QueryShowsTheExitCodesAServiceStoppedWith) {
  // Under this name the test service is expected to stop on its own, with the codes checked below.
  ASSERT_EQ(Sc({"create", "failing", "binPath=", kTestServiceBinPath}).exitCode, 0);
  ASSERT_EQ(Sc({"start", "failing"}).exitCode, 0);
  Result r = Sc({"wait", "failing", "stopped", "20"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // Waits up to 20 seconds until no process id is reported, so the query below is taken after the
  // service's process has gone.
  scm::Service s = scm::OpenService(manager_, "failing");
  ASSERT_TRUE(testsupport::WaitFor([&] {
    uint32_t pid = 0;
    return !scm::QueryProcessId(s, &pid);
  }, 20000));
  r = Sc({"query", "failing"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(ShowsState(r.output, 1, "STOPPED")) << r.output;
  constexpr auto npos = std::string::npos;
  // Exact lines, indent included, with decimal and hex: 1066 is 0x42a and 42 is 0x2a.
  EXPECT_NE(r.output.find("        WIN32_EXIT_CODE    : 1066  (0x42a)\n"), npos) << r.output;
  EXPECT_NE(r.output.find("        SERVICE_EXIT_CODE  : 42  (0x2a)\n"), npos) << r.output;
  EXPECT_STREQ(scm::ErrorText(1066), "The service has returned a service-specific error code.");

  // The same program under another name is stopped on request, and the wait's own output must show
  // both codes as zero.
  ASSERT_EQ(Sc({"create", "plainone", "binPath=", kTestServiceBinPath}).exitCode, 0);
  ASSERT_EQ(Sc({"start", "plainone"}).exitCode, 0);
  ASSERT_EQ(Sc({"stop", "plainone"}).exitCode, 0);
  r = Sc({"wait", "plainone", "stopped", "20"});
  EXPECT_NE(r.output.find("        WIN32_EXIT_CODE    : 0  (0x0)\n"), npos) << r.output;
  EXPECT_NE(r.output.find("        SERVICE_EXIT_CODE  : 0  (0x0)\n"), npos) << r.output;
}

TEST_F(ScCommandLine, FailuresPrintTheCodeAndExitNonZero) {
  ASSERT_EQ(Sc({"create", "dup", "binPath=", kTestServiceBinPath}).exitCode, 0);
  // A command line paired with the FAILED text it must print.
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  // A second create of dup, a start of a name never created, a stop of dup which was never
  // started, and a name holding a slash.
  const Case cases[] = {
      {{"create", "dup", "binPath=", kTestServiceBinPath}, "FAILED 1073"},
      {{"start", "nosuch"}, "FAILED 1060"},
      {{"stop", "dup"}, "FAILED 1062"},
      {{"create", "bad/name", "binPath=", kTestServiceBinPath}, "FAILED 123"},
  };
  // Only a non-zero exit is required here; the exact status is not pinned.
  for (const Case& c : cases) {
    Result r = Sc(c.args);
    EXPECT_NE(r.exitCode, 0) << c.args[0];
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
  }
  // Usage errors: unknown command, missing binPath, unknown start type.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"frobnicate", "x"},
                                             {"create", "x"},
                                             {"create", "x", "binPath=", "C:\\a.exe", "start=", "soon"}}) {
    // Each usage error must print the usage text and exit non-zero.
    Result r = Sc(args);
    EXPECT_NE(r.exitCode, 0) << args[0];
    EXPECT_NE(r.output.find("Usage"), std::string::npos) << r.output;
  }
}

// Every command on a machine folder that is not there fails with the
// folder's name and VOSTREL_MACHINE, and makes no machine: a typo in the
// variable must not leave a stray machine that then "has no services".
TEST_F(ScCommandLine, AMissingMachineFolderFailsEveryCommandAndIsNotCreated) {
  // The home folder exists but has no machine folder inside it, so the default location is
  // missing.
  const std::string home = root_ + "/home";
  std::filesystem::create_directory(home);
  // A plain file where a machine folder is named, for the "is not a folder" case.
  const std::string file = root_ + "/a-file";
  testsupport::WriteWholeFile(file, "not a machine");
  struct Machine {
    std::string prefix;    // sets the machine for the command
    std::string folder;    // the folder the failure must name, never made
    const char* named;     // how the failure says where the folder came from
    // The end of the failure sentence: missing, or present but not a folder.
    const char* problem;
  };
  // An absolute name, a relative name resolved against root_ after the cd, the default under HOME
  // with VOSTREL_MACHINE unset, and a file.
  const Machine machines[] = {
      {"VOSTREL_MACHINE=" + Quote(root_ + "/typo") + " ", root_ + "/typo", "(named by VOSTREL_MACHINE)",
       "does not exist"},
      {"cd " + Quote(root_) + " && VOSTREL_MACHINE=relative/typo ", root_ + "/relative/typo",
       "(named by VOSTREL_MACHINE)", "does not exist"},
      {"HOME=" + Quote(home) + " && unset VOSTREL_MACHINE && ", home + "/.vostrel/machine",
       "(the default, as VOSTREL_MACHINE is unset)", "does not exist"},
      {"VOSTREL_MACHINE=" + Quote(file) + " ", file, "(named by VOSTREL_MACHINE)", "is not a folder"},
  };
  // Every command, boot and create included, must refuse before touching the machine.
  const std::vector<std::vector<std::string>> commands = {
      {"query", "websvc"},  {"qc", "websvc"},   {"start", "websvc"},
      {"stop", "websvc"},   {"delete", "websvc"}, {"boot"},
      {"wait", "websvc", "stopped", "5"},
      {"create", "websvc", "binPath=", kTestServiceBinPath},
  };
  // Four machines times eight commands gives 32 runs, each checked on its own.
  for (const Machine& m : machines) {
    for (const std::vector<std::string>& args : commands) {
      Result r = ScAfter(m.prefix, args);
      const std::string what = args[0] + " on " + m.folder + ":\n" + r.output;
      EXPECT_EQ(r.exitCode, 1) << what;
      // rfind with position 0 only checks whether the output starts with the OpenSCManager line.
      EXPECT_EQ(r.output.rfind("[SC] OpenSCManager FAILED 1722:\n", 0), 0u) << what;
      // E.g. "The machine folder <root>/typo (named by VOSTREL_MACHINE) does not exist." followed
      // by the hint line.
      const std::string named = "The machine folder " + m.folder + " " + m.named + " " + m.problem + ".\n" +
                                "Set VOSTREL_MACHINE to the folder of an existing machine";
      EXPECT_NE(r.output.find(named), std::string::npos) << what;
    }
  }
  // After all 32 runs none of the named folders exists and the file keeps its content.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/typo"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/relative"));
  EXPECT_FALSE(std::filesystem::exists(home + "/.vostrel"));
  EXPECT_EQ(testsupport::ReadWholeFile(file), "not a machine");
}

// "Does not exist" says where it looked, after the lines scripts read.
TEST_F(ScCommandLine, AMissingServiceNamesTheMachineFolderItWasLookedFor) {
  const std::string home = root_ + "/home";
  // The default machine folder under the fake HOME exists, so the last case opens a machine that
  // simply lacks the service.
  std::filesystem::create_directories(home + "/.vostrel/machine");
  struct Case {
    std::string prefix;
    std::vector<std::string> args;
    std::string where;
  };
  // The fixture's machine, found through VOSTREL_MACHINE.
  const std::string here = root_ + " (named by VOSTREL_MACHINE)";
  const Case cases[] = {
      {"", {"query", "nosuch"}, here},
      {"", {"qc", "nosuch"}, here},
      {"", {"start", "nosuch"}, here},
      {"", {"stop", "nosuch"}, here},
      {"", {"delete", "nosuch"}, here},
      {"", {"wait", "nosuch", "running", "5"}, here},
      {"HOME=" + Quote(home) + " && unset VOSTREL_MACHINE && ", {"query", "nosuch"},
       home + "/.vostrel/machine (the default, as VOSTREL_MACHINE is unset)"},
  };
  for (const Case& c : cases) {
    Result r = ScAfter(c.prefix, c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[0] << ":\n" << r.output;
    // The whole output is compared exactly, so the order of lines and the blank lines are fixed
    // too.
    EXPECT_EQ(r.output,
              "[SC] OpenService FAILED 1060:\n\n"
              "The specified service does not exist as an installed service.\n\n"
              "Looked in the machine folder " + c.where + ".\n\n")
        << c.args[0];
  }
}

// SECONDS is a whole number from 1 to 3600; anything else is a wrong
// command line, never a wait of no time that fails as a time-out.
TEST_F(ScCommandLine, WaitTakesOnlyAWholeNumberOfSeconds) {
  // Created but never started, so the service stays stopped and every valid wait for "stopped"
  // returns at once.
  ASSERT_EQ(Sc({"create", "waiter", "binPath=", kTestServiceBinPath}).exitCode, 0);
  // Signs, spaces, suffixes, hex, exponent, fraction, empty, zero, 3601 and numbers beyond 32
  // bits, such as 4294967297, which is 2^32 + 1 and would become 1 if cut to 32 bits; each must be
  // a usage error with status 2.
  for (const char* seconds :
       {"abc", "-3", "0", "000", "1.5", "99999999999", "4294967297", "3601", "", "+5", " 5", "5s", "0x10", "1e3"}) {
    Result r = Sc({"wait", "waiter", "stopped", seconds});
    EXPECT_EQ(r.exitCode, 2) << "'" << seconds << "':\n" << r.output;
    EXPECT_EQ(r.output.rfind("Usage:\n", 0), 0u) << "'" << seconds << "':\n" << r.output;
    EXPECT_NE(r.output.find("SECONDS is a whole number from 1 to 3600"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("VOSTREL_MACHINE"), std::string::npos) << r.output;
  }
  // Both bounds and a middle value are accepted; the state already holds, so even 3600 does not
  // wait.
  for (const char* seconds : {"1", "30", "3600"}) {
    Result r = Sc({"wait", "waiter", "stopped", seconds});
    EXPECT_EQ(r.exitCode, 0) << seconds << ":\n" << r.output;
    EXPECT_TRUE(ShowsState(r.output, 1, "STOPPED")) << r.output;
  }
  // The time given is the time waited: a state that never comes fails after it.
  const auto before = std::chrono::steady_clock::now();
  // The service never runs, so the wait must fail with status 1 only after the full two seconds;
  // 1900 ms leaves room for timer granularity.
  Result r = Sc({"wait", "waiter", "running", "2"});
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(r.output.rfind("[SC] Wait FAILED 1053:\n", 0), 0u) << r.output;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
}

// Two automatic services and one on demand; boot must start only the first two.
TEST_F(ScCommandLine, BootStartsTheAutomaticServicesOnly) {
  ASSERT_EQ(Sc({"create", "auto1", "binPath=", kTestServiceBinPath, "start=", "auto"}).exitCode, 0);
  ASSERT_EQ(Sc({"create", "auto2", "binPath=", kTestServiceBinPath, "start=", "auto"}).exitCode, 0);
  ASSERT_EQ(Sc({"create", "manual", "binPath=", kTestServiceBinPath, "start=", "demand"}).exitCode, 0);
  Result r = Sc({"boot"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  for (const char* name : {"auto1", "auto2"}) {
    scm::Service s = scm::OpenService(manager_, name);
    EXPECT_TRUE(WaitForState(s, scm::kRunning)) << name;
  }
  EXPECT_EQ(State(scm::OpenService(manager_, "manual")), scm::kStopped);
  // Booting again leaves running services alone.
  r = Sc({"boot"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// Two shell processes create the same name at the same moment, repeated over several rounds with a
// new name each.
TEST_F(ScCommandLine, TwoProcessesCreatingOneServiceAtOnceHaveOneWinner) {
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "both" + std::to_string(round);
    const std::string a = root_ + "/a.txt";
    const std::string b = root_ + "/b.txt";
    const std::string create = ScCommand({"create", name, "binPath=", kTestServiceBinPath});
    // Both creates run in the background of one subshell, each into its own file; wait with no
    // operands returns 0, so this status only shows the shell ran, and the winner is read from the
    // outputs.
    std::string both = "(" + create + " >" + Quote(a) + " 2>&1 & " + create + " >" + Quote(b) + " 2>&1 & wait)";
    ASSERT_EQ(std::system(both.c_str()), 0);
    const std::string outA = testsupport::ReadWholeFile(a);
    const std::string outB = testsupport::ReadWholeFile(b);
    // SUCCESS in a process's output marks it as the one that created the service.
    const bool aWon = outA.find("SUCCESS") != std::string::npos;
    const bool bWon = outB.find("SUCCESS") != std::string::npos;
    EXPECT_NE(aWon, bWon) << outA << "\n" << outB;
    // The loser must report the same FAILED 1073 as a plain duplicate create.
    EXPECT_NE((aWon ? outB : outA).find("FAILED 1073"), std::string::npos) << outA << "\n" << outB;
  }
  // One service per round, so a lost update or a double create would change the count.
  EXPECT_EQ(scm::ListServices(manager_).size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
