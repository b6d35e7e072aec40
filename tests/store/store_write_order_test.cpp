// The order in which a record reaches the mapping: payload, then Key, then
// IndexNumber. A process that dies part-way, or a reader in another process,
// relies on it: a record whose Key is there is whole, and one whose
// IndexNumber is there has its Key. An observer maps the file on its own
// and watches each appended record from before its first byte is written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "store_fixture.h"

namespace storetest {
namespace {

using vostrel::RecordPayloadSize;
using vostrel::TAsDB;
using vostrel::TAsDBRecord;

constexpr int kAppends = 80;  // nearly all the records a new store has room for
constexpr int64_t kKeyAt = 4;  // after Next
constexpr int64_t kIndexNumberAt = 8;
constexpr int64_t kPayloadAt = 12;

int32_t LoadWord(const uint8_t* base, int64_t offset) {
  return __atomic_load_n(reinterpret_cast<const int32_t*>(base + offset), __ATOMIC_ACQUIRE);
}

using StoreWriteOrder = StoreMachine;

TEST_F(StoreWriteOrder, AKeyIsSeenOnlyAfterItsPayloadAndAnIndexNumberOnlyAfterItsKey) {
  TAsDB db;
  OpenStore(db);
  const int fd = ::open(NativeStore().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  ASSERT_GE(st.st_size, RecordAt(kAppends));
  void* mapped = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto* base = static_cast<const uint8_t*>(mapped);

  // Keys 1..kAppends with index 1 are appended one after the other.
  std::atomic<int> armed{-1};
  std::atomic<int> keyBeforePayload{0};
  std::atomic<int> indexBeforeKey{0};
  std::atomic<bool> stop{false};  // a write failed: the observer waits no more
  std::thread observer([&] {
    for (int n = 0; n < kAppends; ++n) {
      const int64_t at = RecordAt(n);
      const TAsDBRecord expected = MakeRecord(n + 1, 1, 7);
      armed.store(n);
      // The first of the three words to change shows what was written
      // first: the payload's last word is the last of the payload written.
      const int64_t lastWordAt = at + kPayloadAt + RecordPayloadSize - 4;
      int32_t index = 0;
      int32_t key = 0;
      int32_t lastWord = 0;
      do {
        index = LoadWord(base, at + kIndexNumberAt);
        key = LoadWord(base, at + kKeyAt);
        lastWord = LoadWord(base, lastWordAt);
      } while (index == 0 && key == 0 && lastWord == 0 && !stop.load(std::memory_order_relaxed));
      if (stop.load()) return;
      if (index != 0 && key == 0) ++indexBeforeKey;
      if (key != 0) {
        // Checked from the end: a writer that put the Key first is still
        // behind there.
        for (int64_t i = RecordPayloadSize - 4; i >= 0; i -= 4) {
          int32_t word;
          std::memcpy(&word, expected.Payload + i, 4);
          if (LoadWord(base, at + kPayloadAt + i) != word) {
            ++keyBeforePayload;
            break;
          }
        }
      }
    }
  });
  for (int n = 0; n < kAppends; ++n) {
    while (armed.load() != n) std::this_thread::yield();
    const int32_t code = db.WriteRecord(MakeRecord(n + 1, 1, 7), n + 1, n + 1, 1).Code;
    EXPECT_EQ(code, 0) << "append " << n;
    if (code != 0) {
      stop = true;
      break;
    }
  }
  observer.join();
  munmap(mapped, static_cast<size_t>(st.st_size));
  ::close(fd);
  db.Close(0);
  EXPECT_EQ(keyBeforePayload.load(), 0) << "records seen with their Key but not all their payload";
  EXPECT_EQ(indexBeforeKey.load(), 0) << "records seen with their IndexNumber but no Key";
}

}  // namespace
}  // namespace storetest
