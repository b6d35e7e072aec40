// Every journal page at the byte: the log-on form, the Security Warning, the
// editor, and the rendered pages with their skins, colours, links and text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/editor_form.h"
#include "tests/journal/journal_fixture.h"

namespace vostrel::testing {
namespace {

class JournalPages : public JournalMachine {
 protected:
  // A plain GET of the given path.
  std::string Show(const std::string& path) { return Serve("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"); }
  // The full expected answer for a rendered page: a 200 header with the server name and the page's
  // exact length, then the page text built from parts; parts left unset give what a never-saved
  // page shows, as the page-four test relies on.
  std::string Expected(const PageParts& parts) {
    const std::string page = JournalPageText(parts);
    return Header200(ServerHeader().c_str(), static_cast<long>(page.size())) + page;
  }
  std::string ServerHeader() { return NewProcessor()->ServerHeader; }
  std::string LogOn(const std::string& user, const std::string& password, const std::string& page) {
    std::string body = "UserName=" + user + "&Password=" + password;
    // PAGE_NUMBER is left out altogether when page is empty, which the editor treats as page 1
    // with an empty echo.
    if (!page.empty()) body += "&PAGE_NUMBER=" + page;
    return Post(body + "&ActionID=JOURNAL_ADMIN");
  }
};

TEST_F(JournalPages, LogOnFormForGetAndHead) {
  const std::string expected = NoStoreHeader200(ServerHeader().c_str()) + LoginPageText();
  // HEAD gets the form's body as well as GET: both answers must match to the byte.
  EXPECT_EQ(Serve("GET /JOURNAL_ADMIN HTTP/1.1\r\nHost: x\r\n\r\n"), expected);
  EXPECT_EQ(Serve("HEAD /JOURNAL_ADMIN HTTP/1.1\r\nHost: x\r\n\r\n"), expected);
}

TEST_F(JournalPages, NeverSavedPageFour) {
  PageParts parts;
  parts.previous = "3";
  parts.next = "5";
  parts.page = "4";
  // A page never saved shows the defaults, with links to pages 3 and 5.
  EXPECT_EQ(Show("/JOURNAL_SHOW4"), Expected(parts));
}

// Link numbers are written in base 13 while the page number stays decimal: page 12 links to b (11)
// and 10 (13), page 500 to 2c5, which is 2*169 + 12*13 + 5 = 499. A missing, zero, non-numeric or
// letter suffix gives page 1.
TEST_F(JournalPages, LinksInBaseThirteen) {
  const struct {
    const char* path;
    const char* previous;
    const char* next;
    const char* page;
  } cases[] = {
      {"/JOURNAL_SHOW1", "1", "2", "1"},      {"/JOURNAL_SHOW9", "8", "a", "9"},
      {"/JOURNAL_SHOW12", "b", "10", "12"},   {"/JOURNAL_SHOW500", "2c5", "2c7", "500"},
      {"/JOURNAL_SHOW", "1", "2", "1"},       {"/JOURNAL_SHOW0", "1", "2", "1"},
      {"/JOURNAL_SHOWx", "1", "2", "1"},      {"/JOURNAL_SHOWa", "1", "2", "1"},
      {"/JOURNAL_SHOW10", "9", "b", "10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PageParts parts;
    parts.previous = c.previous;
    parts.next = c.next;
    parts.page = c.page;
    EXPECT_EQ(Show(c.path), Expected(parts));
  }
}

// The skin decides which stored names are used: skin 0 keeps the record's own, 1 and 7 replace
// background and header but keep its first left picture, 2 replaces that too; the second and third
// left pictures always come from the record.
TEST_F(JournalPages, SkinsChooseTheImages) {
  const struct {
    int skin;
    const char* background;
    const char* header;
    const char* left1;
  } cases[] = {
      {0, "B.png", "T.png", "L1.png"},
      {1, "VBlogBackground2.PNG", "VBlogHeader2.PNG", "L1.png"},
      {2, "VBlogBackground3.PNG", "VBlogHeader3.PNG", "VBlogLeft3.PNG"},
      {7, "VBlogBackground.PNG", "VBlogHeader.PNG", "L1.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skin);
    // Each case writes a fresh record for page 6, so no case sees names set by another.
    JournalPageRecord r = NewRecord(6);
    r.SkinIndex = c.skin;
    std::strcpy(r.TopGraphic, "T.png");
    std::strcpy(r.BackgroundGraphic, "B.png");
    std::strcpy(r.LeftGraphic1, "L1.png");
    std::strcpy(r.LeftGraphic2, "L2.png");
    std::strcpy(r.LeftGraphic3, "L3.png");
    PutPage(r);
    PageParts parts;
    parts.background = c.background;
    parts.header = c.header;
    parts.left1 = c.left1;
    parts.left2 = "L2.png";
    parts.left3 = "L3.png";
    parts.previous = "5";
    parts.next = "7";
    parts.page = "6";
    EXPECT_EQ(Show("/JOURNAL_SHOW6"), Expected(parts));
  }
}

TEST_F(JournalPages, DefaultNamesUnderOtherSkinsAndFullWidthNames) {
  // Skin 1 with no names of its own, and a 24-character name that fills its field.
  JournalPageRecord r = NewRecord(2);
  r.SkinIndex = 1;
  // Copying exactly kImageNameSize bytes leaves no terminator in the field, so the page must stop
  // at the field's end rather than at a null.
  std::memcpy(r.LeftGraphic2, "abcdefghijklmnopqrst.png", kImageNameSize);
  PutPage(r);
  PageParts parts;
  parts.background = "VBlogBackground2.PNG";
  parts.header = "VBlogHeader2.PNG";
  parts.left2 = "abcdefghijklmnopqrst.png";
  parts.previous = "1";
  parts.next = "3";
  parts.page = "2";
  EXPECT_EQ(Show("/JOURNAL_SHOW2"), Expected(parts));
}

// Colour indexes 0, 2 and 8 give blue, red and silver, while 9 and -1 get blue, the same as 0.
TEST_F(JournalPages, FontColours) {
  const struct {
    int index;
    const char* color;
  } cases[] = {{0, "blue"}, {2, "red"}, {8, "silver"}, {9, "blue"}, {-1, "blue"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    JournalPageRecord r = NewRecord(1);
    r.FontColorIndex = c.index;
    PutPage(r);
    PageParts parts;
    parts.color = c.color;
    EXPECT_EQ(Show("/JOURNAL_SHOW1"), Expected(parts));
  }
}

// Only upper-case [B] and [I] codes become tags, each replaced on its own with no pairing; stored
// bytes 3, 4, 5 and 6 become line feed, carriage return, single and double quote, so 4 followed by
// 3 gives a CRLF.
TEST_F(JournalPages, TextCodesAndMarkup) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"[B]bold[/B] and [i]x[/i]", "<B>bold</B> and [i]x[/i]"},
      {"[I]it[/I][B][b]", "<I>it</I><B>[b]"},
      {"a\x03" "b\x04" "c\x05" "d\x06" "e", "a\nb\rc'd\"e"},
      {"Line 1\x04\x03Line 2", "Line 1\r\nLine 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    JournalPageRecord r = NewRecord(1);
    std::strcpy(r.JournalText, c.stored);
    PutPage(r);
    PageParts parts;
    parts.text = c.shown;
    EXPECT_EQ(Show("/JOURNAL_SHOW1"), Expected(parts));
  }
}

TEST_F(JournalPages, PageLargerThanTheContentBufferIsSentWhole) {
  JournalPageRecord r = NewRecord(1);
  // The text shown must be exactly kJournalTextSize characters even with no terminator in the
  // field.
  std::memset(r.JournalText, 'w', sizeof(r.JournalText));  // fills the field, no terminator
  PutPage(r);
  PageParts parts;
  parts.text = std::string(kJournalTextSize, 'w');
  const std::string expected = Expected(parts);
  // Makes sure the page really is larger than the processor's content buffer, so the case sends
  // past it.
  ASSERT_GT(JournalPageText(parts).size(), static_cast<std::size_t>(kProcessorSize));
  EXPECT_EQ(Show("/JOURNAL_SHOW1"), expected);
}

TEST_F(JournalPages, NoStoreGivesNoPage) {
  // With withStore_ off, page requests get a 404 and both the log-on form and a log-on get no
  // answer at all.
  withStore_ = false;
  const std::string response = Show("/JOURNAL_SHOW1");
  EXPECT_EQ(response.rfind("HTTP/1.1 404 File Not Found\r\n", 0), 0u) << response;
  EXPECT_EQ(Serve("GET /JOURNAL_ADMIN HTTP/1.1\r\n\r\n"), "");
  EXPECT_EQ(Post("UserName=Chief&Password=secret&ActionID=JOURNAL_ADMIN"), "");
}

// The user name only has to begin with Chief in that case, while the password must match whole and
// as sent, still escaped; an empty configured password admits nobody, and a configured one of 25
// characters is never matched.
TEST_F(JournalPages, SecurityWarningForRefusedLogOns) {
  const struct {
    const char* what;
    const char* configured;
    const char* user;
    const char* password;
    bool accepted;
  } cases[] = {
      {"right", "secret", "Chief", "secret", true},
      {"longer user name", "secret", "ChiefEditor", "secret", true},
      {"lower case", "secret", "chief", "secret", false},
      {"four letters", "secret", "Chie", "secret", false},
      {"wrong password", "secret", "Chief", "secreT", false},
      {"password prefix", "secret", "Chief", "secre", false},
      {"empty configured, empty sent", "", "Chief", "", false},
      {"empty configured, some sent", "", "Chief", "x", false},
      {"configured 25 characters", "abcdefghijklmnopqrstuvwxy", "Chief", "abcdefghijklmnopqrstuvwxy", false},
      {"configured 24 characters", "abcdefghijklmnopqrstuvwx", "Chief", "abcdefghijklmnopqrstuvwx", true},
      {"escaped form compared as sent", "a b", "Chief", "a+b", false},
      {"plus configured", "a+b", "Chief", "a+b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // password_ sets the configured password before each request.
    password_ = c.configured;
    const std::string response = LogOn(c.user, c.password, "1");
    const std::string header = NoStoreHeader200(ServerHeader().c_str());
    if (c.accepted) {
      // Only the start of the editor page is compared here; its full text is checked by the editor
      // tests.
      EXPECT_EQ(response.rfind(header + "<HTML><HEAD><TITLE>Journal Administration Page</TITLE>", 0), 0u);
    } else {
      EXPECT_EQ(response, header + SecurityWarningText());
    }
  }
}

TEST_F(JournalPages, EditorOfANeverSavedPage) {
  const std::string header = NoStoreHeader200(ServerHeader().c_str());
  EditorParts parts;
  parts.pageEcho = "7";
  // The page number is echoed into the editor as sent.
  EXPECT_EQ(LogOn("Chief", kPassword, "7"), header + EditorPageText(parts));
  // No page number: page 1, and the script writes an empty one.
  parts.pageEcho = "";
  EXPECT_EQ(LogOn("Chief", kPassword, ""), header + EditorPageText(parts));
}

// Stored control bytes reach the editor as they are stored, while its lists show the saved picture
// names and colour index 2 selected.
TEST_F(JournalPages, EditorOfASavedPageThree) {
  const std::vector<std::string> files = MakeImages({"a.png", "b.png", "c.png"});
  ASSERT_EQ(files.size(), 3u);
  JournalPageRecord r = NewRecord(3);
  r.SkinIndex = 2;       // "Groovy"
  r.FontColorIndex = 2;  // "red"
  std::strcpy(r.TopGraphic, "b.png");
  std::strcpy(r.LeftGraphic3, "c.png");
  std::strcpy(r.JournalText, "a\x03" "b\x04" "c\x05" "d\x06" "e");
  PutPage(r);
  EditorParts parts;
  parts.storedText = "a\x03" "b\x04" "c\x05" "d\x06" "e";
  parts.imageFiles = files;
  parts.top = "b.png";
  parts.left3 = "c.png";
  parts.colorSelected = 2;
  parts.pageEcho = "3";
  EXPECT_EQ(LogOn("Chief", kPassword, "3"), NoStoreHeader200(ServerHeader().c_str()) + EditorPageText(parts));
}

TEST_F(JournalPages, ImageListOffersTheCurrentNameInPlaceOfTheFirstFile) {
  const std::vector<std::string> files = MakeImages({"a.png", "b.png", "c.png"});
  auto p = NewProcessor();
  // The response buffer is grown to the editor's area before writing straight into it.
  ASSERT_TRUE(p->GrowResponseBuffer(kJournalArea));
  // The current name takes the first file's place as the selected first option; the other files
  // follow in order from the second.
  p->AddImageSelect(p->Response, "TOP_GRAPHIC", "Page Top Graphic", "VBlogHeader.PNG");
  std::string expected = "\r\n\tPage Top Graphic <SELECT NAME=\"TOP_GRAPHIC\">"
                         "\t\t<OPTION SELECTED Value=\"VBlogHeader.PNG\">VBlogHeader.PNG\r\n";
  for (std::size_t i = 1; i < files.size(); ++i)
    expected += "\t\t<OPTION Value=\"" + files[i] + "\">" + files[i] + "\r\n";
  expected += "\t</SELECT>";
  EXPECT_EQ(std::string(p->Response), expected);
}

// Records stored before image names were cleaned on saving: the page still
// writes no character that could leave its script string or attribute.
TEST_F(JournalPages, StoredImageNamesCannotLeaveTheirStrings) {
  // Quotes, angle brackets, backquote, ampersand, backslash and control bytes are dropped from
  // stored names on the page and in the editor; a name left empty, as in the last case, shows the
  // defaults instead.
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {{"';alert(1);'", ";alert(1);"}, {"a'+b", "a+b"}, {"x');y('", "x);y("},
               {"\"><SCRIPT>", "SCRIPT"}, {"`&\\\x01\x7f", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    JournalPageRecord r = NewRecord(1);
    for (char* field : {r.TopGraphic, r.BackgroundGraphic, r.LeftGraphic1, r.LeftGraphic2, r.LeftGraphic3}) {
      // At most kImageNameSize bytes go into each field.
      std::strncpy(field, c.stored, kImageNameSize);
    }
    PutPage(r);
    PageParts parts;
    // Only when something is left are the shown names set; otherwise parts keep the never-saved
    // defaults.
    if (*c.shown != '\0') parts.background = parts.header = parts.left1 = parts.left2 = parts.left3 = c.shown;
    EXPECT_EQ(Show("/JOURNAL_SHOW1"), Expected(parts));

    EditorParts editor;
    editor.imageFiles = MakeImages({"only.png"});
    if (*c.shown != '\0') editor.top = editor.left1 = editor.left2 = editor.left3 = editor.background = c.shown;
    editor.pageEcho = "1";
    EXPECT_EQ(LogOn("Chief", "secret", "1"), NoStoreHeader200(ServerHeader().c_str()) + EditorPageText(editor));
  }
}

// The editor carries the log-on back to the save as attribute text of the
// decoded value, which a browser sends again exactly as it first did.
TEST_F(JournalPages, EditorCarriesTheLogOnAsTheBrowserSentIt) {
  // What a browser sends for the typed password: a b+&%"'<
  const std::string sent = "a+b%2B%26%25%22%27%3C";
  // The configured password is the escaped form, since log-ons compare the password as sent.
  password_ = sent;
  EditorParts editor;
  // The decoded password a b+&%"'< is written as attribute text with &, ", ' and < escaped, so a
  // browser posts it back in the very form it first sent.
  editor.password = "a b+&amp;%&quot;&#39;&lt;";
  // Chief+%3C1%3E decodes to Chief <1>, which begins with Chief and so passes as the user name.
  editor.userName = "Chief &lt;1&gt;";
  editor.pageEcho = "2";
  EXPECT_EQ(LogOn("Chief+%3C1%3E", sent, "2"), NoStoreHeader200(ServerHeader().c_str()) + EditorPageText(editor));
  // The save sends the log-on exactly as the log-on did, and the saved text turning up in the
  // answer shows it was accepted.
  const std::string saved = Post("ActionID=JOURNAL_SAVE&PAGE_NUMBER=2&UserName=Chief+%3C1%3E&Password=" + sent +
                                 "&JOURNALPOST=kept");
  EXPECT_NE(saved.find("kept"), std::string::npos);
}

// The echo is the value as it stands in the body with characters such as quotes, % and ; dropped
// and cut to five characters, while the page read is the number at the start of the cut text:
// 12345678 reads page 12345, abc page 0.
TEST_F(JournalPages, EditorEchoesOnlyASafePageNumber) {
  const struct {
    const char* sent;  // as it stands in the body
    const char* echo;
    int page;          // the page the editor reads
  } cases[] = {
      {"abc", "abc", 0}, {"0", "0", 0}, {"+12", "+12", 12}, {"-1", "-1", -1},
      {"3%22", "322", 3}, {"3\"x", "3x", 3}, {"3';x", "3x", 3}, {"12345678", "12345", 12345},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    JournalPageRecord r = NewRecord(c.page);
    std::strcpy(r.JournalText, "mark");
    // A negative page is never stored, so its editor shows empty text.
    if (c.page >= 0) PutPage(r);
    EditorParts parts;
    parts.pageEcho = c.echo;
    parts.storedText = c.page >= 0 ? "mark" : "";
    EXPECT_EQ(LogOn("Chief", kPassword, c.sent), NoStoreHeader200(ServerHeader().c_str()) + EditorPageText(parts));
  }
}

// Backslashes are doubled inside both script strings but left single in the textarea.
TEST_F(JournalPages, EditorKeepsABackslashInsideItsScriptStrings) {
  JournalPageRecord r = NewRecord(1);
  std::strcpy(r.JournalText, "C:\\dir\\");
  PutPage(r);
  const std::string response = LogOn("Chief", kPassword, "1");
  EXPECT_NE(response.find("var strBlogData = 'C:\\\\dir\\\\';"), std::string::npos);
  EXPECT_NE(response.find("WRAP=NONE>C:\\dir\\</TEXTAREA>"), std::string::npos);
  EXPECT_NE(response.find(" strBlogData = 'C:\\\\dir\\\\';"), std::string::npos);
}

TEST_F(JournalPages, EditorNeverWritesPastItsArea) {
  // More options than the area can hold: 12000 names of 60 characters.
  std::vector<std::string> names;
  // Each name is padded with x to 60 characters, so 12000 of them are about 720000 bytes of names
  // before any markup.
  for (int i = 0; i < 12000; ++i) {
    std::string n = "image-" + std::to_string(i);
    names.push_back(n + std::string(60 - n.size(), 'x'));
  }
  MakeImages(names);
  JournalPageRecord r = NewRecord(1);
  std::memset(r.JournalText, 'q', sizeof(r.JournalText));
  PutPage(r);
  const std::string response = LogOn("Chief", kPassword, "1");
  // The answer stays inside the editor's area yet still holds the full text, the script line after
  // it, the closing tags and the colour list.
  EXPECT_LT(response.size(), static_cast<std::size_t>(kJournalArea));
  const std::string tail = std::string(kJournalTextSize, 'q') + "';" +
                           "\r\n\t\t document.forms[0].JOURNALPOST.value = RestoreLfCr(strBlogData);";
  EXPECT_NE(response.find(tail), std::string::npos);
  const std::string end = "</FORM>\r\n</BODY>\r\n</HTML>\r\n";
  ASSERT_GE(response.size(), end.size());
  EXPECT_EQ(response.substr(response.size() - end.size()), end);
  EXPECT_NE(response.find("<SELECT NAME=\"FONT_COLOR\">"), std::string::npos);
}

// Only names that a browser sends and requests exactly as they stand, that
// the file responder serves as they stand, and that fit the record's field
// are offered; the note says how many files were left out.
TEST_F(JournalPages, EditorOffersOnlyNamesThatStandAsTheyAre) {
  // Offered names have 1 to 24 characters from letters, digits, - and _, with at most one dot; the
  // 24-character case fills the field and the 25-character one is refused.
  const struct {
    const char* name;
    bool offered;
  } cases[] = {
      {"plain.png", true},
      {"Under_score-1.PNG", true},
      {"noext", true},
      {"abcdefghijklmnopqrst.png", true},    // 24 characters: fills the field
      {"abcdefghijklmnopqrstu.png", false},  // 25
      {"My Cat.png", false},
      {"My+Cat.png", false},
      {"a;b.png", false},
      {"a(1).png", false},
      {"50%.png", false},
      {"a%3Bb.png", false},
      {"caf\xC3\xA9.png", false},
      {"a.b.png", false},
      {"a~b.png", false},
      {"a*b.png", false},
      {"a'b.png", false},
      {"a&b.png", false},
      {"a=b.png", false},
  };
  std::vector<std::string> names;
  std::size_t refused = 0;
  for (const auto& c : cases) {
    names.push_back(c.name);
    if (!c.offered) ++refused;
  }
  EditorParts parts;
  // Keeps the offered names in the order MakeImages returns the files.
  for (const std::string& file : MakeImages(names)) {
    for (const auto& c : cases) {
      if (file == c.name && c.offered) parts.imageFiles.push_back(file);
    }
  }
  // Four of the eighteen names are offered.
  ASSERT_EQ(parts.imageFiles.size(), std::size(cases) - refused);
  // The note gives the count of names not offered, 14 here.
  parts.note = std::to_string(refused) +
               " pictures are not offered for their names: use 1 to 24 letters, digits, - or _ and at most one dot.";
  parts.pageEcho = "1";
  EXPECT_EQ(LogOn("Chief", kPassword, "1"), Header200(ServerHeader().c_str(), -1) + EditorPageText(parts));
}

// A folder of nothing but names that cannot be offered still leaves every
// list with the page's current picture, which an unchanged save keeps.
TEST_F(JournalPages, EditorListsAlwaysHoldTheCurrentPicture) {
  // Neither file can be offered, so each list is left with just the page's current picture.
  MakeImages({"My Cat.png", "a+b.png"});
  JournalPageRecord r = NewRecord(1);
  std::strcpy(r.BackgroundGraphic, "mine.png");
  PutPage(r);
  const std::string editor = LogOn("Chief", kPassword, "1");
  for (const char* list : {"TOP_GRAPHIC", "LEFT_GRAPHIC1", "LEFT_GRAPHIC2", "LEFT_GRAPHIC3"}) {
    EXPECT_EQ(testsupport::SelectOptions(editor, list).size(), 1u) << list;
  }
  // The background list holds the stored mine.png alone, so an unchanged save keeps it.
  EXPECT_EQ(testsupport::SelectOptions(editor, "BACKGROUND_GRAPHIC"), std::vector<std::string>{"mine.png"});
}

// An unchanged save of a page whose stored names a browser must escape (as
// earlier saves stored them): no such file is offered, and the names are
// kept as they are, never growing, however often the page is saved.
TEST_F(JournalPages, EscapedNamesNeverGrowOverUnchangedSaves) {
  // The stored names are in the forms a browser escapes them to; none of them names a file that
  // may be offered.
  MakeImages({"My Cat.png", "a+b.png", "50%.png", "a;b.png", "ok.png"});
  JournalPageRecord r = NewRecord(4);
  std::strcpy(r.TopGraphic, "My+Cat.png");
  std::strcpy(r.BackgroundGraphic, "a%3Bb.png");
  std::strcpy(r.LeftGraphic1, "50%25.png");
  std::strcpy(r.LeftGraphic2, "ok.png");
  std::strcpy(r.LeftGraphic3, "VBlogLeft.PNG");  // an empty name would be saved as this default
  std::strcpy(r.JournalText, "kept");
  PutPage(r);
  // Read once before the saves; each round's save must leave the record the same byte for byte.
  const JournalPageRecord before = ReadPage(4);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string editor = LogOn("Chief", kPassword, "4");
    for (const char* list : {"TOP_GRAPHIC", "LEFT_GRAPHIC1", "LEFT_GRAPHIC2", "LEFT_GRAPHIC3", "BACKGROUND_GRAPHIC"}) {
      const std::vector<std::string> options = testsupport::SelectOptions(editor, list);
      ASSERT_FALSE(options.empty()) << list;
      // Past the current name, only the file a browser can ask for as it stands.
      for (std::size_t i = 1; i < options.size(); ++i) EXPECT_EQ(options[i], "ok.png") << list;
    }
    // Posts the editor's own fields back unchanged, as a browser would submit the form.
    Post(testsupport::FormEncode(testsupport::EditorFormFields(editor)));
    const JournalPageRecord after = ReadPage(4);
    // A whole-record compare: no name grew by being escaped again.
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
  }
}

// 3,000 pictures of the longest names: the lists are cut evenly, the page
// and the log say so, and the background, the last picture listed, is
// still the background's first option, so an unchanged save keeps the
// record to the byte.
TEST_F(JournalPages, UnchangedSaveKeepsThePageWhenTheListsAreCut) {
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    char name[32];
    // %04d gives 24 characters per name, picture-0000-abcdefg.png for the first, which the next
    // check shows fills kImageNameSize exactly.
    std::snprintf(name, sizeof name, "picture-%04d-abcdefg.png", i);
    names.push_back(name);
  }
  ASSERT_EQ(names[0].size(), static_cast<std::size_t>(kImageNameSize));
  const std::vector<std::string> files = MakeImages(names);
  ASSERT_EQ(files.size(), names.size());
  const std::string& last = files.back();
  // Saves page 5 with the last file as background, so once the lists are cut that name is offered
  // only because it is the current picture.
  Post("UserName=Chief&Password=secret&ActionID=JOURNAL_SAVE&PAGE_NUMBER=5&NUMBER_COLUMNS=2&SKIN_NAME=None"
       "&TOP_GRAPHIC=" + files[1] + "&LEFT_GRAPHIC1=" + files[2] + "&LEFT_GRAPHIC2=" + files[3] +
       "&LEFT_GRAPHIC3=" + files[4] + "&BACKGROUND_GRAPHIC=" + last +
       "&FONT_COLOR=red&JOURNALPOST=It%27s+my+page.%0D%0ASecond+line");
  const JournalPageRecord before = ReadPage(5);
  // The field holds the name with no terminator, so it is read as exactly kImageNameSize bytes.
  ASSERT_EQ(std::string(before.BackgroundGraphic, kImageNameSize), last);

  const std::string editor = LogOn("Chief", kPassword, "5");
  ASSERT_LT(editor.size(), static_cast<std::size_t>(kJournalArea));
  EXPECT_NE(editor.find("</FORM>\r\n</BODY>\r\n</HTML>\r\n"), std::string::npos);
  std::vector<std::size_t> counts;
  for (const char* list : {"TOP_GRAPHIC", "LEFT_GRAPHIC1", "LEFT_GRAPHIC2", "LEFT_GRAPHIC3", "BACKGROUND_GRAPHIC"}) {
    counts.push_back(testsupport::SelectOptions(editor, list).size());
  }
  // Cut, and evenly: every list offers as many pictures as the others.
  EXPECT_LT(counts[0], files.size());
  EXPECT_GT(counts[0], 2000u);
  for (std::size_t n : counts) EXPECT_EQ(n, counts[0]);
  const std::vector<std::string> background = testsupport::SelectOptions(editor, "BACKGROUND_GRAPHIC");
  ASSERT_FALSE(background.empty());
  // The current background leads its list and is selected, though it is the last file.
  EXPECT_EQ(background[0], last);
  EXPECT_NE(editor.find("<OPTION SELECTED Value=\"" + last + "\">"), std::string::npos);
  // The note counts the pictures left out: 3000 minus each list's count.
  const std::string note = "<SMALL>" + std::to_string(files.size() - counts[0]) +
                           " pictures of the images folder do not fit in these lists and are not offered.</SMALL>";
  EXPECT_NE(editor.find(note), std::string::npos);
  const std::string entry = "Journal editor: picture lists cut to " + std::to_string(counts[0]) + " of 3000 names";
  const std::string log = LogText();
  const std::size_t first = log.find(entry);
  EXPECT_NE(first, std::string::npos) << log;
  // The cut is logged once for this editor page, not once per list.
  EXPECT_EQ(log.find(entry, first + 1), std::string::npos) << "logged more than once";

  Post(testsupport::FormEncode(testsupport::EditorFormFields(editor)));
  const JournalPageRecord after = ReadPage(5);
  // An unchanged save of the cut editor keeps page 5 to the byte.
  EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
}

}  // namespace
}  // namespace vostrel::testing
