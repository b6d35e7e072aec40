// The request worker: serves one accepted connection on a thread of its own.
#pragma once
#include <cstdint>

#include "platform/sockets/sockets.h"

namespace vostrel {

constexpr char kNoDataText[] = "No data available";
constexpr int kNoDataLength = sizeof kNoDataText - 1;
constexpr uint32_t kPeekTimeoutMs = 10000;  // a silent client is given up after this
constexpr uint32_t kPostBodyWaitMs = 2000;  // longest wait for the rest of a POST body
// A client that stops reading is given up once no byte of its response has
// moved for this long, so it cannot hold a worker slot for ever.
constexpr uint32_t kSendStallMs = 10000;
// While connections find every slot busy, a worker whose client has sent
// nothing for this long gives its slot up (browsers open spare connections
// and may leave them silent).
constexpr uint32_t kIdleShedAfterMs = 1000;
constexpr uint32_t kIdlePollMs = 50;  // how often a waiting worker looks

// Thread procedure; arg is the address of the connection's SocketRing entry
// (an int32 socket value). Ends with exit code 0.
uint32_t ProcessRequest(void* socketEntry);

// The worker's read: peeks (giving up after peekTimeoutMs), then reads once
// into buffer, which must hold kRequestBufferSize + 1 zeroed bytes so the
// request is always NUL-terminated. A POST whose header block arrived whole
// but whose announced body did not is read on until the body is complete,
// the buffer is full or kPostBodyWaitMs pass. Returns the bytes in buffer,
// or a value <= 0 when the peek found nothing (the caller then sends
// kNoDataText). The wait for the first bytes ends early, after
// kIdleShedAfterMs of silence, when a connection recently found no free
// worker slot.
int ReadRequest(plat::net::Socket s, char* buffer, uint32_t peekTimeoutMs = kPeekTimeoutMs);

}  // namespace vostrel
