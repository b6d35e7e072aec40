// A whole file mapped shared for read and write, with durable flushes.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();  // unmaps and closes whatever is still open
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // CREATE_NEW: fails when the file exists. OpenExisting: fails when missing.
  // Write-through where the platform offers it.
  bool Create(const std::string& windowsPath);
  bool OpenExisting(const std::string& windowsPath);
  // OPEN_ALWAYS: opens the file, or creates it when it is missing (of two
  // callers racing to create it, one creates and the other opens). created
  // tells which happened.
  bool OpenOrCreate(const std::string& windowsPath, bool* created);
  bool IsOpen() const { return fd_ >= 0; }

  // An exclusive hold on the open file, taken without waiting: while one
  // open of the file holds it, no other open can take it, whether in this
  // process or in another. Close lets it go (so does the end of the
  // process). TakenElsewhere: another open holds it.
  enum class Hold { Held, TakenElsewhere, Failed };
  Hold TryHoldExclusive();

  int64_t FileSize() const;
  // Grows the file to size bytes (new bytes zero); never shrinks. A disk
  // without room, or a limit on file sizes, fails the call (and never ends
  // the process).
  bool Grow(int64_t size);
  // Maps the whole file (its current size) shared, read and write. The
  // address stays fixed until Unmap. nullptr on failure.
  uint8_t* Map();
  uint8_t* View() const { return view_; }
  int64_t ViewSize() const { return viewSize_; }
  // Writes the whole view back and waits until it is on disk.
  bool Flush();
  bool Unmap();
  bool Close();

  // The system's reason for the last call that failed, as readable text
  // ("" when none has failed).
  const std::string& FailureText() const { return failure_; }

 private:
  void NoteFailure(int code);
  int fd_ = -1;
  uint8_t* mapped_ = nullptr;  // the system's view of the file
  uint8_t* view_ = nullptr;    // what callers work on: mapped_, or its copy (flush-only mode)
  int64_t viewSize_ = 0;
  std::string failure_;
};

constexpr uint32_t kNoPowerCut = UINT32_MAX;

// Tests: a power cut, for crash tests that must lose what was never made
// durable (a killed process cannot lose its writes to a mapping: the system
// still has them). While on, a mapping made from then on is a copy of the
// file's bytes: they reach the file only when Flush writes the pages that
// changed, and Unmap and Close drop the rest. After flushesBeforeCut more
// flushes (of any mapping) the power is cut: the next flush writes a torn
// part of its changed pages (a fixed pick for each tornSeed; none for 0)
// and later ones write nothing, while every flush still reports success, as
// a program that lost its machine never learns otherwise.
void SetFlushOnlyMappings(bool on, uint32_t flushesBeforeCut = kNoPowerCut, uint32_t tornSeed = 0);
// Whether the power has been cut since SetFlushOnlyMappings.
bool PowerWasCut();

}  // namespace plat
