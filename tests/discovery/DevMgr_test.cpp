// Device discovery on an injected device list: which devices become candidates and
// which candidate is selected.
#include <gtest/gtest.h>

#include "FakeDeviceInfoSet.h"
// The device objects a manager hands its card to.
#include "apn/Device.h"
#include "discovery/DevMgr.h"
#include "platform/AcceptedIdentities.h"
#include "platform/CodePage.h"

using platform::DeviceClass;

namespace {

// The three numbers matter only where ok is true; for refused texts they are placeholders and are
// not compared.
struct HwCase {
  const char* text;
  bool ok;
  std::uint32_t vid, pid, rev;
};

// Success depends on finding "USB", "VID_" and "PID_", not on digits after them: "VID_12G9&PID_"
// yields 0x12 and 0 and is still accepted. A missing REV_ is no failure either.
TEST(ParseHardwareId, Table) {
  const HwCase cases[] = {
      {"USB\\VID_1209&PID_4B10&REV_0100&MI_02", true, 0x1209, 0x4B10, 0x0100},
      {"USB\\VID_1209&PID_4B10&MI_02", true, 0x1209, 0x4B10, 0},            // no REV_: 0
      {"usb\\vid_1d50&pid_61a3&rev_02ff", true, 0x1D50, 0x61A3, 0x02FF},    // lower case
      {"ROOT\\VID_1209&PID_4B10", false, 0, 0, 0},                          // no "USB"
      {"USB\\PID_4B10", false, 0, 0, 0},                                    // no VID_
      {"USB\\VID_1209", false, 0, 0, 0},                                    // no PID_
      {"USB\\VID_12G9&PID_&REV_", true, 0x12, 0, 0},                        // stops at non-hex
      {"USB\\VID_1209&PID_4B10 USB\\VID_FFFF&PID_EEEE", true, 0x1209, 0x4B10, 0},  // first wins
      {"USB\\VID_FFFFFFFFFFFF&PID_1", true, 0xFFFFFFFF, 1, 0},              // saturates
      {"", false, 0, 0, 0},
  };
  CComDevMgr mgr;
  for (const auto& c : cases) {
    // Zeroed for each row, so that no number from an earlier row can pass for a parsed one.
    DeviceDescriptor d{};
    EXPECT_EQ(mgr.ParseHardwareId(c.text, d), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(d.vendor_id, c.vid) << c.text;
    EXPECT_EQ(d.product_id, c.pid) << c.text;
    EXPECT_EQ(d.revision, c.rev) << c.text;
  }
}

// The descriptor holds the name in 16-bit characters; converting it lets the tests compare it with
// plain literals.
std::string Friendly(const CDevice& d) { return WideToAnsi(d.descriptor.friendly_name); }

class ComDevMgrTest : public ::testing::Test {
 protected:
  FakeDeviceInfoSet fake;
  // Puts the fake list in place for as long as the test runs, as the managers are not handed one.
  // It refers to fake and so must stay declared after it: members are destroyed in reverse order,
  // and the scope has to end first.
  platform::DeviceInfoSet::Scope scope{fake};
  CComDev chosen;
};

// One card shows up as three serial ports that share vendor and product id, so the ids cannot tell
// them apart. The third argument of UsbPort is the interface number, and the port with number 2 is
// the one to be chosen.
TEST_F(ComDevMgrTest, SeveralPortsOfOneCardGiveThePcUiPortOnly) {
  fake.Add(DeviceClass::Ports, FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 0, "Korvex Card - Modem (COM3)"));
  fake.Add(DeviceClass::Ports, FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 1, "Korvex Card - Diagnostics (COM4)"));
  fake.Add(DeviceClass::Ports, FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 2, "Korvex Card - PC UI Interface (COM5)"));
  CComDevMgr mgr;
  // Enumerate has to run first: it collects the candidates, and SelectDevice merely picks from
  // that list.
  ASSERT_EQ(mgr.Enumerate(), 0);
  ASSERT_EQ(mgr.SelectDevice(chosen), 0);
  EXPECT_EQ(Friendly(chosen), "Korvex Card - PC UI Interface (COM5)");
  EXPECT_EQ(chosen.descriptor.vendor_id, 0x1209u);
  EXPECT_EQ(chosen.descriptor.product_id, 0x4B10u);
  EXPECT_EQ(chosen.descriptor.revision, 0x0100u);
  // Selecting fills in the descriptor but does not open the port.
  EXPECT_FALSE(chosen.opened);
}

struct SelectCase {
  const char* what;
  std::vector<platform::DeviceRecord> ports;
  // The expected result: 0 means a device was chosen, 3 that no port qualified as a candidate, and
  // 4 that there were candidates but none with accepted ids.
  int select;
  const char* friendly;  // chosen name on 0
};

// Takes the record by value and returns the changed copy, so a table row can alter one property of
// an otherwise good port in place. The edits are lambdas without captures, which convert to a
// plain function pointer.
platform::DeviceRecord With(platform::DeviceRecord r, void (*edit)(platform::DeviceRecord&)) {
  edit(r);
  return r;
}

TEST_F(ComDevMgrTest, SelectionTable) {
  using F = FakeDeviceInfoSet;
  // Most refusals start from a port that would be chosen and spoil one thing. "TELECOM" contains
  // "COM" but gives no port number, so it does not count. An extra id of 600 characters makes the
  // whole id list unreadable, and the port is dropped although its first id is good.
  const SelectCase cases[] = {
      {"nothing present", {}, 3, nullptr},
      {"wrong driver service",
       {F::UsbPort(0x1209, 0x4B10, 2, "Card - PC UI Interface (COM5)", "option")}, 3, nullptr},
      {"cdc-acm service accepted",
       {F::UsbPort(0x1209, 0x4B11, 2, "Card - PC UI Interface (COM6)", "mod_cdcacm")}, 0,
       "Card - PC UI Interface (COM6)"},
      {"upper-case service accepted",
       {F::UsbPort(0x1209, 0x4B11, 2, "Card - PC UI Interface (COM6)", "MOD_CDCACM")}, 0,
       "Card - PC UI Interface (COM6)"},
      {"no PC UI in the name", {F::UsbPort(0x1209, 0x4B10, 0, "Card - Modem (COM3)")}, 3, nullptr},
      {"no COM in the name", {F::UsbPort(0x1209, 0x4B10, 2, "Card - PC UI Interface")}, 3, nullptr},
      {"COM only in the product name",
       {F::UsbPort(0x1209, 0x4B10, 2, "TELECOM Card - PC UI Interface")}, 3, nullptr},
      {"COM in the product name and the port's own at the end",
       {F::UsbPort(0x1209, 0x4B10, 2, "COMPACT LTE - PC UI Interface (COM5)")}, 0,
       "COMPACT LTE - PC UI Interface (COM5)"},
      {"the PC UI interface is known by its number, whatever its string",
       {F::UsbPort(0x1209, 0x4B10, 2, "Card - Vendor Port (COM5)")}, 0, "Card - Vendor Port (COM5)"},
      {"PC UI in another interface's name is no PC UI port",
       {F::UsbPort(0x1209, 0x4B10, 1, "Card PC UI - Diagnostics (COM4)")}, 3, nullptr},
      {"only another operator's card",
       {F::UsbPort(0x1209, 0x9999, 2, "Other - PC UI Interface (COM7)")}, 4, nullptr},
      {"two accepted cards: the first reported wins",
       {F::UsbPort(0x1D50, 0x61A2, 2, "Second - PC UI Interface (COM9)"),
        F::UsbPort(0x1209, 0x4B10, 2, "First - PC UI Interface (COM8)")},
       0, "Second - PC UI Interface (COM9)"},
      {"unaccepted first, accepted later",
       {F::UsbPort(0x1209, 0x9999, 2, "Other - PC UI Interface (COM7)"),
        F::UsbPort(0x1D50, 0x61A0, 2, "Ours - PC UI Interface (COM8)")},
       0, "Ours - PC UI Interface (COM8)"},
      {"hardware id without USB",
       {With(F::UsbPort(0x1209, 0x4B10, 2, "Card - PC UI Interface (COM5)"),
             [](platform::DeviceRecord& r) { r.hardware_ids = {"ROOT\\VID_1209&PID_4B10"}; })},
       3, nullptr},
      {"lower-case hardware id",
       {With(F::UsbPort(0x1209, 0x4B10, 2, "Card - PC UI Interface (COM5)"),
             [](platform::DeviceRecord& r) { r.hardware_ids = {"usb\\vid_1d50&pid_61a1&mi_02"}; })},
       0, "Card - PC UI Interface (COM5)"},
      {"second hardware id string is read too (joined by a space)",
       {With(F::UsbPort(0x1209, 0x4B10, 2, "Card - PC UI Interface (COM5)"),
             [](platform::DeviceRecord& r) { r.hardware_ids = {"ROOT\\PORT", "USB\\VID_1209&PID_4B10"}; })},
       0, "Card - PC UI Interface (COM5)"},
      {"hardware id list longer than its buffer",
       {With(F::UsbPort(0x1209, 0x4B10, 2, "Card - PC UI Interface (COM5)"),
             [](platform::DeviceRecord& r) { r.hardware_ids.push_back(std::string(600, 'X')); })},
       3, nullptr},
      {"failed property reads",
       {With(F::UsbPort(0x1209, 0x4B10, 2, "Card - PC UI Interface (COM5)"),
             [](platform::DeviceRecord& r) { r.service.reset(); })},
       3, nullptr},
      {"friendly name longer than its buffer",
       {With(F::UsbPort(0x1209, 0x4B10, 2, ""),
             [](platform::DeviceRecord& r) { r.friendly_name = std::string(600, 'N') + " PC UI (COM5)"; })},
       3, nullptr},
  };
  for (const auto& c : cases) {
    fake.Set(DeviceClass::Ports, c.ports);
    CComDevMgr mgr;
    // Enumerate gives 0 even when no port qualifies, as in the first row; that shows only in the
    // result of SelectDevice.
    ASSERT_EQ(mgr.Enumerate(), 0) << c.what;
    CComDev dev;
    EXPECT_EQ(mgr.SelectDevice(dev), c.select) << c.what;
    if (c.friendly) { EXPECT_EQ(Friendly(dev), c.friendly) << c.what; }
  }
}

// Every port of the card carries the product string; one that names "PC UI" must not make
// each of them a card.
TEST_F(ComDevMgrTest, APcUiProductStringListsTheCardOnce) {
  // Gives interfaces 0 to 3 the ports COM3 to COM6, all with "PC UI" in the name. If the name were
  // enough, the card would be listed four times.
  for (int mi : {0, 1, 2, 3})
    fake.Add(DeviceClass::Ports, FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, mi,
                                                            "PC UI Card - Port " + std::to_string(mi) +
                                                                " (COM" + std::to_string(3 + mi) + ")"));
  CComDevMgr mgr;
  ASSERT_EQ(mgr.Enumerate(), 0);
  ASSERT_EQ(mgr.Places().size(), 1u);
  // The count alone would not show which port was kept; the device node does, as it belongs to
  // interface 2.
  EXPECT_EQ(mgr.Places()[0].devnode, "/dev/ttyUSB2");
}

TEST_F(ComDevMgrTest, LongestNameThatFitsIsKeptWhole) {
  // "PC UI (COM12)" has 13 characters, so 498 letters in front of it make 511. Both marks the
  // search needs stand at the very end, where a name cut short would lose them.
  std::string name = std::string(511 - 13, 'n') + "PC UI (COM12)";
  ASSERT_EQ(name.size(), 511u);
  fake.Set(DeviceClass::Ports, std::vector{FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 2, name)});
  CComDevMgr mgr;
  ASSERT_EQ(mgr.Enumerate(), 0);
  ASSERT_EQ(mgr.SelectDevice(chosen), 0);
  EXPECT_EQ(Friendly(chosen), name);
  // Index 511 is the place right after the name, so the terminator has to fit behind the longest
  // name without replacing its last character.
  EXPECT_EQ(chosen.descriptor.friendly_name[511], u'\0');
}

TEST_F(ComDevMgrTest, NoDeviceSetGives3AndEnumerateStartsAfresh) {
  fake.Add(DeviceClass::Ports, FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 2, "C - PC UI Interface (COM5)"));
  CComDevMgr mgr;
  ASSERT_EQ(mgr.Enumerate(), 0);
  // No value means that the device set could not be had at all. That is not the same as an empty
  // list, for which Enumerate gives 0 and only SelectDevice gives 3.
  fake.Set(DeviceClass::Ports, std::nullopt);
  EXPECT_EQ(mgr.Enumerate(), 3);
  EXPECT_EQ(mgr.SelectDevice(chosen), 3);  // the list was emptied
}

TEST(MBNDevMgr, FindsTheMbimFunctionAmongAllClasses) {
  FakeDeviceInfoSet fake;
  platform::DeviceInfoSet::Scope scope(fake);
  auto port = FakeDeviceInfoSet::UsbPort(0x1D50, 0x61A0, 2, "Card - PC UI Interface (COM5)");
  auto mbim = FakeDeviceInfoSet::UsbPort(0x1D50, 0x61A0, 4, "Card Mobile Broadband", "wmbclass");
  auto other = FakeDeviceInfoSet::UsbPort(0x1209, 0x7777, 0, "Other Mobile Broadband", "WMBCLASS");
  // This one has an accepted id and the right service, so the missing name is the only thing that
  // can rule it out.
  auto unnamed = FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 0, "", "wmbclass");
  auto second_id_only = FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 0, "Only second id", "wmbclass");
  // Here the accepted id is second in the list and must not count, unlike for the serial ports,
  // where the second string is read too.
  second_id_only.hardware_ids = {"ROOT\\NET", "USB\\VID_1209&PID_4B10"};
  // The right device comes last, so the four before it must each be passed over: one for its ids,
  // one for its service, one for its missing name and one for its first hardware id.
  fake.Set(DeviceClass::AllClasses, std::vector{other, port, unnamed, second_id_only, mbim});
  CMBNDevMgr mgr;
  ASSERT_EQ(mgr.Enumerate(), 0);
  CMBNDev dev;
  ASSERT_EQ(mgr.SelectDevice(dev), 0);
  EXPECT_EQ(Friendly(dev), "Card Mobile Broadband");
  EXPECT_EQ(dev.descriptor.product_id, 0x61A0u);

  fake.Set(DeviceClass::AllClasses, std::vector{other});
  ASSERT_EQ(mgr.Enumerate(), 0);
  // 4 and not 3: the service "WMBCLASS" is matched whatever its case, so the device is a candidate
  // and fails on its ids. A result of 0 would mean the earlier list had survived the second
  // Enumerate.
  EXPECT_EQ(mgr.SelectDevice(dev), 4);
  fake.Set(DeviceClass::AllClasses, std::nullopt);
  EXPECT_EQ(mgr.Enumerate(), 3);
}

TEST(AcceptedIdentities, SixRows) {
  // Product id first, then vendor id, in the order IsAcceptedIdentity takes them. Because the size
  // of the table is compared as well, a row added there fails this test until it is listed here.
  const std::pair<std::uint32_t, std::uint32_t> rows[] = {{0x4B10, 0x1209}, {0x4B11, 0x1209}, {0x61A0, 0x1D50},
                                                          {0x61A1, 0x1D50}, {0x61A2, 0x1D50}, {0x61A3, 0x1D50}};
  EXPECT_EQ(platform::kAcceptedIdentityCount, 6u);
  for (auto [pid, vid] : rows) EXPECT_TRUE(platform::IsAcceptedIdentity(pid, vid));
  EXPECT_FALSE(platform::IsAcceptedIdentity(0x1209, 0x4B10));  // swapped
}

}  // namespace
