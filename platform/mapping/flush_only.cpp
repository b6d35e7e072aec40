// Flush-only mappings for the crash tests: the bookkeeping of the power cut
// and the page-by-page write of a copy back into the system's view.
#include "platform/mapping/flush_only.h"

#include <atomic>
#include <cstring>

#include "platform/mapping/mapped_file.h"

namespace plat {
namespace {

// The unit a disk writes whole; pages of one flush reach it in any order.
constexpr int64_t kPageSize = 4096;

std::atomic<bool> g_on{false};
std::atomic<uint32_t> g_flushesLeft{kNoPowerCut};
std::atomic<uint32_t> g_tornSeed{0};
std::atomic<bool> g_cut{false};

// Whether the torn flush writes page n (a fixed pick for each seed).
bool TornKeeps(uint32_t seed, int64_t n) {
  if (seed == 0) return false;
  uint64_t x = (uint64_t{seed} << 32) ^ static_cast<uint64_t>(n);
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return ((x ^ (x >> 31)) & 1) != 0;
}

}  // namespace

void SetFlushOnlyMappings(bool on, uint32_t flushesBeforeCut, uint32_t tornSeed) {
  g_tornSeed = tornSeed;
  g_flushesLeft = flushesBeforeCut;
  g_cut = false;
  g_on = on;
}

bool PowerWasCut() { return g_cut.load(); }

namespace detail {

bool FlushOnlyMappings() { return g_on.load(); }

void WriteChangedPages(const uint8_t* copy, uint8_t* mapped, int64_t size) {
  bool torn = false;
  if (g_cut.load()) return;  // nothing reaches the disk any more
  uint32_t left = g_flushesLeft.load();
  while (left != kNoPowerCut) {
    if (left == 0) {
      torn = true;
      g_cut = true;
      break;
    }
    if (g_flushesLeft.compare_exchange_weak(left, left - 1)) break;
  }
  const uint32_t seed = g_tornSeed.load();
  for (int64_t at = 0, n = 0; at < size; at += kPageSize, ++n) {
    const int64_t length = size - at < kPageSize ? size - at : kPageSize;
    if (std::memcmp(copy + at, mapped + at, static_cast<size_t>(length)) == 0) continue;
    if (torn && !TornKeeps(seed, n)) continue;
    std::memcpy(mapped + at, copy + at, static_cast<size_t>(length));
  }
}

}  // namespace detail
}  // namespace plat
