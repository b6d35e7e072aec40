// The store file opened (or created) under an exclusive hold and mapped into
// memory whole.
#include "server/store/TMemoryMappedFile.h"

#include <cstring>
#include <string>

#include "server/store/StoreFormat.h"

namespace vostrel {

TMemoryMappedFile::OpenOutcome TMemoryMappedFile::Open(const char* path) {
  if (path == nullptr || file_.IsOpen()) return OpenOutcome::Failed;
  bool created = false;
  if (!file_.OpenOrCreate(path, &created)) {
    failure_ = "could not be opened: " + file_.FailureText();
    return OpenOutcome::Failed;
  }
  // Held before a byte is read: another process may be writing it.
  switch (file_.TryHoldExclusive()) {
    case plat::MappedFile::Hold::Held:
      break;
    case plat::MappedFile::Hold::TakenElsewhere:
      file_.Close();
      failure_ = "is in use by another process";
      return OpenOutcome::InUse;
    case plat::MappedFile::Hold::Failed:
      failure_ = "could not be held: " + file_.FailureText();
      file_.Close();
      return OpenOutcome::Failed;
  }
  // An existing empty file is taken over and laid out like a new one.
  isNew_ = file_.FileSize() == 0;
  laidOut_ = false;
  return OpenOutcome::Opened;
}

uint8_t* TMemoryMappedFile::Map(const char* path, const char* /*directory*/,
                                int64_t requestedSize) {
  if (path == nullptr) return nullptr;
  if (!file_.IsOpen() && Open(path) != OpenOutcome::Opened) return nullptr;
  if (view_ != nullptr && requestedSize <= viewSize_) return view_;
  if (view_ != nullptr) {
    file_.Unmap();
    view_ = nullptr;
    viewSize_ = 0;
  }
  fileSize_ = requestedSize;
  if (file_.FileSize() < requestedSize && !file_.Grow(requestedSize)) {
    failure_ = "could not grow to " + std::to_string(requestedSize) + " bytes: " + file_.FailureText();
    file_.Close();
    return nullptr;
  }
  uint8_t* view = file_.Map();
  if (view == nullptr) {
    failure_ = "could not be mapped: " + file_.FailureText();
    file_.Close();
    return nullptr;
  }
  view_ = view;
  viewSize_ = file_.ViewSize();
  if (isNew_ && !laidOut_) {
    // The grown file is zero already; only the index area needs its empty
    // slots.
    ClearIndex();
    laidOut_ = true;
  }
  return view_;
}

void TMemoryMappedFile::ClearIndex() {
  if (view_ == nullptr) return;
  int64_t end = IndexAreaEnd < viewSize_ ? IndexAreaEnd : viewSize_;
  if (end > IndexAreaOffset)
    std::memset(view_ + IndexAreaOffset, 0xFF, static_cast<size_t>(end - IndexAreaOffset));
}

int32_t TMemoryMappedFile::Flush() {
  if (!file_.IsOpen() || view_ == nullptr) return ResultNotDone;
  if (file_.Flush()) return ResultDone;
  failure_ = "could not be written to disk: " + file_.FailureText();
  return ResultNotDone;
}

int TMemoryMappedFile::Unmap() {
  if (view_ == nullptr || !file_.Flush()) return 0;
  file_.Unmap();
  view_ = nullptr;
  viewSize_ = 0;
  return file_.Close() ? 1 : 0;
}

void TMemoryMappedFile::Close() {
  file_.Close();
  view_ = nullptr;
  viewSize_ = 0;
}

}  // namespace vostrel
