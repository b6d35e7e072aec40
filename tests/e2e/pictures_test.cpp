// The journal editor's picture lists through the real service: a folder of
// 4,000 pictures and a few names a browser must escape, the editor submitted
// unchanged as a browser submits it, twice.
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "platform/files/files.h"
#include "support/editor_form.h"

namespace {

// Fills the images folder with 4,000 long picture names and five names a browser would escape,
// then saves journal page 5 with the last picture as its background. The test then asks for the
// editor twice. Each time it checks that every picture list is cut at the same length, that the
// escaped names are never offered and that the note above the lists counts what was left out. Each
// editor form is posted back unchanged and must leave the page exactly as it was.
constexpr char kImagesFolder[] = "C:\\Program Files\\Vostrel Web Server\\images";
constexpr char kLogOn[] = "UserName=Chief&Password=secret&";
// Every one of these five lists is checked in each round.
const char* const kPictureLists[] = {"TOP_GRAPHIC", "LEFT_GRAPHIC1", "LEFT_GRAPHIC2", "LEFT_GRAPHIC3",
                                     "BACKGROUND_GRAPHIC"};

class PicturesE2e : public ServerMachine {
 protected:
  // Sends a raw POST so the request carries exactly the given form body, with Content-Length taken
  // from its size.
  static std::string Post(uint16_t port, const std::string& body) {
    return Exchange(port, "POST /JOURNAL_SAVE HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body);
  }
};

// Returns what follows the blank line after the headers, or an empty string when there is no such
// line.
std::string Body(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

TEST_F(PicturesE2e, UnchangedEditorKeepsThePagesPicturesWithABigFolder) {
  // 4,000 names of the longest kind offered: more than four lists can hold,
  // so an editor that fills its lists in turn leaves the background's list
  // empty. And names a browser escapes, which must never be offered.
  const std::vector<std::string> escaped = {"My Cat.png", "My+Cat.png", "a;b.png", "50%.png", "caf\xC3\xA9.png"};
  WriteWindowsFile(std::string(kImagesFolder) + "\\" + escaped[0], "png");
  const std::string folder = plat::ToNativePath(kImagesFolder);
  for (const std::string& name : escaped) testsupport::WriteWholeFile(folder + "/" + name, "png");
  for (int i = 0; i < 4000; ++i) {
    char name[32];
    // Each name is 24 characters, for example "picture-0000-abcdefg.png": the longest the note
    // allows, and well within the 32-byte buffer.
    std::snprintf(name, sizeof name, "picture-%04d-abcdefg.png", i);
    testsupport::WriteWholeFile(folder + "/" + name, "png");
  }
  std::vector<std::string> files;
  // Takes the order from ListFiles, so "last" is whatever the listing ends with and the test does
  // not depend on how names sort.
  for (const std::string& f : plat::ListFiles(kImagesFolder)) {
    if (f.rfind("picture-", 0) == 0) files.push_back(f);
  }
  ASSERT_EQ(files.size(), 4000u);
  const std::string last = files.back();
  // A copy under the document root lets the background be fetched by URL.
  WriteWindowsFile(std::string(kDocumentRoot) + "images\\" + last, "png");

  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  StartServer(std::to_string(port));
  ASSERT_TRUE(WaitListening(port));

  const std::string saved =
      Post(port, std::string(kLogOn) + "ActionID=JOURNAL_SAVE&PAGE_NUMBER=5&NUMBER_COLUMNS=2&SKIN_NAME=None" +
                     "&TOP_GRAPHIC=" + files[1] + "&LEFT_GRAPHIC1=" + files[2] + "&LEFT_GRAPHIC2=" + files[3] +
                     "&LEFT_GRAPHIC3=" + files[4] + "&BACKGROUND_GRAPHIC=" + last +
                     "&FONT_COLOR=red&JOURNALPOST=It%27s+my+page.%0D%0ASecond+line");
  ASSERT_EQ(saved.rfind("HTTP/1.1 200", 0), 0u) << saved.substr(0, 200);
  const CurlResult page = Curl(port, "/JOURNAL_SHOW5");
  ASSERT_EQ(page.status, "200");
  ASSERT_NE(page.body.find("BACKGROUND=\"/images/" + last + "\""), std::string::npos);
  EXPECT_EQ(Curl(port, "/images/" + last).status, "200") << "the background is served as it is named";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Logging on with ActionID=JOURNAL_ADMIN returns the editor for page 5.
    const std::string editor =
        Body(Post(port, std::string(kLogOn) + "PAGE_NUMBER=5&ActionID=JOURNAL_ADMIN"));
    ASSERT_NE(editor.find("</FORM>\r\n</BODY>\r\n</HTML>\r\n"), std::string::npos) << "the editor is whole";
    std::size_t offered = 0;
    for (const char* list : kPictureLists) {
      const std::vector<std::string> options = testsupport::SelectOptions(editor, list);
      EXPECT_FALSE(options.empty()) << list;
      // The first list sets the length that the others must match.
      if (offered == 0) offered = options.size();
      EXPECT_EQ(options.size(), offered) << list << ": every list is cut at the same place";
      for (const std::string& option : options) {
        for (const std::string& name : escaped) EXPECT_NE(option, name) << list;
      }
    }
    // Fewer than 4,000 offered proves the lists were cut.
    EXPECT_LT(offered, files.size());
    const std::vector<std::string> background = testsupport::SelectOptions(editor, "BACKGROUND_GRAPHIC");
    // Although the saved background lies past the cut, it must still be the list's first option.
    EXPECT_EQ(background.empty() ? std::string() : background[0], last);
    // If 1,500 are offered, the note says 2,500 do not fit and 5 are refused for their names.
    const std::string note = "<SMALL>" + std::to_string(files.size() - offered) +
                             " pictures of the images folder do not fit in these lists and are not offered.<BR>" +
                             std::to_string(escaped.size()) +
                             " pictures are not offered for their names: use 1 to 24 letters, digits, - or _ and "
                             "at most one dot.</SMALL><BR><BR>\r\n\r\n\tPage Top Graphic <SELECT";
    EXPECT_NE(editor.find(note), std::string::npos) << "the note stands above the lists";

    // The editor's own fields, re-encoded, stand in for a browser submitting it untouched.
    const std::string resaved = Post(port, testsupport::FormEncode(testsupport::EditorFormFields(editor)));
    EXPECT_EQ(Body(resaved), page.body) << "an unchanged save changes nothing of the page";
    EXPECT_EQ(Curl(port, "/JOURNAL_SHOW5").body, page.body);
  }
  EXPECT_TRUE(WaitLogHas("Journal editor: picture lists cut to "));
  // Two rounds give two editors, so there should be exactly two entries.
  EXPECT_EQ(Count(ReadLog(), "Journal editor: picture lists cut to "), 2u) << "one entry per editor";
}

}  // namespace
