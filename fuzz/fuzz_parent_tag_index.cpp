// Instance ids of any shape, several per input (one per line): indexes stay 1-based and
// the same tag always gets the same index.
#include <cstddef>
#include <cstdint>
#include <string>

#include "port/PortEnumerator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  COS_Adapt_PortEnumerator enumerator;
  std::string all(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  std::int32_t highest = 0;
  while (start <= all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string id = all.substr(start, end - start);
    std::int32_t first = enumerator.ParentTagIndex(id.c_str());
    std::int32_t again = enumerator.ParentTagIndex(id.c_str());
    if (first != again || first < 0 || first > highest + 1) __builtin_trap();
    if (first > highest) highest = first;
    start = end + 1;
  }
  return 0;
}
