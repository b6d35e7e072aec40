// Stepped faults in the request core: a request for a file, a log entry and a
// status write, each with one kind of call failing at every point in turn.
#include <cstring>
#include <set>
#include <string>

#include "server/ServerGlobals.h"
#include "server/http/log/ServerLog.h"
#include "server/stats/Unittmanager.h"
#include "tests/core/core_fixture.h"
#include "tests/faults/stepping.h"

namespace vostrel::testing {
namespace {

using faulttest::FaultKind;
using faulttest::StepFailures;
using plat::FaultPoint;

constexpr char kStatusPath[] = "C:\\WINDOWS\\system\\vostrelHttpStatus";

class SteppedFaults : public CoreMachine {
 protected:
  // Every entry whole: 150 bytes, each starting where an entry starts.
  void ExpectWholeLog() {
    for (const std::string& entry : LogEntries()) {
      ASSERT_EQ(entry.size(), static_cast<size_t>(kLogEntrySize)) << LogFile();
      ASSERT_EQ(entry.rfind("\r\nLog: ", 0), 0u) << entry;
    }
  }
};

TEST_F(SteppedFaults, RequestForAFile) {
  const std::string body(3000, 'x');
  WriteDoc("a.htm", "<html>" + body + "</html>");
  const std::string header = NewProcessor()->ServerHeader;
  const std::string whole = Header200(header.c_str(), body.size() + 13, true) + "<html>" + body + "</html>";
  auto error = [&](const char* status, const char* message) {
    return ErrorResponse(header.c_str(), status, message);
  };
  // A file that could not be opened or read whole is not found; a buffer
  // that could not be had is low memory; a processor that could not get its
  // own buffers answers nothing (the worker just closes).
  const std::set<std::string> allowed = {
      "<none>",
      whole,
      error("HTTP/1.1 404 File Not Found\r\n", "HTTP/1.1 404 File Not Found\r\n"),
      error("HTTP/1.1 500 Server Memory Low\r\n", "HTTP/1.1 500 Low Server Memory\r\n"),
      kOutOfMemoryText,
  };
  for (const FaultKind& kind : {FaultKind{FaultPoint::FileOpen, "request/open"},
                                FaultKind{FaultPoint::FileRead, "request/read"},
                                FaultKind{FaultPoint::FileWrite, "request/write"},
                                FaultKind{FaultPoint::FileFlush, "request/flush"},
                                FaultKind{FaultPoint::Allocation, "request/allocation"}}) {
    std::string answer;
    int stepped = StepFailures(
        kind, [&] { answer = Serve("GET /a.htm HTTP/1.1\r\nUser-Agent: stepper\r\n\r\n"); },
        [&](bool failed) {
          EXPECT_TRUE(allowed.count(answer)) << answer.substr(0, 200);
          if (!failed) {
            EXPECT_EQ(answer, whole);
          }
          ExpectWholeLog();
        });
    EXPECT_GT(stepped, 0) << kind.name;
  }
}

TEST_F(SteppedFaults, LogEntry) {
  for (const FaultKind& kind : {FaultKind{FaultPoint::FileOpen, "log/open"},
                                FaultKind{FaultPoint::FileWrite, "log/write"},
                                FaultKind{FaultPoint::FileFlush, "log/flush"}}) {
    size_t before = 0;
    int stepped = StepFailures(
        kind,
        [&] {
          before = LogEntries().size();
          ServerLog("Server Error: Stepped()", false);
        },
        [&](bool failed) {
          ExpectWholeLog();
          // A failed entry is lost whole (or, when only its flush failed, kept
          // whole); the next one is written either way.
          size_t after = LogEntries().size();
          EXPECT_LE(after, before + 1);
          if (!failed) {
            EXPECT_EQ(after, before + 1);
          }
          ServerLog("Server Error: Next()", false);
          EXPECT_EQ(LogEntries().size(), after + 1);
          EXPECT_FALSE(serverLock_.HeldByCaller());
        });
    EXPECT_GT(stepped, 0) << kind.name;
  }
}

TEST_F(SteppedFaults, StatusWrite) {
  auto loggedFailures = [&] {
    size_t n = 0;
    for (const std::string& e : LogEntries()) n += e.find("Server Error: WriteStatus()") != std::string::npos;
    return n;
  };
  for (const FaultKind& kind : {FaultKind{FaultPoint::FileOpen, "status/open"},
                                FaultKind{FaultPoint::FileSeek, "status/seek"},
                                FaultKind{FaultPoint::FileWrite, "status/write"},
                                FaultKind{FaultPoint::FileFlush, "status/flush"}}) {
    size_t before = 0;
    int stepped = StepFailures(
        kind,
        [&] {
          before = loggedFailures();
          TManager manager;
          manager.ServerLock = &serverLock_;
          manager.OpenStatusFile(kStatusPath);
          manager.WriteStatus();
          manager.CountRequest("GET /a.htm HTTP/1.1", 19);
          manager.WriteStatus();
        },
        [&](bool failed) {
          const std::string status = ReadNative("c/WINDOWS/system/vostrelHttpStatus");
          // One whole record; a fresh file stays empty only until the next
          // write that succeeds.
          if (!status.empty()) {
            ASSERT_EQ(status.size(), sizeof(StatusRecord));
          }
          if (!failed) {
            ASSERT_EQ(status.size(), sizeof(StatusRecord));
            StatusRecord record;
            std::memcpy(&record, status.data(), sizeof record);
            EXPECT_EQ(record.GetRequests, 1);
          }
          // A failed seek, write or flush of the open file is logged; a file
          // that could not be made is not (the manager says so).
          const bool reported = failed && kind.point != FaultPoint::FileOpen;
          EXPECT_EQ(loggedFailures(), before + (reported ? 1 : 0));
          EXPECT_FALSE(serverLock_.HeldByCaller());
        });
    EXPECT_GT(stepped, 0) << kind.name;
  }
}

}  // namespace
}  // namespace vostrel::testing
