// Reading the server log VostrelWeb.log: the bytes of the file cut into its
// entries, and each entry turned into one plain line of text.
//
// The server writes every entry as 150 bytes that begin "\r\nLog: ", end
// their text with a NUL and are padded with spaces (a longer text is cut at
// 150 bytes), through a text-mode stream that writes every line feed as
// CR LF: in the file an entry begins "\r\r\nLog: " and takes 150 bytes plus
// one for each line feed.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace vostrel::logreader {

// The size of an entry as the server writes it, before the line feeds
// become CR LF.
constexpr std::size_t kEntrySize = 150;

// Cuts the log's bytes, given piece by piece, into entries. An entry ends
// where the next begins; the last one read so far ends once it holds its
// 150 bytes. Bytes before the first entry (a file read from its middle)
// come out as an entry of their own unless dropped.
class EntrySplitter {
 public:
  void Add(const char* bytes, std::size_t size);
  // The entries that are whole, in order. With everything set, also the
  // last one, whatever it holds (the end of a file no one writes to now).
  std::vector<std::string> Take(bool everything);
  // Drops what comes before the first entry begins (reading began inside one).
  void DropLeadingPart() { dropLeading_ = true; }

 private:
  std::string pending_;  // bytes from the start of the entry not yet taken
  bool dropLeading_ = false;
};

// One entry as a line: its text up to the NUL that ends it (the rest is
// padding); CR, LF and TAB become spaces, runs of spaces one; other control
// bytes are left out; a byte outside ASCII is shown as \xNN. Empty when
// nothing is left.
std::string PlainLine(const std::string& entry);

}  // namespace vostrel::logreader
