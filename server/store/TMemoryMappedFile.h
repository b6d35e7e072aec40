// The store file opened (or created) under an exclusive hold and mapped into
// memory whole, with durable flushes of the whole view.
#pragma once
#include <cstdint>
#include <string>

#include "platform/mapping/mapped_file.h"

namespace vostrel {

// The name of the store's file-mapping object. Kept as the file format's
// companion; on this platform a mapping has no name, so it has no effect.
inline constexpr char MappingName[] = "QUILBOK";

class TMemoryMappedFile {
 public:
  TMemoryMappedFile() = default;
  ~TMemoryMappedFile() = default;  // the platform handle releases itself
  TMemoryMappedFile(const TMemoryMappedFile&) = delete;
  TMemoryMappedFile& operator=(const TMemoryMappedFile&) = delete;

  // Opens the file, or creates it when missing, and takes its exclusive
  // hold: one open of a store at a time, in any process. InUse: another
  // open holds it (the file is let go again).
  enum class OpenOutcome { Opened, InUse, Failed };
  OpenOutcome Open(const char* path);
  // Opens the file when that has not been done, grows it to requestedSize
  // and maps it whole (again, when it was mapped smaller). A new (missing or
  // empty) file gets an index area of empty slots. The view, or nullptr when
  // the file or its mapping cannot be made (the file is then let go).
  uint8_t* Map(const char* path, const char* directory, int64_t requestedSize);
  // Every slot of the index area empty (0xFF in every byte).
  void ClearIndex();
  // 0 when the whole view is on disk; 999 without a file or when the
  // platform could not make the flush durable (FailureText then says why).
  int32_t Flush();
  // Flushes, then unmaps and closes: nonzero on success, 0 when the flush
  // failed (view and file are then left as they were) or nothing is mapped.
  int Unmap();
  // Lets the file go without writing anything back (a store refused at open).
  void Close();

  uint8_t* ViewAddress() const { return view_; }
  int64_t ViewSize() const { return viewSize_; }
  int64_t FileSize() const { return fileSize_; }
  // The file's size on disk now (-1 when it is not open).
  int64_t SizeOnDisk() const { return file_.FileSize(); }
  bool IsNew() const { return isNew_; }
  // What Open, Map or Flush could not do, and the system's reason.
  const std::string& FailureText() const { return failure_; }

 private:
  int64_t viewSize_ = 0;
  int64_t fileSize_ = 0;
  uint8_t* view_ = nullptr;
  bool isNew_ = false;
  bool laidOut_ = false;
  std::string failure_;
  plat::MappedFile file_;
};

}  // namespace vostrel
