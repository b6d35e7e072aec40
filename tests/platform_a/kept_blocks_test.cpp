// Large buffers kept after they are freed: handed to the next caller they
// fit, within the byte limit, and given back once unused for the quiet time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/faults/faults.h"
#include "platform/memory/memory.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1024 * 1024;

class KeptBlocks : public ::testing::Test {
 protected:
  void TearDown() override {
    plat::ClearFaults();
    plat::KeepFreedBlocks(0, 0, 0);
  }
};

TEST_F(KeptBlocks, FreedBlocksGoToTheNextCallerTheyFitWithinTheLimits) {
  plat::KeepFreedBlocks(1 * kMiB, 8 * kMiB, 60000);  // nothing goes back by time here
  char* three = plat::AllocateBuffer(3 * kMiB);
  char* two = plat::AllocateBuffer(2 * kMiB);
  ASSERT_NE(three, nullptr);
  ASSERT_NE(two, nullptr);
  plat::FreeBuffer(three);
  plat::FreeBuffer(two);
  EXPECT_GE(plat::KeptBlockBytes(), 5 * kMiB);

  // A refused allocation stays refused, kept blocks or not.
  plat::FailNth(plat::FaultPoint::Allocation, 1);
  EXPECT_EQ(plat::AllocateBuffer(kMiB + 1), nullptr);
  // The smallest block that holds the request, then the next one.
  EXPECT_EQ(plat::AllocateBuffer(kMiB + 1), two);
  EXPECT_EQ(plat::AllocateBuffer(2 * kMiB + 1), three);
  EXPECT_EQ(plat::KeptBlockBytes(), 0u);
  plat::FreeBuffer(two);
  plat::FreeBuffer(three);

  // None fits a larger request; a request below the kept size never takes one.
  char* four = plat::AllocateBuffer(4 * kMiB);
  EXPECT_NE(four, two);
  EXPECT_NE(four, three);
  char* small = plat::AllocateBuffer(kMiB / 2);
  EXPECT_NE(small, two);
  EXPECT_NE(small, three);
  const std::size_t keptBefore = plat::KeptBlockBytes();
  plat::FreeBuffer(small);  // below the kept size: given back
  EXPECT_EQ(plat::KeptBlockBytes(), keptBefore);
  // Within the limit the oldest go first: 2 + 3 + 4 MiB do not fit in 8,
  // so the 2 MiB block, freed first, goes back.
  plat::FreeBuffer(four);
  EXPECT_LE(plat::KeptBlockBytes(), 8 * kMiB);
  EXPECT_GE(plat::KeptBlockBytes(), 7 * kMiB);
  EXPECT_EQ(plat::AllocateBuffer(2 * kMiB), three);
  EXPECT_EQ(plat::AllocateBuffer(2 * kMiB), four);
  EXPECT_EQ(plat::KeptBlockBytes(), 0u);
  plat::FreeBuffer(three);
  plat::FreeBuffer(four);

  // A block larger than the limit is never kept.
  char* nine = plat::AllocateBuffer(9 * kMiB);
  const std::size_t withoutNine = plat::KeptBlockBytes();
  plat::FreeBuffer(nine);
  EXPECT_EQ(plat::KeptBlockBytes(), withoutNine);

  // Keeping none gives back at once what is kept.
  plat::KeepFreedBlocks(0, 0, 0);
  EXPECT_EQ(plat::KeptBlockBytes(), 0u);
  char* again = plat::AllocateBuffer(2 * kMiB);
  plat::FreeBuffer(again);
  EXPECT_EQ(plat::KeptBlockBytes(), 0u);
}

// A block in use again and again stays; once unused for the quiet time it
// goes back, and not before.
TEST_F(KeptBlocks, ABlockUnusedForTheQuietTimeGoesBack) {
  constexpr int kQuietMs = 1000;
  plat::KeepFreedBlocks(1 * kMiB, 8 * kMiB, kQuietMs);
  char* block = plat::AllocateBuffer(2 * kMiB);
  ASSERT_NE(block, nullptr);
  plat::FreeBuffer(block);
  // Busy for longer than the quiet time, a request every 100 ms.
  const auto busyUntil = Clock::now() + std::chrono::milliseconds(2 * kQuietMs);
  auto freed = Clock::now();
  while (freed < busyUntil) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GT(plat::KeptBlockBytes(), 0u) << "given back while in use";
    char* p = plat::AllocateBuffer(2 * kMiB);
    ASSERT_EQ(p, block);
    freed = Clock::now();  // no later than the block's own time of freeing
    plat::FreeBuffer(p);
  }
  EXPECT_GT(plat::KeptBlockBytes(), 0u);
  while (plat::KeptBlockBytes() != 0 && Clock::now() - freed < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - freed).count();
  EXPECT_EQ(plat::KeptBlockBytes(), 0u) << "still kept " << took << " ms after the last use";
  EXPECT_GE(took, kQuietMs);
}

// Threads take and free blocks while the giver gives them back: a block is
// never in two hands at once (the sanitizer build checks every byte).
TEST_F(KeptBlocks, ThreadsNeverShareABlock) {
  plat::KeepFreedBlocks(256 * 1024, 8 * kMiB, 1);
  std::atomic<int> shared{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &shared] {
      const char mark = static_cast<char>('a' + t);
      for (int i = 0; i < 200; ++i) {
        const std::size_t bytes =
            256 * 1024 + static_cast<std::size_t>((i * 7919 + t) % 1024) * 1024;
        char* p = plat::AllocateBuffer(bytes);
        if (p == nullptr) continue;
        std::memset(p, mark, bytes);
        std::this_thread::yield();
        if (p[0] != mark || p[bytes - 1] != mark) ++shared;
        plat::FreeBuffer(p);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared.load(), 0);
}

}  // namespace
