// Stepped faults in a journal save: whatever call fails, the answer is one
// the journal gives, and the store reopens holding the old page or the new
// one, never a mixture.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "server/journal/JournalBuffer.h"
#include "tests/faults/stepping.h"
#include "tests/journal/journal_fixture.h"

namespace vostrel::testing {
namespace {

using faulttest::FaultKind;
using faulttest::StepFailures;
using plat::FaultPoint;

constexpr char kStorePath[] = "C:\\WINDOWS\\system\\VostrelBlog.VDB";
constexpr char kStoreDirectory[] = "C:\\WINDOWS\\system";
constexpr int kPage = 3;

// The page's bytes without the engine-owned link.
std::string Body(const JournalPageRecord& r) {
  return std::string(reinterpret_cast<const char*>(&r) + 4, sizeof r - 4);
}

class SteppedSave : public JournalMachine {
 protected:
  void SetUp() override {
    // The store's lock-file folder, so each reopen takes the lock at once.
    std::filesystem::create_directories(machine_.Native("e/quillbook"));
    JournalMachine::SetUp();
  }
  JournalPageRecord OldPage() {
    JournalPageRecord r = NewRecord(kPage);
    std::strcpy(r.JournalText, "The old page, as it was before the save.");
    std::strcpy(r.TopGraphic, "Old.PNG");
    return r;
  }
  JournalPageRecord OtherPage(int key) {
    JournalPageRecord r = NewRecord(key);
    std::strcpy(r.JournalText, "Another page.");
    return r;
  }
  // A store holding pages 1 and 2 and the old page 3, all in one chain.
  void FreshStore() {
    store_->Close(0);
    store_ = std::make_unique<TAsDB>();
    plat::DeleteFile(kStorePath);
    ASSERT_EQ(store_->Open(kStorePath, kStoreDirectory, 1).Code, 0);
    for (int other = 1; other < kPage; ++other) PutPage(OtherPage(other));
    PutPage(OldPage());
  }
  // Closes the store and opens it afresh, as the next service start would.
  void Reopen() {
    store_->Close(0);
    store_ = std::make_unique<TAsDB>();
    ASSERT_EQ(store_->Open(kStorePath, kStoreDirectory, 1).Code, 0);
  }
};

TEST_F(SteppedSave, JournalSave) {
  const std::string header = NewProcessor()->ServerHeader;
  auto error = [&](const char* status) { return ErrorResponse(header.c_str(), status, status); };
  const std::string error501 = error("HTTP/1.1 501 Unknown Error\r\n");
  const std::string error502 = error("HTTP/1.1 502 Database Access Error on Web Server\r\n");

  // Page 3 replaces a stored page in place; page 4 is new and is linked to
  // the end of the chain that pages 1 to 3 share.
  for (const int page : {kPage, kPage + 1}) {
    SCOPED_TRACE("page " + std::to_string(page));
    const std::string body = std::string("ActionID=JOURNAL_SAVE&UserName=Chief&Password=") + kPassword +
                             "&PAGE_NUMBER=" + std::to_string(page) +
                             "&NUMBER_COLUMNS=3&JOURNALPOST=The+new+page%0D%0Asaved&TOP_GRAPHIC=New.PNG";
    const std::string before = page == kPage ? Body(OldPage()) : Body(JournalPageRecord{});
    for (const FaultKind& kind : {FaultKind{FaultPoint::MapFlush, "save/durable flush"},
                                  FaultKind{FaultPoint::Allocation, "save/allocation"},
                                  FaultKind{FaultPoint::FileWrite, "save/write"},
                                  FaultKind{FaultPoint::FileFlush, "save/flush"}}) {
      std::string answer;
      std::vector<std::string> pages;  // the page as each run left it
      const int stepped = StepFailures(
          kind, [&] { answer = Post(body); },
          [&](bool failed) {
            const bool saved = answer.rfind("HTTP/1.1 200 ok\r\n", 0) == 0 &&
                               answer.find("The new page") != std::string::npos;
            EXPECT_TRUE(saved || answer == error501 || answer == error502 ||
                        answer == kOutOfMemoryText || answer.empty())
                << answer.substr(0, 300);
            if (!failed) {
              EXPECT_TRUE(saved) << answer.substr(0, 300);
            }
            Reopen();
            pages.push_back(Body(ReadPage(page)));
            for (int other = 1; other < kPage; ++other) EXPECT_EQ(Body(ReadPage(other)), Body(OtherPage(other)));
          },
          [&] { FreshStore(); });
      EXPECT_GT(stepped, 0) << kind.name;
      ASSERT_FALSE(pages.empty());
      const std::string saved = pages.back();  // the run without a failure
      EXPECT_NE(saved, before);
      for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_TRUE(pages[i] == saved || pages[i] == before) << kind.name << " run " << i + 1;
      }
    }
  }
}

}  // namespace
}  // namespace vostrel::testing
