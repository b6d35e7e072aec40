// The journal save through the request dispatcher with a real store: what is
// stored, what is answered, the log entries, and the refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "server/journal/JournalBuffer.h"
#include "tests/journal/journal_fixture.h"

namespace vostrel::testing {
namespace {

// The owner's log-on, as the editor's form sends it back.
const std::string kLogOn = "UserName=Chief&Password=secret&";

class JournalSave : public JournalMachine {
 protected:
  std::string Show(int page) {
    return Serve("GET /JOURNAL_SHOW" + std::to_string(page) + " HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::string ServerHeader() { return NewProcessor()->ServerHeader; }
  std::string Error502() {
    return ErrorResponse(ServerHeader().c_str(), "HTTP/1.1 502 Database Access Error on Web Server\r\n",
                         "HTTP/1.1 502 Database Access Error on Web Server\r\n");
  }
  static std::string Text(const JournalPageRecord& r) {
    return std::string(r.JournalText, BoundedLength(r.JournalText, sizeof(r.JournalText)));
  }
  static std::string Name(const char* field) { return std::string(field, BoundedLength(field, kImageNameSize)); }
};

TEST_F(JournalSave, StoresAndAnswersWithThePageThatAGetReturns) {
  const std::string response =
      Post(kLogOn + "ActionID=JOURNAL_SAVE&PAGE_NUMBER=2&JOURNALPOST=Line+1%0D%0ALine+2%21");
  PageParts parts;
  parts.text = "Line 1\r\nLine 2!";
  parts.next = "3";
  parts.page = "2";
  const std::string page = JournalPageText(parts);
  // The answer must be a 200 header sized to the page body, followed by that body, so the length
  // in the header is checked along with the text.
  EXPECT_EQ(response, Header200(ServerHeader().c_str(), static_cast<long>(page.size())) + page);
  EXPECT_EQ(Show(2), response);

  // Page 2 was never stored before this save, so each field checked below shows what a first save
  // writes: index 1, zeroed unused fields and two columns.
  const JournalPageRecord r = ReadPage(2);
  EXPECT_EQ(r.Key, 2);
  EXPECT_EQ(r.IndexNumber, 1);
  EXPECT_EQ(r.Unused12, 0);
  EXPECT_EQ(r.Unused16, 0);
  EXPECT_EQ(r.Columns, 2);
  // The record does not keep the CR LF that the page shows: the break is stored as bytes 4 and 3,
  // and the page turns them back into "\r\n".
  EXPECT_EQ(Text(r), "Line 1\x04\x03Line 2!");
}

TEST_F(JournalSave, WritesTwoShowEntriesToTheLog) {
  const std::string response = Post(kLogOn + "ActionID=JOURNAL_SAVE&PAGE_NUMBER=2&JOURNALPOST=x");
  // Adding 4 steps past the blank line that ends the header, so response.size() - headerEnd is the
  // length of the body alone.
  const std::size_t headerEnd = response.find("\r\n\r\n") + 4;
  const std::string log = LogText();
  std::vector<long> sizes;
  const std::string marker = "/JOURNAL_SHOW/ \t\t Size: ";
  // Each match starts from one byte past the previous one, so every show entry is found once; the
  // size is read as the number that follows the marker.
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    sizes.push_back(std::stol(log.substr(at + marker.size())));
    // The " Text  " label must come before each entry's size, searching back from that entry.
    EXPECT_NE(log.rfind(" Text  ", at), std::string::npos);
  }
  // The first entry logs the size of the body and the second the size of the whole response,
  // header included.
  ASSERT_EQ(sizes.size(), 2u) << log;
  EXPECT_EQ(sizes[0], static_cast<long>(response.size() - headerEnd));
  EXPECT_EQ(sizes[1], static_cast<long>(response.size()));
}

TEST_F(JournalSave, PageNumberChoosesTheKey) {
  const struct {
    const char* field;  // "" leaves the field out
    int key;
  } cases[] = {{"", 1}, {"&PAGE_NUMBER=", 1}, {"&PAGE_NUMBER=0", 1}, {"&PAGE_NUMBER=x", 1},
               {"&PAGE_NUMBER=10", 10}, {"&PAGE_NUMBER=12abc", 12}, {"&PAGE_NUMBER=123456", 12345}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // The posted text joins the key and the length of the field, so each case stores text of its
    // own: "&PAGE_NUMBER=10" is 15 bytes long, so "10+15" is posted and "10 15" is stored.
    const std::string response = Post(kLogOn + std::string("ActionID=JOURNAL_SAVE") + c.field + "&JOURNALPOST=" +
                                      std::to_string(c.key) + "+" + std::to_string(std::strlen(c.field)));
    const JournalPageRecord r = ReadPage(c.key);
    EXPECT_EQ(r.Key, c.key);
    EXPECT_EQ(Text(r), std::to_string(c.key) + " " + std::to_string(std::strlen(c.field)));
    // The answer names the page it shows as ". Page: N" followed by CR LF.
    EXPECT_NE(response.find(". Page: " + std::to_string(c.key) + "\r\n"), std::string::npos);
    EXPECT_EQ(Show(c.key), response);
  }
}

TEST_F(JournalSave, FieldRules) {
  // 6000 bytes goes past the 5500-byte cap, so the cut is seen.
  const std::string longPost(6000, 'p');
  const struct {
    const char* what;
    std::string fields;
    int columns, skin, color;
    const char* top;
    std::string text;
  } cases[] = {
      {"no editor fields", "", 2, 0, 0, "", ""},
      {"columns 0", "&NUMBER_COLUMNS=0", 2, 0, 0, "", ""},
      {"columns 1", "&NUMBER_COLUMNS=1", 2, 0, 0, "", ""},
      {"columns 500", "&NUMBER_COLUMNS=500", 500, 0, 0, "", ""},
      {"colour names are case-sensitive", "&FONT_COLOR=Red&SKIN_NAME=groovy", 2, 0, 0, "", ""},
      {"colour and skin", "&FONT_COLOR=red&SKIN_NAME=Groovy", 2, 2, 2, "", ""},
      {"last colour", "&FONT_COLOR=silver&SKIN_NAME=Shadowball", 2, 1, 8, "", ""},
      {"plain picture name", "&TOP_GRAPHIC=New-pic_1.png", 2, 0, 0, "New-pic_1.png", ""},
      {"text decoded", "&JOURNALPOST=it%27s+%60a%60+%22q%22", 2, 0, 0, "", "it\x05s \x06" "a\x06 \x05q\x05"},
      {"raw angle brackets", "&JOURNALPOST=<script>x</script>", 2, 0, 0, "", " script x /script "},
      {"long text: first 5500 sent bytes", "&JOURNALPOST=" + longPost, 2, 0, 0, "", std::string(5500, 'p')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier page with every setting: nothing of it may survive.
    JournalPageRecord old = NewRecord(1);
    old.Columns = 7;
    old.SkinIndex = 1;
    old.FontColorIndex = 5;
    std::strcpy(old.TopGraphic, "old.png");
    std::strcpy(old.LeftGraphic2, "old2.png");
    std::strcpy(old.JournalText, "old text");
    PutPage(old);
    // Only the fields of the case are sent, so anything the form leaves out must go back to its
    // default rather than keep the old value.
    Post(kLogOn + "ActionID=JOURNAL_SAVE&PAGE_NUMBER=1" + c.fields);
    const JournalPageRecord r = ReadPage(1);
    EXPECT_EQ(r.Columns, c.columns);
    EXPECT_EQ(r.SkinIndex, c.skin);
    EXPECT_EQ(r.FontColorIndex, c.color);
    EXPECT_EQ(Name(r.TopGraphic), c.top);
    // LeftGraphic2 is never sent, and old.png2 held "old2.png", so an empty name here proves the
    // old value was cleared.
    EXPECT_EQ(Name(r.LeftGraphic2), "");
    EXPECT_EQ(Text(r), c.text);
    // Both unused areas must be zero bytes after every save, whatever the earlier page held.
    for (char b : std::string(r.Unused32, sizeof(r.Unused32)) + std::string(r.Unused176, sizeof(r.Unused176)))
      EXPECT_EQ(b, '\0');
  }
}

// A picture name is stored only when the editor could have offered it; any
// other name keeps the page's current picture (none for a page never saved),
// so an escaped name is never stored and never grows.
TEST_F(JournalSave, StoresOnlyPictureNamesThatStandAsTheyAre) {
  const struct {
    const char* sent;    // as it stands in the body
    const char* stored;  // nullptr: the page's current name is kept
  } cases[] = {
      {"New-pic_1.png", "New-pic_1.png"},
      {"abcdefghijklmnopqrst.png", "abcdefghijklmnopqrst.png"},  // 24: fills the field
      {"noDot", "noDot"},
      {"", ""},  // an empty value is an empty name, as a missing field
      {"My+Pic.png", nullptr},  // "My Pic.png" as a browser sends it
      {"My%2BCat.png", nullptr},
      {"a%3Bb.png", nullptr},
      {"a%253Bb.png", nullptr},
      {"50%25.png", nullptr},
      {"caf%C3%A9.png", nullptr},
      {"a(1).png", nullptr},
      {"a;b.png", nullptr},
      {"a.b.png", nullptr},
      {"abcdefghijklmnopqrstu.png", nullptr},  // 25: never stored cut
      {"x\"onerror=\"a()<b>", nullptr},
      {"';alert(1);'", nullptr},
      {"..\\..\\x.png", nullptr},
      {"`${x}`.png", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    JournalPageRecord old = NewRecord(1);
    std::strcpy(old.TopGraphic, "old.png");
    std::strcpy(old.BackgroundGraphic, "older.png");
    PutPage(old);
    // The same value goes to two picture fields, and each one must keep its own old name when the
    // value is refused.
    const std::string fields = std::string("&TOP_GRAPHIC=") + c.sent + "&BACKGROUND_GRAPHIC=" + c.sent;
    Post(kLogOn + "ActionID=JOURNAL_SAVE&PAGE_NUMBER=1" + fields);
    const JournalPageRecord r = ReadPage(1);
    EXPECT_EQ(Name(r.TopGraphic), c.stored != nullptr ? c.stored : "old.png");
    EXPECT_EQ(Name(r.BackgroundGraphic), c.stored != nullptr ? c.stored : "older.png");
    // LeftGraphic1 is not sent, so it stays empty.
    EXPECT_EQ(Name(r.LeftGraphic1), "");

    // A page never saved has no picture of its own to keep.
    const int fresh = 100 + static_cast<int>(&c - cases);
    Post(kLogOn + "ActionID=JOURNAL_SAVE&PAGE_NUMBER=" + std::to_string(fresh) + fields);
    EXPECT_EQ(Name(ReadPage(fresh).TopGraphic), c.stored != nullptr ? c.stored : "");
  }
}

TEST_F(JournalSave, EscapedLongTextStoresTheDecodedFirst5500SentBytes) {
  // 5500 sent bytes are 1833 escapes and one more byte.
  std::string sent;
  while (sent.size() < 6000) sent += "%41";
  Post(kLogOn + "ActionID=JOURNAL_SAVE&PAGE_NUMBER=1&JOURNALPOST=" + sent);
  EXPECT_EQ(Text(ReadPage(1)), std::string(1833, 'A'));
}

TEST_F(JournalSave, SaveRunsWhateverThePathAndOnlyForTheExactActionId) {
  // The save runs when posted to "/index.htm", and also when the field name is "ActionIDX".
  Post(kLogOn + "ActionID=JOURNAL_SAVE&PAGE_NUMBER=5&JOURNALPOST=via+index", "/index.htm");
  EXPECT_EQ(Text(ReadPage(5)), "via index");
  Post(kLogOn + "ActionIDX=JOURNAL_SAVE&PAGE_NUMBER=5&JOURNALPOST=via+longer+name");
  EXPECT_EQ(Text(ReadPage(5)), "via longer name");
  for (const char* body : {"ActionID=JOURNAL_SAVEX&PAGE_NUMBER=5&JOURNALPOST=no",
                           "ActionID=journal_save&PAGE_NUMBER=5&JOURNALPOST=no",
                           "ActionID=&PAGE_NUMBER=5&JOURNALPOST=no", "PAGE_NUMBER=5&JOURNALPOST=no",
                           "=x&ActionID=JOURNAL_SAVE&PAGE_NUMBER=5&JOURNALPOST=no"}) {
    SCOPED_TRACE(body);
    // These bodies carry no log-on, yet the answer is empty rather than the security warning. This
    // shows that no save action was chosen at all.
    EXPECT_EQ(Post(body), "");
    EXPECT_EQ(Text(ReadPage(5)), "via longer name");
  }
}

// Only the owner may write: without the log-on the save answers as the
// editor does, and neither the store nor the log changes.
TEST_F(JournalSave, RefusedLogOnStoresNothing) {
  JournalPageRecord old = NewRecord(2);
  std::strcpy(old.JournalText, "the owner's");
  PutPage(old);
  const std::string warning = NoStoreHeader200(ServerHeader().c_str()) + SecurityWarningText();
  // The refused cases are: no log-on, a missing, empty or wrong password, a user name that differs
  // in case or length, and a missing user name.
  for (const char* logOn : {"", "UserName=Chief&", "UserName=Chief&Password=&", "UserName=Chief&Password=wrong&",
                            "UserName=chief&Password=secret&", "UserName=Chie&Password=secret&",
                            "Password=secret&"}) {
    SCOPED_TRACE(logOn);
    const std::string body = std::string(logOn) + "ActionID=JOURNAL_SAVE&PAGE_NUMBER=2&JOURNALPOST=defaced";
    EXPECT_EQ(Post(body), warning);
    EXPECT_EQ(Text(ReadPage(2)), "the owner's");
    EXPECT_EQ(Text(ReadPage(3)), "");
  }
  // Across every refused attempt no page was rendered, so there is no show entry in the log.
  EXPECT_EQ(LogText().find("/JOURNAL_SHOW/"), std::string::npos) << "nothing was rendered";
  // The log-on may come anywhere in the form, as the editor's does.
  Post("ActionID=JOURNAL_SAVE&PAGE_NUMBER=2&UserName=Chief&Password=secret&JOURNALPOST=mine");
  EXPECT_EQ(Text(ReadPage(2)), "mine");
}

TEST_F(JournalSave, StoreRefusalIsAnswered502) {
  PutPage(NewRecord(1));
  for (const char* page : {"-1", "-5"}) {
    SCOPED_TRACE(page);
    // Zero and non-numeric page numbers fall back to page 1, but negative ones reach the store,
    // which refuses them. Page 1 must stay empty afterwards.
    EXPECT_EQ(Post(kLogOn + std::string("ActionID=JOURNAL_SAVE&JOURNALPOST=lost&PAGE_NUMBER=") + page), Error502());
  }
  EXPECT_EQ(Text(ReadPage(1)), "");
}

TEST_F(JournalSave, ServerLockHeldTooLongIsAnswered502AndNothingIsWritten) {
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  // The holder takes the server lock and keeps it until done is set. The main thread waits for
  // held, so the lock is surely taken before the save starts.
  std::thread holder([&] {
    serverLock_.Wait(1000);
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    serverLock_.Release();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto p = NewProcessor();
  std::string request = "POST /JOURNAL_SAVE HTTP/1.1\r\n\r\n" + kLogOn + "ActionID=JOURNAL_SAVE&PAGE_NUMBER=4&JOURNALPOST=x";
  // The save is called directly on the processor, after its response buffer has been grown to the
  // journal area.
  ASSERT_TRUE(p->GrowResponseBuffer(kJournalArea));
  p->SaveJournalPage(request.data(), p->Response);
  // The response is copied before done releases the lock.
  const std::string response = p->Response;
  done = true;
  holder.join();
  EXPECT_EQ(response, Error502());
  // A zero key means page 4 was never written.
  EXPECT_EQ(ReadPage(4).Key, 0);
}

TEST_F(JournalSave, JournalLockHeldTooLongRunsNoAction) {
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  std::thread holder([&] {
    journalLock_.Wait(1000);
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    journalLock_.Release();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string response = Post(kLogOn + "ActionID=JOURNAL_SAVE&PAGE_NUMBER=4&JOURNALPOST=x");
  done = true;
  holder.join();
  // With the journal lock held, the dispatcher runs no action, so the answer is empty.
  EXPECT_EQ(response, "");
  EXPECT_EQ(ReadPage(4).Key, 0);
}

}  // namespace
}  // namespace vostrel::testing
