// The AT-over-MBIM answer extraction over arbitrary card bytes, taken the way the sink takes
// them: through a platform byte array whose bounds come from the input, then as a command
// answer and as a notification list. Nothing may be read outside the bytes received, and no
// text may be longer than they are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mbim/MbimAT.h"
#include "mbim/MbnDeviceServices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the array's lower bound, so odd bounds are read too.
  platform::mbn::ByteArray array;
  array.lower_bound = static_cast<std::int8_t>(data[0]);
  array.bytes.assign(data + 1, data + size);
  std::uint8_t* copy = nullptr;
  std::uint32_t length = 0;
  if (!Copy_SAFEARRAY_ToUchar(&array, &copy, &length)) return 0;
  if (!copy) {
    if (size != 1) std::abort();
    return 0;
  }
  const std::size_t received = length - 1;
  if (received != size - 1 || copy[received] != 0 || std::memcmp(copy, data + 1, received) != 0) std::abort();

  AtAnswer command = ExtractAtCommandAnswer(copy, received);
  if (command.text.size() + 28 > received && !command.text.empty()) std::abort();
  AtAnswer items = ExtractAtNotificationItems(copy, received);
  // Every pair present adds at most its item's bytes, which lie in the bytes received, and a space.
  const std::size_t pairs = received < 16 ? 0 : (received - 16) / 8;
  if (items.text.size() > pairs * (received + 1)) std::abort();
  delete[] copy;
  return 0;
}
