// ParseAuthDataResponse on an answer in a zeroed 1024-byte buffer; a parsed entry must
// build a command that cannot be split and reads the same when listed back, and masking
// must cope with both texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apn/AtCommands.h"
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
      // Listed back by a card, the written entry reads the same (-1 is no entry).
      AuthData again{};
      again.cid = auth.cid;
      std::string listed = "^AUTHDATA: " + std::to_string(auth.cid) + "," +
                           std::to_string(auth.auth_type) + ",\"" + auth.password + "\",\"" +
                           auth.user_name + "\",\"" + auth.plmn + "\"\r\nOK\r\n";
      if (auth.auth_type >= 0 && (!ParseAuthDataResponse(listed.data(), again) ||
                                  BuildAuthDataCommand(again) != command))
        std::abort();
      // A built command has three quoted fields: both secrets must be masked, or the
      // whole list when an escaped quote makes the fields hard to tell apart.
      std::string masked = MaskAuthDataSecrets(*command);
      static const std::string kMaskedEnd = "\"***\",\"***\"";
      const bool ends_masked =
          masked.size() >= kMaskedEnd.size() &&
          masked.compare(masked.size() - kMaskedEnd.size(), kMaskedEnd.size(), kMaskedEnd) == 0;
      if (!ends_masked && masked != "AT^AUTHDATA=***")
        std::abort();
    }
  }
  return 0;
}
