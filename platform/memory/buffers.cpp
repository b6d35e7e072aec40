// The large-buffer allocator: blocks from the C runtime, and large freed ones
// kept for a while for the next caller who needs one, then given back.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/faults/faults.h"
#include "platform/memory/memory.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

struct KeptBlock {
  char* p;
  std::size_t bytes;  // what the C runtime says the block holds
  Clock::time_point freedAt;
};

// Never destroyed: the thread that gives blocks back may still be waiting
// on it while the process ends.
struct Keeper {
  std::mutex m;
  std::condition_variable changed;
  std::size_t mostBytes = 0;
  Clock::duration quiet{};
  std::vector<KeptBlock> kept;  // oldest first
  std::size_t keptBytes = 0;
  bool giverStarted = false;
};

// Read without the lock on every allocation: 0 while nothing is kept.
std::atomic<std::size_t> g_keepFrom{0};

Keeper& TheKeeper() {
  static Keeper* keeper = new Keeper;
  return *keeper;
}

void FreeAll(const std::vector<char*>& blocks) {
  for (char* p : blocks) std::free(p);
}

// Moves kept blocks out, oldest first, until at most `limit` bytes stay.
void DropOldest(Keeper& k, std::size_t limit, std::vector<char*>* out) {
  std::size_t n = 0;
  while (n < k.kept.size() && k.keptBytes > limit) {
    out->push_back(k.kept[n].p);
    k.keptBytes -= k.kept[n].bytes;
    ++n;
  }
  k.kept.erase(k.kept.begin(), k.kept.begin() + static_cast<std::ptrdiff_t>(n));
}

// The giver's thread: each block goes back once it has lain unused for the
// quiet time.
void GiveBackWhenQuiet(Keeper* k) {
  std::unique_lock<std::mutex> lock(k->m);
  for (;;) {
    if (k->kept.empty()) {
      k->changed.wait(lock);
      continue;
    }
    const Clock::time_point due = k->kept.front().freedAt + k->quiet;
    if (Clock::now() < due) {
      k->changed.wait_until(lock, due);
      continue;
    }
    std::vector<char*> quiet;
    const Clock::time_point now = Clock::now();
    std::size_t n = 0;
    while (n < k->kept.size() && k->kept[n].freedAt + k->quiet <= now) {
      quiet.push_back(k->kept[n].p);
      k->keptBytes -= k->kept[n].bytes;
      ++n;
    }
    k->kept.erase(k->kept.begin(), k->kept.begin() + static_cast<std::ptrdiff_t>(n));
    lock.unlock();
    FreeAll(quiet);
    lock.lock();
  }
}

// The smallest kept block that holds `bytes`, or nullptr.
char* TakeKept(std::size_t bytes) {
  const std::size_t from = g_keepFrom.load(std::memory_order_relaxed);
  if (from == 0 || bytes < from) return nullptr;
  Keeper& k = TheKeeper();
  std::lock_guard<std::mutex> lock(k.m);
  auto best = k.kept.end();
  for (auto it = k.kept.begin(); it != k.kept.end(); ++it) {
    if (it->bytes >= bytes && (best == k.kept.end() || it->bytes < best->bytes)) best = it;
  }
  if (best == k.kept.end()) return nullptr;
  char* p = best->p;
  k.keptBytes -= best->bytes;
  k.kept.erase(best);
  return p;
}

// True when the block is kept; false leaves it to the caller to free.
bool Keep(char* p) {
  const std::size_t from = g_keepFrom.load(std::memory_order_relaxed);
  if (from == 0) return false;
  const std::size_t bytes = malloc_usable_size(p);
  if (bytes < from) return false;
  Keeper& k = TheKeeper();
  std::vector<char*> dropped;
  {
    std::lock_guard<std::mutex> lock(k.m);
    if (bytes > k.mostBytes) return false;
    if (!k.giverStarted) {
      try {
        std::thread(GiveBackWhenQuiet, &k).detach();
      } catch (const std::system_error&) {
        return false;  // nobody would give it back
      }
      k.giverStarted = true;
    }
    DropOldest(k, k.mostBytes - bytes, &dropped);
    const bool wasEmpty = k.kept.empty();
    k.kept.push_back({p, bytes, Clock::now()});
    k.keptBytes += bytes;
    if (wasEmpty) k.changed.notify_one();  // later blocks are due later
  }
  FreeAll(dropped);
  return true;
}

}  // namespace

char* AllocateBuffer(std::size_t bytes) {
  if (ShouldFail(FaultPoint::Allocation)) return nullptr;
  if (bytes == 0) bytes = 1;
  if (char* kept = TakeKept(bytes)) return kept;
  return static_cast<char*>(std::malloc(bytes));
}

void FreeBuffer(char* p) {
  if (p == nullptr || Keep(p)) return;
  std::free(p);
}

void ReturnBlocksToSystemFrom(std::size_t bytes) {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
}

void KeepFreedBlocks(std::size_t fromBytes, std::size_t mostBytes, uint32_t quietMs) {
  Keeper& k = TheKeeper();
  std::vector<char*> dropped;
  {
    std::lock_guard<std::mutex> lock(k.m);
    const bool keepNone = fromBytes == 0 || mostBytes == 0;
    k.mostBytes = keepNone ? 0 : mostBytes;
    k.quiet = std::chrono::milliseconds(quietMs);
    g_keepFrom.store(keepNone ? 0 : fromBytes);
    DropOldest(k, k.mostBytes, &dropped);
    // Blocks now below the size kept: they would never be taken again.
    auto small =
        std::stable_partition(k.kept.begin(), k.kept.end(),
                              [fromBytes](const KeptBlock& b) { return b.bytes >= fromBytes; });
    for (auto it = small; it != k.kept.end(); ++it) {
      dropped.push_back(it->p);
      k.keptBytes -= it->bytes;
    }
    k.kept.erase(small, k.kept.end());
    k.changed.notify_one();  // the quiet time may be shorter now
  }
  FreeAll(dropped);
}

std::size_t KeptBlockBytes() {
  Keeper& k = TheKeeper();
  std::lock_guard<std::mutex> lock(k.m);
  return k.keptBytes;
}

}  // namespace plat
