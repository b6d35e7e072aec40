// Readers beside one writer, and Close while operations are in flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"

namespace storetest {
namespace {

using vostrel::RecordPayloadSize;
using vostrel::TAsDB;
using vostrel::TAsDBRecord;

constexpr int kReaders = 4;
constexpr int32_t kPages = 9;
constexpr int32_t kFirstChained = 11;  // keys 11 to 50 share the slot at 3624
constexpr int32_t kLastChained = 50;
constexpr int kPayloadWords = RecordPayloadSize / 4;

// Every payload word names its key and version, so a torn read shows which
// versions it mixes.
TAsDBRecord VersionRecord(int32_t key, uint32_t version) {
  TAsDBRecord r;
  std::memset(&r, 0, sizeof r);
  r.Key = key;
  r.IndexNumber = 1;
  // The version sits in the low 20 bits and the key above them, so versions must stay below
  // 1048576 or they spill into the key field; key 3 at version 12 gives 3 << 20 | 12 = 3145740.
  uint32_t word = (static_cast<uint32_t>(key) << 20) | version;
  for (int i = 0; i < kPayloadWords; ++i) std::memcpy(r.Payload + 4 * i, &word, 4);
  return r;
}

// Copies the word out byte by byte, so no alignment of Payload is assumed.
uint32_t PayloadWord(const TAsDBRecord& r, int i) {
  uint32_t w;
  std::memcpy(&w, r.Payload + 4 * i, 4);
  return w;
}

using StoreConcurrency = StoreMachine;

TEST_F(StoreConcurrency, ReadersBesideOneWriterSeeWrittenOrTornRecords) {
  TAsDB db;
  OpenStore(db);
  for (int32_t page = 1; page <= kPages; ++page)
    ASSERT_EQ(db.WriteRecord(VersionRecord(page, 0), page, page, 1).Code, 0);

  // Indexed by page 1 to 9, with slot 0 unused; zero matches the version 0 written during setup.
  std::array<std::atomic<uint32_t>, kPages + 1> latest{};
  std::atomic<bool> stop{false};
  std::atomic<int64_t> reads{0}, torn{0}, tornMore{0}, insertsSeen{0};
  std::mutex faultsLock;
  std::vector<std::string> faults;
  // Worker threads only collect messages, capped at ten; they are turned into test failures on the
  // main thread after every join.
  auto fault = [&](std::string what) {
    std::lock_guard<std::mutex> hold(faultsLock);
    if (faults.size() < 10) faults.push_back(std::move(what));
  };
  std::atomic<int64_t> writes{0};

  std::thread writer([&] {
    int32_t nextChained = kFirstChained;
    for (uint32_t v = 1; !stop.load(); ++v) {
      // Version v goes only to page 1 + v % 9: page 2 receives versions 1, 10, 19 and so on, which
      // is what the reader's check at 113 relies on.
      int32_t page = 1 + static_cast<int32_t>(v % kPages);
      latest[page].store(v);  // announced before the write starts
      if (db.WriteRecord(VersionRecord(page, v), page, page, 1).Code != 0) fault("replace refused");
      // Every eighth replace also inserts the next chained key at version 0, so all 40 keys are
      // inserted by version 320 and inserts stop after that.
      if (v % 8 == 0 && nextChained <= kLastChained) {
        if (db.WriteRecord(VersionRecord(nextChained, 0), nextChained, nextChained, 1).Code != 0)
          fault("insert refused");
        ++nextChained;
      }
      writes.fetch_add(1);
    }
  });

  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(t) * 7 + 1);
      TAsDBRecord r;
      while (!stop.load()) {
        // One read in four goes to the chained keys, which may not have been inserted yet.
        bool chained = rng() % 4 == 0;
        int32_t key = chained ? kFirstChained +
                                    static_cast<int32_t>(rng() % (kLastChained - kFirstChained + 1))
                              : 1 + static_cast<int32_t>(rng() % kPages);
        if (db.ReadRecords(&r, key, key, 1).Code != 0) fault("read refused");
        reads.fetch_add(1);
        if (chained) {
          if (IsZero(r)) continue;  // not inserted yet
          insertsSeen.fetch_add(1);
          if (r.Key != key || r.IndexNumber != 1 || Body(r) != Body(VersionRecord(key, 0)))
            fault("inserted record " + std::to_string(key) + " read wrong");
          continue;
        }
        // Loaded after the read, so because the writer announces before writing, newest is at
        // least every version the read could contain.
        uint32_t newest = latest[key].load();
        if (r.Key != key || r.IndexNumber != 1) {
          fault("page " + std::to_string(key) + " read with Key " + std::to_string(r.Key));
          continue;
        }
        // Versions in the read, in order of appearance: one, or (torn) a few
        // that were all written for this page.
        std::vector<uint32_t> versions;
        for (int i = 0; i < kPayloadWords; ++i) {
          uint32_t w = PayloadWord(r, i);
          uint32_t version = w & 0xFFFFF;
          if (static_cast<int32_t>(w >> 20) != key || version > newest ||
              (version != 0 && version % kPages != static_cast<uint32_t>(key - 1))) {
            fault("page " + std::to_string(key) + " word " + std::to_string(i) + " = " +
                  std::to_string(w));
            break;
          }
          // Collects distinct versions in order of first appearance; a clean read leaves exactly
          // one.
          if (std::find(versions.begin(), versions.end(), version) == versions.end())
            versions.push_back(version);
        }
        if (versions.size() > 2) tornMore.fetch_add(1);
        uint32_t first = versions.empty() ? 0 : versions[0];
        uint32_t second = versions.size() > 1 ? versions[1] : first;
        // A read mixing two or more versions counts as torn; it is tallied, not failed.
        if (second != first) torn.fetch_add(1);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop.store(true);
  writer.join();
  for (std::thread& r : readers) r.join();

  for (const std::string& f : faults) ADD_FAILURE() << f;
  EXPECT_GT(writes.load(), 0);
  EXPECT_GT(reads.load(), 0);
  std::printf(
      "store concurrency: %lld reads (%lld torn, %lld of them over more than two writes), %lld "
      "writes, %lld inserted records seen\n",
      static_cast<long long>(reads.load()), static_cast<long long>(torn.load()),
      static_cast<long long>(tornMore.load()), static_cast<long long>(writes.load()),
      static_cast<long long>(insertsSeen.load()));
  // With every thread joined, each page's first word must carry the last version announced for it,
  // so the final replace landed whole.
  for (int32_t page = 1; page <= kPages; ++page) {
    TAsDBRecord r = Read(db, page, page, 1);
    EXPECT_EQ(PayloadWord(r, 0) & 0xFFFFF, latest[page].load()) << page;
  }
  // A Close that actually closes an open store returns nonzero; a second Close returns 0, as the
  // next test checks.
  EXPECT_NE(db.Close(0), 0);
}

// Close waits for the operations in flight and every later one finds the
// store closed: never unmapped memory (the sanitizer build would report it).
TEST_F(StoreConcurrency, CloseDuringOperationsLeavesThemAClosedStore) {
  TAsDB db;
  OpenStore(db);
  for (int32_t page = 1; page <= kPages; ++page)
    db.WriteRecord(VersionRecord(page, 0), page, page, 1);

  std::atomic<bool> closed{false}, stop{false};
  std::atomic<int64_t> reopenedAfterClose{0}, openResults{0}, closedResults{0};
  auto worker = [&](bool writes) {
    std::mt19937 rng(writes ? 99 : 5);
    TAsDBRecord r;
    bool sawClosed = false;
    for (uint32_t v = 1; !stop.load(); ++v) {
      // Keys 10 to 12 were not written in setup, so writes to them are inserts.
      int32_t key = 1 + static_cast<int32_t>(rng() % (kPages + 3));  // a few inserts too
      // Sampled before the call: if it is already set, Close had returned before this operation
      // began, so the operation must be refused.
      bool wasClosed = closed.load();
      int32_t code = writes ? db.WriteRecord(VersionRecord(key, v), key, key, 1).Code
                            : db.ReadRecords(&r, key, key, 1).Code;
      // 999 is the refusal code for a store that is not open.
      if (code == 999) {
        sawClosed = true;
        closedResults.fetch_add(1);
        // The buffer still holds the previous successful read, so a refused read that leaves it
        // unchanged instead of zeroing it counts here.
        if (!writes && !IsZero(r)) reopenedAfterClose.fetch_add(1);
      } else {
        openResults.fetch_add(1);
        // Success after this thread already saw a refusal, or after Close had returned, would mean
        // the store served an operation while closed.
        if (sawClosed || wasClosed) reopenedAfterClose.fetch_add(1);
      }
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(worker, true);
  for (int t = 0; t < kReaders; ++t) threads.emplace_back(worker, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The listener's shutdown and the service stop may close at the same time:
  // one of them closes, the other finds the store closed.
  int results[2] = {-1, -1};
  // Two Closes race, as the listener shutdown and the service stop would.
  std::thread second([&] { results[1] = db.Close(0); });
  results[0] = db.Close(0);
  second.join();
  // Exactly one of the two results may be nonzero: one call closes, the other finds the store
  // closed.
  EXPECT_TRUE((results[0] != 0) != (results[1] != 0)) << results[0] << " " << results[1];
  closed.store(true);
  // Operations keep running against the closed store so that late callers are exercised too.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop.store(true);
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(reopenedAfterClose.load(), 0);
  EXPECT_GT(openResults.load(), 0);
  EXPECT_GT(closedResults.load(), 0);
  EXPECT_EQ(db.Close(0), 0);
}

}  // namespace
}  // namespace storetest

namespace storetest {
namespace {

// Writers from several threads at once: each new page is linked to the end
// of the chain it shares and appended, and none may take another's place.
TEST_F(StoreConcurrency, WritersAtOnceKeepEveryPage) {
  // Four writers with eight keys each use keys 11 to 42, all inside the shared chain of keys 11 to
  // 50.
  constexpr int kWriters = 4;
  constexpr int32_t kKeysEach = 8;
  TAsDB db;
  OpenStore(db);
  std::atomic<bool> go{false};
  std::vector<std::thread> writers;
  std::array<std::atomic<int>, kWriters> refused{};
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      while (!go) std::this_thread::yield();
      for (int32_t i = 0; i < kKeysEach; ++i) {
        // Writer w owns keys 11 + 8w to 18 + 8w (writer 3 owns 35 to 42), so no key is written
        // twice.
        const int32_t key = kFirstChained + w * kKeysEach + i;
        if (db.WriteRecord(VersionRecord(key, 1), key, key, 1).Code != 0) ++refused[w];
      }
    });
  }
  go = true;
  for (std::thread& t : writers) t.join();
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(refused[w].load(), 0) << "writer " << w;
  // 32 records: a lost link or an overwritten append would make the count fall short.
  EXPECT_EQ(db.RecordCount(), kWriters * kKeysEach);
  for (int32_t key = kFirstChained; key < kFirstChained + kWriters * kKeysEach; ++key)
    EXPECT_EQ(Body(Read(db, key, key, 1)), Body(VersionRecord(key, 1))) << key;
  db.Close(0);
}

}  // namespace
}  // namespace storetest
