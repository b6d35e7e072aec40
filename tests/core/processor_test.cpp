// The request processor driven from memory buffers: request text in, the
// response bytes and the log entries out.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "platform/faults/faults.h"
#include "platform/memory/memory.h"

namespace vostrel::testing {
namespace {

// Each status line is both the status and the message of an expected error answer, because Error
// passes the status again when it gets no message; the 500 and 502 answers below pass two
// different texts.
const char kStatus403[] = "HTTP/1.1 403 Forbidden\r\n";
const char kStatus404[] = "HTTP/1.1 404 File Not Found\r\n";
const char kStatus501[] = "HTTP/1.1 501 Unknown Error\r\n";

// Expected answers are built from a new processor's ServerHeader, so they follow whatever header
// lines the processor itself produces.
class Processor : public CoreMachine {
 protected:
  // The expected 200 header block for a body of length bytes; text picks the text or binary flag
  // that Header200 puts in the block.
  std::string Header(long length, bool text = true) {
    return Header200(NewProcessor()->ServerHeader, length, text);
  }
  // For example, Error(kStatus404) passes the 404 line as status and as message, which is what the
  // processor sends for a missing file.
  std::string Error(const char* status, const char* message = nullptr) {
    return ErrorResponse(NewProcessor()->ServerHeader, status, message ? message : status);
  }
};

// The header must be exactly 46 bytes, start with the server name, carry the version, and end in
// CR LF. Inside it every CR is followed by LF and every LF follows a CR; all other bytes are
// printable ASCII from 0x20 to 0x7E.
TEST_F(Processor, ServerHeaderIsWholeLinesNamingServerAndVersion) {
  auto p = NewProcessor();
  const std::string h = p->ServerHeader;
  EXPECT_EQ(h.size(), 46u);
  EXPECT_EQ(h.rfind("Server: Vostrel Web Server", 0), 0u) << h;
  EXPECT_NE(h.find("1.1.5"), std::string::npos);
  // The ASSERT stops the test before substr reads a header shorter than two bytes.
  ASSERT_GE(h.size(), 2u);
  EXPECT_EQ(h.substr(h.size() - 2), "\r\n");
  for (size_t i = 0; i < h.size(); ++i) {
    if (h[i] == '\r') {
      EXPECT_EQ(h[i + 1], '\n');
    } else if (h[i] == '\n') {
      EXPECT_EQ(h[i - 1], '\r');
    } else {
      EXPECT_TRUE(h[i] >= 0x20 && h[i] < 0x7F) << i;
    }
  }
}

// A request text, the piece index asked for, and the text GetPieceOfRequest is expected to write
// for it.
struct PieceCase {
  std::string request;
  int index;
  std::string piece;
};

// The cases show that pieces are cut at spaces and that later pieces keep their leading space. An
// index of 0, a piece with no space after it, or a missing piece gives "AABadFileName.htm". Texts
// of 8000 bytes or more give "ClientDataTooLarge.htm" for every index.
TEST_F(Processor, PiecesOfTheRequestLine) {
  // 21 bytes of request line plus 8000 'x' makes 8021 bytes, over the limit.
  const std::string tooLarge = "GET /a.htm HTTP/1.1\r\n" + std::string(8000, 'x');
  const std::string noSpace(300, 'A');
  // 256 'A' bytes put the only space at index 256, just past the bytes that are searched.
  const std::string lateSpace = std::string(256, 'A') + " /x HTTP/1.1";
  const std::vector<PieceCase> cases = {
      {"GET /a.htm HTTP/1.1", 1, "GET"},
      {"GET /a.htm HTTP/1.1", 2, " /a.htm"},
      {"GET /a.htm HTTP/1.1", 3, "AABadFileName.htm"},  // the last piece has no end
      {"GET /a.htm HTTP/1.1", 0, "AABadFileName.htm"},
      {"GET /index.htm", 2, "AABadFileName.htm"},
      {"GET", 1, "AABadFileName.htm"},
      {"", 1, "AABadFileName.htm"},
      {" GET /a", 1, " GET"},  // a leading space is no piece end
      {"GET  /a HTTP", 2, " "},
      {noSpace, 1, "AABadFileName.htm"},
      {lateSpace, 1, "AABadFileName.htm"},  // its only space lies beyond the 256 looked at
      {tooLarge, 1, "ClientDataTooLarge.htm"},
      {tooLarge, 2, "ClientDataTooLarge.htm"},
      {std::string(7999, 'G'), 1, "AABadFileName.htm"},
  };
  // A new processor and an output filled with 'Z' for each case; reading out as a C string
  // therefore also shows that the piece was terminated.
  for (const PieceCase& c : cases) {
    auto p = NewProcessor();
    char out[kTextSize];
    std::memset(out, 'Z', sizeof out);
    p->GetPieceOfRequest(c.index, c.request.c_str(), out);
    EXPECT_EQ(std::string(out), c.piece) << c.request.substr(0, 40) << " #" << c.index;
  }
}

// The limit of a request text: one of 7999 bytes is served; from 8000 bytes
// on every piece, the method included, reads "ClientDataTooLarge.htm" and
// the request is refused whole.
TEST_F(Processor, RequestTextsFrom8000BytesOnAreRefusedWhole) {
  WriteDoc("a.htm", "abc");
  struct Case {
    size_t length;
    const char* method;
  };
  for (const Case& c : {Case{7999, "GET"}, Case{8000, "ClientDataTooLarge.htm"},
                        Case{8001, "ClientDataTooLarge.htm"}}) {
    SCOPED_TRACE(c.length);
    std::string request = "GET /a.htm HTTP/1.1\r\nX-Fill: ";
    // The fill is sized so the text is exactly c.length bytes. For 7999, the 29-byte prefix and
    // the final CR LF CR LF leave 7966 'f' bytes.
    request += std::string(c.length - request.size() - 4, 'f') + "\r\n\r\n";
    ASSERT_EQ(request.size(), c.length);
    auto p = NewProcessor();
    char out[kTextSize];
    p->GetPieceOfRequest(1, request.c_str(), out);
    EXPECT_STREQ(out, c.method);
    // Only a method piece that reads GET is served. A refused text gets the same 501 as an unknown
    // method.
    const bool served = std::strcmp(c.method, "GET") == 0;
    EXPECT_EQ(Serve(request), served ? Header(3) + "abc" : Error(kStatus501));
  }
}

TEST_F(Processor, PieceEndingAt256IsRefused) {
  auto p = NewProcessor();
  // Spaces at 3 and 256: the second piece would end beyond the 256 looked at.
  std::string request = "GET " + std::string(252, 'a') + " HTTP/1.1";
  // "GET " is 4 bytes and is followed by 252 'a', so the space before HTTP lands at index 256.
  ASSERT_EQ(request[256], ' ');
  char out[kTextSize];
  p->GetPieceOfRequest(2, request.c_str(), out);
  EXPECT_STREQ(out, "AABadFileName.htm");
  request = "GET " + std::string(251, 'a') + " HTTP/1.1";  // ends at 255
  p->GetPieceOfRequest(2, request.c_str(), out);
  // One 'a' fewer moves the end space to 255, and the piece comes back whole with its leading
  // space.
  EXPECT_EQ(std::string(out), " " + std::string(251, 'a'));
}

// In these cases a '%', a "..", or a second dot after the first character refuses the name, while
// one dot or none passes. The first character is not checked, so "%a.htm" and ".\\a" pass.
TEST_F(Processor, AllowedFileNames) {
  auto p = NewProcessor();
  const std::vector<std::pair<std::string, bool>> cases = {
      {"\\a.htm", true},      {"\\docs\\a.htm", true}, {"\\a.b.htm", false},
      {"\\..\\x.htm", false}, {"\\%41.htm", false},    {"%a.htm", true},  // first char unseen
      {".\\a", true},         {"\\..", false},         {"\\noext", true},
  };
  for (const auto& [name, allowed] : cases) {
    EXPECT_EQ(p->IsAllowedFileName(name.c_str()), allowed) << name;
  }
}

TEST_F(Processor, FixFileNameTurnsEverySlash) {
  auto p = NewProcessor();
  char piece[kTextSize] = {};
  std::strcpy(piece, " /docs/sub/a.htm");
  // This byte lies past the terminator that strcpy wrote, so the test also shows that the whole
  // kTextSize buffer is scanned.
  piece[200] = '/';  // beyond the terminator too: the whole buffer
  p->FixFileName(piece);
  EXPECT_STREQ(piece, " \\docs\\sub\\a.htm");
  EXPECT_EQ(piece[200], '\\');
}

// Every target file exists, so the 403 comes from the name check and not from a failed lookup.
// "%41" is not read as the existing A.htm.
TEST_F(Processor, RefusedPathsGet403) {
  WriteDoc("a.b.htm", "x");
  WriteDoc("x.htm", "x");
  WriteDoc("A.htm", "x");
  for (const char* path : {"/a.b.htm", "/../x.htm", "/%41.htm"}) {
    EXPECT_EQ(Serve(std::string("GET ") + path + " HTTP/1.1\r\n\r\n"), Error(kStatus403)) << path;
  }
}

TEST_F(Processor, TextFileOf1234BytesHasTheExactHeaderBlock) {
  const std::string body(1234, 'h');
  WriteDoc("docs/a.htm", body);
  // The Host line has no effect on the answer: it is the header block for 1234 bytes followed by
  // the body.
  EXPECT_EQ(Serve("GET /docs/a.htm HTTP/1.1\r\nHost: x\r\n\r\n"), Header(1234) + body);
}

// From these files: a byte above 0x80 marks the file as binary, 0x80 itself still counts as text,
// and 0xFF marks it binary.
TEST_F(Processor, TextFlagFollowsBytesAbove0x80) {
  std::string binary = "GIF89a";
  binary += '\x81';
  binary += std::string("\0\0rest", 6);
  std::string edge = "only \x80 here";
  std::string high = "top \xff";
  WriteDoc("b.gif", binary);
  WriteDoc("edge.htm", edge);
  WriteDoc("high.htm", high);
  EXPECT_EQ(Serve("GET /b.gif HTTP/1.1\r\n\r\n"), Header(binary.size(), false) + binary);
  EXPECT_EQ(Serve("GET /edge.htm HTTP/1.1\r\n\r\n"), Header(edge.size(), true) + edge);
  EXPECT_EQ(Serve("GET /high.htm HTTP/1.1\r\n\r\n"), Header(high.size(), false) + high);
}

// Files read in blocks: content, length and text flag as a byte-wise read
// gives them, at sizes around block edges, with the only high byte last.
TEST_F(Processor, LargeFilesKeepEveryByteAndTheTailDecidesTheFlag) {
  // The fixed seed makes the same bytes come back on every run.
  std::mt19937 random(7);
  for (size_t size : {size_t{1}, size_t{4095}, size_t{65537}, size_t{3 * 1024 * 1024 + 5}}) {
    std::string bytes(size, '\0');
    // Values from 0 to 0x80 are all text bytes under the rule above, so the whole file keeps the
    // text flag.
    for (char& c : bytes) c = static_cast<char>(random() % 0x81);  // 0x00..0x80: text
    WriteDoc("t.bin", bytes);
    EXPECT_EQ(Serve("GET /t.bin HTTP/1.1\r\n\r\n"), Header(size, true) + bytes) << size;
    // Only the last byte changes, so the flag flips only if the check reaches the final byte of
    // the final block.
    bytes.back() = '\x81';
    WriteDoc("t.bin", bytes);
    EXPECT_EQ(Serve("GET /t.bin HTTP/1.1\r\n\r\n"), Header(size, false) + bytes) << size;
  }
}

// A request for "/" serves index.htm. The single log entry names kRoot and not the index file's
// path.
TEST_F(Processor, RootServesIndexAndLogsTheRoot) {
  WriteDoc("index.htm", "<p>home</p>");
  EXPECT_EQ(Serve("GET / HTTP/1.1\r\n\r\n"), Header(11) + "<p>home</p>");
  auto entries = LogEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], ExpectedEntry(entries[0], kRoot, true, true, 11));
}

// The method match is case-sensitive and looks only at the start: "GETX" is served as GET and
// "HEADY" as HEAD, while "get" gets 501. The manager's counting, by contrast, accepts any letter
// case.
TEST_F(Processor, MethodsAreComparedByCaseSensitivePrefix) {
  WriteDoc("a.htm", "abc");
  EXPECT_EQ(Serve("GETX /a.htm HTTP/1.1\r\n\r\n"), Header(3) + "abc");
  EXPECT_EQ(Serve("HEADY /a.htm HTTP/1.1\r\n\r\n"), Header(3));
  EXPECT_EQ(Serve("get /a.htm HTTP/1.1\r\n\r\n"), Error(kStatus501));
}

// The empty request, a text too large to use, and a text with no space in its first 256 bytes all
// end in 501, the same as an unknown method.
TEST_F(Processor, UnknownMethodsGet501NeverTheEmptyBuffer) {
  WriteDoc("a.htm", "abc");
  const std::vector<std::string> requests = {
      "PUT /a.htm HTTP/1.1\r\n\r\n",
      "GET /a.htm HTTP/1.1\r\n" + std::string(8000, 'x'),  // too large: every piece refused
      std::string(300, 'G'),                               // no space in the first 256
      "",
  };
  for (const std::string& r : requests) {
    EXPECT_EQ(Serve(r), Error(kStatus501)) << r.substr(0, 30);
  }
}

TEST_F(Processor, OneSpaceRequestServesBadFileName) {
  WriteDoc("BadFileName.htm", "bad name page");
  WriteDoc("index.htm", "index");
  // With only one space the second piece has no end and reads "AABadFileName.htm", so the 13-byte
  // BadFileName.htm is served instead of index.htm.
  EXPECT_EQ(Serve("GET /index.htm"), Header(13) + "bad name page");
}

// HEAD must send exactly the header block that GET sends, and GET must be that header followed by
// the body.
TEST_F(Processor, HeadGivesTheGetHeaderBlockWithoutBody) {
  const std::string body(500, 'q');
  WriteDoc("a.htm", body);
  const std::string get = Serve("GET /a.htm HTTP/1.1\r\n\r\n");
  const std::string head = Serve("HEAD /a.htm HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head, Header(500));
  EXPECT_EQ(get, head + body);
}

// A missing file, a zero-length file, and a directory with or without a trailing slash all get
// 404.
TEST_F(Processor, MissingEmptyAndDirectoryGet404) {
  WriteDoc("empty.htm", "");
  WriteDoc("dir/inner.htm", "x");
  for (const char* path : {"/missing.htm", "/empty.htm", "/dir", "/dir/"}) {
    EXPECT_EQ(Serve(std::string("GET ") + path + " HTTP/1.1\r\n\r\n"), Error(kStatus404)) << path;
  }
}

TEST_F(Processor, MissingFileLogsItsPathWithSizeZero) {
  Serve("GET /missing.htm HTTP/1.1\r\n\r\n");
  auto entries = LogEntries();
  ASSERT_EQ(entries.size(), 1u);
  // The logged path is "C:\\www" joined to the requested path with its slashes turned, and the
  // size is 0 because nothing was served.
  EXPECT_EQ(entries[0], ExpectedEntry(entries[0], "C:\\www\\missing.htm", true, true, 0));
}

// The manager test counts this same text as a HEAD. Here it is served as a HEAD for the file
// TTP1.1: 404 while that file is missing, and only its 5-byte header once it exists.
TEST_F(Processor, ManagerProbeIsAHeadForTTP11) {
  EXPECT_EQ(Serve(std::string("HEAD HTTP1.1 \\")), Error(kStatus404));
  WriteDoc("TTP1.1", "probe");
  EXPECT_EQ(Serve(std::string("HEAD HTTP1.1 \\")), Header(5));
}

TEST_F(Processor, LowMemoryGives500AndTwoLogEntries) {
  WriteDoc("big.htm", std::string(600, 'b'));
  // With a 600-byte file, 1200 bytes available is refused and 1201 bytes is served. A request is
  // refused while the available memory is no more than twice the file size.
  plat::SetAvailablePhysicalMemoryForTest(1200);  // 2 x 600 is not below it
  EXPECT_EQ(Serve("GET /big.htm HTTP/1.1\r\nUser-Agent: T\r\n\r\n"),
            Error("HTTP/1.1 500 Server Memory Low\r\n", "HTTP/1.1 500 Low Server Memory\r\n"));
  auto entries = LogEntries();
  // The checks cover the insufficient-memory text and the path entry; the third entry is not
  // examined here.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0],
            ExpectedEntry(entries[0],
                          "\r\nThere was insufficient memory on the server to deliver the "
                          "following file: \r\n",
                          true, false, 0));
  EXPECT_EQ(entries[1], ExpectedEntry(entries[1], "C:\\www\\big.htm", true, true, 1000));
  plat::SetAvailablePhysicalMemoryForTest(1201);
  EXPECT_EQ(Serve("GET /big.htm HTTP/1.1\r\n\r\n"), Header(600) + std::string(600, 'b'));
}

TEST_F(Processor, FailedGrowthStillAnswers500) {
  WriteDoc("a.htm", "abc");
  const std::string expected =
      Error("HTTP/1.1 500 Server Memory Low\r\n", "HTTP/1.1 500 Low Server Memory\r\n");
  auto p = NewProcessor();
  // The address is kept so the test can show afterwards that the 500 answer was written into the
  // buffer the processor had at the start, with its size unchanged.
  char* before = p->Response;
  // Every growth fails: the one the file is read into, and the one for the
  // answer; the answer is built in the buffer the processor already has.
  plat::FailNth(plat::FaultPoint::Allocation, 1, true);
  EXPECT_EQ(ServeWith(*p, "GET /a.htm HTTP/1.1\r\n\r\n"), expected);
  plat::ClearFaults();
  EXPECT_EQ(p->Response, before);
  EXPECT_EQ(p->ResponseSize, kProcessorSize);
}

// A failed growth leaves the old text in place. A successful growth by 500 gives a size of 10500
// with Length at 10000, and all 10500 bytes are zero, so the earlier "kept" is not carried over. A
// negative amount is refused.
TEST_F(Processor, GrowResponseBufferKeepsTheOldBufferOnFailure) {
  auto p = NewProcessor();
  std::strcpy(p->Response, "kept");
  plat::FailNth(plat::FaultPoint::Allocation, 1);
  EXPECT_FALSE(p->GrowResponseBuffer(500));
  EXPECT_STREQ(p->Response, "kept");
  EXPECT_TRUE(p->GrowResponseBuffer(500));
  EXPECT_EQ(p->ResponseSize, 10500);
  EXPECT_EQ(p->Length, 10000);
  EXPECT_EQ(std::string(p->Response, 10500), std::string(10500, '\0'));
  EXPECT_FALSE(p->GrowResponseBuffer(-1));
}

TEST_F(Processor, UnreadableFileGets404WithSizeZeroLogged) {
  WriteDoc("a.htm", "secret bytes");
  auto p = NewProcessor();
  // Writing to the log first means the log is already open, so the next FileOpen fault hits the
  // document file and not the log.
  p->LogError("open the log first");
  plat::FailNth(plat::FaultPoint::FileOpen, 1);
  EXPECT_EQ(ServeWith(*p, "GET /a.htm HTTP/1.1\r\n\r\n"), Error(kStatus404));
  auto entries = LogEntries();
  ASSERT_EQ(entries.size(), 2u);
  // The first entry is the log line written above; the second is the path, logged with size 0.
  EXPECT_EQ(entries[1], ExpectedEntry(entries[1], "C:\\www\\a.htm", true, true, 0));
}

// A read that fails part-way must not be sent as the file with zeros (or
// anything else) in place of what was not read: it is answered as a file
// that could not be opened, and the log says size 0.
TEST_F(Processor, FailedReadIsAnsweredAsUnreadableNeverWithMadeUpBytes) {
  WriteDoc("a.htm", std::string(3000, 'r'));
  auto p = NewProcessor();
  p->LogError("open the log first");
  // The first file read fails, so the 3000 bytes are never fully read.
  plat::FailNth(plat::FaultPoint::FileRead, 1);
  EXPECT_EQ(ServeWith(*p, "GET /a.htm HTTP/1.1\r\n\r\n"), Error(kStatus404));
  auto entries = LogEntries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[1], ExpectedEntry(entries[1], "C:\\www\\a.htm", true, true, 0));
}

// Even when the open would fail, a 600-byte file with 1000 bytes available gets the low-memory
// 500. The memory answer takes precedence over the unreadable-file answer.
TEST_F(Processor, UnreadableFileTooLargeForMemoryStillGets500) {
  WriteDoc("a.htm", std::string(600, 'b'));
  const std::string expected =
      Error("HTTP/1.1 500 Server Memory Low\r\n", "HTTP/1.1 500 Low Server Memory\r\n");
  plat::SetAvailablePhysicalMemoryForTest(1000);
  auto p = NewProcessor();
  p->LogError("open the log first");
  plat::FailNth(plat::FaultPoint::FileOpen, 1);
  EXPECT_EQ(ServeWith(*p, "GET /a.htm HTTP/1.1\r\n\r\n"), expected);
}

TEST_F(Processor, ContentAllocationFailureIsAnsweredAsLowMemory) {
  WriteDoc("a.htm", "abc");
  const std::string expected =
      Error("HTTP/1.1 500 Server Memory Low\r\n", "HTTP/1.1 500 Low Server Memory\r\n");
  plat::FailNth(plat::FaultPoint::Allocation, 2);  // the processor's response buffer, then the file
  // The processor is made after the fault is armed, so its own buffer is the first allocation
  // counted and the file's buffer is the second.
  auto p = NewProcessor();
  EXPECT_EQ(ServeWith(*p, "GET /a.htm HTTP/1.1\r\n\r\n"), expected);
}

TEST_F(Processor, ProcessorWithoutBuffersGivesNothing) {
  plat::FailNth(plat::FaultPoint::Allocation, 1, true);
  auto p = NewProcessor();
  plat::ClearFaults();
  EXPECT_EQ(p->Response, nullptr);
  EXPECT_EQ(ServeWith(*p, "GET /a.htm HTTP/1.1\r\n\r\n"), "<none>");
}

TEST_F(Processor, JournalPathsWithoutStore) {
  // No store: every journal request is a database error, never an empty
  // journal; a POST that asks for no action still gets nothing.
  const std::string error502 = Error("HTTP/1.1 502 Database Access Error on Web Server\r\n",
                                     "HTTP/1.1 502 Database Access Error on Web Server\r\n");
  EXPECT_EQ(Serve("GET /JOURNAL_SHOW3 HTTP/1.1\r\n\r\n"), error502);
  EXPECT_EQ(Serve("GET /JOURNAL_ADMIN HTTP/1.1\r\n\r\n"), error502);
  // The action is read from the POST body after the blank line. JOURNAL_SAVE reaches the missing
  // store and gets 502; JOURNAL_OTHER gets an empty answer.
  EXPECT_EQ(Serve("POST /x HTTP/1.1\r\n\r\nActionID=JOURNAL_SAVE"), error502);
  EXPECT_EQ(Serve("POST /x HTTP/1.1\r\n\r\nActionID=JOURNAL_OTHER"), "");
}

TEST_F(Processor, JournalBufferFailureSendsTheOutOfMemoryText) {
  for (const char* request : {"GET /JOURNAL_ADMIN HTTP/1.1\r\n\r\n", "POST / HTTP/1.1\r\n\r\n"}) {
    auto p = NewProcessor();
    plat::FailNth(plat::FaultPoint::Allocation, 1);
    // The text is 22 bytes, and GetLength reports exactly that. A journal GET and a plain POST
    // both get it when their buffer cannot be allocated.
    EXPECT_EQ(ServeWith(*p, request), "Out of Memory.  Sorry.") << request;
    EXPECT_EQ(p->GetLength(), 22);
  }
}

TEST_F(Processor, UserAgentLineIsLoggedWholeOrNotAtAll) {
  WriteDoc("a.htm", std::string(1234, 't'));
  Serve("GET /a.htm HTTP/1.1\r\nHost: h\r\nUser-Agent: Mozilla/5.0 (X11)\r\nAccept: */*\r\n\r\n");
  auto entries = LogEntries();
  // A path entry first, then the User-Agent line copied without its CR LF.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], ExpectedEntry(entries[0], "C:\\www\\a.htm", true, true, 1234));
  EXPECT_EQ(entries[1], ExpectedEntry(entries[1], "User-Agent: Mozilla/5.0 (X11)", true, false, 0));

  // The "User-Agent:" match is case-sensitive, so the lowercase line adds no agent entry.
  Serve("GET /a.htm HTTP/1.1\r\nHost: h\r\nuser-agent: lower\r\n\r\n");
  EXPECT_EQ(LogEntries().size(), 3u);  // only the path entry more
}

// A client's CR LF or TAB must not shape the log: the path and User-Agent
// entries carry spaces in their place, and every entry stays 150 bytes.
TEST_F(Processor, ControlBytesOfTheClientAreLoggedAsSpaces) {
  WriteDoc("a.htm", "abc");
  // The second piece runs from " /a.htm" to the space before HTTP, so the client's CR LF and TAB
  // sit inside the logged path. The agent line holds both a TAB and a 0x01 byte.
  Serve("GET /a.htm\r\nLog:\tforged HTTP/1.1\r\nUser-Agent: x\ty\x01z\r\n\r\n");
  Serve("GET /a.htm HTTP/1.1\r\nUser-Agent: tab\there\r\n\r\n");
  // The raw log text is searched as well, so the TAB cannot survive anywhere in it, not just in
  // the parsed entries.
  const std::string log = LogFile();
  EXPECT_EQ(log.find("\tforged"), std::string::npos);
  auto entries = LogEntries();
  ASSERT_EQ(entries.size(), 4u);
  // CR and LF each become a space, which is why there are two spaces before "Log:". The size is 0
  // because no file by that name exists.
  EXPECT_EQ(entries[0], ExpectedEntry(entries[0], "C:\\www\\a.htm  Log: forged", true, true, 0));
  EXPECT_EQ(entries[1], ExpectedEntry(entries[1], "User-Agent: x y z", true, false, 0));
  EXPECT_EQ(entries[3], ExpectedEntry(entries[3], "User-Agent: tab here", true, false, 0));
  // Two entries per request, four in total, and every one is padded or cut to 150 bytes.
  for (const std::string& e : entries) EXPECT_EQ(e.size(), 150u);
}

// A served file is held once: read into the response behind its header
// area, never into a second buffer first.
TEST_F(Processor, AFileIsReadStraightIntoTheResponse) {
  const std::string body(3 * 1024 * 1024, 'f');
  WriteDoc("big.htm", body);
  auto p = NewProcessor();
  std::string request = "GET /big.htm HTTP/1.1\r\n\r\n";
  // GetNormalPage returns a pointer into Response, not a separate copy.
  const char* answer = p->GetNormalPage(request.data());
  ASSERT_NE(answer, nullptr);
  EXPECT_GE(answer, p->Response);
  // The answer ends exactly at the end of the buffer, so the header block sits in the header area
  // just before the file bytes.
  EXPECT_EQ(answer + p->GetLength(), p->Response + p->ResponseSize) << "the file ends the buffer";
  // The buffer is exactly the file size plus kHeaderArea: for this file, 3145728 bytes plus that
  // area.
  EXPECT_EQ(p->ResponseSize, static_cast<int32_t>(body.size()) + kHeaderArea);
  EXPECT_EQ(p->Content, nullptr) << "no second buffer for a file";
  EXPECT_EQ(std::string(answer, p->GetLength()), Header200(p->ServerHeader, body.size(), true) + body);
}

TEST_F(Processor, GetUserAgentCases) {
  auto p = NewProcessor();
  // The agent line ends at CR or at the end of the text. A bare LF is dropped but does not end the
  // line, and a partial "User-Agen" gives an empty result.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET / HTTP/1.1\r\nUser-Agent: A b\r\n\r\n", "User-Agent: A b"},
      {"GET / HTTP/1.1\r\nUser-Agent: end", "User-Agent: end"},
      {"User-Agen", ""},
      {"GET / HTTP/1.1\r\nUser-Agent: 1\nUser-Agent: 2\r\n", "User-Agent: 1User-Agent: 2"},
      {"GET / HTTP/1.1\r\nUser-Agent: " + std::string(400, 'z'),
       ("User-Agent: " + std::string(400, 'z')).substr(0, 256)},
  };
  for (const auto& [request, agent] : cases) {
    char out[292];
    std::memset(out, 'Z', sizeof out);
    // The NUL preset at 256 bounds the string read back in the 400-byte case, which is cut to its
    // first 256 bytes.
    out[256] = '\0';
    p->GetUserAgent(out, request.c_str());
    EXPECT_EQ(std::string(out), agent) << request.substr(0, 40);
  }
}

TEST_F(Processor, BinaryFileEntriesAreOfKindBinary) {
  WriteDoc("b.gif", "GIF\xC8");
  Serve("GET /b.gif HTTP/1.1\r\nUser-Agent: U\r\n\r\n");
  auto entries = LogEntries();
  ASSERT_EQ(entries.size(), 2u);
  // Byte 0xC8 is above 0x80, so the path entry and the agent entry both carry the binary kind.
  EXPECT_EQ(entries[0], ExpectedEntry(entries[0], "C:\\www\\b.gif", false, true, 4));
  EXPECT_EQ(entries[1], ExpectedEntry(entries[1], "User-Agent: U", false, false, 0));
}

TEST_F(Processor, ResponseHeaderWithoutLengthAndAfterText) {
  auto p = NewProcessor();
  std::strcpy(p->Response, "before|");
  // The length goes in as text, and the block is appended after "before|" rather than written over
  // it.
  EXPECT_TRUE(p->BuildResponseHeader(p->Response, p->ServerHeader, "-1", true));
  EXPECT_EQ(std::string(p->Response), "before|" + Header200(p->ServerHeader, -1, true));
}

TEST_F(Processor, ResponseHeaderThatDoesNotFitAppendsNothing) {
  auto p = NewProcessor();
  // Only 100 bytes are left free, so the header block does not fit; the call returns false and the
  // string length stays the same.
  std::memset(p->Response, 'x', p->ResponseSize - 100);
  EXPECT_FALSE(p->BuildResponseHeader(p->Response, p->ServerHeader, "12", true));
  EXPECT_EQ(std::strlen(p->Response), static_cast<size_t>(p->ResponseSize - 100));
}

// An error code, the status line expected in the answer, and the message line GetStatusMessage is
// expected to write.
struct ErrorCase {
  int code;
  std::string status;
  std::string message;
};

TEST_F(Processor, ErrorResponsesByCode) {
  // Codes without their own text, such as 418, fall back to 501. For 500 the status and the
  // message differ.
  const std::vector<ErrorCase> cases = {
      {403, "HTTP/1.1 403 Forbidden\r\n", "HTTP/1.1 403 Forbidden\r\n"},
      {404, "HTTP/1.1 404 File Not Found\r\n", "HTTP/1.1 404 File Not Found\r\n"},
      {500, "HTTP/1.1 500 Server Memory Low\r\n", "HTTP/1.1 500 Low Server Memory\r\n"},
      {502, "HTTP/1.1 502 Database Access Error on Web Server\r\n",
       "HTTP/1.1 502 Database Access Error on Web Server\r\n"},
      {501, "HTTP/1.1 501 Unknown Error\r\n", "HTTP/1.1 501 Unknown Error\r\n"},
      {418, "HTTP/1.1 501 Unknown Error\r\n", "HTTP/1.1 501 Unknown Error\r\n"},
  };
  for (const ErrorCase& c : cases) {
    auto p = NewProcessor();
    char message[kTextSize];
    std::memset(message, 'Z', sizeof message);
    p->GetStatusMessage(message, c.code);
    EXPECT_EQ(std::string(message), c.message);
    // Beyond the message, the whole kTextSize buffer is zeroed, so none of the 'Z' fill remains.
    EXPECT_EQ(std::string(message, kTextSize),
              c.message + std::string(kTextSize - c.message.size(), '\0'));
    // Appended directly after what the buffer holds.
    std::strcpy(p->Response, "journal text");
    p->BuildErrorResponse(c.code, p->Response);
    EXPECT_EQ(std::string(p->Response),
              "journal text" + ErrorResponse(p->ServerHeader, c.status, c.message))
        << c.code;
  }
}

TEST_F(Processor, ErrorResponseNeverRunsPastTheBuffer) {
  auto p = NewProcessor();
  // With 200 bytes left after the 'x' fill, the 404 answer must begin right after the fill and
  // stay terminated inside ResponseSize.
  std::memset(p->Response, 'x', p->ResponseSize - 200);
  p->BuildErrorResponse(404, p->Response);
  const size_t length = std::strlen(p->Response);
  EXPECT_LT(length, static_cast<size_t>(p->ResponseSize));
  EXPECT_EQ(std::string(p->Response + p->ResponseSize - 200).rfind("HTTP/1.1 404", 0), 0u);
}

}  // namespace
}  // namespace vostrel::testing
