// The whole-file shared mapping of the store, and the physical memory figure.
#include "platform/mapping/mapped_file.h"

#include <cstring>
#include <filesystem>

#include "platform/files/files.h"
#include "platform/memory/memory.h"
#include "platform_a/temp_machine.h"

namespace {

using MappedFileTest = TempMachine;

constexpr int64_t kFirstSize = 5000000;
constexpr int64_t kGrownSize = 10000000;

uint8_t Pattern(int64_t i) { return static_cast<uint8_t>((i * 131 + 7) % 251 + 1); }  // never 0

TEST_F(MappedFileTest, GrownFileKeepsItsBytesAndNewBytesAreZero) {
  std::filesystem::create_directories(Native("c/WINDOWS/system"));
  const std::string path = "C:\\windows\\system\\VostrelBlog.VDB";
  {
    plat::MappedFile m;
    ASSERT_TRUE(m.Create(path));
    ASSERT_TRUE(m.Grow(kFirstSize));
    uint8_t* v = m.Map();
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(m.ViewSize(), kFirstSize);
    for (int64_t i = 0; i < kFirstSize; ++i) {
      ASSERT_EQ(v[i], 0) << i;
      v[i] = Pattern(i);
    }
    ASSERT_TRUE(m.Flush());
  }  // destructor unmaps and closes
  plat::MappedFile m;
  ASSERT_TRUE(m.OpenExisting(path));
  EXPECT_EQ(m.FileSize(), kFirstSize);
  ASSERT_TRUE(m.Grow(kGrownSize));
  EXPECT_TRUE(m.Grow(kFirstSize));  // never shrinks
  EXPECT_EQ(m.FileSize(), kGrownSize);
  uint8_t* v = m.Map();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(m.ViewSize(), kGrownSize);
  int64_t badOld = 0;
  int64_t badNew = 0;
  for (int64_t i = 0; i < kFirstSize; ++i) badOld += v[i] != Pattern(i);
  for (int64_t i = kFirstSize; i < kGrownSize; ++i) badNew += v[i] != 0;
  EXPECT_EQ(badOld, 0);
  EXPECT_EQ(badNew, 0);
  plat::FileStatus st;
  ASSERT_TRUE(plat::GetFileStatus(path, &st));
  EXPECT_EQ(st.size, kGrownSize);
}

TEST_F(MappedFileTest, FlushedViewIsWhatTheFileHolds) {
  plat::MappedFile m;
  ASSERT_TRUE(m.Create("C:\\store.vdb"));
  ASSERT_TRUE(m.Grow(4096));
  uint8_t* v = m.Map();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(m.Map(), v);  // one address for the mapping's life
  std::memcpy(v + 100, "journal", 7);
  ASSERT_TRUE(m.Flush());
  plat::File f = plat::File::Open("C:\\STORE.VDB", "rb");
  char buf[107];
  ASSERT_EQ(f.Read(buf, sizeof buf, 1), 1u);
  EXPECT_EQ(std::string(buf + 100, 7), "journal");
  EXPECT_TRUE(m.Unmap());
  EXPECT_FALSE(m.Unmap());
  EXPECT_EQ(m.View(), nullptr);
  EXPECT_TRUE(m.Close());
  EXPECT_FALSE(m.Close());
}

// The crash tests' power cut: in flush-only mode a write reaches the file
// only through a flush, what no flush wrote is lost with the mapping, and
// from the cut on no flush writes anything (the one at the cut a torn part),
// though each reports success.
TEST_F(MappedFileTest, FlushOnlyMappingsKeepOnlyWhatAFlushWrote) {
  struct Off {
    ~Off() { plat::SetFlushOnlyMappings(false); }
  } off;
  constexpr int64_t kPage = 4096;
  constexpr int kPages = 64;
  auto page = [this](int n) { return ReadRaw("c/store.vdb").substr(n * kPage, 8); };
  const std::string zeros(8, '\0');

  plat::SetFlushOnlyMappings(true, 1);  // one flush, then the cut
  {
    plat::MappedFile m;
    ASSERT_TRUE(m.Create("C:\\store.vdb"));
    ASSERT_TRUE(m.Grow(kPages * kPage));
    uint8_t* v = m.Map();
    ASSERT_NE(v, nullptr);
    std::memcpy(v, "page 0..", 8);
    EXPECT_EQ(page(0), zeros) << "in the file before any flush";
    ASSERT_TRUE(m.Flush());
    EXPECT_EQ(page(0), "page 0..");
    EXPECT_FALSE(plat::PowerWasCut());
    std::memcpy(v + kPage, "page 1..", 8);
    ASSERT_TRUE(m.Flush());  // the cut, torn seed 0: it writes none of its pages
    EXPECT_TRUE(plat::PowerWasCut());
    std::memcpy(v + 2 * kPage, "page 2..", 8);
    ASSERT_TRUE(m.Flush());
    EXPECT_TRUE(m.Unmap());
  }
  EXPECT_EQ(page(0), "page 0..");
  EXPECT_EQ(page(1), zeros);
  EXPECT_EQ(page(2), zeros);

  // A torn cut: some of the changed pages reach the file, not all.
  plat::SetFlushOnlyMappings(true, 0, 1);
  {
    plat::MappedFile m;
    ASSERT_TRUE(m.OpenExisting("C:\\store.vdb"));
    uint8_t* v = m.Map();
    ASSERT_NE(v, nullptr);
    for (int n = 0; n < kPages; ++n) std::memcpy(v + n * kPage, "changed.", 8);
    ASSERT_TRUE(m.Flush());
  }
  int written = 0;
  for (int n = 0; n < kPages; ++n) written += page(n) == "changed.";
  EXPECT_GT(written, 0);
  EXPECT_LT(written, kPages);
}

TEST_F(MappedFileTest, CreateAndOpenExistingRefuseTheWrongCase) {
  WriteRaw("c/exists.vdb", "data");
  plat::MappedFile m;
  EXPECT_FALSE(m.Create("C:\\exists.vdb"));
  EXPECT_FALSE(m.Create("C:\\EXISTS.VDB"));  // case-insensitive: the same file
  EXPECT_EQ(ReadRaw("c/exists.vdb"), "data");
  EXPECT_FALSE(m.OpenExisting("C:\\missing.vdb"));
  EXPECT_FALSE(m.IsOpen());
  EXPECT_FALSE(m.Flush());
  EXPECT_EQ(m.Map(), nullptr);
  ASSERT_TRUE(m.OpenExisting("C:\\Exists.vdb"));
  EXPECT_FALSE(m.OpenExisting("C:\\exists.vdb"));  // already open
}

TEST_F(MappedFileTest, MapFaultFailsThatMapOnly) {
  plat::MappedFile m;
  ASSERT_TRUE(m.Create("C:\\f.vdb"));
  EXPECT_EQ(m.Map(), nullptr);  // an empty file has nothing to map
  ASSERT_TRUE(m.Grow(8192));
  plat::FailNth(plat::FaultPoint::MapFile, 1);
  EXPECT_EQ(m.Map(), nullptr);
  EXPECT_NE(m.Map(), nullptr);
}

// The other calls of a mapped store that fail in the real world (open,
// growing, the durable flush) fail once where armed, and only there.
TEST_F(MappedFileTest, OpenGrowAndFlushFaultsFailThatCallOnly) {
  {
    plat::MappedFile m;
    plat::FailNth(plat::FaultPoint::FileOpen, 1);
    EXPECT_FALSE(m.Create("C:\\g.vdb"));
    EXPECT_FALSE(m.IsOpen());
    ASSERT_TRUE(m.Create("C:\\g.vdb"));
  }
  plat::MappedFile m;
  plat::FailNth(plat::FaultPoint::FileOpen, 1);
  EXPECT_FALSE(m.OpenExisting("C:\\g.vdb"));
  ASSERT_TRUE(m.OpenExisting("C:\\g.vdb"));
  plat::FailNth(plat::FaultPoint::FileGrow, 1);
  EXPECT_FALSE(m.Grow(8192));
  EXPECT_EQ(m.FileSize(), 0);  // nothing half-grown
  EXPECT_TRUE(m.Grow(8192));
  ASSERT_NE(m.Map(), nullptr);
  plat::FailNth(plat::FaultPoint::MapFlush, 2);
  EXPECT_TRUE(m.Flush());
  EXPECT_FALSE(m.Flush());
  EXPECT_TRUE(m.Flush());
  EXPECT_TRUE(plat::FaultTripped(plat::FaultPoint::MapFlush));
}

// One open of a file holds it at a time, also within one process; the hold
// goes with Close.
TEST_F(MappedFileTest, AnExclusiveHoldKeepsOtherOpensOut) {
  plat::MappedFile first;
  bool created = false;
  ASSERT_TRUE(first.OpenOrCreate("C:\\held.vdb", &created));
  EXPECT_TRUE(created);
  EXPECT_EQ(first.TryHoldExclusive(), plat::MappedFile::Hold::Held);
  plat::MappedFile second;
  ASSERT_TRUE(second.OpenOrCreate("C:\\HELD.VDB", &created));
  EXPECT_FALSE(created);
  EXPECT_EQ(second.TryHoldExclusive(), plat::MappedFile::Hold::TakenElsewhere);
  EXPECT_EQ(second.FailureText(), "Resource temporarily unavailable");
  EXPECT_TRUE(first.Close());
  EXPECT_EQ(second.TryHoldExclusive(), plat::MappedFile::Hold::Held);
}

TEST_F(MappedFileTest, FailuresCarryTheSystemsReason) {
  std::filesystem::create_directories(Native("c/folder.vdb"));
  plat::MappedFile m;
  bool created = true;
  EXPECT_FALSE(m.OpenOrCreate("C:\\folder.vdb", &created));
  EXPECT_FALSE(created);
  EXPECT_EQ(m.FailureText(), "Is a directory");
  EXPECT_FALSE(m.OpenOrCreate("C:\\missing\\x.vdb", &created));
  EXPECT_EQ(m.FailureText(), "No such file or directory");
  ASSERT_TRUE(m.OpenOrCreate("C:\\f.vdb", &created));
  plat::FailNth(plat::FaultPoint::FileGrow, 1);
  EXPECT_FALSE(m.Grow(8192));
  EXPECT_EQ(m.FailureText(), "No space left on device");
}

TEST_F(MappedFileTest, AvailableMemoryIsRealUnlessOverridden) {
  uint32_t real = plat::AvailablePhysicalMemory();
  EXPECT_GT(real, 0u);
  plat::SetAvailablePhysicalMemoryForTest(1234);
  EXPECT_EQ(plat::AvailablePhysicalMemory(), 1234u);
  plat::SetAvailablePhysicalMemoryForTest(0);
  EXPECT_GT(plat::AvailablePhysicalMemory(), 1234u);
}

}  // namespace
