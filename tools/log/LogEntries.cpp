// The server log cut into entries and turned into plain lines.
#include "tools/log/LogEntries.h"

namespace vostrel::logreader {
namespace {

constexpr char kMarker[] = "\nLog: ";  // the line feed of an entry's leading CR LF, and its word
// Carriage returns before the marker's line feed: the entry's own CR and the
// one the text mode adds.
constexpr int kMarkerReturns = 2;
// Bytes without the start of an entry that are held back waiting for one.
constexpr std::size_t kMostBytesWithoutEntry = 64 * 1024;

// Where the entry whose marker's line feed is at lineFeed begins; never
// before floor (the byte after the previous entry's start).
std::size_t EntryStart(const std::string& bytes, std::size_t lineFeed, std::size_t floor) {
  std::size_t start = lineFeed;
  for (int i = 0; i < kMarkerReturns && start > floor && bytes[start - 1] == '\r'; ++i) --start;
  return start;
}

// The length in the file of an entry that begins at start and is whole:
// kEntrySize bytes as written, each line feed preceded by the CR the text
// mode added. 0 when fewer bytes are there.
std::size_t WholeEntryLength(const std::string& bytes, std::size_t start) {
  std::size_t written = 0;
  for (std::size_t i = start; i < bytes.size(); ++i) {
    // A CR LF pair in the file was one line feed as written.
    if (bytes[i] == '\n' && i > start && bytes[i - 1] == '\r') continue;
    if (++written == kEntrySize) {
      const bool addedReturnNext = bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n';
      return i + 1 - start + (addedReturnNext ? 1 : 0);
    }
  }
  return 0;
}

}  // namespace

void EntrySplitter::Add(const char* bytes, std::size_t size) { pending_.append(bytes, size); }

std::vector<std::string> EntrySplitter::Take(bool everything) {
  std::vector<std::string> entries;
  std::vector<std::size_t> starts;
  for (std::size_t from = 0;;) {
    const std::size_t lineFeed = pending_.find(kMarker, from);
    if (lineFeed == std::string::npos) break;
    starts.push_back(EntryStart(pending_, lineFeed, starts.empty() ? 0 : starts.back() + 1));
    from = lineFeed + 1;
  }
  const std::size_t first = starts.empty() ? 0 : starts.front();
  if (first > 0) {
    if (!dropLeading_) entries.push_back(pending_.substr(0, first));
    dropLeading_ = false;
  }
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    entries.push_back(pending_.substr(starts[i], starts[i + 1] - starts[i]));
  }
  // The last entry read so far: taken once whole, or when everything is to
  // go. Bytes that begin no entry wait for the next entry's start: counted
  // as an entry, they could end inside its marker. Only a great many of
  // them (no log at all) are taken without one.
  std::size_t taken = starts.empty() ? 0 : starts.back();
  const bool leading = starts.empty();
  const bool dropped = leading && dropLeading_;
  if (everything || (leading && pending_.size() > kMostBytesWithoutEntry)) {
    if (taken < pending_.size() && !dropped) entries.push_back(pending_.substr(taken));
    taken = pending_.size();
  } else if (!leading) {
    if (const std::size_t length = WholeEntryLength(pending_, taken); length > 0) {
      entries.push_back(pending_.substr(taken, length));
      taken += length;
    }
  }
  if (!starts.empty() || taken > 0) dropLeading_ = false;
  pending_.erase(0, taken);
  return entries;
}

std::string PlainLine(const std::string& entry) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line;
  bool space = false;
  for (unsigned char c : entry) {
    if (c == '\0') break;  // the rest is padding
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
      space = !line.empty();
      continue;
    }
    if (c < 0x20 || c == 0x7F) continue;
    if (space) line += ' ';
    space = false;
    if (c < 0x80) {
      line += static_cast<char>(c);
    } else {
      line += "\\x";
      line += kHex[c >> 4];
      line += kHex[c & 0xF];
    }
  }
  return line;
}

}  // namespace vostrel::logreader
