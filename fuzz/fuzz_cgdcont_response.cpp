// ParseCgdcontResponse on an answer as the AT service leaves it: at most 1023 bytes in a
// zeroed 1024-byte buffer. Whatever parses must build a command that cannot be split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "device/AtCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  char answer[1024] = {};
  std::size_t n = size - 1 < sizeof answer - 1 ? size - 1 : sizeof answer - 1;
  std::memcpy(answer, data + 1, n);
  PdpContext context{};
  context.cid = static_cast<std::int16_t>(data[0] % 18);
  PdpContextExtra extra{};
  if (ParseCgdcontResponse(answer, context, extra)) {
    auto command = BuildCgdcontCommand(context, extra, extended_cgdcont);
    if (command && command->find_first_of("\r\n") != std::string::npos) std::abort();
  }
  extended_cgdcont = false;
  return 0;
}
