// The journal's administration pages: the log-on form and the page editor
// with its select lists.
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/machine/machine.h"
#include "server/http/Tpageprocessor.h"
#include "server/journal/JournalBuffer.h"
#include "server/journal/JournalForm.h"
#include "server/journal/JournalPage.h"

namespace vostrel {
namespace {

constexpr char kNoLengthText[] = "-1";  // no Content-Length line
constexpr bool kNoStore = true;  // the form and the editor are kept by no cache
constexpr char kImagesFolder[] = "Program Files\\Vostrel Web Server\\images";
constexpr std::size_t kDriveLength = 3;  // "C:\"
constexpr int kColumnsFirst = 2;
constexpr int kColumnsEnd = 10;
// Room kept free behind the image options for the rest of the editor: the
// other selects, the text twice (escaped in the script) and fixed texts.
constexpr std::size_t kEditorTailReserve = 65536;
constexpr int kImageListCount = 5;
// Room kept for each picture list's frame: its start with the label, the
// page's current choice as its first option, its end and the line break
// after it. Names are at most 24 characters, labels below 40.
constexpr std::size_t kImageListFrame = 256;
// Room kept for the note that says what the lists leave out.
constexpr std::size_t kImageNoteReserve = 512;
// Bytes of one option beside its value, which it holds twice.
constexpr std::size_t kOptionFrame = sizeof("\t\t<OPTION SELECTED Value=\"\">\r\n") - 1;

// The page number echoed into the editor's script keeps only these, so the
// sent value can never leave its script strings.
bool IsPageNumberChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
         c == '-';
}

std::string CleanPageNumberEcho(const char* sent) {
  std::string out;
  for (const char* c = sent; *c != '\0'; ++c) {
    if (IsPageNumberChar(*c)) out += *c;
  }
  return out;
}

// The stored text inside a single-quoted script string: store codes keep
// quotes and line breaks out of it; a backslash would escape the closing
// quote, so it is doubled.
void AppendScriptString(TextAppender& out, const char* text, std::size_t length) {
  std::string escaped;
  escaped.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\\') escaped += '\\';
    escaped += text[i];
  }
  out.Add(escaped.data(), escaped.size());
}

void AppendOption(TextAppender& out, const char* value, bool selected) {
  std::string option = selected ? "\t\t<OPTION SELECTED Value=\"" : "\t\t<OPTION Value=\"";
  option += value;
  option += "\">";
  option += value;
  option += "\r\n";
  out.Add(option.data(), option.size());
}

void AppendSelectStart(TextAppender& out, const char* name, const char* label, const char* tail) {
  out.Add("\r\n\t");
  out.Add(label);
  out.Add(" <SELECT NAME=\"");
  out.Add(name);
  out.Add(tail);
}

// A log-on field as sent, decoded and made attribute text, so the browser
// sends it back in the same form.
std::string LogOnFieldText(char* request, const char* name, int limit) {
  char value[kFieldBufferSize] = {};
  GetFormField(name, request, value, limit);
  return AttributeText(FormDecode(value));
}

std::string ImagesFolder() {
  const std::string current = plat::CurrentDirectory();
  return current.substr(0, kDriveLength) + kImagesFolder;
}

std::size_t OptionSize(const std::string& value) { return kOptionFrame + 2 * value.size(); }

}  // namespace

// What the editor's picture lists offer: the usable names of the images
// folder in listing order, and how many of them fit in each list.
struct PictureListing {
  std::vector<std::string> names;
  std::size_t listed = 0;    // the first `listed` names go into each list
  std::size_t unusable = 0;  // files left out for their names
};

namespace {

// Lists the images folder and shares `room` bytes evenly among `lists`
// picture lists, each offering the same first names, so that a big folder
// cuts every list at the same place and starves none.
PictureListing ListPictures(int64_t room, int lists) {
  PictureListing listing;
  for (std::string& file : plat::ListFiles(ImagesFolder())) {
    if (IsUsableImageName(file.data(), file.size())) {
      listing.names.push_back(std::move(file));
    } else {
      ++listing.unusable;
    }
  }
  // The first name found stands for the page's current choice, whose room
  // belongs to the list's frame.
  if (!listing.names.empty()) listing.listed = 1;
  int64_t used = 0;
  while (listing.listed < listing.names.size()) {
    used += static_cast<int64_t>(OptionSize(listing.names[listing.listed])) * lists;
    if (used > room) break;
    ++listing.listed;
  }
  return listing;
}

// The note above the picture lists on what they leave out; nothing when
// they offer every file. Only numbers are written into it.
std::string PictureNote(const PictureListing& listing) {
  std::string note;
  const std::size_t cut = listing.names.size() - listing.listed;
  if (cut > 0) {
    note += std::to_string(cut) +
            " pictures of the images folder do not fit in these lists and are not offered.";
  }
  if (listing.unusable > 0) {
    if (!note.empty()) note += "<BR>";
    note += std::to_string(listing.unusable) +
            " pictures are not offered for their names: use 1 to 24 letters, digits, - or _ "
            "and at most one dot.";
  }
  if (note.empty()) return note;
  return "<SMALL>" + note + "</SMALL><BR><BR>\r\n";
}

// The editor up to its first select: the head with the text in the first
// script, the form's start and the first column's picture.
void AppendEditorHead(TextAppender& out, const char* text, std::size_t textLength) {
  out.Add("<HTML><HEAD><TITLE>Journal Administration Page</TITLE>");
  out.Add(JournalStyle);
  out.Add("\r\n\r\n");
  out.Add("\r\n\r\n\t\t<SCRIPT LANGUAGE=\"JavaScript1.2\"> \r\n\t\t<!--\n");
  out.Add(JournalScript);
  out.Add("\r\n\t\t var strBlogData = '");
  AppendScriptString(out, text, textLength);
  out.Add("';");
  out.Add("\r\n\r\n\t\t document.forms[0].JOURNALPOST.value = RestoreLfCr(strBlogData);");
  out.Add("\r\n\t\t//--> \r\n\t\t</SCRIPT>\r\n\r\n");
  out.Add("\r\n\r\n</HEAD>\r\n\r\n<BODY>\r\n\r\n");
  out.Add("<B>New Page Setup</B> <HR>");
  out.Add("\r\n\r\n<FORM METHOD=\"POST\" ACTION=\"/JOURNAL_SAVE\">");
  out.Add(
      "\r\n\r\n<TABLE COLSPACING=\"5\" CELLSPACING=\"5\">\r\n\r\n<TR>\r\n\r\n\t<TD class=\"special\" "
      "VALIGN=\"TOP\">");
  out.Add("\r\n\t\t<IMG SRC=\"/images/VBlogPix1.PNG\" ALT=\"Page Graphics\"><BR>");
  out.Add("\r\n\r\n");
}

// The editor after its selects: the second column with the hidden fields,
// the text area and the script that fills it, and the page's end.
void AppendEditorTail(TextAppender& out, const char* text, std::size_t textLength,
                      const std::string& pageEcho, const std::string& logOnName,
                      const std::string& logOnPassword) {
  out.Add("<BR><BR>\r\n");
  out.Add("\t</TD>\r\n\r\n\t<TD ALIGN=\"CENTER\">");
  out.Add("\r\n\t\t<IMG SRC=\"/images/VBlogPix2.PNG\" ALT=\"Journal Text\"><BR>");
  out.Add("<BR>\r\n");
  out.Add("\r\n\t\t<INPUT TYPE=HIDDEN NAME=\"ActionID\" VALUE=\"JOURNAL_SAVE\">");
  out.Add("\r\n\t\t<INPUT TYPE=HIDDEN NAME=\"PAGE_NUMBER\" VALUE=\"1\">");
  // The save asks for the same log-on: the form carries it back as the
  // browser first sent it.
  out.Add("\r\n\t\t<INPUT TYPE=HIDDEN NAME=\"UserName\" VALUE=\"");
  out.Add(logOnName.c_str());
  out.Add("\">");
  out.Add("\r\n\t\t<INPUT TYPE=HIDDEN NAME=\"Password\" VALUE=\"");
  out.Add(logOnPassword.c_str());
  out.Add("\">");
  out.Add(" <TEXTAREA class=\"special\" NAME=\"JOURNALPOST\" ROWS=13 COLS=66 WRAP=NONE>");
  out.Add(text, textLength);
  out.Add("</TEXTAREA>\r\n");
  out.Add("\r\n\r\n\t\t<SCRIPT LANGUAGE=\"JavaScript1.2\">\r\n\t\t <!-- \r\n");
  out.Add("\r\n\t\t strBlogData = '");
  AppendScriptString(out, text, textLength);
  out.Add("';");
  out.Add("\r\n\t\t document.forms[0].JOURNALPOST.value = RestoreLfCr(strBlogData);");
  out.Add("\r\n\t\t document.forms[0].PAGE_NUMBER.value = \"");
  out.Add(pageEcho.c_str());
  out.Add("\";");
  out.Add("\r\n\t\t document.writeln('<BR>Page: ' + '");
  out.Add(pageEcho.c_str());
  out.Add("');");
  out.Add("\r\n\t\t //--> \r\n\t\t </SCRIPT>");
  out.Add(" \r\n\t\t<INPUT TYPE=SUBMIT VALUE=\"Create Page\">\r\n");
  out.Add("\r\n\t</TD>\r\n</TR>\r\n</TABLE>\r\n");
  out.Add("</FORM>\r\n");
  out.Add("</BODY>\r\n</HTML>\r\n");
}

}  // namespace

void TPageProcessor::GetLoginPage(char*, char* response) {
  BuildResponseHeader(response, ServerHeader, kNoLengthText, true, kNoStore);
  TextAppender out(response, JournalCapacity(*this, response));
  out.Add(
      "            \t <HTML><HEAD><TITLE>Vostrel Journal Administration Page</TITLE>\r\n\r\n</HEAD>\r\n"
      "<BODY>\r\n");
  out.Add("Administrators Page<BR><BR><FORM METHOD=\"POST\" ACTION=\"/JOURNAL_SAVE\">");
  out.Add("            \t UserName <INPUT TYPE=TEXT NAME=\"UserName\" SIZE=15 MAXLENGTH=15>  \n\n");
  out.Add(
      "            \t Password <INPUT TYPE=PASSWORD NAME=\"Password\" SIZE=15 MAXLENGTH=15><BR><BR> \n\n");
  out.Add(
      "            \t Page Number <SELECT NAME=\"PAGE_NUMBER\"><OPTION SELECTED VALUE=\"1\"> 1 <OPTION "
      "VALUE=\"2\"> 2 <OPTION VALUE=\"3\"> 3 <OPTION VALUE=\"4\"> 4 <OPTION VALUE=\"5\"> 5 ");
  out.Add(
      "            \t <OPTION VALUE=\"6\"> 6  <OPTION VALUE=\"7\"> 7  <OPTION VALUE=\"8\"> 8  <OPTION "
      "VALUE=\"9\"> 9 </SELECT> \n\n");
  out.Add(
      "             \t <INPUT TYPE=HIDDEN NAME=\"ActionID\" SIZE=15 MAXLENGTH=15 "
      "VALUE=\"JOURNAL_ADMIN\"><BR><BR> \n\n");
  out.Add("            \t <INPUT TYPE=SUBMIT VALUE=\"Log On\">            </FORM></BODY></HTML>");
}

void TPageProcessor::AddEditorSelects(char* response, const JournalPageRecord& record) {
  auto nameOr = [](const char* field, const char* fallback) {
    const std::string name = CleanedImageName(field, kImageNameSize);
    return name.empty() ? std::string(fallback) : name;
  };
  auto add = [this, response](const char* text) {
    TextAppender(response, JournalCapacity(*this, response)).Add(text);
  };
  AddNumberSelect(response, "NUMBER_COLUMNS", "Number of Columns", kColumnsFirst, kColumnsEnd);
  add("<BR><BR>\r\n\r\n");
  AddSkinSelect(response, "SKIN_NAME", "Skin Option (Supercede)", kSkinNone);
  add("<BR><BR>\r\n\r\n");

  // The five lists share the room left before the rest of the editor.
  const TextAppender before(response, JournalCapacity(*this, response));
  const int64_t room = JournalCapacity(*this, response) - static_cast<int64_t>(before.used()) -
                       static_cast<int64_t>(kEditorTailReserve + kImageNoteReserve +
                                            kImageListCount * kImageListFrame);
  const PictureListing listing = ListPictures(room, kImageListCount);
  const std::string note = PictureNote(listing);
  if (!note.empty()) add(note.c_str());
  if (listing.listed < listing.names.size()) {
    const std::string entry = "Journal editor: picture lists cut to " +
                              std::to_string(listing.listed) + " of " +
                              std::to_string(listing.names.size()) + " names to fit the page";
    WriteLog(kLogBinary, 1, entry.c_str(), 0);
  }

  AddImageSelect(response, "TOP_GRAPHIC", "Page Top Graphic",
                 nameOr(record.TopGraphic, "VBlogHeader.PNG").c_str(), listing);
  add("<BR><BR>\r\n");
  AddImageSelect(response, "LEFT_GRAPHIC1", "Graphic[1] for column 1 ",
                 nameOr(record.LeftGraphic1, "VBlogLeft.PNG").c_str(), listing);
  add("<BR>\r\n");
  AddImageSelect(response, "LEFT_GRAPHIC2", "Graphic[2] for column 1 ",
                 nameOr(record.LeftGraphic2, "VBlogLeft.PNG").c_str(), listing);
  add("<BR>\r\n");
  AddImageSelect(response, "LEFT_GRAPHIC3", "Graphic[3] for column 1 ",
                 nameOr(record.LeftGraphic3, "VBlogLeft.PNG").c_str(), listing);
  add("<BR><BR>\r\n");
  AddImageSelect(response, "BACKGROUND_GRAPHIC", "Background graphic ",
                 nameOr(record.BackgroundGraphic, "VBlogBackground.PNG").c_str(), listing);
  add("<BR><BR>\r\n");
  AddColorSelect(response, "FONT_COLOR", "Font Color for Text Area", record.FontColorIndex);
}

void TPageProcessor::GetEditorPage(char* request, char* response) {
  BuildResponseHeader(response, ServerHeader, kNoLengthText, true, kNoStore);
  if (!CheckLogOn(request, response)) return;
  const std::string logOnName = LogOnFieldText(request, "UserName", kUserNameLimit);
  const std::string logOnPassword = LogOnFieldText(request, "Password", kPasswordLimit);

  char pageText[kFieldBufferSize] = {};
  GetFormField("PAGE_NUMBER", request, pageText, kPageNumberLimit);
  const int32_t page = pageText[0] == '\0' ? kFirstPage : ReadLeadingInteger(pageText);
  const std::string pageEcho = CleanPageNumberEcho(pageText);

  StoredPage buffer;
  ReadStoredPage(*Store, page, &buffer);
  const char* text = buffer.record.JournalText;
  const std::size_t textLength = BoundedLength(text, kJournalTextSize);
  {
    TextAppender out(response, JournalCapacity(*this, response));
    AppendEditorHead(out, text, textLength);
  }
  AddEditorSelects(response, buffer.record);
  TextAppender out(response, JournalCapacity(*this, response));
  AppendEditorTail(out, text, textLength, pageEcho, logOnName, logOnPassword);
}

void TPageProcessor::AddNumberSelect(char* response, const char* name, const char* label, int first,
                                     int end) {
  TextAppender out(response, JournalCapacity(*this, response));
  AppendSelectStart(out, name, label, "\">");
  for (int n = first; n < end; ++n) AppendOption(out, std::to_string(n).c_str(), false);
  out.Add("\t</SELECT>");
}

void TPageProcessor::AddSkinSelect(char* response, const char* name, const char* label, int selected) {
  TextAppender out(response, JournalCapacity(*this, response));
  AppendSelectStart(out, name, label, "\" onChange=\"EnableSkinCheck();\">");
  for (int i = 0; i < kSkinCount; ++i) AppendOption(out, SkinNames[i], i == selected);
  out.Add("\t</SELECT>");
}

void TPageProcessor::AddColorSelect(char* response, const char* name, const char* label, int selected) {
  TextAppender out(response, JournalCapacity(*this, response));
  AppendSelectStart(out, name, label, "\">");
  for (int i = 0; i < kFontColorCount; ++i) AppendOption(out, FontColors[i], i == selected);
  out.Add("\t</SELECT>");
}

void TPageProcessor::AddImageSelect(char* response, const char* name, const char* label,
                                    const char* current) {
  const TextAppender before(response, JournalCapacity(*this, response));
  const int64_t room = JournalCapacity(*this, response) - static_cast<int64_t>(before.used()) -
                       static_cast<int64_t>(kEditorTailReserve + kImageListFrame);
  AddImageSelect(response, name, label, current, ListPictures(room, 1));
}

void TPageProcessor::AddImageSelect(char* response, const char* name, const char* label,
                                    const char* current, const PictureListing& listing) {
  TextAppender out(response, JournalCapacity(*this, response));
  AppendSelectStart(out, name, label, "\">");
  // The page's current choice comes first, in place of the first file
  // found, and is there even when the folder offers nothing: a list
  // without it would save the page with another picture.
  AppendOption(out, current, true);
  for (std::size_t i = 1; i < listing.listed; ++i) AppendOption(out, listing.names[i].c_str(), false);
  out.Add("\t</SELECT>");
}

}  // namespace vostrel
