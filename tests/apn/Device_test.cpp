#include "device/Device.h"

#include <gtest/gtest.h>

#include "FakeATService.h"
#include "FakeSystemServices.h"
#include "at/ATComService.h"
#include "at/ATMBNService.h"
#include "FakeMobileBroadband.h"
#include "device/ATServiceSelection.h"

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

// Counts how often the OS type is asked for.
class CountingSystemServices : public FakeSystemServices {
 public:
  int version_queries = 0;
  std::optional<platform::WindowsVersion> QueryWindowsVersion() override {
    ++version_queries;
    return FakeSystemServices::QueryWindowsVersion();
  }
};

TEST(ATServiceSelection, TransportByTypeAndOsTypeAskedEachCall) {
  struct Case {
    const char* version;
    bool mbim;
  } cases[] = {{"6.0", false}, {"6.1", false}, {"6.2", true}};  // types 7, 8, 9
  for (const auto& c : cases) {
    CountingSystemServices system;
    system.version = platform::ParseWindowsVersionSetting(c.version);
    platform::SystemServices::Scope scope(system);
    FakeMobileBroadband mbb;  // no card: the MBIM service is made, nothing opened
    platform::MobileBroadband::Scope mbb_scope(mbb);
    ASSERT_EQ(g_pATService.load(), nullptr);
    CATService* service = GetATService();
    if (c.mbim)
      EXPECT_NE(dynamic_cast<CATMBNService*>(service), nullptr) << c.version;
    else
      EXPECT_NE(dynamic_cast<CATComService*>(service), nullptr) << c.version;
    system.version = platform::ParseWindowsVersionSetting("6.2");
    int queries = system.version_queries;
    EXPECT_EQ(GetATService(), service) << "kept whatever the type";
    EXPECT_EQ(system.version_queries, queries + 1) << "asked on every call";
    ReleaseATService();
    EXPECT_EQ(g_pATService.load(), nullptr);
    ReleaseATService();  // nothing to release
  }
}

}  // namespace
