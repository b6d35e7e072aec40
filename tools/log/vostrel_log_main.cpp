// vostrel-log: prints the server's log, VostrelWeb.log, as plain text, one
// entry a line.
//
//   vostrel-log [-f] [-n N] [FILE | -]
//
// FILE is the machine's log when not given (the machine that VOSTREL_MACHINE
// names, as for vostrel-sc); "-" reads standard input (a rotated log that
// was compressed: zcat VostrelWeb.log.2.gz | vostrel-log -). -n N prints
// the last N entries only; -f then waits for new entries and prints them as
// they come, and follows the log to its new file when it is rotated.
// Exit status: 0, 1 when the log cannot be read, 2 for a wrong command line.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/followed_file.h"
#include "platform/machine/machine.h"
#include "tools/log/LogEntries.h"

namespace {

namespace logreader = vostrel::logreader;

constexpr int kExitUnreadable = 1;
constexpr int kExitUsage = 2;
constexpr std::size_t kChunk = 64 * 1024;
constexpr auto kFollowPoll = std::chrono::milliseconds(250);
// The most an entry takes in the file: every byte a line feed, each with its CR.
constexpr int64_t kMostBytesPerEntry = 2 * logreader::kEntrySize;
// -n larger than this is read as "every entry".
constexpr long long kMostLines = 1000000000LL;

struct Options {
  bool follow = false;
  bool last = false;  // -n given
  long long lines = 0;
  std::string file;  // empty: the machine's log
};

int Usage() {
  std::fprintf(stderr,
               "Usage: vostrel-log [-f] [-n N] [FILE | -]\n"
               "Prints the server's log, one entry a line: FILE, or standard input for -,\n"
               "or the log of the machine that VOSTREL_MACHINE names.\n"
               "  -n N  only the last N entries (N a whole number)\n"
               "  -f    then wait for new entries and print them as they come\n");
  return kExitUsage;
}

bool ParseCount(const char* text, long long* count) {
  if (*text == '\0' || std::strlen(text) > 12) return false;
  long long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  *count = value > kMostLines ? kMostLines : value;
  return true;
}

bool ParseArguments(int argc, char** argv, Options* options) {
  bool filesOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!filesOnly && arg == "--") {
      filesOnly = true;
    } else if (!filesOnly && arg == "-f") {
      options->follow = true;
    } else if (!filesOnly && arg == "-n") {
      if (i + 1 >= argc || !ParseCount(argv[++i], &options->lines)) return false;
      options->last = true;
    } else if (!filesOnly && arg.size() > 2 && arg.compare(0, 2, "-n") == 0) {
      if (!ParseCount(arg.c_str() + 2, &options->lines)) return false;
      options->last = true;
    } else if (!filesOnly && arg.size() > 1 && arg[0] == '-') {
      return false;
    } else if (options->file.empty()) {
      options->file = arg;
    } else {
      return false;
    }
  }
  return !(options->follow && options->file == "-");
}

// Prints lines, all of them or, with -n, keeps only the last N until the end.
class Printer {
 public:
  explicit Printer(const Options& options) : keepLast_(options.last), limit_(options.lines) {}
  void Put(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
      std::string line = logreader::PlainLine(entry);
      if (line.empty()) continue;
      if (!keepLast_) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        continue;
      }
      if (limit_ == 0) continue;
      kept_.push_back(std::move(line));
      if (static_cast<long long>(kept_.size()) > limit_) kept_.pop_front();
    }
  }
  // The lines kept for -n; from here on every line is printed as it comes.
  void Release() {
    for (const std::string& line : kept_) {
      std::fputs(line.c_str(), stdout);
      std::fputc('\n', stdout);
    }
    kept_.clear();
    keepLast_ = false;
    std::fflush(stdout);
  }

 private:
  bool keepLast_;
  long long limit_;
  std::deque<std::string> kept_;
};

int ReadStandardInput(const Options& options) {
  logreader::EntrySplitter splitter;
  Printer printer(options);
  std::vector<char> buf(kChunk);
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), stdin)) > 0) {
    splitter.Add(buf.data(), n);
    printer.Put(splitter.Take(false));
  }
  if (std::ferror(stdin)) {
    std::fprintf(stderr, "vostrel-log: cannot read standard input\n");
    return kExitUnreadable;
  }
  printer.Put(splitter.Take(true));
  printer.Release();
  return 0;
}

// Reads the open file on to its end.
void ReadToEnd(plat::FollowedFile& file, logreader::EntrySplitter& splitter, Printer& printer) {
  std::vector<char> buf(kChunk);
  while (std::size_t n = file.Read(buf.data(), buf.size())) {
    splitter.Add(buf.data(), n);
    printer.Put(splitter.Take(false));
  }
}

int ReadFile(const Options& options, const std::string& path) {
  plat::FollowedFile file(path);
  if (!file.IsOpen() && !options.follow) {
    std::fprintf(stderr, "vostrel-log: cannot read %s\n", path.c_str());
    return kExitUnreadable;
  }
  logreader::EntrySplitter splitter;
  Printer printer(options);
  if (!file.IsOpen()) {
    std::fprintf(stderr, "vostrel-log: %s does not exist yet; waiting for it\n", path.c_str());
  } else if (options.last && options.lines < file.Size() / kMostBytesPerEntry) {
    // The last N entries lie within the last N times the most an entry takes.
    file.SeekTo(file.Size() - options.lines * kMostBytesPerEntry);
    splitter.DropLeadingPart();
  }
  ReadToEnd(file, splitter, printer);
  if (!options.follow) {
    printer.Put(splitter.Take(true));
    printer.Release();
    return 0;
  }
  printer.Release();
  for (;;) {
    std::this_thread::sleep_for(kFollowPoll);
    ReadToEnd(file, splitter, printer);
    if (file.Replaced()) {
      // What the old file got until its end is printed before the new one.
      ReadToEnd(file, splitter, printer);
      printer.Put(splitter.Take(true));
      file.Reopen();
      ReadToEnd(file, splitter, printer);
    }
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, &options)) return Usage();
  if (options.file == "-") return ReadStandardInput(options);
  const std::string path = options.file.empty()
                               ? plat::ToNativePath(plat::WindowsDirectory() + "\\system\\VostrelWeb.log")
                               : options.file;
  return ReadFile(options, path);
}
