// The port enumerator on an injected device list: path resolution, grouping by
// physical device, the fixed-size list's limits, counting.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "FakeDeviceInfoSet.h"
#include "port/PortEnumerator.h"

using platform::DeviceClass;

namespace {

std::string Resolve(COS_Adapt_PortEnumerator& e, const char* name, std::int32_t expect = PORT_OK) {
  char path[kPortPathSize + 8];
  std::memset(path, 'Z', sizeof path);
  EXPECT_EQ(e.ResolvePortPath(name, path), expect) << name;
  // Nothing is ever written past the 16-byte buffer.
  for (std::size_t i = kPortPathSize; i < sizeof path; ++i) EXPECT_EQ(path[i], 'Z') << name;
  return std::string(path, strnlen(path, kPortPathSize));
}

TEST(ResolvePortPath, TheTrailingComNameCounts) {
  COS_Adapt_PortEnumerator e;
  struct Case {
    const char* name;
    const char* path;
    std::int32_t result;
  } cases[] = {
      {"Korvex Card - PC UI Interface (COM7)", "\\\\.\\COM7", PORT_OK},
      {"TELECOM Card - PC UI Interface (COM7)", "\\\\.\\COM7", PORT_OK},
      {"COMPACT LTE - PC UI Interface (COM12)", "\\\\.\\COM12", PORT_OK},
      {"Card (COM3)  ", "\\\\.\\COM3", PORT_OK},
      {"x (COM7) and (COM8)", "\\\\.\\COM8", PORT_OK},
      {"COM999", "\\\\.\\COM999", PORT_OK},
      {"COM12345678", "\\\\.\\COM12345678", PORT_OK},  // 15 characters and the zero
      // No port named at the end: the (empty) cached list is asked and nothing matches.
      {"TELECOM Card", "", PORT_OK},
      {"PC UI Interface (COM12", "", PORT_OK},
      {"Card (COM7) spare", "", PORT_OK},
      {"Card (COM)", "", PORT_OK},
      {"Card (COM7x)", "", PORT_OK},
      {"Card (com7)", "", PORT_OK},
      {")", "", PORT_OK},
      // A name that cannot fit the buffer does not resolve (and is not cut into another port).
      {"COM123456789", "", PORT_BAD_ARGUMENT},
      {"(COM1111111111111111111111)", "", PORT_BAD_ARGUMENT},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(e, c.name, c.result), c.path) << c.name;
  char path[kPortPathSize];
  EXPECT_EQ(e.ResolvePortPath(nullptr, path), PORT_BAD_ARGUMENT);
  EXPECT_EQ(e.ResolvePortPath("COM1", nullptr), PORT_BAD_ARGUMENT);
}

TEST(ResolvePortPath, NamesWithoutComUseTheCachedList) {
  FakeDeviceInfoSet fake;
  platform::DeviceInfoSet::Scope scope(fake);
  COS_Adapt_PortEnumerator e;
  EXPECT_EQ(Resolve(e, "Korvex Card Modem"), "");  // empty cache: empty path
  auto modem = FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 0, "Korvex Card Modem");
  modem.port_name = "COM21";
  fake.Add(DeviceClass::Modems, modem);
  auto list = std::make_unique<PortDeviceList>();
  ASSERT_EQ(e.EnumAll(list.get()), PORT_OK);
  EXPECT_EQ(Resolve(e, "Korvex Card Modem"), "\\\\.\\COM21");
  EXPECT_EQ(Resolve(e, "Korvex Card"), "");
}

TEST(ParentTagIndex, Table) {
  COS_Adapt_PortEnumerator e;
  EXPECT_EQ(e.ParentTagIndex("USB\\VID_1209&PID_4B10&MI_02\\6&1A2B&0&0002"), 1);
  EXPECT_EQ(e.ParentTagIndex("USB\\VID_1209&PID_4B10&MI_00\\6&1A2B&0&0000"), 1);
  EXPECT_EQ(e.ParentTagIndex("USB\\VID_1209&PID_4B10&MI_00\\6&FFFF&0&0000"), 2);
  EXPECT_EQ(e.ParentTagIndex("USB\\VID_1209&PID_4B10&MI_00\\6&1A2B&0&0003"), 1);
  EXPECT_EQ(e.ParentTagIndex("ACPI\\PNP0501\\1"), 0);       // no '&' behind the '\'
  EXPECT_EQ(e.ParentTagIndex("USB\\VID_1&PID_2\\&0"), 0);   // '&' right behind the '\'
  EXPECT_EQ(e.ParentTagIndex("USB\\VID_1&PID_2\\X&0"), 3);  // one character is a tag
  EXPECT_EQ(e.ParentTagIndex("NOSLASH&X"), 0);
  EXPECT_EQ(e.ParentTagIndex(""), 0);
  EXPECT_EQ(e.ParentTagIndex(nullptr), 0);
}

class EnumTest : public ::testing::Test {
 protected:
  FakeDeviceInfoSet fake;
  platform::DeviceInfoSet::Scope scope{fake};
  COS_Adapt_PortEnumerator e;
  std::unique_ptr<PortDeviceList> list = std::make_unique<PortDeviceList>();
};

TEST_F(EnumTest, PortsOfOneCardShareAGroupAndOthersGoByParentNode) {
  fake.Add(DeviceClass::Ports, FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 0, "Card (COM3)"));
  fake.Add(DeviceClass::Ports, FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 2, "TELECOM Card - PC UI Interface (COM5)"));
  platform::DeviceRecord serial;
  serial.instance_id = "PLATFORM\\TTYS0\\TTYS0";
  serial.friendly_name = "Communications Port (COM1)";
  serial.parent = 0x10005;
  fake.Add(DeviceClass::Ports, serial);
  platform::DeviceRecord no_com = serial;
  no_com.friendly_name = "Printer Port";
  fake.Add(DeviceClass::Ports, no_com);
  platform::DeviceRecord orphan = serial;
  orphan.parent.reset();
  fake.Add(DeviceClass::Ports, orphan);

  ASSERT_EQ(e.EnumClass(list.get(), kGuidPorts), PORT_OK);
  ASSERT_EQ(list->count, 2);
  const PortDeviceGroup& card = list->groups[0];
  EXPECT_STREQ(card.id, "1");
  EXPECT_STREQ(card.parent_tag, "6&1A2B3C4D&0");
  ASSERT_EQ(card.item_count, 2);
  EXPECT_STREQ(card.items[1].name, "TELECOM Card - PC UI Interface (COM5)");
  EXPECT_EQ(card.items[0].number, 3);
  EXPECT_EQ(card.items[1].number, 5);
  EXPECT_EQ(card.items[1].kind, 0);
  EXPECT_STREQ(list->groups[1].id, "65541");
  EXPECT_STREQ(list->groups[1].parent_tag, "");
  EXPECT_EQ(list->groups[1].item_count, 1);
}

TEST_F(EnumTest, SeventeenthPortAndSixtyFifthDeviceAreDropped) {
  for (int i = 0; i < 17; ++i)
    fake.Add(DeviceClass::Ports, FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, i, "P (COM" + std::to_string(i + 1) + ")"));
  for (int d = 0; d < 64; ++d) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "6&%08X&0", d);
    fake.Add(DeviceClass::Ports, FakeDeviceInfoSet::UsbPort(0x1D50, 0x61A0, 2, "D (COM" + std::to_string(100 + d) + ")",
                                                             "kvdatacard", tag));
  }
  ASSERT_EQ(e.EnumClass(list.get(), kGuidPorts), PORT_OK);
  EXPECT_EQ(list->count, 64);
  EXPECT_EQ(list->groups[0].item_count, 16);
  EXPECT_EQ(list->groups[0].items[15].number, 16);
  EXPECT_EQ(list->groups[63].items[0].number, 162);  // the 65th device (COM163) is gone
}

TEST_F(EnumTest, LongNamesAreCutAndOverlongPropertiesSkipTheDevice) {
  auto long_name = FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 2, std::string(400, 'L') + " (COM4)");
  auto too_long = FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 3, std::string(1100, 'X') + " (COM6)");
  auto long_instance = FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 1, "I (COM8)");
  long_instance.instance_id = "USB\\" + std::string(300, 'i') + "\\6&1&0&1";
  auto huge_number = FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 0, "H (COM99999999999999)");
  fake.Set(DeviceClass::Ports, std::vector{long_name, too_long, long_instance, huge_number});
  ASSERT_EQ(e.EnumClass(list.get(), kGuidPorts), PORT_OK);
  ASSERT_EQ(list->count, 1);
  ASSERT_EQ(list->groups[0].item_count, 2);
  EXPECT_EQ(std::strlen(list->groups[0].items[0].name), 255u);
  EXPECT_EQ(list->groups[0].items[0].number, 4);
  EXPECT_EQ(list->groups[0].items[1].number, INT32_MAX);
}

TEST_F(EnumTest, ModemsNeedAPortNameAndAdaptersAreNumberedAcrossCalls) {
  auto modem = FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 0, "Card Modem");
  modem.port_name = "COM17";
  auto no_port = FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 1, "Other Modem");
  fake.Set(DeviceClass::Modems, std::vector{modem, no_port});
  ASSERT_EQ(e.EnumClass(list.get(), kGuidModems), PORT_OK);
  ASSERT_EQ(list->count, 1);
  ASSERT_EQ(list->groups[0].item_count, 1);
  EXPECT_EQ(list->groups[0].items[0].number, 17);
  EXPECT_EQ(list->groups[0].items[0].kind, 1);

  auto adapter = FakeDeviceInfoSet::UsbPort(0x1D50, 0x61A0, 4, "");
  adapter.device_description = "Card Mobile Broadband";
  fake.Set(DeviceClass::NetworkAdapters, std::vector{adapter});
  ASSERT_EQ(e.EnumClass(list.get(), kGuidNetworkAdapters), PORT_OK);
  EXPECT_STREQ(list->groups[0].items[0].name, "Card Mobile Broadband");
  EXPECT_EQ(list->groups[0].items[0].number, 1000);
  EXPECT_EQ(list->groups[0].items[0].kind, 2);
  ASSERT_EQ(e.EnumClass(list.get(), kGuidNetworkAdapters), PORT_OK);
  EXPECT_EQ(list->groups[0].items[0].number, 1001);
}

TEST_F(EnumTest, EnumAllMergesClassesIntoDeviceGroups) {
  fake.Add(DeviceClass::Ports, FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 2, "Card - PC UI Interface (COM5)"));
  auto modem = FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 0, "Card Modem");
  modem.port_name = "COM3";
  fake.Add(DeviceClass::Modems, modem);
  fake.Add(DeviceClass::NetworkAdapters, FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 4, "Card Network"));
  ASSERT_EQ(e.EnumAll(list.get()), PORT_OK);
  ASSERT_EQ(list->count, 1);
  const PortDeviceGroup& g = list->groups[0];
  // Ports, modems, adapters, and the adapters once more from the class table's fifth entry.
  ASSERT_EQ(g.item_count, 4);
  EXPECT_EQ(g.items[0].kind, 0);
  EXPECT_EQ(g.items[1].kind, 1);
  EXPECT_EQ(g.items[2].number, 1000);
  EXPECT_EQ(g.items[3].number, 1001);
}

TEST_F(EnumTest, MissingListsAndDeviceSets) {
  EXPECT_EQ(e.EnumClass(nullptr, kGuidPorts), PORT_NULL_POINTER);
  EXPECT_EQ(e.EnumAll(nullptr), PORT_NULL_POINTER);
  EXPECT_EQ(e.CountDevices(nullptr), PORT_BAD_ARGUMENT);
  fake.Set(DeviceClass::Ports, std::nullopt);
  EXPECT_EQ(e.EnumClass(list.get(), kGuidPorts), PORT_BAD_ARGUMENT);
  EXPECT_EQ(e.EnumAll(list.get()), PORT_OK);
  EXPECT_EQ(e.EnumClass(list.get(), kGuidNull), PORT_OK);
  EXPECT_EQ(list->count, 0);
}

TEST_F(EnumTest, CountDevicesCountsAndNoticesRenames) {
  fake.Add(DeviceClass::Ports, FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 2, "Card - PC UI Interface (COM5)"));
  auto unnamed = FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 0, "");
  unnamed.friendly_name.reset();
  fake.Add(DeviceClass::Ports, unnamed);
  fake.Add(DeviceClass::NetworkAdapters, FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 4, "Card Network"));
  std::int32_t count = -1;
  ASSERT_EQ(e.CountDevices(&count), PORT_OK);
  // The port once; the adapter twice (index 2 and the general branch of index 4).
  EXPECT_EQ(count, 3);
  ASSERT_EQ(e.CountDevices(&count), PORT_OK);
  EXPECT_EQ(count, 3);
  fake.Set(DeviceClass::Ports, std::vector{FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 2, "Card - PC UI Interface (COM6)")});
  ASSERT_EQ(e.CountDevices(&count), PORT_OK);
  EXPECT_EQ(count, 3);
}

void CountingCallback(std::int32_t) {}
void OtherCallback(std::int32_t) {}

TEST(DeviceCallbacks, NoDuplicatesAndMissingFunctions) {
  COS_Adapt_PortEnumerator e;
  EXPECT_EQ(e.RegisterDeviceCallback(nullptr), PORT_NULL_POINTER);
  EXPECT_EQ(e.UnregisterDeviceCallback(nullptr), PORT_NULL_POINTER);
  EXPECT_EQ(e.RegisterDeviceCallback(&CountingCallback), PORT_OK);
  EXPECT_EQ(e.RegisterDeviceCallback(&CountingCallback), PORT_OK);
  EXPECT_EQ(e.UnregisterDeviceCallback(&OtherCallback), PORT_OK);
  EXPECT_EQ(e.UnregisterDeviceCallback(&CountingCallback), PORT_OK);
  e.NotifyDeviceChange(1);  // nothing registered any more
}

}  // namespace
