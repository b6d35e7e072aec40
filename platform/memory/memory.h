// Physical memory as GlobalMemoryStatus reports it, and the allocator of
// the large buffers that responses are built in.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// Available physical memory in bytes, capped at 4294967295.
uint32_t AvailablePhysicalMemory();
// A reading may be given again for this long instead of asking the kernel
// each time (0, the default: always ask).
void SetMemoryReadingReuse(uint32_t milliseconds);
// Tests: a fixed value in place of the real one (0 restores the real one).
void SetAvailablePhysicalMemoryForTest(uint32_t bytes);

// A large buffer, or nullptr when it cannot be had (never throws; the fault
// point Allocation can refuse it too). Free with FreeBuffer. Its bytes are
// not set: they may be those of a block freed before (KeepFreedBlocks).
char* AllocateBuffer(std::size_t bytes);
void FreeBuffer(char* p);

}  // namespace plat

namespace plat {

// The C runtime keeps freed blocks for reuse, and by default raises the size
// from which blocks are mapped on their own to the largest one freed so far,
// so memory of a few large responses can stay with the process for good.
// Fixing that size makes every block of at least `bytes` a mapping of its
// own that goes back to the system when freed. Call once, before threads.
void ReturnBlocksToSystemFrom(std::size_t bytes);

// A fresh mapping costs a page fault and a page of zeroes for every 4 KiB
// touched, several times what filling the block costs. So FreeBuffer keeps
// blocks of at least fromBytes for the next AllocateBuffer that they fit
// (the smallest such), at most mostBytes of them together (the oldest go
// first), and a thread of this unit gives back each one that has lain
// unused for quietMs. Kept blocks hold what they held: callers fill what
// they use, as with any new block. mostBytes 0 (the default) keeps none
// and gives back at once what is kept.
void KeepFreedBlocks(std::size_t fromBytes, std::size_t mostBytes, uint32_t quietMs);
// Bytes now kept for reuse.
std::size_t KeptBlockBytes();

}  // namespace plat
