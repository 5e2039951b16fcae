// How the udev facts of a device become its record: hardware ids, driver service,
// friendly names, instance ids, and the COM-name table behind the names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "platform/ComNameTable.h"
#include "platform/DeviceInfoSet.h"

using platform::DeviceFacts;

namespace {

// Baseline facts that each test edits. `mi` sets the interface number and also the ttyUSB number
// in the syspath, while `node` sets only devnode and sysname. interface_string and subsystem stay
// unset.
DeviceFacts CardTty(std::uint32_t mi, const char* node) {
  DeviceFacts f;
  f.kind = DeviceFacts::Kind::Tty;
  f.vendor_id = 0x1209;
  f.product_id = 0x4b10;
  f.revision = 0x0100;
  f.interface_number = mi;
  f.linux_driver = "option";
  f.product = "Korvex Card";
  // Drops "/dev/", so "/dev/ttyUSB2" gives "ttyUSB2". The length check covers the empty node of a
  // network adapter, on which substr(5) would throw.
  f.sysname = std::string(node).size() > 5 ? std::string(node).substr(5) : "";
  f.devnode = node;
  f.syspath = "/sys/devices/pci0000:00/usb1/1-1/1-1:1." + std::to_string(mi) + "/ttyUSB" + std::to_string(mi);
  // Does not depend on `mi`, so records of different interfaces still describe one USB device.
  f.usb_device_syspath = "/sys/devices/pci0000:00/usb1/1-1";
  f.parent_syspath = f.syspath;
  return f;
}

class DeviceRecordTest : public ::testing::Test {
 protected:
  platform::ComNameTable names;
  // Declared after `names`: members are destroyed in reverse order, so the scope ends while its
  // table still exists.
  platform::ComNames::Scope scope{names};
};

TEST_F(DeviceRecordTest, CardPortWithoutInterfaceStringIsNamedByItsRole) {
  // Asked for first, this node gets COM1 although its own number is 2; COM numbers follow the
  // order of asking.
  auto ui = platform::BuildDeviceRecord(CardTty(2, "/dev/ttyUSB2"));
  ASSERT_EQ(ui.hardware_ids.size(), 2u);
  // The id with the revision comes first. Values are upper-case hex padded with zeros: 0x0100
  // gives REV_0100 and interface 2 gives MI_02.
  EXPECT_EQ(ui.hardware_ids[0], "USB\\VID_1209&PID_4B10&REV_0100&MI_02");
  EXPECT_EQ(ui.hardware_ids[1], "USB\\VID_1209&PID_4B10&MI_02");
  EXPECT_EQ(ui.service, "kvdatacard");
  EXPECT_EQ(ui.friendly_name, "Korvex Card - PC UI Interface (COM1)");
  EXPECT_EQ(ui.device_description, "PC UI Interface");
  EXPECT_EQ(ui.devnode, "/dev/ttyUSB2");
  // Interface 0 has no role: product name only, next COM number.
  auto modem = platform::BuildDeviceRecord(CardTty(0, "/dev/ttyUSB0"));
  EXPECT_EQ(modem.friendly_name, "Korvex Card (COM2)");
  // Both interfaces share the parent tag of their instance ids and the parent node.
  auto tag = [](const std::string& id) { return id.substr(id.rfind('\\') + 1, id.rfind('&') - id.rfind('\\') - 1); };
  // The tag lies between the last backslash and the last '&': an id ending in \6&X&Y would yield
  // 6&X. What follows that '&' is left out of the comparison.
  EXPECT_EQ(tag(*ui.instance_id), tag(*modem.instance_id));
  // rfind with position 0 tests only for a prefix. The instance id carries no REV part, unlike the
  // first hardware id.
  EXPECT_EQ(ui.instance_id->rfind("USB\\VID_1209&PID_4B10&MI_02\\6&", 0), 0u) << *ui.instance_id;
  EXPECT_EQ(ui.parent, modem.parent);
  // A node keeps its name.
  EXPECT_EQ(platform::BuildDeviceRecord(CardTty(2, "/dev/ttyUSB2")).friendly_name, ui.friendly_name);
}

TEST_F(DeviceRecordTest, RecordRules) {
  struct Case {
    const char* what;
    // A plain function pointer, so a row's lambda cannot capture anything.
    void (*edit)(DeviceFacts&);
    // In this and the next two fields, nullptr means that the row does not check the value.
    const char* hwid0;
    const char* service;
    const char* friendly;
  };
  const Case cases[] = {
      {"the role wins over the card's own string", [](DeviceFacts& f) { f.interface_string = "Application Port"; },
       "USB\\VID_1209&PID_4B10&REV_0100&MI_02", "kvdatacard", "Korvex Card - PC UI Interface (COM1)"},
      {"a PC UI string on an interface without that role is not kept",
       [](DeviceFacts& f) {
         // On this identity interface 2 has the PC UI role, so the same words from interface 0 are
         // dropped and the name falls back to the product alone.
         f.interface_number = 0;
         f.interface_string = "PC UI Interface";
       },
       nullptr, nullptr, "Korvex Card (COM1)"},
      {"an interface without a role keeps its string",
       [](DeviceFacts& f) {
         f.interface_number = 1;
         f.interface_string = "Diagnostics";
       },
       nullptr, nullptr, "Korvex Card - Diagnostics (COM1)"},
      {"an unaccepted identity keeps its string",
       [](DeviceFacts& f) {
         // Off the accepted identities interface 2 has no role either, and the PC UI words are
         // then kept as the device gave them.
         f.product_id = 0x1234;
         f.interface_string = "PC UI Interface";
       },
       nullptr, nullptr, "Korvex Card - PC UI Interface (COM1)"},
      {"qcserial", [](DeviceFacts& f) { f.linux_driver = "qcserial"; }, nullptr, "kvdatacard", nullptr},
      {"usb_wwan", [](DeviceFacts& f) { f.linux_driver = "usb_wwan"; }, nullptr, "kvdatacard", nullptr},
      {"cdc_acm", [](DeviceFacts& f) { f.linux_driver = "cdc_acm"; }, nullptr, "mod_cdcacm", nullptr},
      {"cdc_mbim", [](DeviceFacts& f) { f.linux_driver = "cdc_mbim"; }, nullptr, "wmbclass", nullptr},
      {"other drivers keep their name", [](DeviceFacts& f) { f.linux_driver = "ftdi_sio"; }, nullptr, "ftdi_sio",
       nullptr},
      {"no revision", [](DeviceFacts& f) { f.revision.reset(); }, "USB\\VID_1209&PID_4B10&MI_02", nullptr, nullptr},
      {"not a composite device", [](DeviceFacts& f) { f.interface_number.reset(); },
       "USB\\VID_1209&PID_4B10&REV_0100", nullptr, "Korvex Card (COM1)"},
      {"unaccepted identity has no role", [](DeviceFacts& f) { f.product_id = 0x1234; }, nullptr, nullptr,
       "Korvex Card (COM1)"},
      {"strings that are not UTF-8 are kept in their shown form, not lost",
       [](DeviceFacts& f) {
         // 0xE9 opens a multi-byte UTF-8 sequence that 0x1b cannot continue. Once the string is
         // malformed its control character is escaped too; the well-formed string in the next row
         // keeps the same 0x1b raw.
         f.product = "Caf\xE9\x1b";
         f.interface_number = 1;
         f.interface_string = "Diag\xFF";
       },
       nullptr, nullptr, "Caf\\xe9\\x1b - Diag\\xff (COM1)"},
      {"well-formed strings stay as the device gave them",
       [](DeviceFacts& f) { f.product = "カード\x1b"; }, nullptr, nullptr, "カード\x1b - PC UI Interface (COM1)"},
      {"no product string", [](DeviceFacts& f) { f.product.clear(); }, nullptr, nullptr, "PC UI Interface (COM1)"},
      {"no USB ancestry",
       [](DeviceFacts& f) {
         // The product id and interface number stay set but leave no trace in the result: the
         // hardware id is subsystem and sysname in upper case.
         f.vendor_id.reset();
         f.usb_device_syspath.clear();
         f.product.clear();
         f.subsystem = "platform";
         f.sysname = "ttyS0";
         f.linux_driver = "serial8250";
       },
       "PLATFORM\\TTYS0", "serial8250", "Communications Port (COM1)"},
  };
  for (const auto& c : cases) {
    // A table for each row keeps the expected COM1 independent of the nodes that other rows name.
    // It must outlive the scope declared after it.
    platform::ComNameTable fresh;
    platform::ComNames::Scope s(fresh);
    DeviceFacts f = CardTty(2, "/dev/ttyUSB2");
    c.edit(f);
    auto r = platform::BuildDeviceRecord(f);
    // at(0) turns an empty id list into a reported exception instead of undefined behaviour.
    if (c.hwid0) { EXPECT_EQ(r.hardware_ids.at(0), c.hwid0) << c.what; }
    if (c.service) { EXPECT_EQ(r.service, c.service) << c.what; }
    if (c.friendly) { EXPECT_EQ(r.friendly_name, c.friendly) << c.what; }
  }
}

TEST_F(DeviceRecordTest, ModemsAndNetworkAdapters) {
  DeviceFacts modem = CardTty(0, "/dev/ttyUSB0");
  modem.kind = DeviceFacts::Kind::Modem;
  modem.interface_string = "Modem";
  auto m = platform::BuildDeviceRecord(modem);
  // A modem's friendly name has no COM suffix; its number appears only in port_name.
  EXPECT_EQ(m.friendly_name, "Korvex Card - Modem");
  EXPECT_EQ(m.port_name, "COM1");

  // The empty node leaves sysname empty too, so it is set below for the last fallback.
  DeviceFacts net = CardTty(4, "");
  net.kind = DeviceFacts::Kind::Net;
  net.linux_driver = "cdc_mbim";
  net.sysname = "wwan0";
  auto n = platform::BuildDeviceRecord(net);
  EXPECT_EQ(n.friendly_name, "Korvex Card");
  EXPECT_EQ(n.service, "wmbclass");
  EXPECT_FALSE(n.port_name);
  net.product.clear();
  // With neither product nor interface string, the adapter is named by its sysname.
  EXPECT_EQ(platform::BuildDeviceRecord(net).friendly_name, "wwan0");
}

TEST(HardwareIdMultiString, EveryStringTerminatedAndTheListToo) {
  // The length is needed because a string built from the bare literal would stop at the first NUL.
  // Six bytes: A, NUL, B, C, NUL, and the NUL that ends the list.
  EXPECT_EQ(platform::HardwareIdMultiString({"A", "BC"}), std::string("A\0BC\0\0", 6));
  EXPECT_EQ(platform::HardwareIdMultiString({}), std::string("\0", 1));
}

TEST(ComNameTable, NumbersNodesInOrderAndResolvesBothWays) {
  platform::ComNameTable t;
  EXPECT_EQ(t.NameFor("/dev/ttyUSB2"), "COM1");
  EXPECT_EQ(t.NameFor("/dev/ttyUSB0"), "COM2");
  EXPECT_EQ(t.NameFor("/dev/ttyUSB2"), "COM1");
  // An empty node takes no number: COM3 is still unassigned in the loop below.
  EXPECT_EQ(t.NameFor(""), "");
  EXPECT_EQ(t.NodeFor("\\\\.\\COM2"), "/dev/ttyUSB0");
  EXPECT_EQ(t.NodeFor("com1"), "/dev/ttyUSB2");
  // COM3 is well formed but unassigned. The others break the form: zero, a leading zero, no
  // digits, a number above 999, or another prefix.
  for (const char* bad : {"COM3", "COM0", "COM01", "COM", "COM1000", "COMX", "\\\\.\\COM", "LPT1", ""})
    EXPECT_FALSE(t.NodeFor(bad)) << bad;
}

TEST(ComNameTable, StopsAtCom999) {
  platform::ComNameTable t;
  // ASSERT stops at the first wrong number, where EXPECT could report hundreds of follow-on
  // failures.
  for (int i = 1; i <= 999; ++i) ASSERT_EQ(t.NumberFor("/dev/n" + std::to_string(i)), i);
  // A full table gives no number to a new node and keeps the names already handed out.
  EXPECT_FALSE(t.NumberFor("/dev/one-too-many"));
  EXPECT_EQ(t.NodeFor("COM999"), "/dev/n999");
}

}  // namespace

namespace {

// The control node beside an MBIM card's network function is the usbmisc node under the
// same USB interface; other records have none.
TEST(ControlNode, IsTheUsbmiscNodeBesideTheNetworkFunction) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char root[] = "/tmp/apnora-sysfs-XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  const std::string intf = std::string(root) + "/usb1/1-1/1-1:1.0";
  // cdc-wdm1 is created before cdc-wdm0, so taking the first one created would not give the
  // expected node.
  ASSERT_EQ(std::system(("mkdir -p " + intf + "/net/wwan0 " + intf + "/usbmisc/cdc-wdm1 " + intf +
                         "/usbmisc/cdc-wdm0 " + std::string(root) + "/usb1/1-2/1-2:1.0/net/wwan1")
                            .c_str()),
            0);
  platform::DeviceRecord r;
  // The ttyUSB2 row sits under the interface that has usbmisc nodes and still expects none,
  // because its path is not a network function's.
  const struct {
    std::string syspath;
    const char* node;
  } cases[] = {
      {intf + "/net/wwan0", "/dev/cdc-wdm0"},  // the least name of two
      {std::string(root) + "/usb1/1-2/1-2:1.0/net/wwan1", ""},  // no usbmisc beside it
      {intf + "/ttyUSB2/tty/ttyUSB2", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    r.syspath = c.syspath;
    EXPECT_EQ(platform::ControlNodeOf(r), c.node) << c.syspath;
  }
  std::system(("rm -rf " + std::string(root)).c_str());
}

}  // namespace
