// Fuzz target: TThanksGiving::Decode on arbitrary encoded text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/listener/Unitthanksgiving.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the decoder reads a zero-terminated text
  // An exact-size output buffer, so writing past it is a sanitizer report.
  std::vector<char> out(vostrel::kDecodedTextSize, '\x7f');
  vostrel::TThanksGiving().Decode(text.c_str(), out.data());
  const std::size_t length = strnlen(out.data(), out.size());
  if (length >= out.size() || out[0] != '\r' || out[1] != '\n') __builtin_trap();
  for (std::size_t i = 2; i < length; ++i)
    if (static_cast<unsigned char>(out[i]) < 32) __builtin_trap();
  return 0;
}
