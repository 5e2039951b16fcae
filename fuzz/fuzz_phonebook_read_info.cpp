// Card bytes of any shape as a phonebook read answer. A parse that succeeds hands out only
// bytes that were received, each text with its two zero bytes after it; one that fails
// hands out nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mbim/MbimPhonebook.h"

namespace {

// The text must stand somewhere in the answer, and end in two zero bytes.
void CheckText(const std::uint8_t* text, std::uint32_t length, const std::uint8_t* data,
               std::size_t size) {
  if (text == nullptr || length > size) __builtin_trap();
  if (text[length] != 0 || text[length + 1] != 0) __builtin_trap();
  if (length == 0) return;
  bool found = false;
  for (std::size_t at = 0; !found && at + length <= size; ++at)
    found = std::memcmp(data + at, text, length) == 0;
  if (!found) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PhonebookReadResult result{123, nullptr};
  if (!mbimpb::ParseReadInfo(data, size, &result)) {
    if (result.entryCount != 0 || result.entries != nullptr) __builtin_trap();
    return 0;
  }
  // Each entry takes at least its pair of words and its 20-byte header.
  if (4 + 8 * static_cast<std::uint64_t>(result.entryCount) > size) __builtin_trap();
  if ((result.entryCount == 0) != (result.entries == nullptr)) __builtin_trap();
  for (std::uint32_t i = 0; i < result.entryCount; ++i) {
    CheckText(result.entries[i].name, result.entries[i].nameLength, data, size);
    CheckText(result.entries[i].number, result.entries[i].numberLength, data, size);
  }
  FreePhonebookReadResult(&result);
  return 0;
}
