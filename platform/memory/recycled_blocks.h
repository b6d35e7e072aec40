// Small objects made by one thread and let go by another (a socket's entry,
// a thread's shared state) cost the allocator a round trip between threads
// each time. A RecycledBlocks keeps such blocks for the next one instead.
#pragma once
#include <cstddef>
#include <mutex>
#include <vector>

namespace plat {

class RecycledBlocks {
 public:
  // Blocks of up to blockSize bytes are kept, at most `kept` of them;
  // larger requests go to the allocator as usual.
  RecycledBlocks(std::size_t blockSize, std::size_t kept) : blockSize_(blockSize), kept_(kept) {}
  ~RecycledBlocks();
  RecycledBlocks(const RecycledBlocks&) = delete;
  RecycledBlocks& operator=(const RecycledBlocks&) = delete;

  void* Take(std::size_t bytes);
  void Give(void* block, std::size_t bytes);
  std::size_t KeptCount();

 private:
  const std::size_t blockSize_;
  const std::size_t kept_;
  std::mutex m_;
  std::vector<void*> free_;
};

// An allocator over the blocks that Blocks() returns, for std::allocate_shared.
template <typename T, RecycledBlocks& (*Blocks)()>
struct RecyclingAllocator {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = RecyclingAllocator<U, Blocks>;
  };
  RecyclingAllocator() = default;
  template <typename U>
  RecyclingAllocator(const RecyclingAllocator<U, Blocks>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(Blocks().Take(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { Blocks().Give(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const RecyclingAllocator<U, Blocks>&) const {
    return true;
  }
};

}  // namespace plat
