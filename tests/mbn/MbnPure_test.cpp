// The pure parts of the Mobile Broadband stand-in: the interface id (SHA-1, name-based
// UUID), the status table, service UUID text, the OS-type decision, the interface-list
// comparison and the bounds of an answer's information buffer.
#include <gtest/gtest.h>
#include <libmbim-glib.h>

#include "platform/MbimCardPresence.h"
#include "platform/NetCfgInstanceId.h"
#include "platform/mbn/MbimCard.h"
#include "platform/mbn/MbimStatus.h"
#include "platform/mbn/MbnInterfaceWatcher.h"
#include "platform/mbn/ServiceUuid.h"

namespace {

using namespace platform;
using namespace platform::mbn;

// Writes the high four bits of a byte first, so 0xDA becomes "da"; the digests in the table below
// are in lower case to match.
std::string Hex(const Sha1Digest& d) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (auto b : d) {
    s += k[b >> 4];
    s += k[b & 15];
  }
  return s;
}

// The lengths sit around the 64-byte block: padding adds one marker byte and an eight-byte length,
// so 55 bytes fill a block exactly (55 + 1 + 8 = 64) and 56 spill over. Input of 64 bytes leaves a
// last block of padding alone, and the million bytes run through 15625 full blocks, which tests
// the state carried between them.
TEST(NetCfgInstanceId, Sha1KnownVectors) {
  struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},  // padding fits one block
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},  // padding needs two
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // A failure prints the input's length, which tells the rows apart without dumping a million
  // characters.
  for (const auto& c : cases) EXPECT_EQ(Hex(Sha1(c.input)), c.digest) << c.input.size();
}

TEST(NetCfgInstanceId, NameBasedUuidAndInterfaceIds) {
  // RFC 4122's DNS namespace: uuid5(NAMESPACE_DNS, "python.org").
  const Uuid dns = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  // The 5 that opens the third group is the UUID version for SHA-1 names; the text comes out
  // braced and in upper case.
  EXPECT_EQ(BracedUuidText(NameBasedUuid(dns, "python.org")), "{886313E1-3B8A-5372-9B90-0C9AEE199E5D}");
  const std::string path = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.4";
  // A pinned value: changing the namespace, the hash or the text form would give the same card
  // port another id, and this line would fail.
  EXPECT_EQ(NetCfgInstanceIdFor(path), "{E9A74C56-DF80-59DB-9A46-704271575627}");
  // An equal path in another string object gives the same id, so only the characters count.
  EXPECT_EQ(NetCfgInstanceIdFor(path), NetCfgInstanceIdFor(std::string(path)));
  EXPECT_NE(NetCfgInstanceIdFor(path), NetCfgInstanceIdFor(path + "0"));
}

TEST(MbimStatus, OneTableFromCardStatusToHresult) {
  struct {
    std::uint32_t status;
    HRESULT hr;
  } cases[] = {
      {MBIM_STATUS_ERROR_NONE, 0},
      {MBIM_STATUS_ERROR_NO_DEVICE_SUPPORT, static_cast<HRESULT>(0x80070032u)},
      {MBIM_STATUS_ERROR_BUSY, static_cast<HRESULT>(0x800700AAu)},
      {MBIM_STATUS_ERROR_FAILURE, kHrGenFailure},
      {MBIM_STATUS_ERROR_INVALID_PARAMETERS, kE_INVALIDARG},
      {MBIM_STATUS_ERROR_SIM_NOT_INSERTED, static_cast<HRESULT>(0x8054820Au)},
      {MBIM_STATUS_ERROR_PIN_REQUIRED, static_cast<HRESULT>(0x80548210u)},
      {0xFFFFFFFFu, kHrGenFailure},
  };
  // The last row is a status outside the table, which must end as a general failure and not as
  // success.
  for (const auto& c : cases) EXPECT_EQ(HResultFromMbimStatus(c.status), c.hr) << c.status;
  // Read back by the same table: the SIM statuses stand apart, each by its own HRESULT.
  EXPECT_TRUE(IsSimStatus(HResultFromMbimStatus(MBIM_STATUS_ERROR_SIM_NOT_INSERTED)));
  EXPECT_TRUE(IsSimStatus(HResultFromMbimStatus(MBIM_STATUS_ERROR_BAD_SIM)));
  EXPECT_FALSE(IsSimStatus(HResultFromMbimStatus(MBIM_STATUS_ERROR_BUSY)));
  // The way back from an HRESULT cannot tell statuses that share one, so the name gives both.
  EXPECT_EQ(MbimStatusName(HResultFromMbimStatus(MBIM_STATUS_ERROR_STK_BUSY)), "BUSY or STK_BUSY");
  // A timeout is no answer from the card, hence no status name.
  EXPECT_EQ(MbimStatusName(kHrTimeout), "");
  GError* timeout = g_error_new(MBIM_CORE_ERROR, MBIM_CORE_ERROR_TIMEOUT, "t");
  GError* aborted = g_error_new(MBIM_CORE_ERROR, MBIM_CORE_ERROR_ABORTED, "a");
  EXPECT_EQ(HResultFromMbimError(timeout), kHrTimeout);
  EXPECT_EQ(HResultFromMbimError(aborted), kHrDeviceGone);
  // With no GError to read, the result is the same as for an aborted operation.
  EXPECT_EQ(HResultFromMbimError(nullptr), kHrDeviceGone);
  // The conversion only reads the errors; the test still owns them.
  g_error_free(timeout);
  g_error_free(aborted);
}

TEST(ServiceUuid, BracedTextBothWays) {
  // Lower-case digits are accepted here, though the text written back is in upper case.
  auto u = ParseBracedUuid(u"{3c83A6ED-801E-4340-98F0-F8DC33BAA7CC}");
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, kVendorServiceUuid);
  EXPECT_EQ(BracedUuidText(*u), "{3C83A6ED-801E-4340-98F0-F8DC33BAA7CC}");
  // In turn: no closing brace; a missing hyphen made up by an extra digit, so the length of 38 is
  // still right; and a non-ASCII character where the last digit belongs.
  for (const auto* bad : {u"{3C83A6ED-801E-4340-98F0-F8DC33BAA7CC", u"{3C83A6ED801E-4340-98F0-F8DC33BAA7CCC}",
                          u"{3C83A6ED-801E-4340-98F0-F8DC33BAA7C\u00e9}"})
    EXPECT_FALSE(ParseBracedUuid(bad));
}

// One interface must have both the cdc_mbim driver and an accepted id pair. It may stand anywhere
// in the list, and the hex digits may be in either case, as 61A3 shows.
TEST(OsType, AnAcceptedMbimCardChoosesTheMbimPath) {
  struct {
    std::vector<UsbInterfaceFacts> interfaces;
    unsigned minor;
  } cases[] = {
      {{}, 1},
      {{{"cdc_mbim", "1209", "4b10"}}, 2},
      {{{"cdc_mbim", "1d50", "61A3"}}, 2},
      {{{"option", "1209", "4b10"}, {"cdc_mbim", "1209", "4b10"}}, 2},
      {{{"option", "1209", "4b10"}}, 1},             // the serial path's card
      {{{"cdc_mbim", "1209", "4b99"}}, 1},           // another operator's card
      {{{"cdc_mbim", "12090", "4b10"}}, 1},          // not a 16-bit id
      {{{"cdc_mbim", "", ""}}, 1},
      {{{"cdc_ncm", "1209", "4b10"}}, 1},
  };
  for (const auto& c : cases) {
    WindowsVersion v = DefaultWindowsVersion(c.interfaces);
    EXPECT_EQ(v.platform_id, 2);
    EXPECT_EQ(v.major, 6u);
    // Only the minor number carries the decision: 6.2 selects the MBIM path, 6.1 the serial one.
    EXPECT_EQ(v.minor, c.minor) << c.interfaces.size();
  }
}

TEST(InterfaceWatcher, ComparesListsAndHonoursRemoveEvents) {
  const MbimInterfaceInfo a{"{A}", "/sys/devices/usb1/1-3/1-3:1.4", "/dev/cdc-wdm0", "wwan0"};
  const MbimInterfaceInfo b{"{B}", "/sys/devices/usb1/1-4/1-4:1.4", "/dev/cdc-wdm1", "wwan1"};
  // Joins the ids in list order, so one string comparison also catches an extra or missing entry;
  // an empty string means no change.
  auto ids = [](const std::vector<MbimInterfaceInfo>& l) {
    std::string s;
    for (const auto& i : l) s += i.id;
    return s;
  };
  struct {
    std::vector<MbimInterfaceInfo> before, now;
    // Paths from remove events. One counts against an interface when it lies below the interface's
    // path or above it, matched at whole path components: 1-3:1.40 begins with 1-3:1.4 but is
    // another directory.
    std::vector<std::string> removed;
    std::string gone, came;
  } cases[] = {
      {{}, {a}, {}, "", "{A}"},
      {{a}, {a, b}, {}, "", "{B}"},
      {{a, b}, {b}, {}, "{A}", ""},
      // sysfs still shows it, but its control node's remove event came.
      {{a}, {a}, {"/sys/devices/usb1/1-3/1-3:1.4/usbmisc/cdc-wdm0"}, "{A}", ""},
      {{a, b}, {a, b}, {"/sys/devices/usb1/1-3"}, "{A}", ""},  // the whole USB device
      {{a}, {a}, {"/sys/devices/usb1/1-3/1-3:1.40"}, "", ""},   // a neighbour, not a child
  };
  for (const auto& c : cases) {
    // An interface named by a remove event is reported as gone even if the current list still has
    // it, and is not reported as arrived in the same comparison.
    auto changes = MbnInterfaceWatcher::Compare(c.before, c.now, c.removed);
    EXPECT_EQ(ids(changes.removed), c.gone);
    EXPECT_EQ(ids(changes.arrived), c.came);
  }
  // Both numbers are needed and may have several digits; another protocol's port on the same wwan
  // device is refused.
  EXPECT_TRUE(IsWwanMbimNodeName("wwan0mbim0"));
  EXPECT_TRUE(IsWwanMbimNodeName("wwan12mbim3"));
  EXPECT_FALSE(IsWwanMbimNodeName("wwan0mbim"));
  EXPECT_FALSE(IsWwanMbimNodeName("wwan0qmi0"));
  EXPECT_FALSE(IsWwanMbimNodeName("0"));
}

// A COMMAND_DONE whose information-buffer length runs past the message gives no bytes.
TEST(InformationBuffer, LengthsAreCheckedAgainstTheMessage) {
  // Builds the message by hand so that the declared buffer length can differ from the bytes that
  // follow.
  auto done = [](std::uint32_t info_len, std::size_t actual) {
    std::vector<std::uint8_t> m;
    auto u32 = [&](std::uint32_t v) {
      // MBIM integers are little-endian: 0x80000003 goes out as 03 00 00 80.
      for (int i = 0; i < 4; ++i) m.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    u32(0x80000003u);
    // The fixed part is 48 bytes: eight 32-bit fields and the 16-byte service UUID. The total
    // stays truthful, so only the inner length is wrong.
    u32(static_cast<std::uint32_t>(48 + actual));
    u32(5);
    u32(1);
    u32(0);
    m.insert(m.end(), kVendorServiceUuid.begin(), kVendorServiceUuid.end());
    u32(1);
    u32(0);
    u32(info_len);
    for (std::size_t i = 0; i < actual; ++i) m.push_back(static_cast<std::uint8_t>('a' + i));
    // The message takes its own copy of the bytes, so the local vector may go away on return.
    return mbim_message_new(m.data(), static_cast<guint32>(m.size()));
  };
  MbimMessage* ok = done(3, 3);
  EXPECT_EQ(InformationBuffer(ok), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  // Claims 300 bytes in a message of 51; the result must be empty, not the three bytes that are
  // there.
  MbimMessage* lying = done(300, 3);
  EXPECT_TRUE(InformationBuffer(lying).empty());
  EXPECT_TRUE(InformationBuffer(nullptr).empty());
  mbim_message_unref(ok);
  mbim_message_unref(lying);
}

}  // namespace
