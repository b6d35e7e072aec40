// The real vostreld as a service with a journal store it must not trust or
// cannot use: damaged at start or while it runs, a folder in its place, no
// room to grow, and a second server started on the same store while pages
// are saved. The site keeps being served, the journal answers the database
// error, the log names the cause once, and the owner's file is left as it was.
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "server/journal/JournalPage.h"
#include "server/store/TAsDB.h"

namespace {

using Bytes = std::string;

constexpr char kStorePath[] = "C:\\WINDOWS\\system\\VostrelBlog.VDB";
constexpr char kStoreDirectory[] = "C:\\WINDOWS\\system";
constexpr char kIndexText[] = "<HTML><BODY>the static site</BODY></HTML>";
constexpr char kSecondService[] = "vostrelserver2";
constexpr int64_t kRecords = 4104200;
constexpr int64_t kRecordSize = 10256;
constexpr char kLogOn[] = "UserName=Chief&Password=secret&";

int64_t RecordAt(int64_t n) { return kRecords + n * kRecordSize; }

void PutWord(Bytes& file, int64_t at, int32_t v) { std::memcpy(file.data() + at, &v, 4); }

class StoreE2e : public ServerMachine {
 protected:
  void SetUp() override {
    ServerMachine::SetUp();
    WriteWindowsFile(std::string(kDocumentRoot) + "index.htm", kIndexText);
  }

  // Pages 1, 2 and 3 saved in order: one chain from the slot at 3620.
  static Bytes GoodStore() {
    vostrel::TAsDB store;
    EXPECT_EQ(store.Open(kStorePath, kStoreDirectory, 1).Code, 0);
    for (int page = 1; page <= 3; ++page) {
      vostrel::JournalPageRecord r;
      std::memset(&r, 0, sizeof r);
      r.Key = page;
      r.IndexNumber = 1;
      r.Columns = 2;
      std::snprintf(r.JournalText, sizeof r.JournalText, "stored page %d", page);
      vostrel::TAsDBRecord raw;
      std::memcpy(&raw, &r, sizeof raw);
      EXPECT_EQ(store.WriteRecord(raw, page, page, 1).Code, 0);
    }
    store.Close(0);
    return ReadWindowsFile(kStorePath);
  }

  static std::string NativeStore() { return plat::ToNativePath(kStorePath); }

  static std::string Save(int page, const std::string& text) {
    return std::string("--data '") + kLogOn + "ActionID=JOURNAL_SAVE&PAGE_NUMBER=" + std::to_string(page) +
           "&JOURNALPOST=" + text + "'";
  }

  // The site is served and the service runs; every journal request answers
  // the database error.
  void ExpectSiteAndDatabaseErrors(uint16_t port) {
    const CurlResult site = Curl(port, "/index.htm");
    EXPECT_EQ(site.status, "200");
    EXPECT_EQ(site.body, kIndexText);
    struct Request {
      const char* path;
      std::string args;
    };
    const Request requests[] = {
        {"/JOURNAL_SHOW1", ""},
        {"/JOURNAL_SHOW2", "-I"},
        {"/JOURNAL_ADMIN", ""},
        {"/JOURNAL_SAVE", std::string("--data '") + kLogOn + "ActionID=JOURNAL_ADMIN&PAGE_NUMBER=1'"},
        {"/JOURNAL_SAVE", Save(2, "new+text")},
    };
    for (const Request& r : requests) {
      const CurlResult got = Curl(port, r.path, r.args);
      EXPECT_EQ(got.status, "502") << r.path << " " << r.args;
      EXPECT_EQ(got.headers.rfind("HTTP/1.1 502 Database Access Error on Web Server\r\n", 0), 0u) << got.headers;
    }
    EXPECT_EQ(State(), scm::kRunning);
    EXPECT_TRUE(plat::ProcessAlive(pid_));
  }

  // Each text in the log exactly once.
  void ExpectLoggedOnce(const std::vector<std::string>& texts) {
    const std::string log = ReadLog();
    for (const std::string& t : texts) EXPECT_EQ(Count(log, t), 1u) << t << "\n" << log;
  }

  // Stops the service and compares the store with what it must still be.
  void ExpectStoreAfterStop(const Bytes& expected) {
    StopOrKill();
    const Bytes now = ReadWindowsFile(kStorePath);
    ASSERT_EQ(now.size(), expected.size());
    EXPECT_TRUE(now == expected) << "the store was written";
  }
};

struct Damage {
  const char* name;
  std::function<void(Bytes&)> apply;
  std::string what;  // as the log names it
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedAtStart : public StoreE2e, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedAtStart, TheSiteIsServedTheJournalAnswersTheDatabaseErrorAndTheStoreIsKept) {
  Bytes store = GoodStore();
  GetParam().apply(store);
  WriteWindowsFile(kStorePath, store);
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  StartServer(std::to_string(port));
  ASSERT_TRUE(WaitListening(port));
  ExpectSiteAndDatabaseErrors(port);
  ExpectLoggedOnce({std::string(kStorePath) + " is damaged", GetParam().what});
  ExpectStoreAfterStop(store);
}

const Damage kDamages[] = {
    {"BadSlot", [](Bytes& f) { PutWord(f, 3620, 12); }, "slot at offset 3620 holds 12"},
    {"NextOutOfRange", [](Bytes& f) { PutWord(f, RecordAt(2), 7000000); },
     "record at offset " + std::to_string(RecordAt(2)) + " has Next 7000000"},
    {"NextLoop", [](Bytes& f) { PutWord(f, RecordAt(2), static_cast<int32_t>(RecordAt(0))); },
     "record at offset " + std::to_string(RecordAt(0)) + " is reached twice (a loop or joined chains)"},
    {"RandomBytesOverRecords",
     [](Bytes& f) {
       std::mt19937 rng(2024);
       for (int64_t at = RecordAt(0); at < RecordAt(3); ++at) f[at] = static_cast<char>(rng());
     },
     "record at offset " + std::to_string(RecordAt(0)) + " has "},
    {"TruncatedFile", [](Bytes& f) { f.resize(4999000); },
     "its size 4999000 is not a multiple of 5000000 (a cut file)"},
};

INSTANTIATE_TEST_SUITE_P(Damages, DamagedAtStart, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

// The file changed under the running server: the first request that meets
// the damage logs it, the journal answers the database error from then on.
TEST_F(StoreE2e, DamageMetWhileRunningIsLoggedOnceAndNeverEndsTheServer) {
  GoodStore();
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  StartServer(std::to_string(port));
  ASSERT_TRUE(WaitListening(port));
  const CurlResult before = Curl(port, "/JOURNAL_SHOW2");
  ASSERT_EQ(before.status, "200");
  EXPECT_NE(before.body.find("stored page 2"), std::string::npos);

  Bytes store = ReadWindowsFile(kStorePath);
  PutWord(store, RecordAt(1), 7000000);  // page 2's Next
  WriteWindowsFile(kStorePath, store);
  const CurlResult missing = Curl(port, "/JOURNAL_SHOW3");  // walks past page 2
  EXPECT_EQ(missing.status, "502");
  ExpectSiteAndDatabaseErrors(port);
  ExpectLoggedOnce({std::string(kStorePath) + " is damaged: record at offset " + std::to_string(RecordAt(1)) +
                    " has Next 7000000"});
  ExpectStoreAfterStop(store);
}

struct Unusable {
  const char* name;
  std::function<void()> arrange;
  std::string logged;
  rlim_t fileSizeLimit;  // 0: none
};

void PrintTo(const Unusable& u, std::ostream* os) { *os << u.name; }

class StoreCannotOpen : public StoreE2e, public ::testing::WithParamInterface<Unusable> {};

TEST_P(StoreCannotOpen, TheStartUpSaysWhyAndTheJournalIsNoEmptyJournal) {
  GetParam().arrange();
  const bool isFile = std::filesystem::is_regular_file(NativeStore());
  const Bytes before = isFile ? ReadWindowsFile(kStorePath) : Bytes();
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  // The limit is the service's: set for the start, in which the process is
  // made and inherits it, and lifted again here.
  struct Limit {
    rlimit old{};
    bool set = false;
    ~Limit() {
      if (set) setrlimit(RLIMIT_FSIZE, &old);
    }
  } limit;
  if (GetParam().fileSizeLimit != 0) {
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit.old), 0);
    rlimit limited = limit.old;
    limited.rlim_cur = GetParam().fileSizeLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    limit.set = true;
  }
  StartServer(std::to_string(port));
  if (limit.set) {
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit.old), 0);
    limit.set = false;
  }
  ASSERT_TRUE(WaitListening(port));
  ExpectSiteAndDatabaseErrors(port);
  ExpectLoggedOnce({"Journal Store Error: " + std::string(kStorePath) + GetParam().logged});
  StopOrKill();
  if (isFile) {
    EXPECT_TRUE(ReadWindowsFile(kStorePath) == before) << "the store was written";
  } else {
    EXPECT_TRUE(std::filesystem::is_empty(NativeStore())) << "the folder was written into";
  }
}

const Unusable kUnusable[] = {
    {"StorePathIsAFolder", [] { std::filesystem::create_directories(plat::ToNativePath(kStorePath)); },
     " could not be opened: Is a directory", 0},
    // A full store (no zero bytes at its end) grows by 5000000 bytes at open;
    // the service may not make files larger than 8000000 bytes.
    {"NoRoomToGrow",
     [] {
       vostrel::TAsDB store;
       ASSERT_EQ(store.Open(kStorePath, kStoreDirectory, 1).Code, 0);
       store.Close(0);
       Bytes bytes = ReadWindowsFile(kStorePath);
       bytes.back() = 1;
       WriteWindowsFile(kStorePath, bytes);
     },
     " could not grow to 10000000 bytes: File too large", 8000000},
};

INSTANTIATE_TEST_SUITE_P(Causes, StoreCannotOpen, ::testing::ValuesIn(kUnusable),
                         [](const ::testing::TestParamInfo<Unusable>& info) { return info.param.name; });

// A second service of the same program on the same machine, started and
// stopped again and again while new pages are saved through the first: it
// never gets the store, and every page the first acknowledged is kept.
TEST_F(StoreE2e, ASecondServerOnTheSameStoreIsRefusedAndNoSavedPageIsLost) {
  constexpr int kRounds = 10;
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  StartServer(std::to_string(port));
  ASSERT_TRUE(WaitListening(port));

  scm::Manager manager = scm::OpenManager();
  ASSERT_TRUE(manager) << scm::LastError();
  scm::ServiceConfig config;
  config.name = kSecondService;
  config.displayName = "Vostrel Web Server (second)";
  config.binaryPath = kServiceBinPath;
  config.startType = scm::kDemandStart;
  scm::Service second = scm::CreateService(manager, config);
  ASSERT_TRUE(second) << scm::LastError();
  auto stopSecond = [&second] {
    uint32_t pid = 0;
    if (!scm::QueryProcessId(second, &pid)) return;
    scm::ServiceStatus st;
    scm::SendControl(second, scm::kControlStop, &st);
    if (!WaitFor([&] { return !scm::QueryProcessId(second, &pid) || !plat::ProcessAlive(pid); }, 10000)) {
      plat::KillProcess(pid);
    }
    WaitProcessGone(pid);
  };
  struct Guard {
    std::function<void()> end;
    ~Guard() { end(); }
  } guard{stopSecond};

  // Saves run all through the rounds: replaced pages and new pages 2000,
  // 2001, ..., each linked behind the chain its slot already has.
  std::atomic<bool> done{false};
  std::map<int, std::string> acknowledged;
  int refused = 0;
  std::thread saver([&] {
    for (int n = 0; !done.load() || n < 40; ++n) {
      // At most 70 new pages: with the nine pages, the records of one step.
      const int page = n % 2 == 1 && n < 140 ? 2000 + n / 2 : 1 + n % 9;
      const std::string text = "saved+" + std::to_string(n);
      const CurlResult r = Curl(port, "/JOURNAL_SAVE", Save(page, text));
      if (r.status == "200" && r.body.find("saved " + std::to_string(n) + "<") != std::string::npos) {
        acknowledged[page] = "saved " + std::to_string(n);
      } else {
        ++refused;
      }
    }
  });
  struct Joiner {
    std::atomic<bool>& done;
    std::thread& saver;
    ~Joiner() {
      done = true;
      if (saver.joinable()) saver.join();
    }
  } joiner{done, saver};
  const std::string inUse = std::string("Journal Store Error: ") + kStorePath + " is in use by another process";
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(scm::StartService(second)) << scm::LastError();
    uint32_t secondPid = 0;
    if (scm::QueryProcessId(second, &secondPid)) GuardServer(secondPid);
    const bool named = WaitFor([&] { return Count(ReadLog(), inUse) == static_cast<size_t>(round); }, 10000);
    stopSecond();
    ASSERT_TRUE(named) << "the second server's start-up names the store in use";
  }
  done = true;
  saver.join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(State(), scm::kRunning);

  for (const auto& [page, text] : acknowledged) {
    const CurlResult shown = Curl(port, "/JOURNAL_SHOW" + std::to_string(page));
    EXPECT_NE(shown.body.find(text + "<"), std::string::npos) << "page " << page;
  }
  StopOrKill();
  vostrel::TAsDB store;
  ASSERT_EQ(store.Open(kStorePath, kStoreDirectory, 1).Code, 0);
  for (const auto& [page, text] : acknowledged) {
    vostrel::JournalPageRecord r;
    store.ReadRecords(&r, page, page, 1);
    EXPECT_EQ(std::string(r.JournalText, strnlen(r.JournalText, sizeof r.JournalText)), text) << "page " << page;
  }
  store.Close(0);
  std::printf("second server: %d rounds refused while %zu pages were saved\n", kRounds, acknowledged.size());
}

}  // namespace
