// The sysfs readers on a folder made for the test: what a uevent file and a link give, and
// what they give when the bytes are not what the kernel writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/SysfsClass.h"

namespace {

using platform::DevnodeFor;
using platform::LinkName;
using platform::Uevent;

class SysfsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/sysfsclass-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void WriteUevent(const std::string& text) { std::ofstream(dir + "/uevent", std::ios::binary) << text; }
  std::string dir;
};

TEST_F(SysfsFolder, UeventKeysAreWholeNames) {
  // No trailing newline on the last line, an empty value, a key that begins another's name.
  WriteUevent("DEVTYPE=usb_interface\nDRIVER=\nDEVNAMEX=no\nDEVNAME=cdc-wdm0");
  const Uevent u(dir);
  ASSERT_TRUE(u.Present());
  EXPECT_EQ(u.Value("DEVTYPE"), "usb_interface");
  EXPECT_EQ(u.Value("DRIVER"), "");
  EXPECT_EQ(u.Value("DEV"), std::nullopt);
  EXPECT_EQ(u.Value("DEVNAME"), "cdc-wdm0");
  EXPECT_EQ(DevnodeFor(u), "/dev/cdc-wdm0");
}

TEST_F(SysfsFolder, DevnodeAsLibudevGivesIt) {
  const struct {
    const char* uevent;
    const char* node;
  } rows[] = {
      {"DEVNAME=/dev/wwan0mbim0\n", "/dev/wwan0mbim0"},  // absolute: as it is
      {"DEVNAME=bus/usb/001/002\n", "/dev/bus/usb/001/002"},
      {"DEVNAME=\n", ""},
      {"MAJOR=180\n", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uevent);
    WriteUevent(row.uevent);
    EXPECT_EQ(DevnodeFor(Uevent(dir)), row.node);
  }
}

TEST_F(SysfsFolder, NoFileOrAnOversizedOneIsNoUevent) {
  EXPECT_FALSE(Uevent(dir).Present());
  WriteUevent("DEVNAME=x\n" + std::string(70000, 'A') + "\n");
  const Uevent big(dir);
  EXPECT_FALSE(big.Present());
  EXPECT_EQ(big.Value("DEVNAME"), std::nullopt);
}

TEST_F(SysfsFolder, LinkNameIsTheTargetsLastPart) {
  ASSERT_EQ(symlink("../../../bus/usb/drivers/cdc_mbim", (dir + "/driver").c_str()), 0);
  ASSERT_EQ(symlink("plain", (dir + "/short").c_str()), 0);
  EXPECT_EQ(LinkName(dir + "/driver"), "cdc_mbim");
  EXPECT_EQ(LinkName(dir + "/short"), "plain");
  EXPECT_EQ(LinkName(dir + "/missing"), "");
  WriteUevent("");
  EXPECT_EQ(LinkName(dir + "/uevent"), "");  // a file, not a link
}

TEST(JoinedPath, ResolvesDotsAgainstTheClassFolder) {
  EXPECT_EQ(platform::JoinedPath("/sys/class/usbmisc", "../../devices/usb1/1-3/1-3:1.4/usbmisc/cdc-wdm0"),
            "/sys/devices/usb1/1-3/1-3:1.4/usbmisc/cdc-wdm0");
  EXPECT_EQ(platform::JoinedPath("/sys/class/wwan", "/sys/devices/./x/../y"), "/sys/devices/y");
  EXPECT_EQ(platform::JoinedPath("/sys/class/wwan", "../../../../../.."), "");  // never above the root
}

}  // namespace
