// Recycled blocks: what is given back is taken again, within the limits.
#include "platform/memory/recycled_blocks.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

plat::RecycledBlocks& TestBlocks() {
  static plat::RecycledBlocks blocks(64, 2);
  return blocks;
}

TEST(RecycledBlocks, GivenBlocksAreTakenAgainUpToTheKeptNumber) {
  plat::RecycledBlocks blocks(64, 2);
  void* a = blocks.Take(40);
  void* b = blocks.Take(64);
  void* c = blocks.Take(8);
  ASSERT_NE(a, nullptr);
  blocks.Give(a, 40);
  blocks.Give(b, 64);
  blocks.Give(c, 8);  // beyond the two kept: back to the allocator
  EXPECT_EQ(blocks.KeptCount(), 2u);
  void* again = blocks.Take(64);
  EXPECT_TRUE(again == a || again == b);
  blocks.Give(again, 64);
  // A larger block is never kept and never handed out from the kept ones.
  void* large = blocks.Take(65);
  EXPECT_NE(large, a);
  EXPECT_NE(large, b);
  blocks.Give(large, 65);
  EXPECT_EQ(blocks.KeptCount(), 2u);
}

// Shared objects made on one thread and dropped on another come back to
// the maker, whole and usable (the sanitizer build checks the bytes).
TEST(RecycledBlocks, SharedObjectsCrossThreadsThroughTheAllocator) {
  using Alloc = plat::RecyclingAllocator<std::vector<int>, &TestBlocks>;
  for (int round = 0; round < 50; ++round) {
    auto made = std::allocate_shared<std::vector<int>>(Alloc(), 3, round);
    std::thread other([held = std::move(made)]() mutable {
      EXPECT_EQ((*held)[2], held->at(0));
      held.reset();
    });
    other.join();
  }
  EXPECT_GE(TestBlocks().KeptCount(), 1u);
}

}  // namespace
