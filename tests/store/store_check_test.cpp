// What the store does with a file it must not trust or must not share: the
// check at open (a damaged store is refused and left exactly as it was),
// damage met by a record operation of an open store, and the exclusive hold
// that keeps a second open out, in this process or in another.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "server/store/StoreFormat.h"
#include "store_fixture.h"

namespace storetest {
namespace {

using vostrel::TAsDB;
using vostrel::TAsDBRecord;
using vostrel::TAsDBResult;

std::string TextOf(const TAsDBResult& r) { return std::string(r.Text, strnlen(r.Text, sizeof r.Text)); }

void PutWord(Bytes& file, int64_t at, int32_t v) { std::memcpy(file.data() + at, &v, 4); }

// Pages 1, 2 and 3 chained from the slot at 3620 (records 0 to 2), and key
// 51 alone in the slot at 3628 (record 3).
class StoreCheck : public StoreMachine {
 protected:
  void SetUp() override {
    StoreMachine::SetUp();
    TAsDB db;
    OpenStore(db);
    for (int32_t key : {1, 2, 3, 51}) ASSERT_EQ(db.WriteRecord(MakeRecord(key, 1, 1), key, key, 1).Code, 0);
    db.Close(0);
    good_ = StoreBytes();
  }

  std::string Damaged(const std::string& what) const { return StorePath() + " is damaged: " + what; }

  // Every stored page reads back: the store opened and is whole.
  void ExpectGoodStoreOpens() {
    TAsDB db;
    OpenStore(db);
    for (int32_t key : {1, 2, 3, 51}) EXPECT_EQ(Body(Read(db, key, key, 1)), Body(MakeRecord(key, 1, 1))) << key;
    db.Close(0);
  }

  Bytes good_;
};

TEST_F(StoreCheck, ADamagedStoreIsRefusedAtOpenAndLeftAsItWas) {
  const int32_t r0 = static_cast<int32_t>(RecordAt(0)), r1 = static_cast<int32_t>(RecordAt(1)),
                r2 = static_cast<int32_t>(RecordAt(2)), r3 = static_cast<int32_t>(RecordAt(3));
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string what;  // empty: only the start is known (random bytes)
  };
  const Case cases[] = {
      {"bad slot", [](Bytes& f) { PutWord(f, 3620, 12); }, "slot at offset 3620 holds 12"},
      {"slot of 0", [](Bytes& f) { PutWord(f, 3620, 0); }, "slot at offset 3620 holds 0"},
      {"slot inside a record", [=](Bytes& f) { PutWord(f, 3620, r1 + 4); },
       "slot at offset 3620 holds " + std::to_string(r1 + 4)},
      {"slot past the records", [](Bytes& f) { PutWord(f, 3632, static_cast<int32_t>(RecordAt(6))); },
       "slot at offset 3632 holds " + std::to_string(RecordAt(6))},
      {"slot past the file", [](Bytes& f) { PutWord(f, 1003168, 7000000); },
       "slot at offset 1003168 holds 7000000"},
      {"Next out of range", [=](Bytes& f) { PutWord(f, r2, 7000000); },
       "record at offset " + std::to_string(r2) + " has Next 7000000"},
      {"Next into the index", [=](Bytes& f) { PutWord(f, r2, 3620); },
       "record at offset " + std::to_string(r2) + " has Next 3620"},
      {"Next negative", [=](Bytes& f) { PutWord(f, r2, -1); },
       "record at offset " + std::to_string(r2) + " has Next -1"},
      {"Next past the records", [=](Bytes& f) { PutWord(f, r2, static_cast<int32_t>(RecordAt(7))); },
       "record at offset " + std::to_string(r2) + " has Next " + std::to_string(RecordAt(7))},
      {"Next loop", [=](Bytes& f) { PutWord(f, r2, r0); },
       "record at offset " + std::to_string(r0) + " is reached twice (a loop or joined chains)"},
      {"record linked to itself", [=](Bytes& f) { PutWord(f, r0, r0); },
       "record at offset " + std::to_string(r0) + " is reached twice (a loop or joined chains)"},
      {"chains joined", [=](Bytes& f) { PutWord(f, r3, r1); },
       "record at offset " + std::to_string(r1) + " is reached twice (a loop or joined chains)"},
      {"IndexNumber", [=](Bytes& f) { PutWord(f, r1 + 8, 9); },
       "record at offset " + std::to_string(r1) + " has IndexNumber 9"},
      {"Key of another slot", [=](Bytes& f) { PutWord(f, r1 + 4, 500); },
       "record at offset " + std::to_string(r1) + " has Key 500, not of the slot at offset 3620"},
      {"random bytes over records",
       [](Bytes& f) {
         std::mt19937 rng(18);
         for (int64_t at = RecordAt(0); at < RecordAt(3); ++at) f[at] = static_cast<uint8_t>(rng());
       },
       ""},
      {"truncated file", [](Bytes& f) { f.resize(4999999); },
       "its size 4999999 is not a multiple of 5000000 (a cut file)"},
      {"cut in the records", [](Bytes& f) { f.resize(RecordAt(2) + 100); },
       "its size " + std::to_string(RecordAt(2) + 100) + " is not a multiple of 5000000 (a cut file)"},
      {"one byte", [](Bytes& f) { f.resize(1); }, "its size 1 is not a multiple of 5000000 (a cut file)"},
      {"a byte too many", [](Bytes& f) { f.push_back(0); },
       "its size 5000001 is not a multiple of 5000000 (a cut file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = good_;
    c.damage(damaged);
    WriteFile(NativeStore(), damaged);
    TAsDB db;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const TAsDBResult r = db.Open(StorePath().c_str(), StoreDir().c_str(), 1);
      EXPECT_EQ(r.Code, 5);
      if (c.what.empty()) {
        EXPECT_EQ(TextOf(r).rfind(Damaged("record at offset " + std::to_string(r0) + " has "), 0), 0u)
            << TextOf(r);
      } else {
        EXPECT_EQ(TextOf(r), Damaged(c.what));
      }
    }
    EXPECT_FALSE(db.IsOpen());
    int32_t code = -1;
    EXPECT_TRUE(IsZero(Read(db, 1, 1, 1, &code)));
    EXPECT_EQ(code, 999);
    EXPECT_EQ(db.WriteRecord(MakeRecord(4, 1, 2), 4, 4, 1).Code, 999);
    EXPECT_EQ(db.Close(0), 0);
    EXPECT_EQ(FirstDifference(StoreBytes(), damaged), -1) << "not even the header is written";
    // The refusal let go of the file: the owner's repaired store opens.
    WriteFile(NativeStore(), good_);
    ExpectGoodStoreOpens();
  }
}

// A new store whose lay-out was cut short (the file grown, its index not yet
// all empty) holds nothing: it is laid out again. Not so once it has a record.
TEST_F(StoreCheck, AnUnfinishedNewStoreIsLaidOutAgain) {
  for (int64_t laidOut : {int64_t{0}, int64_t{1000000}}) {
    SCOPED_TRACE(laidOut);
    Bytes unfinished(5000000, 0);
    std::fill(unfinished.begin() + 3620, unfinished.begin() + 3620 + laidOut, 0xFF);
    WriteFile(NativeStore(), unfinished);
    TAsDB db;
    OpenStore(db);
    EXPECT_EQ(db.RecordCount(), 0);
    ASSERT_EQ(db.WriteRecord(MakeRecord(51, 1, 3), 51, 51, 1).Code, 0);
    db.Close(0);
    const Bytes file = StoreBytes();
    ASSERT_EQ(file.size(), 5000000u);
    for (int64_t at = 3620; at < 4001800; at += 4)
      ASSERT_EQ(WordAt(file, at), at == 3628 ? RecordAt(0) : -1) << at;
  }
  Bytes withRecord(5000000, 0);
  PutWord(withRecord, RecordAt(0) + 4, 1);
  PutWord(withRecord, RecordAt(0) + 8, 1);
  WriteFile(NativeStore(), withRecord);
  TAsDB db;
  const TAsDBResult r = db.Open(StorePath().c_str(), StoreDir().c_str(), 1);
  EXPECT_EQ(r.Code, 5);
  EXPECT_EQ(TextOf(r), Damaged("slot at offset 3620 holds 0"));
  EXPECT_EQ(StoreBytes(), withRecord);
}

// The file changed under an open store: the operation that meets the damage
// reports it (once), every later one is refused, and nothing is written.
TEST_F(StoreCheck, DamageMetByAnOpenStoreRefusesItsOperations) {
  const int32_t r0 = static_cast<int32_t>(RecordAt(0)), r2 = static_cast<int32_t>(RecordAt(2));
  struct Case {
    const char* name;
    int64_t offset;
    int32_t value;
    std::string what;  // ends the text; a loop is named where the walk gave up
  };
  const Case cases[] = {
      {"slot 12", 3620, 12, "slot at offset 3620 holds 12"},
      {"slot 0", 3620, 0, "slot at offset 3620 holds 0"},
      {"slot inside the header", 3620, 3000, "slot at offset 3620 holds 3000"},
      {"slot inside a record", 3620, r0 + 4, "slot at offset 3620 holds " + std::to_string(r0 + 4)},
      {"slot past the mapping", 3620, 5000000, "slot at offset 3620 holds 5000000"},
      {"slot on a record that is not whole", 3620, static_cast<int32_t>(RecordAt(87)),
       "slot at offset 3620 holds " + std::to_string(RecordAt(87))},
      {"Next inside a record", r2, r0 + 8, "record at offset " + std::to_string(r2) + " has Next " + std::to_string(r0 + 8)},
      {"Next into the index", r2, 3620, "record at offset " + std::to_string(r2) + " has Next 3620"},
      {"Next past the mapping", r2, 7000000, "record at offset " + std::to_string(r2) + " has Next 7000000"},
      {"Next negative", r2, -1, "record at offset " + std::to_string(r2) + " has Next -1"},
      {"a loop", r2, r0, " (a loop)"},
      {"a record linked to itself", r0, r0, " (a loop)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(NativeStore(), good_);
    TAsDB db;
    OpenStore(db);
    PokeWord(c.offset, c.value);
    const Bytes poked = StoreBytes();
    // Key 4 walks the whole chain of pages 1 to 3.
    TAsDBRecord r;
    const TAsDBResult first = db.ReadRecords(&r, 4, 4, 1);
    EXPECT_EQ(first.Code, 5);
    EXPECT_TRUE(IsZero(r));
    const std::string text = TextOf(first);
    EXPECT_EQ(text.rfind(StorePath() + " is damaged: ", 0), 0u) << text;
    EXPECT_TRUE(text.size() >= c.what.size() && text.compare(text.size() - c.what.size(), c.what.size(), c.what) == 0)
        << text;
    EXPECT_FALSE(db.IsOpen());
    // Reported once; refused from now on, also where the chain is sound.
    const TAsDBResult again = db.WriteRecord(MakeRecord(4, 1, 2), 4, 4, 1);
    EXPECT_EQ(again.Code, 5);
    EXPECT_EQ(TextOf(again), "");
    int32_t code = -1;
    EXPECT_TRUE(IsZero(Read(db, 51, 51, 1, &code)));
    EXPECT_EQ(code, 5);
    db.Close(0);
    EXPECT_EQ(FirstDifference(StoreBytes(), poked), -1);
  }
}

TEST_F(StoreCheck, ALookupThatStopsShortOfTheDamageGoesOn) {
  TAsDB db;
  OpenStore(db);
  PokeWord(RecordAt(2), 12);  // the last record's Next
  EXPECT_EQ(Body(Read(db, 1, 1, 1)), Body(MakeRecord(1, 1, 1)));
  EXPECT_EQ(Body(Read(db, 3, 3, 1)), Body(MakeRecord(3, 1, 1)));
  EXPECT_EQ(Body(Read(db, 51, 51, 1)), Body(MakeRecord(51, 1, 1)));  // another slot
  EXPECT_TRUE(db.IsOpen());
  db.Close(0);
}

// One open of a store at a time: a second one, even in the same process, is
// refused with the file as it was, and opens once the first has closed.
TEST_F(StoreCheck, ASecondOpenIsRefusedWhileTheFirstHoldsTheStore) {
  TAsDB first;
  OpenStore(first);
  const Bytes before = StoreBytes();
  TAsDB second;
  const TAsDBResult r = second.Open(StorePath().c_str(), StoreDir().c_str(), 1);
  EXPECT_EQ(r.Code, 8);
  EXPECT_EQ(TextOf(r), StorePath() + " is in use by another process");
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(second.WriteRecord(MakeRecord(5, 1, 1), 5, 5, 1).Code, 999);
  EXPECT_EQ(StoreBytes(), before);
  ASSERT_EQ(first.WriteRecord(MakeRecord(5, 1, 1), 5, 5, 1).Code, 0);
  EXPECT_EQ(Body(Read(first, 5, 5, 1)), Body(MakeRecord(5, 1, 1)));
  EXPECT_NE(first.Close(0), 0);
  ASSERT_EQ(second.Open(StorePath().c_str(), StoreDir().c_str(), 1).Code, 0);
  EXPECT_EQ(Body(Read(second, 5, 5, 1)), Body(MakeRecord(5, 1, 1)));
  second.Close(0);
}

// An open that fails names the file and the system's reason, and leaves an
// existing store as it was.
TEST_F(StoreCheck, AnOpenThatFailsNamesTheFileAndTheReason) {
  // A full store: it grows by one step at open.
  Bytes full = good_;
  full.back() = 1;
  WriteFile(NativeStore(), full);
  plat::FailNth(plat::FaultPoint::FileGrow, 1);  // the disk lacks room
  {
    TAsDB db;
    const TAsDBResult r = db.Open(StorePath().c_str(), StoreDir().c_str(), 1);
    EXPECT_EQ(r.Code, 999);
    EXPECT_EQ(TextOf(r), StorePath() + " could not grow to 10000000 bytes: No space left on device");
    EXPECT_FALSE(db.IsOpen());
  }
  EXPECT_EQ(StoreBytes(), full);
  plat::ClearFaults();

  // The open's first flush does not reach the disk: a store whose writes
  // cannot be made durable is refused at once, and the next open works.
  WriteFile(NativeStore(), good_);
  plat::FailNth(plat::FaultPoint::MapFlush, 1);
  {
    TAsDB db;
    const TAsDBResult r = db.Open(StorePath().c_str(), StoreDir().c_str(), 1);
    EXPECT_EQ(r.Code, 999);
    EXPECT_EQ(TextOf(r), StorePath() + " could not be written to disk: Input/output error");
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.WriteRecord(MakeRecord(5, 1, 1), 5, 5, 1).Code, 999);
    EXPECT_EQ(Read(db, 1, 1, 1).Key, 0);
  }
  plat::ClearFaults();
  ExpectGoodStoreOpens();

  std::filesystem::remove(NativeStore());
  std::filesystem::create_directories(NativeStore());
  {
    TAsDB db;
    const TAsDBResult r = db.Open(StorePath().c_str(), StoreDir().c_str(), 1);
    EXPECT_EQ(r.Code, 999);
    EXPECT_EQ(TextOf(r), StorePath() + " could not be opened: Is a directory");
  }
  {
    TAsDB db;
    const TAsDBResult r = db.Open("C:\\no such folder\\VostrelBlog.VDB", "", 1);
    EXPECT_EQ(r.Code, 999);
    EXPECT_EQ(TextOf(r), "C:\\no such folder\\VostrelBlog.VDB could not be opened: No such file or directory");
  }
}

// Two processes on one store: one saves pages (replacing, and inserting new
// keys behind existing chains) while the other opens the store again and
// again. Every open is refused, and every save the writer was told was done
// reads back afterwards.
class StoreTwoProcesses : public StoreMachine {
 protected:
  StoreTwoProcesses() : StoreMachine(testsupport::MemoryFolder()) {}
};

struct Saved {
  int32_t key;
  int32_t seq;  // -1: the writer has its store open; -2: it has saved all
  int32_t code;
};

void Send(int fd, const Saved& s) {
  if (::write(fd, &s, sizeof s) != static_cast<ssize_t>(sizeof s)) _exit(4);
}

TEST_F(StoreTwoProcesses, AnotherProcessCannotOpenTheStoreWhileItIsSaved) {
  constexpr int kSaves = 300;
  int report[2], release[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(report[0]);
    close(release[1]);
    TAsDB db;
    if (db.Open(StorePath().c_str(), StoreDir().c_str(), 1).Code != 0) _exit(3);
    Send(report[1], {0, -1, 0});
    for (int32_t seq = 0; seq < kSaves; ++seq) {
      // Pages 1 to 9 replaced, and a new key every fourth save: keys 11 to
      // 85, forty to a slot, each linked behind its slot's chain.
      const int32_t key = seq % 4 == 0 ? 11 + seq / 4 : 1 + seq % 9;
      const int32_t code = db.WriteRecord(MakeRecord(key, 1, static_cast<uint32_t>(seq)), key, key, 1).Code;
      Send(report[1], {key, seq, code});
    }
    Send(report[1], {0, -2, 0});
    char go;
    if (::read(release[0], &go, 1) != 1) _exit(5);
    db.Close(0);
    _exit(0);
  }
  close(report[1]);
  close(release[0]);
  // Kills the writer on any way out before it is released.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};

  std::map<int32_t, int32_t> latest;  // key -> seq of its last save reported done
  std::atomic<bool> saving{false}, finished{false};
  int refusedSaves = 0;
  std::thread reader([&] {
    Saved s;
    while (::read(report[0], &s, sizeof s) == static_cast<ssize_t>(sizeof s)) {
      if (s.seq == -1) saving = true;
      if (s.seq == -2) break;
      if (s.seq < 0) continue;
      if (s.code == 0) {
        latest[s.key] = s.seq;
      } else {
        ++refusedSaves;
      }
    }
    finished = true;
    saving = true;
  });
  while (!saving) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int opens = 0, inUse = 0;
  std::string unexpected;
  while (!finished) {
    TAsDB db;
    const TAsDBResult r = db.Open(StorePath().c_str(), StoreDir().c_str(), 1);
    ++opens;
    if (r.Code == 8 && TextOf(r) == StorePath() + " is in use by another process") {
      ++inUse;
    } else if (unexpected.empty()) {
      unexpected = std::to_string(r.Code) + " " + TextOf(r);
    }
    db.Close(0);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  reader.join();
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  reaper.pid = 0;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  close(report[0]);
  close(release[1]);

  std::printf("two processes: %d opens refused of %d while %zu keys were saved\n", inUse, opens, latest.size());
  EXPECT_GT(opens, 0);
  EXPECT_EQ(inUse, opens) << "first other outcome: " << unexpected;
  EXPECT_EQ(refusedSaves, 0);
  EXPECT_EQ(latest.size(), 9u + (kSaves + 3) / 4);
  TAsDB db;
  OpenStore(db);
  for (const auto& [key, seq] : latest) {
    ASSERT_EQ(Body(Read(db, key, key, 1)), Body(MakeRecord(key, 1, static_cast<uint32_t>(seq)))) << "key " << key;
  }
  EXPECT_EQ(db.RecordCount(), static_cast<int32_t>(latest.size()));
  db.Close(0);
}

}  // namespace
}  // namespace storetest
