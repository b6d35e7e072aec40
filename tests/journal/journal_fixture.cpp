// The journal tests' temporary machine and the expected texts, written out
// from the literal lists of the journal pages.
#include "tests/journal/journal_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/files/files.h"
#include "server/listener/ServerLog.h"

namespace vostrel::testing {
namespace fs = std::filesystem;

namespace {

// The journal store's file path and folder, passed together to TAsDB::Open in SetUp.
constexpr char kStorePath[] = "C:\\WINDOWS\\system\\VostrelBlog.VDB";
constexpr char kStoreDirectory[] = "C:\\WINDOWS\\system";
// The images folder in Windows form; MakeImages converts it with plat::ToNativePath before
// creating files, but lists it in this form.
constexpr char kImagesFolder[] = "C:\\Program Files\\Vostrel Web Server\\images";

// Builds one option line with the value as both attribute and label; for example Option("red",
// true) gives "\t\t<OPTION SELECTED Value=\"red\">red\r\n".
std::string Option(const std::string& value, bool selected) {
  return std::string(selected ? "\t\t<OPTION SELECTED Value=\"" : "\t\t<OPTION Value=\"") + value + "\">" +
         value + "\r\n";
}

// Wraps the option lines in a labelled SELECT; with skin set, the tag gains the onChange call to
// EnableSkinCheck, the function defined in kJournalScriptText.
std::string Select(const std::string& name, const std::string& label, const std::string& options,
                   bool skin = false) {
  return "\r\n\t" + label + " <SELECT NAME=\"" + name +
         (skin ? "\" onChange=\"EnableSkinCheck();\">" : "\">") + options + "\t</SELECT>";
}

// With files {"a.png", "b.png", "c.png"} and current "x.png", the options are x.png (selected),
// b.png, c.png, so the listing's first name never appears.
std::string ImageSelect(const std::string& name, const std::string& label, const std::string& current,
                        const std::vector<std::string>& files) {
  // The current name first, even for an empty folder, in place of the first file.
  std::string options = Option(current, true);
  // Starting at 1 skips files[0]; an empty or one-name listing yields only the current name.
  for (std::size_t i = 1; i < files.size(); ++i) options += Option(files[i], false);
  return Select(name, label, options);
}

}  // namespace

// Each test starts from a fresh store opened in the machine; a nonzero Code from Open stops the
// test here.
void JournalMachine::SetUp() {
  // ASSERT_TRUE returns from SetUp when the machine failed, so store_ stays null.
  ASSERT_TRUE(machine_.ok());
  CloseServerLog();
  store_ = std::make_unique<TAsDB>();
  ASSERT_EQ(store_->Open(kStorePath, kStoreDirectory, 1).Code, 0);
}

// store_ can be null here when SetUp stopped early, hence the check before Close.
void JournalMachine::TearDown() {
  if (store_) store_->Close(0);
  store_.reset();
  CloseServerLog();
}

// Every call builds an independent processor; tests may change password_, withStore_, peer_ or
// guard_ before calling Serve, and the next processor picks the new values up.
std::unique_ptr<TPageProcessor> JournalMachine::NewProcessor() {
  auto p = std::make_unique<TPageProcessor>(kProcessorSize, &serverLock_);
  // Zeroing first and copying at most size - 1 bytes keeps the password terminated; a longer
  // password_ is cut to fit.
  std::memset(p->JournalPassword, 0, sizeof(p->JournalPassword));
  std::strncpy(p->JournalPassword, password_.c_str(), sizeof(p->JournalPassword) - 1);
  std::strcpy(p->DocumentRoot, "C:\\Program Files\\Vostrel Web Server\\");
  // With withStore_ false the processor gets neither the journal lock nor the store, both as null.
  p->JournalLock = withStore_ ? &journalLock_ : nullptr;
  p->Store = withStore_ ? store_.get() : nullptr;
  p->PeerIPv4 = peer_;
  p->LogOnGuard = guard_;
  return p;
}

// Runs the request through GetNormalPage and returns exactly GetLength() bytes from the returned
// pointer, so embedded zeros in the response are kept; a null result becomes an empty string.
std::string JournalMachine::Serve(const std::string& request) {
  auto p = NewProcessor();
  std::vector<char> text(request.begin(), request.end());
  // Pads the copy with zeros to kRequestBufferSize + 1 bytes, which terminates any shorter
  // request; a longer request is cut to that size.
  text.resize(kRequestBufferSize + 1, '\0');
  const char* bytes = p->GetNormalPage(text.data());
  if (bytes == nullptr) return std::string();
  return std::string(bytes, static_cast<std::size_t>(p->GetLength()));
}

// Builds a form-encoded POST whose Content-Length is the body's byte count; for example the body
// "a=1" gets "Content-Length: 3". The Host is 127.0.0.1.
std::string JournalMachine::Post(const std::string& body, const std::string& path) {
  return Serve("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The record starts all zero, so any field not set here or by the test reads as zero.
JournalPageRecord JournalMachine::NewRecord(int key) {
  JournalPageRecord r;
  std::memset(&r, 0, sizeof(r));
  r.Key = key;
  r.IndexNumber = 1;
  r.Columns = 2;
  return r;
}

// Copies sizeof(TAsDBRecord) bytes of the page record into the store's raw record and writes it
// under record.Key, which is passed twice; a nonzero Code fails the test.
void JournalMachine::PutPage(const JournalPageRecord& record) {
  TAsDBRecord raw;
  std::memcpy(&raw, &record, sizeof(raw));
  ASSERT_EQ(store_->WriteRecord(raw, record.Key, record.Key, 1).Code, 0);
}

// Filling with 0x5a makes bytes the read leaves untouched stand out from zeros; ReadRecords'
// result is not checked.
JournalPageRecord JournalMachine::ReadPage(int key) {
  JournalPageRecord r;
  std::memset(&r, 0x5a, sizeof(r));
  store_->ReadRecords(&r, key, key, 1);
  return r;
}

// Each name gets a file holding "png"; files already in the folder stay, so the returned listing
// can contain more names than were given.
std::vector<std::string> JournalMachine::MakeImages(const std::vector<std::string>& names) {
  const std::string folder = plat::ToNativePath(kImagesFolder);
  fs::create_directories(folder);
  for (const std::string& n : names) std::ofstream(folder + "/" + n) << "png";
  return plat::ListFiles(kImagesFolder);
}

// Reads the server log from its fixed Windows path through the test support reader.
std::string JournalMachine::LogText() const {
  return testsupport::ReadWindowsFile("C:\\WINDOWS\\system\\VostrelWeb.log");
}

// The script block every journal page carries, written out here so that a
// change to the server's copy shows as a difference.
constexpr char kJournalScriptText[] =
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

// Eight rules, each indented by four spaces and ended with a bare LF, while the closing tag ends
// with CR LF; the server's bytes are compared exactly.
std::string Style() {
  const char* rules[] = {
      "TR.special { font-family: Arial, sans-serif; color: blue; font-size:10pt; background-color: #F6FCFA; }",
      "TD.special { font-family: Arial, sans-serif; color: black; font-size:10pt; }",
      "TD.blackspecial { font-family: Arial, sans-serif; color: black; font-size:10pt; background-color: #F6FCFA; }",
      "BODY.special { font-family: Arial, sans-serif; color: black; font-size:10pt; background-color: #F6FCFA; }",
      "BODY.bluespecial { font-family: Arial, sans-serif; color: blue; font-size:10pt; }",
      "PRE.bluespecial { font-family: Arial, sans-serif; color: blue; font-size:10pt; padding:10px; }",
      "TEXTAREA.special { font-family: Arial, sans-serif; color: blue; font-size:10pt; }",
      "INPUT.special { font-family: Arial, sans-serif; color: blue; font-size:10pt; background-color: #F6FCFA; }",
  };
  std::string s = " <STYLE TYPE=\"text/css\">\n";
  for (const char* r : rules) s += std::string("    ") + r + "\n";
  return s + " </STYLE>\r\n";
}

// Every PageParts field is inserted as given, with no escaping, so callers pass text already in
// the form the server should send.
std::string JournalPageText(const PageParts& p) {
  std::string s;
  s += "<HTML><HEAD><TITLE>Journal Page</TITLE>\r\n\r\n";
  s += "<SCRIPT LANGUAGE=\"JavaScript1.2\">\r\n<!-- \r\n";
  s += kJournalScriptText;
  s += "\r\n //--> \r\n </SCRIPT>\r\n";
  s += Style();
  s += "</HEAD>\r\n\r\n<BODY class=\"bluespecial\"";
  s += " BACKGROUND=\"/images/";
  s += p.background;
  s += "\">\r\n\r\n";
  s += "<DIV id=\"TitleDoc\" style=\"position:absolute; left:20px; top:20px; width:300px\">";
  s += "<H3><BR>My Journal Page</H3><SMALL>Powered by Vostrel journaling software</SMALL></DIV>\r\n";
  s += "<TABLE>\r\n\r\n<!-- Header graphic //-->\r\n<TR>\r\n\r\n\t<TD COLSPAN=\"2\">\r\n\t\t";
  s += "\r\n\r\n\t<SCRIPT LANGUAGE=\"JavaScript1.2\"> \r\n\t\t <!-- ";
  // The header image tag is built in the browser; its width comes from GetWidth at view time.
  s += "\r\n\t\t var strWidth = '<IMG SRC=\"/images/";
  s += p.header;
  s += "\"";
  s += " WIDTH=\"' + GetWidth() + '\">';\r\n\t\t";
  s += " document.writeln(strWidth);";
  s += "\r\n\t\t //--> \r\n\t</SCRIPT>";
  s += "\r\n\t</TD>\r\n</TR>\r\n";
  s += "\r\n<!-- User supplied left column graphics //-->\r\n<TR>\r\n\r\n\t<TD class=\"special\" VALIGN=\"TOP\">\r\n\r\n\t\t<IMG SRC=\"/images/";
  s += p.left1;
  s += "\"><BR>\r\n";
  s += "\r\n\t\t<IMG SRC=\"/images/" + p.left2 + "\"><BR>\r\n";
  s += "\r\n\t\t<IMG SRC=\"/images/" + p.left3 + "\"><BR>\r\n\t\t";
  // The same thank-you line follows the three left images on every page.
  s += kLeftColumnLine;
  s += "\r\n\t\t<BR>\r\n";
  s += "\r\n\t</TD>\r\n\r\n\t<TD class=\"special\" VALIGN=\"TOP\">\r\n";
  s += "\t\t<PRE class=\"bluespecial\">\r\n";
  s += "\t\t<FONT COLOR=\"";
  s += p.color;
  s += "\">";
  // The page text sits inside both the FONT and the PRE element, unchanged.
  s += p.text;
  s += "</FONT>";
  s += "</PRE>\r\n";
  s += "\r\n\t\t<IMG SRC=\"/images/VBlogPrevious.PNG\" OnClick=\"GetPageNumberString(";
  // previous and next are appended to JOURNAL_SHOW; with the defaults the links read
  // 'JOURNAL_SHOW1' and 'JOURNAL_SHOW2'.
  s += "'JOURNAL_SHOW";
  s += p.previous;
  s += "');\">";
  s += "\r\n\t\t<IMG SRC=\"/images/VBlogNext.PNG\" OnClick=\"GetPageNumberString(";
  s += "'JOURNAL_SHOW";
  s += p.next;
  s += "');\"> <BR><BR>. Page: ";
  s += p.page;
  s += "\r\n\t</TD>";
  // The row ends with TAB LF rather than CR LF, one of the exact bytes compared.
  s += "\t\n</TR>\r\n</TABLE>\r\n</BODY>\r\n</HTML>";
  return s;
}

// Has no parameters: nine page numbers with 1 selected, and a hidden ActionID of JOURNAL_ADMIN
// posted to /JOURNAL_SAVE.
std::string LoginPageText() {
  std::string s;
  s += "            \t <HTML><HEAD><TITLE>Vostrel Journal Administration Page</TITLE>\r\n\r\n</HEAD>\r\n<BODY>\r\n";
  s += "Administrators Page<BR><BR><FORM METHOD=\"POST\" ACTION=\"/JOURNAL_SAVE\">";
  s += "            \t UserName <INPUT TYPE=TEXT NAME=\"UserName\" SIZE=15 MAXLENGTH=15>  \n\n";
  s += "            \t Password <INPUT TYPE=PASSWORD NAME=\"Password\" SIZE=15 MAXLENGTH=15><BR><BR> \n\n";
  s += "            \t Page Number <SELECT NAME=\"PAGE_NUMBER\"><OPTION SELECTED VALUE=\"1\"> 1 <OPTION VALUE=\"2\"> 2 <OPTION VALUE=\"3\"> 3 <OPTION VALUE=\"4\"> 4 <OPTION VALUE=\"5\"> 5 ";
  s += "            \t <OPTION VALUE=\"6\"> 6  <OPTION VALUE=\"7\"> 7  <OPTION VALUE=\"8\"> 8  <OPTION VALUE=\"9\"> 9 </SELECT> \n\n";
  s += "             \t <INPUT TYPE=HIDDEN NAME=\"ActionID\" SIZE=15 MAXLENGTH=15 VALUE=\"JOURNAL_ADMIN\"><BR><BR> \n\n";
  s += "            \t <INPUT TYPE=SUBMIT VALUE=\"Log On\">            </FORM></BODY></HTML>";
  return s;
}

std::string SecurityWarningText() {
  return std::string("<HTML><HEAD><TITLE>Security Warning</TITLE></HEAD><BODY>") +
         "<B>Warning!</B>  Security credentials will be required to access this page again<BR><BR>If you have "
         "just saved a page, you may view it by typing <BR>http://127.0.0.1/JOURNAL_SHOW1 into the address bar." +
         "</BODY></HTML>";
}

// Builds the editor page from its parts; storedText appears three times: in the head script, in
// the TEXTAREA and in the second script.
std::string EditorPageText(const EditorParts& p) {
  const char* colors[] = {"blue", "green", "red", "brown", "yellow", "cyan", "black", "white", "silver"};
  const char* skins[] = {"None", "Shadowball", "Groovy"};
  std::string numbers;
  // Column counts 2 through 9, none selected.
  for (int n = 2; n <= 9; ++n) numbers += Option(std::to_string(n), false);
  std::string skinOptions;
  // The "None" skin is always selected; no EditorParts field changes it.
  for (int i = 0; i < 3; ++i) skinOptions += Option(skins[i], i == 0);
  std::string colorOptions;
  // colorSelected is an index into the nine colours; 0 selects blue, and a value outside 0 to 8
  // selects none.
  for (int i = 0; i < 9; ++i) colorOptions += Option(colors[i], i == p.colorSelected);

  std::string s;
  s += "<HTML><HEAD><TITLE>Journal Administration Page</TITLE>";
  s += Style();
  s += "\r\n\r\n";
  s += "\r\n\r\n\t\t<SCRIPT LANGUAGE=\"JavaScript1.2\"> \r\n\t\t<!--\n";
  s += kJournalScriptText;
  // storedText goes into a single-quoted script string unescaped; the store codes that stand for
  // line ends and quotes are turned back by RestoreLfCr.
  s += "\r\n\t\t var strBlogData = '";
  s += p.storedText;
  s += "';";
  s += "\r\n\r\n\t\t document.forms[0].JOURNALPOST.value = RestoreLfCr(strBlogData);";
  s += "\r\n\t\t//--> \r\n\t\t</SCRIPT>\r\n\r\n";
  s += "\r\n\r\n</HEAD>\r\n\r\n<BODY>\r\n\r\n";
  s += "<B>New Page Setup</B> <HR>";
  s += "\r\n\r\n<FORM METHOD=\"POST\" ACTION=\"/JOURNAL_SAVE\">";
  s += "\r\n\r\n<TABLE COLSPACING=\"5\" CELLSPACING=\"5\">\r\n\r\n<TR>\r\n\r\n\t<TD class=\"special\" VALIGN=\"TOP\">";
  s += "\r\n\t\t<IMG SRC=\"/images/VBlogPix1.PNG\" ALT=\"Page Graphics\"><BR>";
  s += "\r\n\r\n";
  s += Select("NUMBER_COLUMNS", "Number of Columns", numbers);
  s += "<BR><BR>\r\n\r\n";
  s += Select("SKIN_NAME", "Skin Option (Supercede)", skinOptions, true);
  s += "<BR><BR>\r\n\r\n";
  // The note and its line break appear only when note is non-empty.
  if (!p.note.empty()) s += "<SMALL>" + p.note + "</SMALL><BR><BR>\r\n";
  // All five picture lists share imageFiles; only the selected current name differs.
  s += ImageSelect("TOP_GRAPHIC", "Page Top Graphic", p.top, p.imageFiles);
  s += "<BR><BR>\r\n";
  s += ImageSelect("LEFT_GRAPHIC1", "Graphic[1] for column 1 ", p.left1, p.imageFiles);
  s += "<BR>\r\n";
  s += ImageSelect("LEFT_GRAPHIC2", "Graphic[2] for column 1 ", p.left2, p.imageFiles);
  s += "<BR>\r\n";
  s += ImageSelect("LEFT_GRAPHIC3", "Graphic[3] for column 1 ", p.left3, p.imageFiles);
  s += "<BR><BR>\r\n";
  s += ImageSelect("BACKGROUND_GRAPHIC", "Background graphic ", p.background, p.imageFiles);
  s += "<BR><BR>\r\n";
  s += Select("FONT_COLOR", "Font Color for Text Area", colorOptions);
  s += "<BR><BR>\r\n";
  s += "\t</TD>\r\n\r\n\t<TD ALIGN=\"CENTER\">";
  s += "\r\n\t\t<IMG SRC=\"/images/VBlogPix2.PNG\" ALT=\"Journal Text\"><BR>";
  s += "<BR>\r\n";
  s += "\r\n\t\t<INPUT TYPE=HIDDEN NAME=\"ActionID\" VALUE=\"JOURNAL_SAVE\">";
  // The hidden page number starts as 1; the later script sets it to pageEcho.
  s += "\r\n\t\t<INPUT TYPE=HIDDEN NAME=\"PAGE_NUMBER\" VALUE=\"1\">";
  // userName and password are inserted as given, so callers pass them already as attribute text.
  s += "\r\n\t\t<INPUT TYPE=HIDDEN NAME=\"UserName\" VALUE=\"" + p.userName + "\">";
  s += "\r\n\t\t<INPUT TYPE=HIDDEN NAME=\"Password\" VALUE=\"" + p.password + "\">";
  s += " <TEXTAREA class=\"special\" NAME=\"JOURNALPOST\" ROWS=13 COLS=66 WRAP=NONE>";
  s += p.storedText;
  s += "</TEXTAREA>\r\n";
  s += "\r\n\r\n\t\t<SCRIPT LANGUAGE=\"JavaScript1.2\">\r\n\t\t <!-- \r\n";
  s += "\r\n\t\t strBlogData = '";
  s += p.storedText;
  s += "';";
  s += "\r\n\t\t document.forms[0].JOURNALPOST.value = RestoreLfCr(strBlogData);";
  // pageEcho is used twice, as the form's PAGE_NUMBER value and in the written "Page:" line.
  s += "\r\n\t\t document.forms[0].PAGE_NUMBER.value = \"";
  s += p.pageEcho;
  s += "\";";
  s += "\r\n\t\t document.writeln('<BR>Page: ' + '";
  s += p.pageEcho;
  s += "');";
  s += "\r\n\t\t //--> \r\n\t\t </SCRIPT>";
  s += " \r\n\t\t<INPUT TYPE=SUBMIT VALUE=\"Create Page\">\r\n";
  s += "\r\n\t</TD>\r\n</TR>\r\n</TABLE>\r\n";
  s += "</FORM>\r\n";
  s += "</BODY>\r\n</HTML>\r\n";
  return s;
}

}  // namespace vostrel::testing
