#pragma once
// Build settings: the USB identities of the operator's cards, and the role of each of
// their interfaces (by interface number, whatever string the card reports). Both tables are compiled in; a build may
// replace the identity rows with the compile definition
//   APNORA_ACCEPTED_IDENTITIES="{0x4B10,0x1209},{0x61A0,0x1D50}"
// (pairs of product id, vendor id), e.g. through CMAKE_CXX_FLAGS.
// They live in platform/ because the udev device information set names interfaces by
// the role table, and nothing in platform/ may reach up into discovery/.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

struct AcceptedIdentity {
  std::uint32_t product_id;
  std::uint32_t vendor_id;
};

inline constexpr AcceptedIdentity kAcceptedIdentities[] = {
#ifdef APNORA_ACCEPTED_IDENTITIES
    APNORA_ACCEPTED_IDENTITIES
#else
    {0x4B10, 0x1209},  // the card maker's own vendor id
    {0x4B11, 0x1209},
    {0x61A0, 0x1D50},  // the other company's vendor id
    {0x61A1, 0x1D50},
    {0x61A2, 0x1D50},
    {0x61A3, 0x1D50},
#endif
};
inline constexpr std::size_t kAcceptedIdentityCount =
    sizeof kAcceptedIdentities / sizeof kAcceptedIdentities[0];

inline constexpr bool IsAcceptedIdentity(std::uint32_t product_id, std::uint32_t vendor_id) {
  for (const auto& row : kAcceptedIdentities)
    if (row.product_id == product_id && row.vendor_id == vendor_id) return true;
  return false;
}

// Interface roles: on every accepted identity, interface 2 is the "PC UI" port.
inline constexpr std::uint32_t kPcUiInterfaceNumber = 2;
inline constexpr const char kPcUiInterfaceName[] = "PC UI Interface";
// What marks a friendly name as the "PC UI" port.
inline constexpr const char kPcUiRoleText[] = "PC UI";

// The role name of an interface of an accepted card, or nullptr.
inline constexpr const char* InterfaceRoleName(std::uint32_t vendor_id, std::uint32_t product_id,
                                               std::uint32_t interface_number) {
  if (IsAcceptedIdentity(product_id, vendor_id) && interface_number == kPcUiInterfaceNumber)
    return kPcUiInterfaceName;
  return nullptr;
}

// Whether a serial port is the card's "PC UI" port. On an accepted identity the interface
// number decides alone, through the role table: the product string is the firmware's to
// choose, and one that names "PC UI" must not make every port of the card a card of its
// own. Only a port the table cannot judge (another maker's card, or no interface number)
// is judged by its friendly name; such a port is never selected, it only tells "no card"
// from "not the operator's card".
inline constexpr bool IsPcUiPort(std::uint32_t vendor_id, std::uint32_t product_id,
                                 std::optional<std::uint32_t> interface_number,
                                 std::string_view friendly_name) {
  if (interface_number && IsAcceptedIdentity(product_id, vendor_id))
    return InterfaceRoleName(vendor_id, product_id, *interface_number) == kPcUiInterfaceName;
  return friendly_name.find(kPcUiRoleText) != std::string_view::npos;
}

}  // namespace platform
