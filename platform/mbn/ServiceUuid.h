#pragma once
// Device-service UUIDs: the braced text callers give, the 16 bytes MBIM carries, and the
// libmbim service number (worker thread only: it may register a custom service).
#include <libmbim-glib.h>

#include <optional>
#include <string>

#include "platform/NetCfgInstanceId.h"

namespace platform::mbn {

// "{3C83A6ED-801E-4340-98F0-F8DC33BAA7CC}" (either case) -> bytes in MBIM's order; nothing
// for any other form.
std::optional<Uuid> ParseBracedUuid(const std::u16string& text);

inline constexpr Uuid kVendorServiceUuid = {0x3C, 0x83, 0xA6, 0xED, 0x80, 0x1E, 0x43, 0x40,
                                            0x98, 0xF0, 0xF8, 0xDC, 0x33, 0xBA, 0xA7, 0xCC};

// The libmbim service for the UUID: built in (phonebook, STK, ...) or registered once as a
// custom service (the vendor's). Worker thread only.
guint MbimServiceFor(const Uuid& uuid);

inline const MbimUuid* AsMbimUuid(const Uuid& uuid) { return reinterpret_cast<const MbimUuid*>(uuid.data()); }
inline Uuid FromMbimUuid(const MbimUuid* uuid) {
  Uuid u;
  const auto* p = reinterpret_cast<const std::uint8_t*>(uuid);
  for (std::size_t i = 0; i < u.size(); ++i) u[i] = p[i];
  return u;
}

std::u16string Widen(const std::string& ascii);

}  // namespace platform::mbn
