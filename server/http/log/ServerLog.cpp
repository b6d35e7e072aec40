// The server log: WriteLog appends one 150-byte entry to VostrelWeb.log
// under the server lock; ServerLog and LogStatusLine are the ways in for code
// without a processor.
#include "server/http/log/ServerLog.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files/files.h"
#include "platform/locks/locks.h"
#include "platform/machine/machine.h"
#include "platform/threads/threads.h"
#include "server/ServerGlobals.h"

namespace vostrel {
namespace {

constexpr char kLogMode[] = "a+t";
constexpr char kTextKind[] = " Text  ";
constexpr char kBinaryKind[] = " Binary";
constexpr std::size_t kDateTextSize = 64;  // room for the local date and time text
// An entry: kEntryStart stamp kEntryMiddle text, then kEntryEndWithSize
// size kEntryEnd, or kEntryEndWithoutSize.
constexpr char kEntryStart[] = "\r\nLog: ";
constexpr char kEntryMiddle[] = " \t ";
constexpr char kEntryEndWithSize[] = " \t\t Size: ";
constexpr char kEntryEnd[] = " \r\n";
constexpr char kEntryEndWithoutSize[] = " \t\t\r\n";
// The text an entry without a size holds whole: what the stamp, the kind
// and the entry's start and end leave of kLogEntrySize.
constexpr std::size_t kDateTextLength = 19;  // "MM/DD/YYYY HH:MM:SS"
constexpr std::size_t kEntryTextRoom = kLogEntrySize - (sizeof kEntryStart - 1) - kDateTextLength -
                                       (sizeof kTextKind - 1) - (sizeof kEntryMiddle - 1) -
                                       (sizeof kEntryEndWithoutSize - 1);
constexpr char kStatusFormat[] =
    "STATUS: %u Pages,   %d High Load Periods,   Average Time Between Pages (seconds): %10.2f";

// The one log stream of the process; only touched under the entry lock.
plat::File& LogStream() {
  static plat::File stream;
  return stream;
}

// Entries normally serialise on the server lock; one written without it
// (tests, early start-up) still must not race on the shared stream.
plat::Mutex& FallbackLock() {
  static plat::Mutex lock;
  return lock;
}

// Writes texts one after the other into out, cut where out is full and
// terminated there, as snprintf would; the bytes after the terminator keep
// what they held. Formatting by hand: several entries are written for every
// request, and the format parser cost more than the rest of the entry.
class EntryWriter {
 public:
  EntryWriter(char* out, std::size_t size) : out_(out), size_(size) {}
  // A long text is measured no further than the room left.
  EntryWriter& Put(const char* text) { return Put(text, strnlen(text, size_ - 1 - used_)); }
  EntryWriter& Put(const char* text, std::size_t n) {
    const std::size_t room = size_ - 1 - used_;
    if (n > room) n = room;
    std::memcpy(out_ + used_, text, n);
    used_ += n;
    return *this;
  }
  EntryWriter& Put(int32_t value) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return Put(digits, static_cast<std::size_t>(end - digits));
  }
  void End() { out_[used_] = '\0'; }

 private:
  char* out_;
  std::size_t size_;
  std::size_t used_ = 0;
};

std::string LogPath() {
  char directory[plat::kMaxPath] = {};
  plat::GetWindowsDirectory(directory, sizeof directory);
  return std::string(directory) + kLogFileName;
}

}  // namespace

void WriteLog(plat::Mutex* serverLock, uint8_t kind, int32_t size, const char* text,
              uint8_t withSize) {
  char line[kLogLineSize];
  std::memset(line, ' ', sizeof line);
  plat::Mutex* lock = serverLock != nullptr ? serverLock : &FallbackLock();
  if (lock->Wait(kLockWaitMs) == plat::WaitResult::TimedOut) return;  // entry dropped
  plat::File& stream = LogStream();
  try {
    const std::string path = LogPath();
    // A log rotation renames the file: the stream follows the name, so the
    // entry after the move starts the new file and none goes astray.
    if (stream.IsOpen() && !stream.IsAt(path)) stream.Close();
    if (!stream.IsOpen()) stream = plat::File::Open(path, kLogMode);
    if (!stream.IsOpen()) {
      lock->Release();
      return;
    }
    // Built in place: every request writes several entries, and heap
    // strings here cost more than the rest of the entry together.
    char date[kDateTextSize];
    const std::size_t dateLength = plat::LocalDateTimeText(date, sizeof date);
    // An entry longer than the line buffer is cut and terminated; the bytes
    // after the terminator stay spaces.
    EntryWriter entry(line, sizeof line);
    entry.Put(kEntryStart).Put(date, dateLength).Put(kind != 0 ? kTextKind : kBinaryKind);
    entry.Put(kEntryMiddle).Put(text != nullptr ? text : "");
    if (withSize != 0) {
      entry.Put(kEntryEndWithSize).Put(size).Put(kEntryEnd);
    } else {
      entry.Put(kEntryEndWithoutSize);
    }
    entry.End();
    // Flushed at once, so a crash loses no entry.
    if (stream.Write(line, kLogEntrySize, 1) != 1 || stream.Flush() != 0) stream.Close();
    plat::Sleep(kLogEntryPauseMs);
  } catch (...) {
    if (stream.IsOpen()) stream.Close();
  }
  lock->Release();
}

void ServerLog(const char* text, bool releaseFlag) {
  try {
    WriteLog(ServerLock, kLogBinary, 1, text, 0);
    plat::Sleep(kLogEntryPauseMs);
  } catch (...) {
  }
  // For callers on a failure path whose failing step may hold the lock; a
  // release by a thread that does not hold it changes nothing.
  if (releaseFlag && ServerLock != nullptr) ServerLock->Release();
}

void ServerLogSplit(const char* prefix, const char* text) {
  try {
    const std::string head = prefix != nullptr ? prefix : "";
    const std::string body = text != nullptr ? text : "";
    const std::size_t cut = body.rfind(": ");
    if (head.size() + body.size() <= kEntryTextRoom || cut == std::string::npos) {
      ServerLog((head + body).c_str(), false);
      return;
    }
    ServerLog((head + body.substr(0, cut + 1)).c_str(), false);
    ServerLog((head + body.substr(cut + 2)).c_str(), false);
  } catch (...) {
  }
}

void LogStatusLine(uint32_t acceptedCount, int32_t heavyLoadCount, double averageMs) {
  char line[kLogLineSize] = {};
  std::snprintf(line, sizeof line, kStatusFormat, acceptedCount, heavyLoadCount, averageMs * 0.001);
  ServerLog(line, false);
}

void CloseServerLog() {
  plat::Mutex* lock = ServerLock != nullptr ? ServerLock : &FallbackLock();
  const bool held = lock->Wait(kLockWaitMs) == plat::WaitResult::Acquired;
  // Also take the fallback lock: entries of processors without a lock use it.
  const bool fallbackHeld =
      lock != &FallbackLock() && FallbackLock().Wait(kLockWaitMs) == plat::WaitResult::Acquired;
  if (LogStream().IsOpen()) LogStream().Close();
  if (fallbackHeld) FallbackLock().Release();
  if (held) lock->Release();
}

}  // namespace vostrel
