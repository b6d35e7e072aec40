// Layout of the journal store file: region offsets, sizes and the slot rule's
// constants. Stored journals depend on every value here.
#pragma once
#include <algorithm>
#include <cstdint>

#include "server/store/TAsDB.h"

namespace vostrel {

constexpr int32_t SchemaBlockSize = 3584;
constexpr int32_t OptionBlockSize = 36;
constexpr int32_t OptionWordCount = OptionBlockSize / 4;
constexpr int32_t HeaderSize = SchemaBlockSize + OptionBlockSize;  // 3620
constexpr int32_t IndexCount = 4;
constexpr int32_t IndexRegionSize = 999545;
constexpr int32_t IndexAreaOffset = HeaderSize;
constexpr int32_t IndexAreaEnd = IndexAreaOffset + IndexCount * IndexRegionSize;  // 4001800
constexpr int32_t SharedAreaOffset = 4001800;
constexpr int32_t SharedAreaSize = 100000;
constexpr int32_t SharedAreaReserved = 102400;
constexpr int32_t RecordsOffset = 4104200;
constexpr int32_t SizeStep = 5000000;
constexpr double KeyScale = 9999999.0;
constexpr int32_t MinKey = 0;
constexpr int32_t MaxKey = 9999998;

// A file with fewer trailing zero bytes than this gets one more step at open.
constexpr int32_t GrowthReserve = 100000;
// Record offsets are stored as int32, so the mapping never grows past this.
constexpr int64_t MaxMappedSize = (INT32_MAX / SizeStep) * int64_t{SizeStep};

// Slot values and record offsets of the format.
constexpr int32_t EmptySlot = -1;
constexpr int32_t NoSlot = -1;
constexpr int32_t OffsetOfNext = 0;
constexpr int32_t OffsetOfKey = 4;
constexpr int32_t OffsetOfIndexNumber = 8;
constexpr int32_t OffsetOfPayload = 12;

// Result codes of the result block.
constexpr int32_t ResultDone = 0;
constexpr int32_t ResultDamaged = 5;  // the index or a chain is damaged: nothing done
constexpr int32_t ResultSelfLink = 6;
constexpr int32_t ResultBadIndexNumber = 7;
constexpr int32_t ResultInUse = 8;  // another open of the file holds the store
constexpr int32_t ResultNotDone = 999;

// Position p of a key's slot in index indexNumber (1 to 4): the slot is the
// int32 at IndexAreaOffset + p. The top keys of index 4 would round past the
// index area into the shared area; they share the last slot instead.
inline int64_t SlotPosition(int32_t key, int32_t indexNumber) {
  int64_t q = 0;
  if (key != 0) q = static_cast<int64_t>(static_cast<double>(key) / KeyScale * IndexRegionSize);
  int64_t p = q + int64_t{indexNumber - 1} * IndexRegionSize;
  while (p % 4 != 0) ++p;
  constexpr int64_t LastSlot = (IndexAreaEnd - IndexAreaOffset - 4) / 4 * 4;
  return std::min(p, LastSlot);
}

static_assert(SharedAreaOffset == IndexAreaEnd);
static_assert(RecordsOffset == SharedAreaOffset + SharedAreaReserved);
static_assert(RecordsOffset % 4 == 0 && RecordSize % 4 == 0 && RecordPayloadSize % 4 == 0);

}  // namespace vostrel
