/*
 * Turns braced UUID text into bytes, and those bytes into the service number libmbim uses,
 * registering a custom service the first time an unknown UUID is asked for. Later calls must find
 * the same number, so registrations are kept in a map for the life of the process.
 */
#include "platform/mbn/ServiceUuid.h"

#include <map>

namespace platform::mbn {

// AsMbimUuid views the bytes of a Uuid as an MbimUuid, which needs the full 16.
static_assert(sizeof(MbimUuid) == 16);

std::optional<Uuid> ParseBracedUuid(const std::u16string& text) {
  // {8-4-4-4-12}
  if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return std::nullopt;
  Uuid out{};
  std::size_t byte = 0;
  for (std::size_t i = 1; i < 37;) {
    // Index 0 is the brace, so the first dash is at 1 + 8 = 9 and the others follow at 14, 19 and
    // 24.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != u'-') return std::nullopt;
      ++i;
      continue;
    }
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      const char16_t c = text[i + static_cast<std::size_t>(k)];
      int d;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
      else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
      else return std::nullopt;
      // For "3C" v becomes 3, then 3 * 16 + 12 = 60, which is 0x3C.
      v = v * 16 + d;
    }
    if (byte >= out.size()) return std::nullopt;
    out[byte++] = static_cast<std::uint8_t>(v);
    i += 2;
  }
  if (byte != out.size()) return std::nullopt;
  return out;
}

guint MbimServiceFor(const Uuid& uuid) {
  const guint known = mbim_uuid_to_service(AsMbimUuid(uuid));
  if (known != MBIM_SERVICE_INVALID) return known;
  // Registered ids lie past the enumeration's own values: they are kept as plain numbers
  // (an out-of-range value in an enum object is undefined behaviour in C++).
  static auto* registered = new std::map<Uuid, guint>;  // worker thread only
  auto it = registered->find(uuid);
  if (it != registered->end()) return it->second;
  const std::string name = "apnora-" + BracedUuidText(uuid);
  const guint service = mbim_register_custom_service(AsMbimUuid(uuid), name.c_str());
  registered->emplace(uuid, service);
  return service;
}

// Each byte becomes one UTF-16 unit without any decoding, so the result is right for ASCII only.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace platform::mbn
