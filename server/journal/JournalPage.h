// What the journal pages share: the page record layout, the colour and skin
// tables, the style and script blocks, and the text turned back for display.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/store/TAsDB.h"

namespace vostrel {

static_assert(std::endian::native == std::endian::little, "the record is little-endian");

constexpr int kJournalIndexNumber = 1;  // every journal page lives in index 1
constexpr int kImageNameSize = 24;
constexpr int kJournalTextSize = 10000;
constexpr int kFontColorCount = 9;
constexpr int kSkinCount = 3;
constexpr int kSkinNone = 0;
constexpr int kSkinShadowball = 1;
constexpr int kSkinGroovy = 2;
constexpr int kFirstPage = 1;
constexpr int kDefaultColumns = 2;

// The pictures of a page whose record names none. The two backgrounds differ
// in the case of one letter: a page without a skin shows the first; the
// editor offers the second, and a page of an unknown skin shows it.
constexpr char kDefaultHeaderPicture[] = "VBlogHeader.PNG";
constexpr char kDefaultLeftPicture[] = "VBlogLeft.PNG";
constexpr char kNoSkinBackgroundPicture[] = "VBlogBackGround.PNG";
constexpr char kDefaultBackgroundPicture[] = "VBlogBackground.PNG";

// One journal page as the store keeps it (a TAsDBRecord of index 1).
struct JournalPageRecord {
  int32_t Next;  // owned by the store
  int32_t Key;   // the page number
  int32_t IndexNumber;
  int32_t Unused12;
  int32_t Unused16;
  int32_t Columns;
  int32_t SkinIndex;
  int32_t FontColorIndex;
  char Unused32[24];
  char TopGraphic[kImageNameSize];  // names: zero-padded, not always terminated
  char BackgroundGraphic[kImageNameSize];
  char LeftGraphic1[kImageNameSize];
  char LeftGraphic2[kImageNameSize];
  char LeftGraphic3[kImageNameSize];
  char Unused176[80];
  char JournalText[kJournalTextSize];  // store codes; may fill the field
};
static_assert(sizeof(JournalPageRecord) == RecordSize);
static_assert(offsetof(JournalPageRecord, Next) == 0);
static_assert(offsetof(JournalPageRecord, Key) == 4);
static_assert(offsetof(JournalPageRecord, IndexNumber) == 8);
static_assert(offsetof(JournalPageRecord, Unused12) == 12);
static_assert(offsetof(JournalPageRecord, Unused16) == 16);
static_assert(offsetof(JournalPageRecord, Columns) == 20);
static_assert(offsetof(JournalPageRecord, SkinIndex) == 24);
static_assert(offsetof(JournalPageRecord, FontColorIndex) == 28);
static_assert(offsetof(JournalPageRecord, Unused32) == 32);
static_assert(offsetof(JournalPageRecord, TopGraphic) == 56);
static_assert(offsetof(JournalPageRecord, BackgroundGraphic) == 80);
static_assert(offsetof(JournalPageRecord, LeftGraphic1) == 104);
static_assert(offsetof(JournalPageRecord, LeftGraphic2) == 128);
static_assert(offsetof(JournalPageRecord, LeftGraphic3) == 152);
static_assert(offsetof(JournalPageRecord, Unused176) == 176);
static_assert(offsetof(JournalPageRecord, JournalText) == 256);
static_assert(offsetof(JournalPageRecord, Next) == offsetof(TAsDBRecord, Next));
static_assert(offsetof(JournalPageRecord, Key) == offsetof(TAsDBRecord, Key));
static_assert(offsetof(JournalPageRecord, IndexNumber) == offsetof(TAsDBRecord, IndexNumber));

// A page as read from the store, with one zero byte after the record so a
// text that fills its field still ends.
struct StoredPage {
  JournalPageRecord record;
  char terminator;
};
// Reads the page into a zeroed StoredPage; a page never saved reads as all
// zero. False when the store is not open or could not be read (damage met
// is logged, once).
bool ReadStoredPage(TAsDB& store, int page, StoredPage* out);
// Logs the text of a store result that carries one (an open that failed, or
// the first operation to meet damage).
void LogStoreResult(const TAsDBResult& result);

extern const char* const FontColors[kFontColorCount];
extern const char* const SkinNames[kSkinCount];
// The index of name among the count names of a table (FontColors,
// SkinNames); 0, the first, for any other name.
int IndexOfName(const char* const* names, int count, const char* name);

// The picture a record's name field gives, cleaned as CleanedImageName
// cleans it, or fallback when that leaves nothing: the name goes into
// script strings and attributes, also from records stored long ago.
std::string PictureNameOr(const char* field, const char* fallback);
extern const char JournalStyle[];
extern const char JournalScript[];

// Turns the store codes of a zero-terminated text back in place for the page:
// 3 a line feed, 4 a carriage return, 5 (either quote when stored) an
// apostrophe, 6 (a grave accent when stored) a quotation mark.
void RestoreJournalText(char* text);
// Replaces [B] [/B] [I] [/I] by their HTML tags in place.
void ApplyTextMarkup(char* text);

// The fixed line of the page's left column, restored from its scrambled form
// into `out` (a 256-byte buffer).
void GetLeftColumnText(char* out);

}  // namespace vostrel
