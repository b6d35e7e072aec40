// Fuzz target: GetFormField and DecodeFormText on arbitrary requests. The
// first byte picks the field name and its limit; the rest is the request.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/journal/JournalForm.h"

namespace {

struct Field {
  const char* name;
  int limit;
};
constexpr Field kFields[] = {
    {"ActionID", vostrel::kActionIdLimit},      {"UserName", vostrel::kUserNameLimit},
    {"Password", vostrel::kPasswordLimit},      {"PAGE_NUMBER", vostrel::kPageNumberLimit},
    {"NUMBER_COLUMNS", vostrel::kColumnsLimit}, {"TOP_GRAPHIC", vostrel::kImageNameLimit},
    {"FONT_COLOR", vostrel::kFontColorLimit},   {"SKIN_NAME", vostrel::kSkinNameLimit},
    {"JOURNALPOST", vostrel::kJournalPostLimit}, {"", vostrel::kActionIdLimit},
};
constexpr std::size_t kFieldCount = sizeof kFields / sizeof kFields[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Field& field = kFields[data[0] % kFieldCount];
  // The request as a worker holds it: at most 10000 bytes, zero-terminated.
  std::vector<char> request(10001, '\0');
  std::memcpy(request.data(), data + 1, std::min<std::size_t>(size - 1, 10000));

  const bool post = field.limit == vostrel::kJournalPostLimit;
  std::vector<char> value(post ? vostrel::kJournalPostBufferSize : vostrel::kFieldBufferSize, '\0');
  const int found = vostrel::GetFormField(field.name, request.data(), value.data(), field.limit);
  if (found != vostrel::kFieldFound && found != vostrel::kFieldMissing) __builtin_trap();
  const std::size_t length = std::strlen(value.data());
  if (length > static_cast<std::size_t>(field.limit)) __builtin_trap();

  vostrel::DecodeFormText(value.data(), static_cast<int>(length));
  if (std::strlen(value.data()) > length) __builtin_trap();
  for (std::size_t i = 0; value[i] != '\0'; ++i) {
    // Decoded text never carries a quote, a grave accent or markup.
    const char c = value[i];
    if (c == '"' || c == '\'' || c == '`' || c == '<' || c == '>') __builtin_trap();
  }

  vostrel::CleanImageName(value.data());
  for (std::size_t i = 0; value[i] != '\0'; ++i)
    if (vostrel::IsForbiddenNameChar(value[i])) __builtin_trap();
  (void)vostrel::ReadLeadingInteger(value.data());

  // The whole input decoded as one text, as the save decodes a page.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const std::size_t before = std::strlen(text.data());
  vostrel::DecodeFormText(text.data(), static_cast<int>(before));
  if (std::strlen(text.data()) > before) __builtin_trap();
  return 0;
}
