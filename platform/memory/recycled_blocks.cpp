/*
 * Keeps freed small blocks for reuse. Take returns a kept block when one is free; otherwise it
 * allocates a fresh block of blockSize_ bytes, so any kept block fits every request up to that
 * size. Give keeps blocks up to kept_ of them and frees the rest, so Take and Give must be passed
 * the same byte count.
 */
#include "platform/memory/recycled_blocks.h"

#include <new>

namespace plat {

RecycledBlocks::~RecycledBlocks() {
  for (void* block : free_) ::operator delete(block);
}

void* RecycledBlocks::Take(std::size_t bytes) {
  if (bytes > blockSize_) return ::operator new(bytes);
  {
    std::lock_guard<std::mutex> lock(m_);
    if (!free_.empty()) {
      void* block = free_.back();
      free_.pop_back();
      return block;
    }
  }
  return ::operator new(blockSize_);
}

void RecycledBlocks::Give(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  if (bytes <= blockSize_) {
    std::lock_guard<std::mutex> lock(m_);
    if (free_.size() < kept_) {
      free_.push_back(block);
      return;
    }
  }
  ::operator delete(block);
}

std::size_t RecycledBlocks::KeptCount() {
  std::lock_guard<std::mutex> lock(m_);
  return free_.size();
}

}  // namespace plat
