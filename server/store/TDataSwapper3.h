// Opens and checks the store file, sizes its mapping, writes the header
// blocks and counts the records; owns the mapped file.
#pragma once
#include <cstdint>
#include <string>

#include "server/store/TAsDB.h"
#include "server/store/TMemoryMappedFile.h"

namespace vostrel {

class TDataSwapper3 {
 public:
  TDataSwapper3() = default;
  ~TDataSwapper3() = default;  // the mapped-file object goes with it, unflushed
  TDataSwapper3(const TDataSwapper3&) = delete;
  TDataSwapper3& operator=(const TDataSwapper3&) = delete;

  // Code 0 with a view mapped, the header written and the records counted.
  // Otherwise the file is let go with nothing written to it, and the result's
  // text names the file and what was wrong: code 8 when another open holds
  // it, 5 when it is damaged (a size that is not a whole number of steps,
  // or an index or chain that fails the check), 999 when the file or its
  // mapping could not be made or grown.
  TAsDBResult MapStore(const char* path, const char* directory, const void* schemaBlock,
                       const void* optionBlock);
  // Records before the first one whose Key and IndexNumber are both 0;
  // -1 without a view.
  int32_t CountRecords() const;
  // Zero bytes at the end of size bytes.
  static int64_t CountTrailingZeros(const uint8_t* bytes, int64_t size);
  // The size a store of this size and tail is mapped at (never below one step).
  static int64_t ComputeMappedSize(bool exists, int64_t fileSize, int64_t trailingZeros);
  int32_t Flush() { return file_.Flush(); }
  // The first flush of an open: code 0 with the whole view on disk.
  // Otherwise the file is let go as at a refused open (what did not reach
  // the disk is not written back), and the result names the file and why.
  TAsDBResult FlushOrRefuse(const char* path);
  int Unmap();

  uint8_t* ViewAddress() const { return view_; }
  int64_t MappedSize() const { return mappedSize_; }
  int32_t RecordCount() const { return recordCount_; }
  void SetRecordCount(int32_t count) { recordCount_ = count; }

 private:
  uint8_t* view_ = nullptr;
  int64_t mappedSize_ = 0;
  int32_t recordCount_ = 0;
  TAsDBResult Refuse(int32_t code, const char* path, const std::string& what);

  TAsDBResult result_{};
  TMemoryMappedFile file_;
};

}  // namespace vostrel
