// Port names of any shape resolve into exactly 16 bytes, zero-terminated, or fail.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "port/PortEnumerator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static COS_Adapt_PortEnumerator enumerator;
  std::string name(reinterpret_cast<const char*>(data), size);  // a zero inside ends the name
  auto path = std::make_unique<char[]>(kPortPathSize);  // exact size: overruns are caught
  std::int32_t r = enumerator.ResolvePortPath(name.c_str(), path.get());
  if (r == PORT_OK && std::memchr(path.get(), '\0', kPortPathSize) == nullptr) __builtin_trap();
  if (r == PORT_OK && path[0] != '\0' && std::strncmp(path.get(), "\\\\.\\COM", 7) != 0) __builtin_trap();
  return 0;
}
