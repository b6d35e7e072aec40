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
constexpr int kDatabaseError = kDatabaseErrorCode;
constexpr int kUnknownError = 501;
constexpr char kNoLengthText[] = "-1";  // no Content-Length line

// Reads one image name field into a record field: only characters a Windows
// file name can hold, at most 24; empty leaves the field zero.
void ReadImageName(const char* fieldName, char* request, char* field) {
  char value[kFieldBufferSize] = {};
  GetFormField(fieldName, request, value, kImageNameLimit);
  CleanImageName(value);
  std::memcpy(field, value, BoundedLength(value, kImageNameSize));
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
// sends the fields. pageNumber receives "PAGE_NUMBER" as sent.
void RecordFromForm(char* request, JournalPageRecord* record, char* pageNumber) {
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

  ReadImageName("TOP_GRAPHIC", request, record->TopGraphic);
  ReadImageName("BACKGROUND_GRAPHIC", request, record->BackgroundGraphic);
  ReadImageName("LEFT_GRAPHIC1", request, record->LeftGraphic1);
  ReadImageName("LEFT_GRAPHIC2", request, record->LeftGraphic2);
  ReadImageName("LEFT_GRAPHIC3", request, record->LeftGraphic3);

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

}  // namespace

int TPageProcessor::StoreJournalRecord(const JournalPageRecord& record) {
  if (ServerLock != nullptr && ServerLock->Wait(kLockWaitMs) == plat::WaitResult::TimedOut) {
    return kDatabaseError;
  }
  TAsDBRecord stored;
  static_assert(sizeof(stored) == sizeof(record));
  std::memcpy(&stored, &record, sizeof(record));
  TAsDBResult result{};
  try {
    result = Store->WriteRecord(stored, record.Key, record.Key, kJournalIndexNumber);
  } catch (...) {
    if (ServerLock != nullptr) ServerLock->Release();
    throw;
  }
  if (ServerLock != nullptr) ServerLock->Release();
  LogStoreResult(result);
  const int code = result.Code;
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
  const int unreadable = GetJournalPage(show, response, &pageLength);
  std::memset(response, 0, std::strlen(response));
  if (pageLength <= 0) {
    BuildErrorResponse(unreadable != 0 ? unreadable : kUnknownError, response);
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
  const int unreadableNow = GetJournalPage(show, response, &total);
  if (total <= 0) {
    std::memset(response, 0, std::strlen(response));
    BuildErrorResponse(unreadableNow != 0 ? unreadableNow : kUnknownError, response);
  }
}

void TPageProcessor::SaveJournalPage(char* request, char* response) {
  try {
    // Only the owner may write: a refused log-on gets the editor's answer,
    // and nothing is stored or rendered.
    BuildResponseHeader(response, ServerHeader, kNoLengthText, true);
    if (!CheckLogOn(request, response)) return;
    std::memset(response, 0, std::strlen(response));

    JournalPageRecord record;
    char pageNumber[kFieldBufferSize] = {};
    RecordFromForm(request, &record, pageNumber);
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
