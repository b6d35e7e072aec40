// The journal save: one page record built from the editor's form, written to
// the store, and answered with the page as a GET for it would get it.
#include <cstring>
#include <string>

#include "platform/locks/locks.h"
#include "server/http/Tpageprocessor.h"
#include "server/journal/JournalBuffer.h"
#include "server/journal/JournalForm.h"
#include "server/journal/JournalPage.h"
#include "server/store/TAsDB.h"

namespace vostrel {
namespace {

constexpr int kStoreDone = 0;
constexpr int kDatabaseError = 502;
constexpr int kUnknownError = 501;
constexpr char kNoLengthText[] = "-1";  // no Content-Length line
constexpr bool kNoStore = true;  // a refusal is kept by no cache, as the editor's answers are

// The record's five picture fields with the form field that fills each.
struct ImageField {
  const char* formName;
  char (JournalPageRecord::*field)[kImageNameSize];
};
constexpr int kImageFieldCount = 5;
constexpr ImageField kImageFields[kImageFieldCount] = {
    {"TOP_GRAPHIC", &JournalPageRecord::TopGraphic},
    {"BACKGROUND_GRAPHIC", &JournalPageRecord::BackgroundGraphic},
    {"LEFT_GRAPHIC1", &JournalPageRecord::LeftGraphic1},
    {"LEFT_GRAPHIC2", &JournalPageRecord::LeftGraphic2},
    {"LEFT_GRAPHIC3", &JournalPageRecord::LeftGraphic3},
};

// Reads one picture name into its record field. Only a name the editor can
// offer is stored: anything else arrived escaped by the browser (or cut, or
// hand-made) and would name no file, growing by every later save. Returns
// false for such a name; the field is then left for the page's current one.
// An empty value leaves the field zero.
bool ReadImageName(const char* fieldName, char* request, char* field) {
  // Read past the field's size, so a longer name is seen as too long and
  // not stored cut.
  char value[kFieldBufferSize] = {};
  GetFormField(fieldName, request, value, kFieldBufferSize - 1);
  const std::size_t length = std::strlen(value);
  if (length == 0) return true;
  if (!IsUsableImageName(value, length)) return false;
  std::memcpy(field, value, length);
  return true;
}

}  // namespace

int TPageProcessor::GetColorIndex(const char* name) {
  if (name == nullptr) return 0;
  for (int i = 0; i < kFontColorCount; ++i) {
    if (std::strcmp(FontColors[i], name) == 0) return i;
  }
  return 0;
}

int TPageProcessor::GetSkinIndex(const char* name) {
  if (name == nullptr) return 0;
  for (int i = 0; i < kSkinCount; ++i) {
    if (std::strcmp(SkinNames[i], name) == 0) return i;
  }
  return 0;
}

namespace {

// The record the editor's form describes, read in the order the browser
// sends the fields. pageNumber receives "PAGE_NUMBER" as sent; keepCurrent
// marks the picture fields whose sent name was refused.
void RecordFromForm(char* request, JournalPageRecord* record, char* pageNumber,
                    bool keepCurrent[kImageFieldCount]) {
  std::memset(record, 0, sizeof *record);
  record->IndexNumber = kJournalIndexNumber;
  record->Key = kFirstPage;

  char value[kFieldBufferSize] = {};
  GetFormField("NUMBER_COLUMNS", request, value, kColumnsLimit);
  const int32_t columns = ReadLeadingInteger(value);
  record->Columns = columns > 1 ? columns : kDefaultColumns;

  std::string post(kJournalPostBufferSize, '\0');
  GetFormField("JOURNALPOST", request, post.data(), kJournalPostLimit);
  const std::size_t sent = std::strlen(post.c_str());
  if (sent > 0) {
    DecodeFormText(post.data(), static_cast<int>(sent));
    std::memcpy(record->JournalText, post.data(), kJournalPostLimit);
  }

  for (int i = 0; i < kImageFieldCount; ++i) {
    keepCurrent[i] = !ReadImageName(kImageFields[i].formName, request, record->*kImageFields[i].field);
  }

  std::memset(value, 0, sizeof(value));
  GetFormField("FONT_COLOR", request, value, kFontColorLimit);
  record->FontColorIndex = TPageProcessor::GetColorIndex(value);
  std::memset(value, 0, sizeof(value));
  GetFormField("SKIN_NAME", request, value, kSkinNameLimit);
  record->SkinIndex = TPageProcessor::GetSkinIndex(value);

  GetFormField("PAGE_NUMBER", request, pageNumber, kPageNumberLimit);
  const int32_t key = ReadLeadingInteger(pageNumber);
  if (key != 0) record->Key = key;
}

// A refused picture name keeps what the page shows now (its stored name,
// empty for a page never saved), so neither a hand-made save nor a name
// stored before names were checked changes the page's pictures.
void KeepCurrentImages(TAsDB& store, const bool keepCurrent[kImageFieldCount],
                       JournalPageRecord* record) {
  bool any = false;
  for (int i = 0; i < kImageFieldCount; ++i) any = any || keepCurrent[i];
  if (!any) return;
  StoredPage current;
  ReadStoredPage(store, record->Key, &current);
  for (int i = 0; i < kImageFieldCount; ++i) {
    if (!keepCurrent[i]) continue;
    std::memcpy(record->*kImageFields[i].field, current.record.*kImageFields[i].field, kImageNameSize);
  }
}

}  // namespace

int TPageProcessor::StoreJournalRecord(const JournalPageRecord& record) {
  if (ServerLock != nullptr && ServerLock->Wait(kLockWaitMs) == plat::WaitResult::TimedOut) {
    return kDatabaseError;
  }
  TAsDBRecord stored;
  static_assert(sizeof(stored) == sizeof(record));
  std::memcpy(&stored, &record, sizeof(record));
  int code = kStoreDone;
  try {
    code = Store->WriteRecord(stored, record.Key, record.Key, kJournalIndexNumber).Code;
  } catch (...) {
    if (ServerLock != nullptr) ServerLock->Release();
    throw;
  }
  if (ServerLock != nullptr) ServerLock->Release();
  // A refused write must not be answered with the earlier page as if it
  // had been saved.
  return code == kStoreDone ? 0 : kDatabaseError;
}

void TPageProcessor::AnswerWithSavedPage(const char* pageNumber, char* response) {
  char show[kTextSize] = {};
  std::strcat(show, "GET /JOURNAL_SHOW");
  std::strcat(show, pageNumber);
  std::strcat(show, " HTTP/1.1 ");

  int32_t pageLength = 0;
  GetJournalPage(show, response, &pageLength);
  std::memset(response, 0, std::strlen(response));
  if (pageLength <= 0) {
    BuildErrorResponse(kUnknownError, response);
    return;
  }
  char lengthText[kLengthTextSize] = {};
  const std::string digits = std::to_string(pageLength);
  std::memcpy(lengthText, digits.data(), digits.size());
  if (!BuildResponseHeader(response, ServerHeader, lengthText, true)) {
    std::memset(response, 0, std::strlen(response));
    BuildErrorResponse(kUnknownError, response);
    return;
  }
  int32_t total = 0;
  GetJournalPage(show, response, &total);
  if (total <= 0) {
    std::memset(response, 0, std::strlen(response));
    BuildErrorResponse(kUnknownError, response);
  }
}

void TPageProcessor::SaveJournalPage(char* request, char* response) {
  try {
    // Only the owner may write: a refused log-on gets the editor's answer,
    // and nothing is stored or rendered.
    BuildResponseHeader(response, ServerHeader, kNoLengthText, true, kNoStore);
    if (!CheckLogOn(request, response)) return;
    std::memset(response, 0, std::strlen(response));

    JournalPageRecord record;
    char pageNumber[kFieldBufferSize] = {};
    bool keepCurrent[kImageFieldCount] = {};
    RecordFromForm(request, &record, pageNumber, keepCurrent);
    KeepCurrentImages(*Store, keepCurrent, &record);
    const int refused = StoreJournalRecord(record);
    if (refused != 0) {
      BuildErrorResponse(refused, response);
      return;
    }
    AnswerWithSavedPage(pageNumber, response);
  } catch (...) {
    BuildErrorResponse(kUnknownError, response);
  }
}

}  // namespace vostrel
