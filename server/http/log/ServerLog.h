// The server log: 150-byte entries appended to VostrelWeb.log of the system
// folder. WriteLog is the one writer; TPageProcessor::WriteLog forwards to it.
#pragma once
#include <cstdint>

#include "server/ServerLimits.h"

namespace plat { class Mutex; }

namespace vostrel {

constexpr int kLogEntrySize = 150;
constexpr int kLogLineSize = kTextSize;  // an entry is formatted in a common text buffer
constexpr char kLogFileName[] = "\\system\\VostrelWeb.log";

// Log kinds: non-zero " Text  ", zero " Binary".
constexpr uint8_t kLogText = 1;
constexpr uint8_t kLogBinary = 0;

// One entry, written under serverLock (entries without one share a lock of
// the log's own): the kind, the text, and the size when withSize is not 0.
// An entry that cannot be written is dropped.
void WriteLog(plat::Mutex* serverLock, uint8_t kind, int32_t size, const char* text,
              uint8_t withSize);
// One entry under the server lock: kind Binary, no size field.
// releaseFlag: release the server lock once more afterwards (failure paths).
void ServerLog(const char* text, bool releaseFlag);
// prefix followed by text with ServerLog, in one entry when it fits; a longer
// text goes into two entries, each with the prefix: its part up to its last
// ": ", then the rest.
void ServerLogSplit(const char* prefix, const char* text);
void LogStatusLine(uint32_t acceptedCount, int32_t heavyLoadCount, double averageMs);
// Tests: close the shared log stream so the next entry reopens the file.
void CloseServerLog();

}  // namespace vostrel
