#pragma once
// The network adapter's "NetCfgInstanceId" of an MBIM card: a braced, upper-case GUID made
// from the sys path of the card's MBIM USB interface, so the device information set and
// the interface manager give the same text for the same card without sharing any state.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

using Sha1Digest = std::array<std::uint8_t, 20>;
using Uuid = std::array<std::uint8_t, 16>;

Sha1Digest Sha1(std::string_view data);

// The name-based (SHA-1, version 5) UUID of `name` in the namespace `ns`.
Uuid NameBasedUuid(const Uuid& ns, std::string_view name);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string BracedUuidText(const Uuid& uuid);

// The namespace of interface ids: fixed, so the same sys path always gives the same id.
inline constexpr Uuid kNetCfgInstanceNamespace = {0x6f, 0x1c, 0x2a, 0x5e, 0x93, 0x47, 0x4d, 0x0b,
                                                  0xa8, 0x61, 0x3c, 0x0e, 0x75, 0xd2, 0x94, 0x1f};

// The id of the MBIM interface at `interface_syspath` ("/sys/devices/.../1-3:1.4").
std::string NetCfgInstanceIdFor(std::string_view interface_syspath);

}  // namespace platform
