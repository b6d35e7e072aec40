// vostrel-log's reading of the server log: the entries that the server's own
// log writer made, cut apart whatever pieces the bytes arrive in, each one
// taken only once it is whole, and turned into one plain line.
#include <regex>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "server/http/log/ServerLog.h"
#include "tools/log/LogEntries.h"

namespace vostrel::testing {
namespace {

using logreader::EntrySplitter;
using logreader::PlainLine;

struct Written {
  uint8_t kind;
  int32_t size;
  std::string text;
  bool withSize;
  std::string line;  // how the line ends, after the stamp and kind
};

class LogReader : public CoreMachine {
 protected:
  // Writes the entries with the server's writer; the log file's bytes.
  std::string WriteAll(const std::vector<Written>& entries) {
    auto p = NewProcessor();
    for (const Written& w : entries) p->WriteLog(w.kind, w.size, w.text.c_str(), w.withSize ? 1 : 0);
    return LogFile();
  }

  // The lines of the bytes fed in pieces of the given size, each piece
  // taken as it comes (as -f does), and the rest at the end.
  static std::vector<std::string> Lines(const std::string& bytes, std::size_t piece, bool dropLeading = false) {
    EntrySplitter splitter;
    if (dropLeading) splitter.DropLeadingPart();
    std::vector<std::string> lines;
    auto take = [&](bool everything) {
      for (const std::string& entry : splitter.Take(everything)) lines.push_back(PlainLine(entry));
    };
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      splitter.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
      take(false);
    }
    take(true);
    return lines;
  }
};

const std::vector<Written>& Entries() {
  static const std::vector<Written> entries = {
      {kLogText, 1234, "C:\\www\\a.htm", true, " Text C:\\www\\a.htm Size: 1234"},
      {kLogBinary, 1, "127.0.0.1:5000 accessed the following: ", false,
       " Binary 127.0.0.1:5000 accessed the following:"},
      // Line breaks and tabs of the text, as the start banner has them.
      {kLogBinary, 1, "\r\n[Vostrel Web Server] v1.1.5 started\r\n\t\t\t\t", false,
       " Binary [Vostrel Web Server] v1.1.5 started"},
      // A hostile User-Agent line: an escape sequence and bytes outside ASCII.
      {kLogText, 1, "User-Agent: \x1b[2Jevil\x07 caf\xc3\xa9", false,
       " Text User-Agent: [2Jevil caf\\xC3\\xA9"},
      // Cut at 150 bytes: no terminator, no padding.
      {kLogText, 7, std::string(300, 'L'), true, ""},
      {kLogBinary, 1, "STATUS: 200 Pages,   3 High Load Periods", false,
       " Binary STATUS: 200 Pages, 3 High Load Periods"},
  };
  return entries;
}

void ExpectLines(const std::vector<std::string>& lines, std::size_t from, const std::string& where) {
  const std::vector<Written>& entries = Entries();
  ASSERT_EQ(lines.size(), entries.size() - from) << where;
  const std::regex stamped("^Log: [^\\x00-\\x1f]+ (Text|Binary) .*");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Written& w = entries[from + i];
    EXPECT_TRUE(std::regex_match(lines[i], stamped)) << where << ": " << lines[i];
    if (!w.line.empty()) {
      EXPECT_TRUE(lines[i].ends_with(w.line)) << where << ": '" << lines[i] << "' should end '" << w.line << "'";
    } else {
      EXPECT_TRUE(lines[i].ends_with(" Text " + std::string(lines[i].size() - lines[i].find(" Text ") - 6, 'L')))
          << where << ": " << lines[i];
    }
    EXPECT_EQ(lines[i].find("  "), std::string::npos) << where << ": padding left in " << lines[i];
  }
}

TEST_F(LogReader, EveryEntryIsOneLineWhateverPiecesTheBytesArriveIn) {
  const std::string bytes = WriteAll(Entries());
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{149},
                            std::size_t{150}, std::size_t{151}, std::size_t{4096}}) {
    ExpectLines(Lines(bytes, piece), 0, "pieces of " + std::to_string(piece));
  }
}

// Following a log: an entry is taken the moment its last byte is there, and
// not a byte earlier, so -f never prints half an entry.
TEST_F(LogReader, AnEntryIsTakenOnceWholeAndNotBefore) {
  const std::string bytes = WriteAll(Entries());
  EntrySplitter splitter;
  std::size_t taken = 0;
  std::vector<std::size_t> endsAt;  // byte count after which each entry came out
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    splitter.Add(bytes.data() + i, 1);
    const std::size_t now = splitter.Take(false).size();
    for (std::size_t k = 0; k < now; ++k) endsAt.push_back(i + 1);
    taken += now;
  }
  ASSERT_EQ(taken, Entries().size());
  EXPECT_TRUE(splitter.Take(true).empty());
  // Each entry ends where the next begins, the last at the end of the file.
  for (std::size_t k = 0; k + 1 < endsAt.size(); ++k) {
    EXPECT_EQ(bytes.compare(endsAt[k], 8, "\r\r\nLog: "), 0) << "entry " << k << " ends at " << endsAt[k];
  }
  EXPECT_EQ(endsAt.back(), bytes.size());
}

TEST_F(LogReader, ReadingFromTheMiddleOfAnEntryDropsItsRest) {
  const std::string bytes = WriteAll(Entries());
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    for (std::size_t start : {std::size_t{3}, std::size_t{60}, std::size_t{149}}) {
      ExpectLines(Lines(bytes.substr(start), piece, true), 1,
                  "from byte " + std::to_string(start) + " in pieces of " + std::to_string(piece));
    }
    // Begun on the entry's second byte, its text is all there.
    ExpectLines(Lines(bytes.substr(1), piece, true), 0, "from byte 1");
  }
  // Unless dropped, bytes before the first entry are a line of their own.
  std::vector<std::string> lines = Lines("left over\x01\r\n" + bytes, 64);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "left over");
  lines.erase(lines.begin());
  ExpectLines(lines, 0, "after bytes that are no entry");
}

TEST(LogReaderLine, PaddingAndControlBytesGo) {
  const struct {
    std::string entry;
    std::string line;
  } cases[] = {
      {std::string("text\0   padding", 15), "text"},
      {"\r\r\nLog: a \t b \t\t\r\r\n", "Log: a b"},
      {"bell\x07 and \x1b[31mcolour\x7f", "bell and [31mcolour"},
      {"caf\xc3\xa9 \xff", "caf\\xC3\\xA9 \\xFF"},
      {"   ", ""},
      {std::string("\0text", 5), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainLine(c.entry), c.line) << c.entry;
}

}  // namespace
}  // namespace vostrel::testing
