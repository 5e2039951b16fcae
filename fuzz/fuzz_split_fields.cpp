// SplitFields on one answer line of arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/AtCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> line(data, data + size);
  line.push_back('\0');
  std::vector<std::string> fields;
  SplitFields(line.data(), fields);
  return 0;
}
