// The open-time check of the index and the chains: one pass over the slots,
// one over the counted records.
#include "server/store/StoreCheck.h"

#include <cstring>
#include <vector>

#include "server/store/StoreFormat.h"

namespace vostrel {

namespace {

int32_t WordAt(const uint8_t* view, int64_t offset) {
  int32_t v;
  std::memcpy(&v, view + offset, sizeof v);
  return v;
}

StoreCheck Damaged(std::string what) {
  StoreCheck check;
  check.damaged = true;
  check.damage = std::move(what);
  return check;
}

std::string At(int64_t offset) { return "offset " + std::to_string(offset); }

}  // namespace

int32_t CountStoredRecords(const uint8_t* view, int64_t size) {
  int32_t count = 0;
  for (int64_t at = RecordsOffset; at + RecordSize <= size; at += RecordSize) {
    if (WordAt(view, at + OffsetOfKey) == 0 && WordAt(view, at + OffsetOfIndexNumber) == 0) break;
    ++count;
  }
  return count;
}

StoreCheck CheckStore(const uint8_t* view, int64_t size) {
  if (view == nullptr || size < RecordsOffset) return Damaged("it is too short to be a store");
  const int32_t counted = CountStoredRecords(view, size);
  int32_t count = counted;
  // An append cut short after its Key and before its IndexNumber.
  if (count > 0 &&
      WordAt(view, RecordsOffset + int64_t{count - 1} * RecordSize + OffsetOfIndexNumber) == 0) {
    --count;
  }
  const int64_t appendAt = RecordsOffset + int64_t{count} * RecordSize;
  const bool appendFits = appendAt + RecordSize <= size;
  auto isCounted = [appendAt](int64_t v) {
    return v >= RecordsOffset && (v - RecordsOffset) % RecordSize == 0 && v < appendAt;
  };
  // A link an append made to the record it was about to write.
  auto isPending = [appendAt, appendFits](int64_t v) { return v == appendAt && appendFits; };

  int64_t firstZero = -1;
  bool linked = false;
  for (int64_t at = IndexAreaOffset; at + 4 <= IndexAreaEnd; at += 4) {
    const int32_t v = WordAt(view, at);
    if (v == EmptySlot) continue;
    if (v == 0) {
      if (firstZero < 0) firstZero = at;
      continue;
    }
    if (!isCounted(v) && !isPending(v)) {
      return Damaged("slot at " + At(at) + " holds " + std::to_string(v));
    }
    linked = true;
  }
  // The engine never writes 0 into a slot; a new file is laid out with
  // empty slots before its first record.
  if (firstZero >= 0) {
    if (counted == 0 && !linked) {
      StoreCheck check;
      check.unfinished = true;
      return check;
    }
    return Damaged("slot at " + At(firstZero) + " holds 0");
  }

  // Each counted record belongs to one chain at most: one reached twice is
  // a loop or two chains joined.
  std::vector<bool> reached(static_cast<size_t>(count), false);
  for (int64_t at = IndexAreaOffset; at + 4 <= IndexAreaEnd; at += 4) {
    const int32_t first = WordAt(view, at);
    if (!isCounted(first)) continue;
    const int64_t p = at - IndexAreaOffset;
    const int32_t indexNumber = static_cast<int32_t>(p / IndexRegionSize) + 1;
    for (int64_t r = first;;) {
      const size_t n = static_cast<size_t>((r - RecordsOffset) / RecordSize);
      if (reached[n]) {
        return Damaged("record at " + At(r) + " is reached twice (a loop or joined chains)");
      }
      reached[n] = true;
      const int32_t key = WordAt(view, r + OffsetOfKey);
      const int32_t stored = WordAt(view, r + OffsetOfIndexNumber);
      if (stored < 1 || stored > IndexCount) {
        return Damaged("record at " + At(r) + " has IndexNumber " + std::to_string(stored));
      }
      if (key < MinKey || key > MaxKey || SlotPosition(key, indexNumber) != p) {
        return Damaged("record at " + At(r) + " has Key " + std::to_string(key) +
                       ", not of the slot at " + At(at));
      }
      const int32_t next = WordAt(view, r + OffsetOfNext);
      if (next == 0 || isPending(next)) break;
      if (!isCounted(next)) {
        return Damaged("record at " + At(r) + " has Next " + std::to_string(next));
      }
      r = next;
    }
  }
  return StoreCheck{};
}

}  // namespace vostrel
