// Fuzz target: arbitrary bytes as one request to GetNormalPage, over a small
// document root and a journal store.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto& machine = vostrel::fuzzing::FuzzMachine::Get();
  machine.Serve(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
