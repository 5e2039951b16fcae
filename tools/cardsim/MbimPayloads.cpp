/*
 * Builds and checks the byte layouts of MBIM information buffers in little-endian words, with no
 * state beyond the constant service ids. The builders write the fixed fields first, reserve room
 * for any (offset, length) pairs and fill those in once the position of the data is known; offsets
 * count from the start of the buffer. The parsers check the size before they read a word, and
 * report a bad shape by returning false.
 */
#include "tools/cardsim/MbimPayloads.h"

#include <algorithm>

namespace cardsim::mbim {

const Uuid kBasicConnectService = UuidOf("a289cc33-bcbb-8b4f-b6b0-133ec2aae6df");
const Uuid kDssService = UuidOf("c08a26dd-7718-4382-8482-6e0d583c4d0e");
const Uuid kVendorAtService = UuidOf("{3C83A6ED-801E-4340-98F0-F8DC33BAA7CC}");
const Uuid kPhonebookService = UuidOf("{4BF38476-1E6A-41DB-B1D8-BED289C25BDB}");
const Uuid kStkService = UuidOf("{D8F20131-FCB5-4E17-8602-D6ED3816164C}");

namespace {

// Adds three and clears the low two bits: 29 becomes 32, and 32 stays 32.
std::size_t RoundUp4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

void Pad4(Bytes& b) { b.resize(RoundUp4(b.size()), 0); }

bool AllZero(std::span<const std::uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c == 0; });
}

bool HasTag(std::span<const std::uint8_t> b) {
  return b.size() >= 4 && std::equal(kVendorTag.begin(), kVendorTag.end(), b.begin());
}

// Appends a UTF-16 string as the data of the (offset, length) pair at `pair_at`.
void PutString(Bytes& b, std::size_t pair_at, std::u16string_view s) {
  // The offset is taken before the text is appended and stays 0 for an empty string. The length
  // counts bytes without the padding: 15 characters at offset 64 give length 30, and the next
  // string starts at 96.
  Bytes text = Utf16Le(s);
  SetU32(b, pair_at, text.empty() ? 0 : static_cast<std::uint32_t>(b.size()));
  SetU32(b, pair_at + 4, static_cast<std::uint32_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  Pad4(b);
}

// Turns each char into one UTF-16 unit, which is right for ASCII alone.
std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

struct ServiceRow {
  const Uuid* id;
  std::uint32_t dss_payload;
  std::vector<std::uint32_t> cids;
};

}  // namespace

Bytes Utf16Le(std::u16string_view s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<std::uint8_t>(c & 0xFF));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return b;
}

Bytes BuildDeviceCaps(const DeviceIdentity& id) {
  Bytes b;
  PutU32(b, 2);           // removable
  PutU32(b, 1);           // GSM class
  PutU32(b, 1);           // no voice
  PutU32(b, 2);           // removable SIM
  PutU32(b, 0x0000001F);  // GPRS to HSUPA
  PutU32(b, 0x3);         // SMS receive and send
  PutU32(b, 0x1);         // radio switch
  PutU32(b, 1);           // one data session
  b.resize(64, 0);        // four (offset, length) pairs
  PutString(b, 32, u"");
  PutString(b, 40, Widen(id.device_id));
  PutString(b, 48, Widen(id.firmware));
  PutString(b, 56, Widen(id.hardware));
  return b;
}

Bytes BuildDeviceServices() {
  const ServiceRow rows[] = {
      {&kBasicConnectService, 0, {kCidDeviceCaps, kCidDeviceServices, kCidDeviceServiceSubscribeList}},
      {&kVendorAtService, 1, {kCidAtCommand, kCidAtNotification}},
      {&kPhonebookService, 0, {1, 2, 3, 4}},
      {&kStkService, 0, {1, 2, 3}},
      {&kDssService, 0, {kCidDssConnect}},
  };
  const std::size_t count = std::size(rows);
  Bytes b;
  PutU32(b, static_cast<std::uint32_t>(count));
  PutU32(b, 1);  // one DSS session at a time
  // Element data starts after the pair table: five rows put the first element at 48. Its 28 fixed
  // bytes and three CIDs make 40, so the second starts at 88.
  b.resize(8 + 8 * count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t start = b.size();
    b.insert(b.end(), rows[i].id->bytes.begin(), rows[i].id->bytes.end());
    PutU32(b, rows[i].dss_payload);
    PutU32(b, rows[i].dss_payload ? 1 : 0);
    PutU32(b, static_cast<std::uint32_t>(rows[i].cids.size()));
    for (std::uint32_t cid : rows[i].cids) PutU32(b, cid);
    SetU32(b, 8 + 8 * i, static_cast<std::uint32_t>(start));
    SetU32(b, 12 + 8 * i, static_cast<std::uint32_t>(b.size() - start));
  }
  return b;
}

bool CheckSubscribeList(std::span<const std::uint8_t> b) {
  std::uint32_t count = 0;
  // Dividing the space left by 8 keeps a huge count from overflowing a product; the subtraction is
  // reached only when four bytes are there.
  if (!ReadU32(b, 0, &count) || count > (b.size() - 4) / 8) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t offset = GetU32(b, 4 + 8 * i), length = GetU32(b, 8 + 8 * i);
    // Comparing the length with the space after the offset avoids a sum that could wrap. The
    // minimum of 20 covers the id and the CID count read at offset + 16.
    if (offset > b.size() || length > b.size() - offset || length < 20) return false;
    const std::uint32_t cids = GetU32(b, offset + 16);
    if (cids > (length - 20) / 4) return false;
  }
  return true;
}

bool ParseDssConnect(std::span<const std::uint8_t> b, DssConnect* out) {
  if (b.size() != 24) return false;
  std::copy(b.begin(), b.begin() + 16, out->service.bytes.begin());
  out->session_id = GetU32(b, 16);
  out->link_state = GetU32(b, 20);
  // The fields are already written when this check fails, so use them only after true.
  return out->link_state <= 1;
}

bool ParseAtCommandPacket(std::span<const std::uint8_t> b, std::string* text) {
  if (b.size() < 28 || !HasTag(b)) return false;
  if (GetU32(b, 4) != 1 || GetU32(b, 8) != 2 || GetU32(b, 12) != 5) return false;
  const std::uint32_t n = GetU32(b, 20);
  if (n == 0 || n > kMaxAtText || GetU32(b, 16) != n + 4) return false;
  // Two bytes of text need exactly 32 bytes (29 rounded up), leaving six zeros after the text; the
  // least is three, as with n = 1 and a size of 28.
  if (b.size() != RoundUp4(std::size_t{n} + 27)) return false;
  if (!AllZero(b.subspan(24 + n))) return false;
  text->assign(reinterpret_cast<const char*>(b.data()) + 24, n);
  return true;
}

Bytes BuildAtAnswer(std::uint32_t result, std::uint32_t command_id, std::string_view text) {
  Bytes b(kVendorTag.begin(), kVendorTag.end());
  PutU32(b, 1);
  PutU32(b, result);
  PutU32(b, 2);
  PutU32(b, command_id);
  PutU32(b, 0);
  PutU32(b, static_cast<std::uint32_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

bool ParseAtNotificationPacket(std::span<const std::uint8_t> b, AtNotification* out) {
  if (b.size() < 16 || !HasTag(b) || GetU32(b, 4) != 1) return false;
  const std::uint32_t m = GetU32(b, 12);
  // Unlike the command text, m may be 0: 19 rounds up to 20, leaving four zero bytes after the
  // header.
  if (m > kMaxAtText || b.size() != RoundUp4(std::size_t{m} + 19)) return false;
  if (!AllZero(b.subspan(16 + m))) return false;
  out->value = GetU32(b, 8);
  out->data.assign(reinterpret_cast<const char*>(b.data()) + 16, m);
  return true;
}

Bytes BuildItemList(std::uint32_t result, const std::vector<std::string>& items) {
  Bytes b(kVendorTag.begin(), kVendorTag.end());
  PutU32(b, 1);
  PutU32(b, result);
  PutU32(b, static_cast<std::uint32_t>(items.size()));
  b.resize(16 + 8 * items.size(), 0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Items follow one another without padding: "ab" and "cde" get the pairs (32, 2) and (34, 3).
    SetU32(b, 16 + 8 * i, static_cast<std::uint32_t>(b.size()));
    SetU32(b, 20 + 8 * i, static_cast<std::uint32_t>(items[i].size()));
    b.insert(b.end(), items[i].begin(), items[i].end());
  }
  return b;
}

}  // namespace cardsim::mbim
