// The check of a store file's index and chains when it opens, made on the
// bytes as they are, before anything is written to the file.
#pragma once
#include <cstdint>
#include <string>

namespace vostrel {

struct StoreCheck {
  bool damaged = false;
  // What is wrong, with the offset and the value found there.
  std::string damage;
  // A store without records whose index holds only empty slots and slots of
  // 0: a new store whose lay-out was cut short. It holds nothing; its index
  // is laid out again.
  bool unfinished = false;
};

// Records before the first one whose Key and IndexNumber are both 0, or
// before the end of the view.
int32_t CountStoredRecords(const uint8_t* view, int64_t size);

// view holds the whole file, size bytes. Passes what this engine writes,
// including what an append cut short leaves behind (a last record without
// its IndexNumber, links to the position the next append takes), which the
// open then repairs. Anything else in the index or a chain is damage: a slot
// that is neither empty nor a counted record, a Next that is neither 0 nor a
// counted record, a record reached twice (a loop), a record whose
// IndexNumber is not 1 to 4 or whose Key does not belong to its slot.
StoreCheck CheckStore(const uint8_t* view, int64_t size);

}  // namespace vostrel
