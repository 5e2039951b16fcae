// Card bytes of any shape as a proactive command notice: the type word and a copy of the
// rest with one zero byte after it, or nothing when the type word is cut.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mbim/MbimSTK.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StkProactiveCommandNotice notice{1, nullptr, 1};
  const bool parsed = mbimstk::ParseProactiveCommandNotice(data, size, &notice);
  if (parsed != (size >= 4)) __builtin_trap();
  if (!parsed) {
    if (notice.command != nullptr || notice.commandLength != 0) __builtin_trap();
    return 0;
  }
  if (notice.commandLength != size - 3 || notice.command[size - 4] != 0) __builtin_trap();
  if (size > 4 && std::memcmp(notice.command, data + 4, size - 4) != 0) __builtin_trap();
  std::uint32_t type = 0;
  for (int i = 3; i >= 0; --i) type = type << 8 | data[i];
  if (notice.commandType != type) __builtin_trap();
  delete[] notice.command;
  return 0;
}
