// TManager: the traffic counters and the status file they are written to.
#pragma once
#include <cstdint>
#include <memory>

#include "common/StatusRecord.h"

namespace plat { class Mutex; class File; }

namespace vostrel {

class TManager {
 public:
  TManager();
  ~TManager();
  TManager(const TManager&) = delete;
  TManager& operator=(const TManager&) = delete;

  StatusRecord Record;                 // fields set directly by start-up and the listener
  plat::Mutex* ServerLock = nullptr;   // set by the creator
  uint32_t StartTick = 0;
  uint32_t MinutesAccumulator = 0;

  void OpenStatusFile(const char* path);
  uint32_t UpdateMinutes();
  void ClearRequestInfo();
  void CountRequest(const char* request, int n);
  void SetAddress(const char* text);
  // Rewrites the record at the start of the file. A seek, write or flush
  // that fails is logged once ("Server Error: WriteStatus()") until a
  // write succeeds again; the record is left for the next update.
  void WriteStatus();

 private:
  std::unique_ptr<plat::File> statusFile_;
  bool writeFailing_ = false;  // the last write failed and was logged
};

}  // namespace vostrel
