// The journal's form rules: reading a field of a posted body, the journal's
// percent-decoding, and the cleaning of image names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/journal/JournalForm.h"

namespace vostrel {
namespace {

// A complete head ending in CR LF CR LF, so whatever follows it is the body.
constexpr char kHead[] = "POST /JOURNAL_SAVE HTTP/1.1\r\nHost: x\r\n\r\n";

// One table row: the name looked up, the value limit, and the expected return code and output
// text.
struct FieldCase {
  const char* what;
  std::string request;
  const char* name;
  int limit;
  int result;
  std::string value;
};

TEST(GetFormField, FollowsTheFormRules) {
  const std::string h = kHead;
  const FieldCase cases[] = {
      {"longer pair name matches", h + "ActionIDX=JOURNAL_SAVE", "ActionID", 256, kFieldFound, "JOURNAL_SAVE"},
      {"empty name absorbs the next pair", h + "=x&ActionID=JOURNAL_ADMIN", "ActionID", 256, kFieldMissing, ""},
      {"first of two pairs wins", h + "ActionID=JOURNAL_ADMIN&ActionID=JOURNAL_SAVE", "ActionID", 256,
       kFieldFound, "JOURNAL_ADMIN"},
      {"no CR LF CR LF, no body", "POST / HTTP/1.1\r\nHost: x\r\nActionID=JOURNAL_SAVE", "ActionID", 256,
       kFieldMissing, ""},
      {"value cut at its limit", h + "PAGE_NUMBER=123456", "PAGE_NUMBER", 5, kFieldFound, "12345"},
      {"body ending in CR LF", h + "a=1&PAGE_NUMBER=7\r\n", "PAGE_NUMBER", 5, kFieldFound, "7"},
      {"later pair", h + "UserName=Chief&Password=pw&PAGE_NUMBER=3", "Password", 24, kFieldFound, "pw"},
      {"empty value is found", h + "ActionID=&PAGE_NUMBER=3", "ActionID", 256, kFieldFound, ""},
      {"name inside another name", h + "XActionID=JOURNAL_SAVE", "ActionID", 256, kFieldMissing, ""},
      {"case-sensitive name", h + "actionid=JOURNAL_SAVE", "ActionID", 256, kFieldMissing, ""},
      {"value runs to the next ampersand", h + "UserName=Chief+X&Password=a%2Bb", "UserName", 24, kFieldFound,
       "Chief+X"},
      {"escapes stay as sent", h + "UserName=Chief&Password=a%2Bb", "Password", 24, kFieldFound, "a%2Bb"},
      {"request shorter than 4", "P=1", "P", 5, kFieldMissing, ""},
      {"missing field", h + "a=1&b=2", "PAGE_NUMBER", 5, kFieldMissing, ""},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy per case, since GetFormField can write into the request it searches.
    std::string request = c.request;
    // Zero-filled because GetFormField writes no terminator of its own.
    char out[kFieldBufferSize] = {};
    EXPECT_EQ(GetFormField(c.name, request.data(), out, c.limit), c.result);
    EXPECT_EQ(std::string(out), c.value);
  }
}

// The CR inside the posted text ends the value and shortens the request itself: its length becomes
// the head plus "JOURNALPOST=ab", so PAGE_NUMBER, placed after it, is no longer found.
TEST(GetFormField, CutsLineEndsInTheRequestSoLaterSearchesEndThere) {
  std::string request = std::string(kHead) + "JOURNALPOST=ab\rcd&PAGE_NUMBER=3";
  char post[kJournalPostBufferSize] = {};
  EXPECT_EQ(GetFormField("JOURNALPOST", request.data(), post, kJournalPostLimit), kFieldFound);
  EXPECT_STREQ(post, "ab");
  EXPECT_EQ(std::strlen(request.c_str()), std::strlen(kHead) + std::strlen("JOURNALPOST=ab"));
  char page[kFieldBufferSize] = {};
  EXPECT_EQ(GetFormField("PAGE_NUMBER", request.data(), page, kPageNumberLimit), kFieldMissing);
  EXPECT_STREQ(page, "");
}

// 36 characters are sent; the expected output keeps the first 24, so those are what fits under
// kImageNameLimit.
TEST(GetFormField, WritesNoTerminatorAndNothingPastTheLimit) {
  std::string request = std::string(kHead) + "TOP_GRAPHIC=abcdefghijklmnopqrstuvwxyz0123456789";
  char out[kFieldBufferSize];
  // '#' everywhere except the preset terminator at the limit, so any write past it would show.
  std::memset(out, '#', sizeof(out));
  out[kImageNameLimit] = '\0';
  EXPECT_EQ(GetFormField("TOP_GRAPHIC", request.data(), out, kImageNameLimit), kFieldFound);
  EXPECT_EQ(std::string(out), "abcdefghijklmnopqrstuvwx");
  // out[kImageNameLimit] is the preset zero; the byte after it must still be '#'.
  EXPECT_EQ(out[kImageNameLimit + 1], '#');
}

struct DecodeCase {
  const char* what;
  std::string in;
  std::string out;
};

// Line ends become the store codes RestoreLfCr reads: for example "a+b%2Bc%0D%0Ad" gives "a b+c",
// then 0x04 for CR, 0x03 for LF, then "d"; quotes become 0x05 and grave accents 0x06.
TEST(DecodeFormText, WritesStoreCodesAndDropsWhatThePagesMustNotHold) {
  const DecodeCase cases[] = {
      {"plus, escaped plus, CR LF", "a+b%2Bc%0D%0Ad", "a b+c\x04\x03" "d"},
      {"%E9 dropped", "x%E9y", "xy"},
      {"%09 dropped", "x%09y", "xy"},
      {"%3C becomes a space", "x%3Cy", "x y"},
      {"%3E becomes a space", "x%3ey", "x y"},
      {"raw < becomes a space", "a<script>b", "a script b"},
      {"raw closing tag", "</TEXTAREA>", " /TEXTAREA "},
      {"%2 at the very end dropped", "ab%2", "ab"},
      {"% at the very end dropped", "ab%", "ab"},
      {"one hex digit at the end is read", "x%A", "x\x03"},
      {"quotes", "%22%27\"'", "\x05\x05\x05\x05"},
      {"grave accents", "%60`", "\x06\x06"},
      {"lowest kept byte", "%1D", "\x1d"},
      {"below it dropped", "%1C", ""},
      {"128 kept", "%80", "\x80"},
      {"129 dropped", "%81", ""},
      {"no hex digit gives 0, dropped", "x%G4y", "xy"},
      {"reading stops at a non-digit", "x%4Gy", "xy"},
      {"escaped ampersand", "a%26b", "a&b"},
      {"unescaped high byte stays", "\xe9t\xe9", "\xe9t\xe9"},
      {"empty", "", ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Sixteen trailing zeros keep c_str terminated however the decoded text shrinks.
    std::string buffer = c.in + std::string(16, '\0');
    DecodeFormText(buffer.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(std::string(buffer.c_str()), c.out);
    // The bytes behind the decoded text are zero for the whole old length.
    for (std::size_t i = c.out.size(); i < c.in.size(); ++i) EXPECT_EQ(buffer[i], '\0') << i;
  }
}

// Only the first five bytes are rewritten: "a%41b" decodes to "aAb", the two freed bytes become
// zero, and "XYZ" stays.
TEST(DecodeFormText, RewritesOnlySizeBytes) {
  char text[] = "a%41bXYZ";
  DecodeFormText(text, 5);  // "a%41b"
  EXPECT_EQ(std::string(text, 8), std::string("aAb\0\0XYZ", 8));
}

// No leading spaces are skipped, a second sign gives 0, and values beyond the 32-bit range are
// clamped to its ends.
TEST(ReadLeadingInteger, SignAndDigitsOnly) {
  const struct {
    const char* in;
    int32_t out;
  } cases[] = {{"12abc", 12}, {"-3", -3}, {"+5", 5}, {"x", 0}, {"", 0}, {" 5", 0},
               {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}, {"--1", 0}};
  for (const auto& c : cases) EXPECT_EQ(ReadLeadingInteger(c.in), c.out) << c.in;
}

// Quotes, angle brackets, pipe, star, question mark, colon, slashes, apostrophe, grave accent,
// ampersand and control bytes are removed, while plus, percent and space are kept.
TEST(CleanImageName, DropsWhatAWindowsFileNameCannotHold) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"My+Pic.png", "My+Pic.png"},
      {"50%25.png", "50%25.png"},
      {"a\"b<c>d|e*f?g:h/i\\j.png", "abcdefghij.png"},
      {"x\" onerror=\"alert(1)", "x onerror=alert(1)"},
      {"a\x01" "b\x1f" "c\x7f", "abc"},
      {"my pic.png", "my pic.png"},
      {"\"<>", ""},
      {"';alert(1);'", ";alert(1);"},
      {"a'+b`c&d.png", "a+bcd.png"},
  };
  for (const auto& c : cases) {
    // A zeroed buffer lets the loop below check that every byte after the cleaned name is zero.
    char name[32] = {};
    std::strcpy(name, c.in);
    CleanImageName(name);
    EXPECT_STREQ(name, c.out) << c.in;
    for (std::size_t i = std::strlen(c.out); i < sizeof(name); ++i) EXPECT_EQ(name[i], '\0');
  }
}

// Only plus and two-hex-digit escapes are decoded; a short or non-hex escape stays as sent, and
// "%00" yields a real zero byte.
TEST(FormDecode, PlusAndTwoHexDigitsOnly) {
  const struct {
    const char* sent;
    std::string plain;
  } cases[] = {
      {"a+b%2Bc", "a b+c"},           {"%26%25%22%27%3C%3e", "&%\"'<>"},
      {"100%", "100%"},               {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},           {"%00x", std::string("\0x", 2)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormDecode(c.sent), c.plain) << c.sent;
}

// The ampersand, both angle brackets and both quote marks are replaced; a space stays as it is.
TEST(AttributeText, ReferencesTheFiveMarkupCharacters) {
  EXPECT_EQ(AttributeText("a&b<c>d\"e'f g"), "a&amp;b&lt;c&gt;d&quot;e&#39;f g");
  EXPECT_EQ(AttributeText(""), "");
}

}  // namespace
}  // namespace vostrel
