// The journal without a store it can read: no store, one that never opened or
// was refused at open, one closed at stop, and one that meets damage while it
// runs. Every journal request gets the database error, never an empty page;
// the static files are still served.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "platform/machine/machine.h"
#include "tests/journal/journal_fixture.h"

namespace vostrel::testing {
namespace {

constexpr char kStorePath[] = "C:\\WINDOWS\\system\\VostrelBlog.VDB";
constexpr char kStoreDirectory[] = "C:\\WINDOWS\\system";
constexpr char kStaticText[] = "<html>static</html>";

class JournalStore : public JournalMachine {
 protected:
  void SetUp() override {
    JournalMachine::SetUp();
    testsupport::WriteWindowsFile("C:\\Program Files\\Vostrel Web Server\\static.htm", kStaticText);
    JournalPageRecord page = NewRecord(1);
    std::strcpy(page.JournalText, "stored text");
    PutPage(page);
  }

  std::string Error502() {
    return ErrorResponse(NewProcessor()->ServerHeader, "HTTP/1.1 502 Database Access Error on Web Server\r\n",
                         "HTTP/1.1 502 Database Access Error on Web Server\r\n");
  }

  static void PokeStore(int64_t offset, int32_t value) {
    std::fstream f(plat::ToNativePath(kStorePath), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(&value), sizeof value);
  }

  // Every journal request answers the database error; a file is served.
  void ExpectDatabaseErrors() {
    const std::string error = Error502();
    EXPECT_EQ(Serve("GET /JOURNAL_SHOW1 HTTP/1.1\r\n\r\n"), error);
    EXPECT_EQ(Serve("GET /JOURNAL_SHOW7 HTTP/1.1\r\n\r\n"), error);
    EXPECT_EQ(Serve("HEAD /JOURNAL_SHOW1 HTTP/1.1\r\n\r\n"), error);
    EXPECT_EQ(Serve("GET /JOURNAL_ADMIN HTTP/1.1\r\n\r\n"), error);
    EXPECT_EQ(Post("UserName=Chief&Password=secret&PAGE_NUMBER=1&ActionID=JOURNAL_ADMIN"), error);
    EXPECT_EQ(Post("UserName=Chief&Password=secret&ActionID=JOURNAL_SAVE&PAGE_NUMBER=2&JOURNALPOST=new"), error);
    const std::string file = Serve("GET /static.htm HTTP/1.1\r\n\r\n");
    EXPECT_EQ(file.rfind("HTTP/1.1 200", 0), 0u) << file;
    EXPECT_NE(file.find(kStaticText), std::string::npos);
  }
};

TEST_F(JournalStore, WithoutAnOpenStoreEveryJournalRequestIsADatabaseError) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no store", [this] { withStore_ = false; }},
      {"never opened",
       [this] {
         store_->Close(0);
         store_ = std::make_unique<TAsDB>();
       }},
      {"refused at open",
       [this] {
         store_->Close(0);
         PokeStore(3620, 12);
         store_ = std::make_unique<TAsDB>();
         ASSERT_EQ(store_->Open(kStorePath, kStoreDirectory, 1).Code, 5);
       }},
      {"closed at stop", [this] { store_->Close(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ExpectDatabaseErrors();
    // Nothing was written: the page is as it was when the store opens again.
    store_->Close(0);
    PokeStore(3620, 4104200);
    store_ = std::make_unique<TAsDB>();
    ASSERT_EQ(store_->Open(kStorePath, kStoreDirectory, 1).Code, 0);
    EXPECT_STREQ(ReadPage(1).JournalText, "stored text");
    EXPECT_EQ(ReadPage(2).Key, 0);
    withStore_ = true;
  }
  EXPECT_EQ(LogText().find("Journal Store Error"), std::string::npos) << "the start-up names a store that did not open";
}

// The file changed under the open store: whichever request meets the damage
// first logs it; from then on the journal answers the database error.
TEST_F(JournalStore, DamageMetWhileServingIsLoggedOnceAndAnsweredWithTheDatabaseError) {
  const std::string entry = std::string("Journal Store Error: ") + kStorePath +
                            " is damaged: slot at offset 3620 holds 12";
  struct Case {
    const char* name;
    std::function<std::string()> request;
  };
  const Case cases[] = {
      {"page", [this] { return Serve("GET /JOURNAL_SHOW1 HTTP/1.1\r\n\r\n"); }},
      {"editor",
       [this] { return Post("UserName=Chief&Password=secret&PAGE_NUMBER=1&ActionID=JOURNAL_ADMIN"); }},
      {"save",
       [this] {
         return Post("UserName=Chief&Password=secret&ActionID=JOURNAL_SAVE&PAGE_NUMBER=2&JOURNALPOST=new");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_->Close(0);
    PokeStore(3620, 4104200);
    store_ = std::make_unique<TAsDB>();
    ASSERT_EQ(store_->Open(kStorePath, kStoreDirectory, 1).Code, 0);
    const std::string logBefore = LogText();
    PokeStore(3620, 12);
    EXPECT_EQ(c.request(), Error502());
    ExpectDatabaseErrors();
    const std::string log = LogText().substr(logBefore.size());
    const size_t at = log.find(entry);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(entry, at + 1), std::string::npos) << "logged once";
  }
}

}  // namespace
}  // namespace vostrel::testing
