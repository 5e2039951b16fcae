// Hardware ids of any shape: the parser must never read outside the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "discovery/DevMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CComDevMgr mgr;
  DeviceDescriptor d{};
  std::string text(reinterpret_cast<const char*>(data), size);
  if (mgr.ParseHardwareId(text, d)) {
    // Found ids must come from the text: the prefixes are there.
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (upper.find("VID_") == std::string::npos || upper.find("PID_") == std::string::npos) __builtin_trap();
  }
  return 0;
}
