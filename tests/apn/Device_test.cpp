#include "apn/Device.h"

#include <gtest/gtest.h>

#include "FakeATService.h"
#include "FakeSystemServices.h"
#include "at/ATComService.h"
#include "at/ATMBNService.h"
#include "FakeMobileBroadband.h"
#include "at/ATServiceSelection.h"
#include "discovery/DevMgr.h"

namespace {

DeviceDescriptor Named(const char16_t* name) {
  DeviceDescriptor d{};
  d.vendor_id = 0x1234;
  std::char_traits<char16_t>::copy(d.friendly_name, name, std::char_traits<char16_t>::length(name) + 1);
  return d;
}

TEST(Device, OpenOnceUntilClosed) {
  FakeATService at;
  ScopedATService scope(at);
  CComDev device(Named(u"PC UI Interface (COM7)"));
  EXPECT_TRUE(device.Open());
  EXPECT_TRUE(device.Open());
  EXPECT_EQ(at.opened_names.size(), 1u);
  device.Close();
  EXPECT_FALSE(device.opened);
  EXPECT_TRUE(device.Open());
  ASSERT_EQ(at.opened_names.size(), 2u);
  EXPECT_EQ(at.opened_names[1], u"PC UI Interface (COM7)");

  at.open_result = false;
  CMBNDev other;
  EXPECT_FALSE(other.Open());
  EXPECT_FALSE(other.opened);
}

TEST(Device, AssignmentBringsTheNotOpenedStateOfTheListEntry) {
  FakeATService at;
  ScopedATService scope(at);
  CComDev owner;
  ASSERT_TRUE(owner.Open());
  CComDev entry(Named(u"PC UI Interface (COM3)"));
  owner = entry;
  EXPECT_FALSE(owner.opened);
  EXPECT_EQ(owner.descriptor.vendor_id, 0x1234u);
  EXPECT_EQ(std::u16string(owner.descriptor.friendly_name), u"PC UI Interface (COM3)");
  owner = owner;
  EXPECT_EQ(owner.descriptor.vendor_id, 0x1234u);
}

// Counts how often the system's version is asked for.
class CountingSystemServices : public FakeSystemServices {
 public:
  int version_queries = 0;
  std::optional<platform::WindowsVersion> QueryWindowsVersion() override {
    ++version_queries;
    return FakeSystemServices::QueryWindowsVersion();
  }
};

// The owner asks the version once, when it makes its device; from then on the device's
// transport decides, even when the card that decided it has gone (the version would now
// say serial): the service is the device's kind, and nothing asks the version again.
TEST(ATServiceSelection, TheDevicesTransportDecidesOnceAndForAll) {
  struct Case {
    const char* version;
    Transport transport;
    const char* later;  // what the system says once the device is made
  } cases[] = {{"6.0", Transport::None, "6.2"}, {"6.1", Transport::Serial, "6.2"}, {"6.2", Transport::Mbim, "6.1"}};
  for (const auto& c : cases) {
    CountingSystemServices system;
    system.version = platform::ParseWindowsVersionSetting(c.version);
    platform::SystemServices::Scope scope(system);
    FakeMobileBroadband mbb;  // no card: the MBIM service is made, nothing opened
    platform::MobileBroadband::Scope mbb_scope(mbb);
    std::unique_ptr<CDevice> device = MakeDevice(ChooseTransport());
    EXPECT_EQ(system.version_queries, 1) << c.version;
    ASSERT_EQ(device != nullptr, c.transport != Transport::None) << c.version;
    EXPECT_EQ(MakeDeviceManager(c.transport) != nullptr, c.transport != Transport::None) << c.version;
    if (!device) continue;
    EXPECT_EQ(device->GetTransport(), c.transport);
    system.version = platform::ParseWindowsVersionSetting(c.later);
    ASSERT_EQ(g_pATService.load(), nullptr);
    EXPECT_EQ(GetATService(), nullptr) << "asking makes no service";
    device->Open();  // no such card: fails, but makes the service
    CATService* service = GetATService();
    if (c.transport == Transport::Mbim)
      EXPECT_NE(dynamic_cast<CATMBNService*>(service), nullptr) << c.version;
    else
      EXPECT_NE(dynamic_cast<CATComService*>(service), nullptr) << c.version;
    EXPECT_EQ(GetATService(Transport::Mbim), service) << "kept whatever is asked later";
    EXPECT_EQ(GetATService(Transport::Serial), service);
    EXPECT_EQ(system.version_queries, 1) << "the version is asked once";
    ReleaseATService();
    EXPECT_EQ(g_pATService.load(), nullptr);
    ReleaseATService();  // nothing to release
  }
}

}  // namespace
