// Power cuts: a killed process loses nothing it wrote to the mapping, so the
// kill test cannot show a save acknowledged before it was durable. Here the
// mappings are flush-only (only a flush puts bytes into the file) and the
// power is cut at every flush of a fixed run of opens, saves and closes in
// turn, the flush at the cut writing none or a torn part of its pages. The
// store must then open, hold every save acknowledged before the cut, and
// show the save in flight whole, not at all, or (a replace, or a torn
// flush) mixed from its old and new bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/mapping/mapped_file.h"
#include "store_fixture.h"

namespace storetest {
namespace {

using vostrel::TAsDB;
using vostrel::TAsDBRecord;

struct Step {
  enum Kind { Open, Save, Close } kind;
  int32_t key = 0;
  int32_t index = 1;
  uint32_t seed = 0;
};

// Two sessions: a new store, the first record of a slot, inserts behind a
// chain, replaces, other slots and indexes, a reopen and more of each.
const std::vector<Step> kRun = {
    {Step::Open},           {Step::Save, 3, 1, 1}, {Step::Save, 1, 1, 2},
    {Step::Save, 2, 1, 3},  {Step::Save, 1, 1, 4}, {Step::Save, 5000000, 2, 5},
    {Step::Save, 3, 1, 6},  {Step::Close},         {Step::Open},
    {Step::Save, 4, 1, 7},  {Step::Save, 2, 1, 8}, {Step::Save, 9999998, 4, 9},
    {Step::Close},
};

using Key = std::pair<int32_t, int32_t>;  // key, index number

class StorePowerCut : public StoreMachine {
 protected:
  StorePowerCut() : StoreMachine(testsupport::MemoryFolder()) {}
  void TearDown() override {
    plat::SetFlushOnlyMappings(false);
    StoreMachine::TearDown();
  }

  // Runs kRun until the power is cut. acknowledged: the saves done before
  // the cut; inFlight: the save during which it came, if one did. Returns
  // whether the power was cut at all.
  bool RunUntilCut(uint32_t flushesBeforeCut, uint32_t tornSeed, std::map<Key, Bytes>* acknowledged,
                   std::optional<Step>* inFlight) {
    plat::SetFlushOnlyMappings(true, flushesBeforeCut, tornSeed);
    std::unique_ptr<TAsDB> db;
    for (const Step& step : kRun) {
      if (step.kind == Step::Open) {
        db = std::make_unique<TAsDB>();
        const int32_t code = db->Open(StorePath().c_str(), StoreDir().c_str(), 1).Code;
        if (plat::PowerWasCut()) break;
        EXPECT_EQ(code, 0);
      } else if (step.kind == Step::Save) {
        const int32_t code =
            db->WriteRecord(MakeRecord(step.key, step.index, step.seed), step.key, step.key, step.index).Code;
        if (plat::PowerWasCut()) {
          *inFlight = step;
          break;
        }
        EXPECT_EQ(code, 0) << "key " << step.key;
        (*acknowledged)[{step.key, step.index}] = Body(MakeRecord(step.key, step.index, step.seed));
      } else {
        db->Close(0);
        db.reset();
        if (plat::PowerWasCut()) break;
      }
    }
    // The machine is gone: what the store still holds is lost with it.
    if (db != nullptr) db->Close(0);
    db.reset();
    const bool cut = plat::PowerWasCut();
    plat::SetFlushOnlyMappings(false);
    return cut;
  }

  // Walks every chain of the file: each record reached once, all of them
  // below the count, together exactly the count.
  static void ExpectChainsMatchCount(const Bytes& file, int32_t count) {
    std::set<int64_t> seen;
    for (int64_t at = 3620; at + 4 <= 4001800; at += 4) {
      const int32_t v = WordAt(file, at);
      if (v == -1) continue;
      for (int64_t r = v; r != 0; r = WordAt(file, r)) {
        ASSERT_GE(r, kRecords) << "slot " << at;
        ASSERT_LT((r - kRecords) / kRecordSize, count) << "slot " << at;
        ASSERT_TRUE(seen.insert(r).second) << "record reached twice: " << r;
      }
    }
    EXPECT_EQ(static_cast<int64_t>(seen.size()), count);
  }
};

TEST_F(StorePowerCut, EveryAcknowledgedSaveSurvivesACutAtEveryFlush) {
  int cuts = 0;
  for (uint32_t tornSeed : {0u, 1u, 2u}) {
    for (uint32_t flushes = 0;; ++flushes) {
      SCOPED_TRACE(::testing::Message() << "cut after " << flushes << " flushes, torn seed " << tornSeed);
      std::filesystem::remove(NativeStore());
      std::map<Key, Bytes> acknowledged;
      std::optional<Step> inFlight;
      const bool cut = RunUntilCut(flushes, tornSeed, &acknowledged, &inFlight);
      if (HasFatalFailure()) return;
      if (!cut) {
        ASSERT_GT(flushes, 10u) << "the run flushes at every open, save and close";
        break;
      }
      ++cuts;

      // What the file held after the cut, read as the next start reads it.
      TAsDB db;
      ASSERT_EQ(db.Open(StorePath().c_str(), StoreDir().c_str(), 1).Code, 0) << "refused after the cut";
      for (const auto& [key, body] : acknowledged) {
        if (inFlight && key == Key{inFlight->key, inFlight->index}) continue;
        EXPECT_EQ(Body(Read(db, key.first, key.first, key.second)), body)
            << "acknowledged save of key " << key.first << " lost";
      }
      int32_t expectedCount = static_cast<int32_t>(acknowledged.size());
      if (inFlight) {
        const Key key{inFlight->key, inFlight->index};
        const Bytes fresh = Body(MakeRecord(key.first, key.second, inFlight->seed));
        const TAsDBRecord r = Read(db, key.first, key.first, key.second);
        const Bytes got = Body(r);
        const auto old = acknowledged.find(key);
        // A new record that did not arrive reads as never saved.
        if (old == acknowledged.end() && !IsZero(r)) ++expectedCount;
        if (!IsZero(r)) {
          // The bytes before a new record are zero.
          const Bytes before = old != acknowledged.end() ? old->second : Bytes(fresh.size(), 0);
          for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_TRUE(got[i] == fresh[i] || got[i] == before[i])
                << "key " << key.first << " byte " << i << " is neither old nor new";
          }
          // Only a torn flush mixes them.
          if (tornSeed == 0) {
            EXPECT_TRUE(got == fresh || got == before) << "key " << key.first;
          }
        }
      }
      for (int32_t never : {0, 6, 10, 4999999}) EXPECT_TRUE(IsZero(Read(db, never, never, 1)));
      // A whole flush lost leaves every record in a chain; a torn one may
      // leave one counted and reached by none (its slot's page lost).
      const int32_t count = db.RecordCount();
      if (tornSeed == 0) {
        EXPECT_EQ(count, expectedCount);
      }
      // The store goes on: a new page and a replaced one are kept.
      ASSERT_EQ(db.WriteRecord(MakeRecord(7, 1, 70), 7, 7, 1).Code, 0);
      ASSERT_EQ(db.WriteRecord(MakeRecord(3, 1, 71), 3, 3, 1).Code, 0);
      EXPECT_EQ(Body(Read(db, 7, 7, 1)), Body(MakeRecord(7, 1, 70)));
      EXPECT_EQ(Body(Read(db, 3, 3, 1)), Body(MakeRecord(3, 1, 71)));
      const int32_t countAfter = db.RecordCount();
      ASSERT_NE(db.Close(0), 0);
      if (tornSeed == 0) ExpectChainsMatchCount(StoreBytes(), countAfter);
      if (HasFatalFailure()) return;
    }
  }
  RecordProperty("cuts", cuts);
  std::printf("store power cut test: %d cuts\n", cuts);
}

}  // namespace
}  // namespace storetest
