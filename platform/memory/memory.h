// Physical memory as GlobalMemoryStatus reports it.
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
// point Allocation can refuse it too). Free with FreeBuffer.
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

}  // namespace plat
