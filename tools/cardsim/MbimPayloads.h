#pragma once
// The information buffers the simulated MBIM card reads and writes, as pure functions:
// BASIC_CONNECT and DSS in their MBIM 1.0 layouts, and the vendor AT service's packets.
// Every length and offset of a host buffer is checked against the bytes received.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cardsim/MbimCodec.h"

namespace cardsim::mbim {

extern const Uuid kBasicConnectService;
extern const Uuid kDssService;
extern const Uuid kVendorAtService;   // {3C83A6ED-801E-4340-98F0-F8DC33BAA7CC}
extern const Uuid kPhonebookService;  // {4BF38476-1E6A-41DB-B1D8-BED289C25BDB}
extern const Uuid kStkService;        // {D8F20131-FCB5-4E17-8602-D6ED3816164C}

enum BasicConnectCid : std::uint32_t {
  kCidDeviceCaps = 1,
  kCidDeviceServices = 16,
  kCidDeviceServiceSubscribeList = 19,
};
inline constexpr std::uint32_t kCidDssConnect = 1;
inline constexpr std::uint32_t kCidAtCommand = 1;
inline constexpr std::uint32_t kCidAtNotification = 2;

// "KORV": the first four bytes of both vendor requests.
inline constexpr std::string_view kVendorTag = "KORV";
// The vendor AT packet carries 1 to 511 bytes of command text.
inline constexpr std::size_t kMaxAtText = 511;

struct DeviceIdentity {
  std::string device_id = "357001234567890";
  std::string firmware = "KX21.3.09";
  std::string hardware = "Korvex LTE Data Card";
};

// DEVICE_CAPS: a removable GSM-class data card with one data session.
Bytes BuildDeviceCaps(const DeviceIdentity& id);
// DEVICE_SERVICES: basic connect, the vendor AT service (CIDs 1, 2; DSS capable), the
// phonebook (1-4), STK (1-3) and DSS (1).
Bytes BuildDeviceServices();
// A DEVICE_SERVICE_SUBSCRIBE_LIST set: true when every element lies inside the buffer.
bool CheckSubscribeList(std::span<const std::uint8_t> b);

struct DssConnect {
  Uuid service;
  std::uint32_t session_id = 0;
  std::uint32_t link_state = 0;  // 0 deactivate, 1 activate
};
bool ParseDssConnect(std::span<const std::uint8_t> b, DssConnect* out);

// The AT command packet: "KORV", 1, 2, 5, N + 4, N, N bytes of text, then zero bytes up
// to N + 27 rounded up to a multiple of four. False for any other shape.
bool ParseAtCommandPacket(std::span<const std::uint8_t> b, std::string* text);
// The answer: 24-byte header (result word at 8, the command id at 16), the text's length
// at 24, the text from 28.
Bytes BuildAtAnswer(std::uint32_t result, std::uint32_t command_id, std::string_view text);

// The notification setting request: "KORV", 1, value, M, M bytes, zeros to a multiple of 4.
struct AtNotification {
  std::uint32_t value = 0;
  std::string data;
};
bool ParseAtNotificationPacket(std::span<const std::uint8_t> b, AtNotification* out);
// 16-byte header (result at 8, item count at 12), the (offset, length) pairs, the items.
Bytes BuildItemList(std::uint32_t result, const std::vector<std::string>& items);

// UTF-16LE text as MBIM carries it.
Bytes Utf16Le(std::u16string_view s);

}  // namespace cardsim::mbim
