// Stepped faults in a store open: a failed open reports 999 and leaves the
// file as it was, so the next open finds every record whole.
#include <string>

#include "tests/faults/stepping.h"
#include "tests/store/store_fixture.h"

namespace storetest {
namespace {

using faulttest::FaultKind;
using faulttest::StepFailures;
using plat::FaultPoint;
using vostrel::TAsDB;

constexpr int kKeys = 3;  // keys 1..3 share one slot: one chain of three

class SteppedOpen : public StoreMachine {
 protected:
  SteppedOpen() : StoreMachine(testsupport::MemoryFolder()) {}
  void SetUp() override {
    StoreMachine::SetUp();
    // With the lock file's folder in place the open takes the lock at once
    // instead of retrying (each retry would be one more point to step).
    std::filesystem::create_directories(LockFolder());
  }

  void MakeStore() {
    TAsDB db;
    OpenStore(db);
    for (int key = 1; key <= kKeys; ++key)
      ASSERT_EQ(db.WriteRecord(MakeRecord(key, 1, 7), key, key, 1).Code, 0);
    db.Close(0);
  }
  // Every record whole and the header as every open writes it.
  void ExpectWholeStore(int records) {
    TAsDB db;
    ASSERT_EQ(db.Open(StorePath().c_str(), StoreDir().c_str(), 1).Code, 0);
    EXPECT_EQ(db.RecordCount(), records);
    for (int key = 1; key <= records; ++key)
      EXPECT_EQ(Body(Read(db, key, key, 1)), Body(MakeRecord(key, 1, 7))) << key;
    db.Close(0);
    Bytes bytes = StoreBytes();
    const Bytes header = ExpectedHeader();
    ASSERT_GE(bytes.size(), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
  }
};

TEST_F(SteppedOpen, StoreOpen) {
  struct Scene {
    const char* name;
    int records;      // records the store holds before the open
    bool fullTail;    // no zeros at its end: the open grows the file
  };
  for (const Scene& scene : {Scene{"new", 0, false}, Scene{"existing", kKeys, false},
                             Scene{"growing", kKeys, true}}) {
    SCOPED_TRACE(scene.name);
    // The open reads the file through its mapping only.
    for (const FaultKind& kind : {FaultKind{FaultPoint::FileOpen, "store open/open"},
                                  FaultKind{FaultPoint::MapFile, "store open/map"},
                                  FaultKind{FaultPoint::FileGrow, "store open/grow"},
                                  FaultKind{FaultPoint::MapFlush, "store open/durable flush"},
                                  FaultKind{FaultPoint::MakeFolder, "store open/mkdir"}}) {
      // Only a full store grows.
      if (!scene.fullTail && scene.records > 0 && kind.point == FaultPoint::FileGrow) continue;
      int code = -1;
      const int stepped = StepFailures(
          kind,
          [&] {
            TAsDB db;
            code = db.Open(StorePath().c_str(), StoreDir().c_str(), 1).Code;
            if (code == 0) {
              for (int key = 1; key <= scene.records; ++key)
                EXPECT_EQ(Body(Read(db, key, key, 1)), Body(MakeRecord(key, 1, 7)));
            }
            db.Close(0);
          },
          [&](bool failed) {
            EXPECT_TRUE(code == 0 || code == 999) << code;
            if (!failed) {
              EXPECT_EQ(code, 0);
            }
            ExpectWholeStore(scene.records);
          },
          [&] {
            std::filesystem::remove(NativeStore());
            if (scene.records > 0) MakeStore();
            if (scene.fullTail) {
              Bytes bytes = StoreBytes();
              bytes.back() = 1;
              WriteFile(NativeStore(), bytes);
            }
          });
      EXPECT_GT(stepped, 0) << kind.name;
    }
  }
}

}  // namespace
}  // namespace storetest
