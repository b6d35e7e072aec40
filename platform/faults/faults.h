// Fault injection for tests: make the Nth call of a platform operation fail,
// so failure paths are exercised for real rather than by reading the code.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

enum class FaultPoint : int {
  FileOpen,      // File::Open, MappedFile::Create / OpenExisting
  FileRead,      // File::Read / File::GetLine
  FileWrite,     // File::Write
  Allocation,    // AllocateBuffer of platform/memory
  Send,          // net::Send
  MapFile,       // MappedFile::Map
  FileFlush,     // File::Flush
  MapFlush,      // MappedFile::Flush (the durable flush)
  FileGrow,      // MappedFile::Grow
  MakeFolder,    // MakeDirectory
  ListFolder,    // ListFiles
  Accept,        // net::Accept
  Receive,       // net::Recv / RecvTimeout without MSG_PEEK
  Peek,          // net::Recv / RecvTimeout with MSG_PEEK
  ThreadStart,   // Thread::Start
  FileSeek,      // File::Seek
  Count_
};

// Arms a fault: the nth call (1-based) from now of that point fails, and
// with `repeat` every later call fails too. n = 0 disarms.
void FailNth(FaultPoint point, uint32_t n, bool repeat = false);
void ClearFaults();
// Whether the armed fault of that point has failed a call since FailNth. A
// stepped test arms N = 1, 2, 3, ... and stops at the first N that was not
// reached: the operation then ran with no failure left.
bool FaultTripped(FaultPoint point);
// Called by platform code at each fault point; true means "fail this call".
bool ShouldFail(FaultPoint point);

}  // namespace plat
