// Journal page rendering: one stored page as a whole HTML document, and the
// tables, style and script blocks that the journal pages share.
#include "server/journal/JournalPage.h"

#include <charconv>
#include <cstring>
#include <string>

#include "common/Unitencryption.h"
#include "platform/memory/memory.h"
#include "server/http/Tpageprocessor.h"
#include "server/http/log/ServerLog.h"
#include "server/journal/JournalBuffer.h"
#include "server/journal/JournalForm.h"

namespace vostrel {

// The order of the colour names sets each colour's stored index. BuildPage shows entry 0 for index
// 0 and for any index outside the table.
const char* const FontColors[kFontColorCount] = {"blue",   "green", "red",   "brown", "yellow",
                                                 "cyan",   "black", "white", "silver"};
// A skin's position here is its stored index and matches kSkinNone, kSkinShadowball and
// kSkinGroovy, which ChoosePictures switches on.
const char* const SkinNames[kSkinCount] = {"None", "Shadowball", "Groovy"};

// Compares with strcmp, so "Red" does not match "red". A null, unknown or empty name gives 0,
// which cannot be told apart from a real match on the first entry.
int IndexOfName(const char* const* names, int count, const char* name) {
  if (name == nullptr) return 0;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(names[i], name) == 0) return i;
  }
  return 0;
}

std::string PictureNameOr(const char* field, const char* fallback) {
  const std::string name = CleanedImageName(field, kImageNameSize);
  return name.empty() ? std::string(fallback) : name;
}

// BuildPage uses the bluespecial class for the body and the text's PRE, and the special class for
// the two table cells.
const char JournalStyle[] =
    " <STYLE TYPE=\"text/css\">\n"
    "    TR.special { font-family: Arial, sans-serif; color: blue; font-size:10pt; background-color: #F6FCFA; }\n"
    "    TD.special { font-family: Arial, sans-serif; color: black; font-size:10pt; }\n"
    "    TD.blackspecial { font-family: Arial, sans-serif; color: black; font-size:10pt; background-color: #F6FCFA; }\n"
    "    BODY.special { font-family: Arial, sans-serif; color: black; font-size:10pt; background-color: #F6FCFA; }\n"
    "    BODY.bluespecial { font-family: Arial, sans-serif; color: blue; font-size:10pt; }\n"
    "    PRE.bluespecial { font-family: Arial, sans-serif; color: blue; font-size:10pt; padding:10px; }\n"
    "    TEXTAREA.special { font-family: Arial, sans-serif; color: blue; font-size:10pt; }\n"
    "    INPUT.special { font-family: Arial, sans-serif; color: blue; font-size:10pt; background-color: #F6FCFA; }\n"
    " </STYLE>\r\n";

// Kept free of "--" and "<!" so it can stand inside the pages' script blocks.
const char JournalScript[] =
    "function GetWidth() {\r\n"
    "  return '' + (screen.availWidth - 20);\r\n"
    "}\r\n"
    "function RestoreLfCr(strData) {\r\n"
    "  var strOut = '';\r\n"
    "  for (var i = 0; i < strData.length; i++) {\r\n"
    "    var c = strData.charAt(i);\r\n"
    "    if (c == '\\x03') c = '\\n';\r\n"
    "    else if (c == '\\x04') c = '\\r';\r\n"
    "    else if (c == '\\x05') c = '\\'';\r\n"
    "    else if (c == '\\x06') c = '`';\r\n"
    "    strOut += c;\r\n"
    "  }\r\n"
    "  return strOut;\r\n"
    "}\r\n"
    "function GetPageNumberString(strPageNumberString) {\r\n"
    "  var l = window.location;\r\n"
    "  l.replace(l.protocol + '//' + l.host + '/' + strPageNumberString);\r\n"
    "}\r\n"
    "function EnableSkinCheck() {\r\n"
    "  var f = document.forms[0];\r\n"
    "  var bOwnImages = f.SKIN_NAME.options[0].selected;\r\n"
    "  var aNames = ['TOP_GRAPHIC', 'LEFT_GRAPHIC1', 'LEFT_GRAPHIC2', 'LEFT_GRAPHIC3', 'BACKGROUND_GRAPHIC'];\r\n"
    "  for (var i = 0; i < aNames.length; i++) {\r\n"
    "    var s = f.elements[aNames[i]];\r\n"
    "    s.style.opacity = bOwnImages ? '' : '0.4';\r\n"
    "    s.style.pointerEvents = bOwnImages ? '' : 'none';\r\n"
    "    s.tabIndex = bOwnImages ? 0 : -1;\r\n"
    "    s.setAttribute('aria-disabled', bOwnImages ? 'false' : 'true');\r\n"
    "  }\r\n"
    "}\r\n";

namespace {

// The left column's line, scrambled: first byte plain, every later byte
// raised by 50, the terminator included.
const unsigned char kLeftColumnScrambled[] = {
    0x54, 0x9a, 0x93, 0xa0, 0x9d, 0x52, 0xab, 0xa1, 0xa7, 0x52, 0x98, 0xa1, 0xa4, 0x52, 0xa4, 0x97,
    0x93, 0x96, 0x9b, 0xa0, 0x99, 0x52, 0xa6, 0x9a, 0x9b, 0xa5, 0x52, 0xa2, 0x93, 0x99, 0x97, 0x52,
    0xa1, 0x98, 0x52, 0x9f, 0xab, 0x52, 0x9c, 0xa1, 0xa7, 0xa4, 0xa0, 0x93, 0x9e, 0x60, 0x32};
static_assert(sizeof(kLeftColumnScrambled) <= 55 + 1);

// Passed to WriteLog each time a page is rendered.
constexpr char kShowLogText[] = "/JOURNAL_SHOW/";
// Put before the store's own text by LogStoreResult.
constexpr char kStoreErrorText[] = "Journal Store Error: ";
constexpr int kPageNumberOffset = 14;  // " /JOURNAL_SHOW"
// to_chars writes letter digits in lower case, so 25 becomes "1c". Sixteen bytes is more than
// enough, since the largest uint32_t needs nine base-13 digits.
constexpr int kLinkBase = 13;  // page links count in base 13 (digits 0-9, a-c)

std::string Base13(uint32_t value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, kLinkBase).ptr;
  return std::string(digits, end);
}

// The five pictures of a page: a skin other than "None" puts its own in
// place of the background, the header and the first left picture.
struct PagePictures {
  std::string background, header, left1, left2, left3;
};

// The three left pictures are filled from the record first. Only the Groovy skin overwrites one of
// them (left1), so Shadowball keeps all three of the page's own left pictures.
PagePictures ChoosePictures(const JournalPageRecord& record) {
  PagePictures p;
  p.left1 = PictureNameOr(record.LeftGraphic1, kDefaultLeftPicture);
  p.left2 = PictureNameOr(record.LeftGraphic2, kDefaultLeftPicture);
  p.left3 = PictureNameOr(record.LeftGraphic3, kDefaultLeftPicture);
  switch (record.SkinIndex) {
    case kSkinNone:
      p.background = PictureNameOr(record.BackgroundGraphic, kNoSkinBackgroundPicture);
      p.header = PictureNameOr(record.TopGraphic, kDefaultHeaderPicture);
      break;
    case kSkinShadowball:
      p.background = "VBlogBackground2.PNG";
      p.header = "VBlogHeader2.PNG";
      break;
    case kSkinGroovy:
      p.background = "VBlogBackground3.PNG";
      p.header = "VBlogHeader3.PNG";
      p.left1 = "VBlogLeft3.PNG";
      break;
    // A stored index of 3 or more, or a negative one, still shows the record's left pictures but
    // ignores its header and background fields.
    default:
      p.background = kDefaultBackgroundPicture;
      p.header = kDefaultHeaderPicture;
      break;
  }
  return p;
}

// Builds the whole page body from a record whose text has been prepared.
std::string BuildPage(const JournalPageRecord& record, const char* text, int page) {
  const PagePictures pictures = ChoosePictures(record);
  const std::string& background = pictures.background;
  const std::string& header = pictures.header;
  const std::string& left1 = pictures.left1;
  const std::string& left2 = pictures.left2;
  const std::string& left3 = pictures.left3;
  const int colorIndex = record.FontColorIndex;
  // Index 0 also lands on FontColors[0], so the bounds test only has to keep other values out of
  // the table.
  const char* color = (colorIndex >= 1 && colorIndex < kFontColorCount) ? FontColors[colorIndex] : FontColors[0];
  // Page 1 or lower links back to page 1 itself. Page 5, for example, links to 4 and 6.
  const uint32_t previous = page <= kFirstPage ? kFirstPage : static_cast<uint32_t>(page) - 1;
  const uint32_t next = static_cast<uint32_t>(page) + 1;

  // GetLeftColumnText zeroes kScrambledTextSize bytes, so this buffer must be at least that large.
  char leftText[kScrambledTextSize];
  GetLeftColumnText(leftText);

  std::string s;
  // The reserve covers the fixed markup plus the page text, so the appends below seldom
  // reallocate.
  s.reserve(4096 + std::strlen(text));
  s += "<HTML><HEAD><TITLE>Journal Page</TITLE>\r\n\r\n";
  s += "<SCRIPT LANGUAGE=\"JavaScript1.2\">\r\n<!-- \r\n";
  s += JournalScript;
  s += "\r\n //--> \r\n </SCRIPT>\r\n";
  s += JournalStyle;
  s += "</HEAD>\r\n\r\n<BODY class=\"bluespecial\"";
  s += " BACKGROUND=\"/images/";
  s += background;
  s += "\">\r\n\r\n";
  s += "<DIV id=\"TitleDoc\" style=\"position:absolute; left:20px; top:20px; width:300px\">";
  s += "<H3><BR>My Journal Page</H3><SMALL>Powered by Vostrel journaling software</SMALL></DIV>\r\n";
  s += "<TABLE>\r\n\r\n<!-- Header graphic //-->\r\n<TR>\r\n\r\n\t<TD COLSPAN=\"2\">\r\n\t\t";
  s += "\r\n\r\n\t<SCRIPT LANGUAGE=\"JavaScript1.2\"> \r\n\t\t <!-- ";
  // The header picture name ends up inside a single-quoted script string. That is why
  // PictureNameOr has already dropped apostrophes and quotes from it.
  s += "\r\n\t\t var strWidth = '<IMG SRC=\"/images/";
  s += header;
  s += "\"";
  s += " WIDTH=\"' + GetWidth() + '\">';\r\n\t\t";
  s += " document.writeln(strWidth);";
  s += "\r\n\t\t //--> \r\n\t</SCRIPT>";
  s += "\r\n\t</TD>\r\n</TR>\r\n";
  s += "\r\n<!-- User supplied left column graphics //-->\r\n<TR>\r\n\r\n\t<TD class=\"special\" "
       "VALIGN=\"TOP\">\r\n\r\n\t\t<IMG SRC=\"/images/";
  s += left1;
  s += "\"><BR>\r\n";
  s += "\r\n\t\t<IMG SRC=\"/images/";
  s += left2;
  s += "\"><BR>\r\n";
  s += "\r\n\t\t<IMG SRC=\"/images/";
  s += left3;
  s += "\"><BR>\r\n\t\t";
  s += leftText;
  s += "\r\n\t\t<BR>\r\n";
  s += "\r\n\t</TD>\r\n\r\n\t<TD class=\"special\" VALIGN=\"TOP\">\r\n";
  s += "\t\t<PRE class=\"bluespecial\">\r\n";
  s += "\t\t<FONT COLOR=\"";
  s += color;
  s += "\">";
  // Inserted as restored by RestoreJournalText and ApplyTextMarkup, with no further escaping at
  // this point.
  s += text;
  s += "</FONT>";
  s += "</PRE>\r\n";
  // GetPageNumberString in JournalScript swaps the current location for "/JOURNAL_SHOW" followed
  // by the base-13 page number.
  s += "\r\n\t\t<IMG SRC=\"/images/VBlogPrevious.PNG\" OnClick=\"GetPageNumberString(";
  s += "'JOURNAL_SHOW";
  s += Base13(previous);
  s += "');\">";
  s += "\r\n\t\t<IMG SRC=\"/images/VBlogNext.PNG\" OnClick=\"GetPageNumberString(";
  s += "'JOURNAL_SHOW";
  s += Base13(next);
  s += "');\"> <BR><BR>. Page: ";
  s += std::to_string(page);
  s += "\r\n\t</TD>";
  s += "\t\n</TR>\r\n</TABLE>\r\n</BODY>\r\n</HTML>";
  return s;
}

}  // namespace

void GetLeftColumnText(char* out) {
  // Zeroing the whole buffer first leaves every byte after the copied table zero.
  std::memset(out, 0, kScrambledTextSize);
  std::memcpy(out, kLeftColumnScrambled, sizeof(kLeftColumnScrambled));
  RestoreText(out);
}

void RestoreJournalText(char* text) {
  if (text == nullptr) return;
  // The text must be zero-terminated. ReadStoredPage's extra terminator byte ensures this even
  // when the text fills its whole field.
  for (; *text != '\0'; ++text) {
    switch (*text) {
      case kCodeLineFeed: *text = '\n'; break;
      case kCodeCarriageReturn: *text = '\r'; break;
      case kCodeQuote: *text = '\''; break;
      case kCodeGrave: *text = '"'; break;
      default: break;
    }
  }
}

// Each tag and its HTML replacement have the same length, so the copy over the tag never moves the
// rest of the text. A "[b]" in lower case is left as it is.
void ApplyTextMarkup(char* text) {
  if (text == nullptr) return;
  struct Tag {
    const char* from;
    const char* to;
  };
  static const Tag kTags[] = {{"[B]", "<B>"}, {"[/B]", "</B>"}, {"[I]", "<I>"}, {"[/I]", "</I>"}};
  // Scanning goes on from the byte after a replaced tag's first character. The just-written "<B>"
  // cannot match any bracketed tag, so it is never processed twice.
  for (char* at = text; *at != '\0'; ++at) {
    for (const Tag& tag : kTags) {
      const std::size_t n = std::strlen(tag.from);
      if (std::strncmp(at, tag.from, n) == 0) std::memcpy(at, tag.to, n);
    }
  }
}

int TPageProcessor::GetPageNumber(const char* request) {
  // The piece is zero-initialized and one byte larger than kTextSize, so BoundedLength always
  // finds an end.
  char piece[kTextSize + 1] = {};
  GetPieceOfRequest(2, request, piece);
  const std::size_t length = BoundedLength(piece, kTextSize);
  // A piece no longer than the offset, no digits after it, or an explicit 0 all give 0, which the
  // next line turns into the first page.
  const int32_t page = length > kPageNumberOffset ? ReadLeadingInteger(piece + kPageNumberOffset) : 0;
  return page == 0 ? kFirstPage : page;
}

void LogStoreResult(const TAsDBResult& result) {
  // An empty text means there is nothing to report; a successful read normally carries none.
  if (result.Text[0] == '\0') return;
  // The result text may fill its array without a terminator, so the copy is bounded by the array's
  // size.
  const std::string text(result.Text, BoundedLength(result.Text, sizeof result.Text));
  ServerLogSplit(kStoreErrorText, text.c_str());
}

bool ReadStoredPage(TAsDB& store, int page, StoredPage* out) {
  std::memset(out, 0, sizeof *out);
  const TAsDBResult result = store.ReadRecords(&out->record, page, page, kJournalIndexNumber);
  // The read may write the whole record, so the byte after it is zeroed again here. Text that
  // fills JournalText still ends there.
  out->terminator = '\0';
  LogStoreResult(result);
  // Only code 0 counts as a read. A page that was never saved still reads as all zero and
  // succeeds.
  return result.Code == 0;
}

// Appends the page after whatever zero-terminated text out already holds, such as a response
// header. The function returns kDatabaseErrorCode only when there is no store or the read fails.
// Every other outcome returns 0, so callers must judge success by *length being greater than 0.
int TPageProcessor::GetJournalPage(const char* request, char* out, int32_t* length) {
  if (length != nullptr) *length = 0;
  try {
    // *length was zeroed above, so this early return and the failure paths below all report a
    // length of 0.
    if (out == nullptr || request == nullptr) return 0;
    if (Store == nullptr) return kDatabaseErrorCode;
    const int page = GetPageNumber(request);

    StoredPage buffer;
    // A store that cannot be read must not pass for an empty page.
    if (!ReadStoredPage(*Store, page, &buffer)) return kDatabaseErrorCode;
    char* text = buffer.record.JournalText;
    RestoreJournalText(text);
    ApplyTextMarkup(text);
    const std::string body = BuildPage(buffer.record, text, page);

    // This is the capacity of the buffer behind out. The last byte is kept for the terminator when
    // measuring what is already there.
    std::size_t capacity = static_cast<std::size_t>(JournalCapacity(*this, out));
    const std::size_t existing = capacity > 0 ? BoundedLength(out, capacity - 1) : 0;
    // For example, 200 bytes already present plus a 3000-byte body need 3201 bytes. With a
    // capacity of 2048 that buffer must grow, which is only possible when out is Content.
    const std::size_t needed = existing + body.size() + 1;
    if (needed > capacity) {
      // Only Content can be replaced; any other buffer keeps its size.
      if (out != Content) return 0;
      // The new buffer is exactly large enough. The earlier text is copied over and the old
      // Content is freed before the pointer is replaced.
      char* grown = plat::AllocateBuffer(needed);
      if (grown == nullptr) return 0;
      std::memset(grown, 0, needed);
      std::memcpy(grown, out, existing);
      plat::FreeBuffer(Content);
      Content = grown;
      ContentSize = static_cast<int32_t>(needed);
      out = grown;
    }
    // Writing starts at the old terminator, so the existing text stays in front of the body.
    std::memcpy(out + existing, body.data(), body.size());
    out[existing + body.size()] = '\0';
    const int32_t total = static_cast<int32_t>(existing + body.size());
    if (length != nullptr) *length = total;
    WriteLog(kLogText, total, kShowLogText, 1);
  } catch (...) {
    if (length != nullptr) *length = 0;
  }
  return 0;
}

}  // namespace vostrel
