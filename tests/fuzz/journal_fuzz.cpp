// Fuzz target: a whole journal save from an arbitrary POST body, then the
// saved page and the editor rendered from the store. The first byte picks
// whether the body is preceded by a valid log-on and which page is shown.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "server/journal/JournalPage.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kPages = 9;
constexpr char kLogOn[] = "ActionID=JOURNAL_SAVE&UserName=Chief&Password=pw&";

std::string PostRequest(const std::string& body) {
  return "POST /JOURNAL_SAVE HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Every answer of the journal is a whole response or nothing.
void CheckAnswer(const std::string& answer) {
  if (answer.empty()) return;
  if (answer.rfind("HTTP/1.1 ", 0) != 0 && answer.rfind("<HTML>", 0) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& machine = vostrel::fuzzing::FuzzMachine::Get();
  machine.RenewStoreEvery(500);
  const uint8_t flags = data[0];
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((flags & 1) != 0) body = kLogOn + body;
  CheckAnswer(machine.Serve(PostRequest(body)));

  const int page = 1 + (flags >> 1) % kPages;
  CheckAnswer(machine.Serve("GET /JOURNAL_SHOW" + std::to_string(page) + " HTTP/1.1\r\n\r\n"));
  if ((flags & 0x80) != 0) {
    CheckAnswer(machine.Serve(PostRequest("ActionID=JOURNAL_ADMIN&UserName=Chief&Password=pw&PAGE_NUMBER=" +
                                          std::to_string(page))));
  }
  return 0;
}
