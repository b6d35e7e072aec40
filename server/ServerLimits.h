// The server's fixed limits and waits, in one place: the sizes every buffer
// is built with, and the one time-out of every lock wait.
#pragma once
#include <cstdint>

namespace vostrel {

// Every wait for the server lock or the journal lock gives up after this;
// only a time-out counts as failure.
constexpr uint32_t kLockWaitMs = 10000;

constexpr int32_t kProcessorSize = 10000;      // every processor that builds a response
constexpr int32_t kRequestBufferSize = 10000;  // the one read of a request
constexpr int32_t kJournalArea = 1000000;      // GrowResponseBuffer(kJournalArea)
// The room before a file's bytes in Response, where its header block goes.
constexpr int32_t kHeaderArea = 10000;
constexpr int kTextSize = 256;  // paths, pieces, names
constexpr int kLengthTextSize = 12;

}  // namespace vostrel
