// ParseCgdcontResponse on an answer as the AT service leaves it: at most 1023 bytes in a
// zeroed 1024-byte buffer. Whatever parses must build a command that cannot be split, and
// that command, listed back by a card, must read as the same context: a write never
// alters what it was not asked to change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "at/AtCommandTable.h"
#include "apn/AtCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  char answer[1024] = {};
  std::size_t n = size - 1 < sizeof answer - 1 ? size - 1 : sizeof answer - 1;
  std::memcpy(answer, data + 1, n);
  PdpContext context{};
  context.cid = static_cast<std::int16_t>(data[0] % 18);
  PdpContextExtra extra{};
  bool extended = false;
  if (ParseCgdcontResponse(answer, context, extra, extended)) {
    auto command = BuildCgdcontCommand(context, extra, extended);
    if (command && command->find_first_of("\r\n") != std::string::npos) std::abort();
    if (command && context.defined) {
      std::string listed = "+CGDCONT: " + command->substr(atcmd::kWriteContext.text.size()) + "\r\nOK\r\n";
      PdpContext again{};
      again.cid = context.cid;
      PdpContextExtra again_extra{};
      bool again_extended = extended;
      if (!ParseCgdcontResponse(listed.data(), again, again_extra, again_extended)) std::abort();
      auto rebuilt = BuildCgdcontCommand(again, again_extra, again_extended);
      if (!rebuilt || *rebuilt != *command) std::abort();
      if (std::strcmp(again.apn, context.apn) != 0 ||
          std::strcmp(again.pdp_type, context.pdp_type) != 0 ||
          std::strcmp(again.pdp_addr, context.pdp_addr) != 0 ||
          std::strcmp(again_extra.tail, extra.tail) != 0)
        std::abort();
    }
  }
  return 0;
}
