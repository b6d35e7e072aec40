// Opens and checks the store file, sizes its mapping, writes the header
// blocks and counts the records.
#include "server/store/TDataSwapper3.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "server/store/StoreCheck.h"
#include "server/store/StoreFormat.h"

namespace vostrel {

// A missing file, or one under two bytes, maps at one step. Otherwise the mapping is the whole
// steps in fileSize + 1, plus one more step when fewer than GrowthReserve zero bytes end the file,
// capped at MaxMappedSize. Example: a file exactly two steps long whose tail has fewer zero bytes
// than GrowthReserve maps at three steps.
int64_t TDataSwapper3::ComputeMappedSize(bool exists, int64_t fileSize, int64_t trailingZeros) {
  if (!exists || fileSize < 2) return SizeStep;
  int64_t steps = (fileSize + 1) / SizeStep;
  if (trailingZeros < GrowthReserve) steps += 1;
  if (steps < 1) steps = 1;
  int64_t size = steps * SizeStep;
  return size > MaxMappedSize ? MaxMappedSize : size;
}

// Lets the file go without flushing and clears view, size and count, so the view_ check in
// MapStore lets a later open start again. The text is the path, a space and the reason, cut to 255
// bytes so the zeroed last byte stays its terminator.
TAsDBResult TDataSwapper3::Refuse(int32_t code, const char* path, const std::string& what) {
  file_.Close();
  view_ = nullptr;
  mappedSize_ = 0;
  recordCount_ = 0;
  std::memset(&result_, 0, sizeof result_);
  result_.Code = code;
  const std::string text = std::string(path != nullptr ? path : "") + " " + what;
  std::memcpy(result_.Text, text.data(), std::min(text.size(), sizeof result_.Text - 1));
  return result_;
}

TAsDBResult TDataSwapper3::MapStore(const char* path, const char* directory,
                                    const void* schemaBlock, const void* optionBlock) {
  // Zeroed first, so a successful return carries code 0 and empty text.
  std::memset(&result_, 0, sizeof result_);
  // A null path or an already mapped store is refused with no text and the file untouched.
  if (path == nullptr || view_ != nullptr) {
    result_.Code = ResultNotDone;
    return result_;
  }
  switch (file_.Open(path)) {
    case TMemoryMappedFile::OpenOutcome::Opened: break;
    case TMemoryMappedFile::OpenOutcome::InUse: return Refuse(ResultInUse, path, file_.FailureText());
    case TMemoryMappedFile::OpenOutcome::Failed: return Refuse(ResultNotDone, path, file_.FailureText());
  }

  // An existing store is checked as it is before anything grows or is
  // written: a damaged one is left to its owner exactly as it was.
  const int64_t size = file_.SizeOnDisk();
  // A new or empty file keeps this one-step size and skips the checks below.
  bool unfinished = false;
  mappedSize_ = SizeStep;
  if (size > 0) {
    if (size % SizeStep != 0) {
      return Refuse(ResultDamaged, path,
                    "is damaged: its size " + std::to_string(size) + " is not a multiple of " +
                        std::to_string(SizeStep) + " (a cut file)");
    }
    if (size > MaxMappedSize) {
      return Refuse(ResultDamaged, path,
                    "is damaged: its size " + std::to_string(size) + " is more than a store holds");
    }
    // Mapped at its own size, so the file is not grown before CheckStore has read it.
    uint8_t* view = file_.Map(path, directory, size);
    if (view == nullptr) return Refuse(ResultNotDone, path, file_.FailureText());
    const StoreCheck check = CheckStore(view, size);
    if (check.damaged) return Refuse(ResultDamaged, path, "is damaged: " + check.damage);
    unfinished = check.unfinished;
    mappedSize_ = ComputeMappedSize(true, size, CountTrailingZeros(view, size));
  }

  // When mappedSize_ is larger, Map unmaps, grows the file and maps it again. The ViewSize test
  // catches a view shorter than asked.
  view_ = file_.Map(path, directory, mappedSize_);
  if (view_ == nullptr || file_.ViewSize() < mappedSize_) {
    return Refuse(ResultNotDone, path, file_.FailureText());
  }
  // A store the check reports unfinished gets every index slot reset to empty.
  if (unfinished) file_.ClearIndex();
  // The caller's schema and option blocks are written over the header on every open. This is the
  // first write to the file.
  std::memcpy(view_, schemaBlock, SchemaBlockSize);
  std::memcpy(view_ + SchemaBlockSize, optionBlock, OptionBlockSize);
  recordCount_ = CountRecords();
  return result_;
}

TAsDBResult TDataSwapper3::FlushOrRefuse(const char* path) {
  if (file_.Flush() != ResultDone) return Refuse(ResultNotDone, path, file_.FailureText());
  std::memset(&result_, 0, sizeof result_);
  return result_;
}

int32_t TDataSwapper3::CountRecords() const {
  // -1 keeps a store that is not mapped apart from an empty store's 0.
  if (view_ == nullptr) return -1;
  return CountStoredRecords(view_, mappedSize_);
}

// Scans back from the last byte. An all-zero buffer gives size, and null gives 0.
int64_t TDataSwapper3::CountTrailingZeros(const uint8_t* bytes, int64_t size) {
  if (bytes == nullptr) return 0;
  int64_t run = 0;
  while (run < size && bytes[size - 1 - run] == 0) ++run;
  return run;
}

// Only a successful unmap clears view_. After a failed flush the view stays mapped and usable, and
// mappedSize_ and the record count are kept either way.
int TDataSwapper3::Unmap() {
  int result = file_.Unmap();
  if (result != 0) {
    view_ = nullptr;
  }
  return result;
}

}  // namespace vostrel
