// The journal's form handling: reading one field of a posted form, the
// journal's own percent-decoding, and the store codes it writes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vostrel {

// Most bytes taken of each form value (the rest is dropped).
constexpr int kActionIdLimit = 256;
constexpr int kUserNameLimit = 24;
constexpr int kPasswordLimit = 24;
constexpr int kPageNumberLimit = 5;
constexpr int kColumnsLimit = 5;
constexpr int kImageNameLimit = 24;
constexpr int kFontColorLimit = 10;
constexpr int kSkinNameLimit = 10;
constexpr int kJournalPostLimit = 5500;

// Value buffers: zeroed, with room for a terminator after the limit.
constexpr int kFieldBufferSize = 256 + 1;
constexpr int kJournalPostBufferSize = 10000 + 1;

// GetFormField results.
constexpr int kFieldFound = 0;
constexpr int kFieldMissing = 999;

// Store codes: the page text keeps these in place of five characters, so it
// can stand inside single-quoted script strings.
constexpr char kCodeLineFeed = 3;
constexpr char kCodeCarriageReturn = 4;
constexpr char kCodeQuote = 5;  // quotation mark or apostrophe
constexpr char kCodeGrave = 6;

// Copies the value of the first pair of the request body whose name begins
// with `name` into `out` (zeroed by the caller, at most `limit` bytes, no
// terminator written). CR and LF inside that value are cut to zero bytes in
// the request itself. Returns kFieldFound or kFieldMissing.
int GetFormField(const char* name, char* request, char* out, int limit);

// Percent-decodes `text` in place and writes the store codes; `size` bytes of
// text may be rewritten (its length). The result is never longer.
void DecodeFormText(char* text, int size);

// Characters an image name may not hold: those a Windows file name cannot
// ('"' '<' '>' '|' '*' '?' ':' '/' '\\' and the control characters), and
// those that could end the script string or attribute it is written into
// or start markup (apostrophe, grave accent, '&').
bool IsForbiddenNameChar(char c);
// Drops those characters from a zero-terminated image name, in place.
void CleanImageName(char* name);
// The first n bytes of a stored name field (stopping at a zero byte) with
// those characters dropped: records stored before they were refused are
// written out safely too.
std::string CleanedImageName(const char* field, std::size_t n);

// Picture names the journal offers and stores: 1 to 24 characters (the
// record's field) of ASCII letters, digits, '-', '_' and at most one '.'.
// A browser sends such a name in a form and in an image's URL exactly as it
// stands, and the file responder serves it as it stands; any other
// character is escaped by the browser (a space as '+', others as "%XX") or
// refused by the responder ('%', a second dot).
bool IsUsableImageName(const char* name, std::size_t length);

// Plain form decoding of a value as a browser sent it: '+' is a space and
// "%XX" the byte XX ('%' without two hex digits stays as it is).
std::string FormDecode(const char* sent);
// Text for a double-quoted attribute value: & < > " ' as character references.
std::string AttributeText(const std::string& text);

// The decimal integer at the start of `text`: an optional sign and digits,
// up to the first other character; no digits give 0. Saturates at the
// limits of a 32-bit integer.
int32_t ReadLeadingInteger(const char* text);

}  // namespace vostrel
