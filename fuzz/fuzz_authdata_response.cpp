// ParseAuthDataResponse on an answer in a zeroed 1024-byte buffer; a parsed entry must
// build a command that cannot be split, and masking must cope with both texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/AtCommands.h"
#include "log/MbimLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  char answer[1024] = {};
  std::size_t n = size - 1 < sizeof answer - 1 ? size - 1 : sizeof answer - 1;
  std::memcpy(answer, data + 1, n);
  std::string original(answer);
  MaskAuthDataSecrets(original);
  AuthData auth{};
  auth.cid = static_cast<std::int16_t>(data[0] % 18);
  if (ParseAuthDataResponse(answer, auth)) {
    auto command = BuildAuthDataCommand(auth);
    if (command) {
      if (command->find_first_of("\r\n") != std::string::npos) std::abort();
      std::string masked = MaskAuthDataSecrets(*command);
      // With user name and password masked, nothing of them may remain between quotes.
      if (auth.password[0] && masked.find(std::string("\"") + auth.password + "\",\"") !=
                                  std::string::npos &&
          masked.find("\"***\",\"***\"") == std::string::npos)
        std::abort();
    }
  }
  return 0;
}
