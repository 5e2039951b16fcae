// Card bytes of any shape as the answer to a terminal response: the result holds exactly
// the bytes the answer's offset and length name, or nothing when they lie outside it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mbim/MbimSTK.h"

namespace {
std::uint32_t Word(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StkTerminalResponseResult result{1, 1, nullptr};
  const bool parsed = mbimstk::ParseTerminalResponseInfo(data, size, &result);
  const bool fits = size >= 12 && Word(data) <= size && Word(data + 4) <= size - Word(data);
  if (parsed != fits) __builtin_trap();
  if (!parsed) {
    if (result.resultData != nullptr || result.resultDataLength != 0) __builtin_trap();
    return 0;
  }
  if (result.resultDataLength != Word(data + 4) || result.statusWords != Word(data + 8))
    __builtin_trap();
  if (result.resultDataLength != 0 &&
      std::memcmp(result.resultData, data + Word(data), result.resultDataLength) != 0)
    __builtin_trap();
  delete[] result.resultData;
  return 0;
}
