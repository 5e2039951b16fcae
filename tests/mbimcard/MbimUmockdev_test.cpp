// The MBIM card as the machine sees it under umockdev: udev finds the cdc_mbim interface
// with its cdc-wdm node and network interface, libmbim opens /dev/cdc-wdmN through the
// preload, and a restart or a removal takes the devices away.
#include <gtest/gtest.h>
#include <libudev.h>

#include <string>
#include <vector>

#include "MbimHost.h"
#include "tools/cardsim/MbimCard.h"
#include "tools/cardsim/UmockdevCard.h"

using namespace cardsim;
using namespace mbimtest;

namespace {

// What udev tells about one device, copied into strings so that it outlives the udev objects. A
// field udev has no value for stays empty, such as the devnode of a network interface.
struct UdevNode {
  std::string sysname;
  std::string devnode;
  std::string parent_driver;  // the USB interface's
  std::string parent_class;   // bInterfaceClass/bInterfaceSubClass
};

// Takes a fresh snapshot on each call, so a test calls it again after a restart or removal instead
// of keeping an older list.
std::vector<UdevNode> Nodes(const char* subsystem) {
  std::vector<UdevNode> out;
  udev* u = udev_new();
  udev_enumerate* en = udev_enumerate_new(u);
  udev_enumerate_add_match_subsystem(en, subsystem);
  udev_enumerate_scan_devices(en);
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en)) {
    udev_device* d = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
    // A device can vanish between the scan and this lookup, and is then left out.
    if (!d) continue;
    UdevNode n;
    n.sysname = udev_device_get_sysname(d);
    if (const char* node = udev_device_get_devnode(d)) n.devnode = node;
    // The parent belongs to the child device: it is not released here, and its strings have to be
    // copied before the child is.
    if (udev_device* itf = udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_interface")) {
      if (const char* drv = udev_device_get_property_value(itf, "DRIVER")) n.parent_driver = drv;
      const char* cls = udev_device_get_sysattr_value(itf, "bInterfaceClass");
      const char* sub = udev_device_get_sysattr_value(itf, "bInterfaceSubClass");
      n.parent_class = std::string(cls ? cls : "") + "/" + (sub ? sub : "");
    }
    out.push_back(n);
    udev_device_unref(d);
  }
  udev_enumerate_unref(en);
  udev_unref(u);
  return out;
}

// Each test gets a simulated card of its own, plugged in before the test body starts.
class MbimUmockdevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so without the preload no test
    // touches the machine's real devices.
    if (!RunningUnderPreload()) GTEST_SKIP() << "needs the umockdev preload";
    mbim_utils_set_traces_enabled(FALSE);
    CardIdentity id;
    id.mbim = true;
    index = bed.Plug(id);
    ASSERT_GE(index, 0);
    // The card serves the master end of the terminal pair whose other end the host opens as the
    // control node.
    ASSERT_TRUE(card.Start(bed.PcUiMasterFd(index)));
  }

  // Members are destroyed in reverse order, so the card goes before the bed whose descriptor it
  // was started with.
  UmockdevCard bed;
  MbimCard card;
  int index = -1;
};

TEST_F(MbimUmockdevTest, PresentedAsCdcMbimWithControlNodeAndNetworkInterface) {
  EXPECT_EQ(bed.PcUiNode(index), "/dev/cdc-wdm0");
  auto wdm = Nodes("usbmisc");
  ASSERT_EQ(wdm.size(), 1u);
  EXPECT_EQ(wdm[0].sysname, "cdc-wdm0");
  EXPECT_EQ(wdm[0].devnode, "/dev/cdc-wdm0");
  EXPECT_EQ(wdm[0].parent_driver, "cdc_mbim");
  // USB class 02 is communications, and its subclass 0e is MBIM.
  EXPECT_EQ(wdm[0].parent_class, "02/0e");
  auto net = Nodes("net");
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net[0].sysname, "wwan0");
  EXPECT_EQ(net[0].parent_driver, "cdc_mbim");

  // libmbim opens the node as a real cdc-wdm (its size ioctl fails on the pty; the
  // descriptors give the size) and the AT command reaches the engine.
  MbimHost host;
  ASSERT_TRUE(host.Open("/dev/cdc-wdm0"));
  Answer a = host.Vendor(1, MBIM_MESSAGE_COMMAND_TYPE_SET, AtPacket("AT^AUTHDATA?\r"));
  EXPECT_EQ(AnswerText(a), "\r\n^AUTHDATA: 16,1,\"tavoli\",\"user@tavoli\",\"\"\r\n\r\nOK\r\n");
}

TEST_F(MbimUmockdevTest, ResetTakesTheCardOffTheBusAndBringsItBackOnANewNode) {
  // Has to be set before the reset is sent, as it is what moves the card to its new node.
  card.SetRestartHandler([this] { return bed.Replug(index); });
  {
    MbimHost host;
    ASSERT_TRUE(host.Open("/dev/cdc-wdm0"));
    // The reset command is still answered with OK on the old node.
    EXPECT_EQ(AnswerText(host.Vendor(1, MBIM_MESSAGE_COMMAND_TYPE_SET, AtPacket("AT^RESET\r"))),
              "\r\nOK\r\n");
    ASSERT_TRUE(card.WaitForRestarts(1, 5000));
  }
  auto wdm = Nodes("usbmisc");
  // One node, not two: the old cdc-wdm0 must be gone when cdc-wdm1 is there. The first host was
  // closed at the end of its block, and a second one is needed for the new path.
  ASSERT_EQ(wdm.size(), 1u);
  EXPECT_EQ(wdm[0].devnode, "/dev/cdc-wdm1");
  MbimHost again;
  ASSERT_TRUE(again.Open("/dev/cdc-wdm1"));
  EXPECT_EQ(AnswerText(again.Vendor(1, MBIM_MESSAGE_COMMAND_TYPE_SET, AtPacket("AT\r"))), "\r\nOK\r\n");
}

TEST_F(MbimUmockdevTest, RemovalMidRequestTakesNodeAndNetworkInterfaceAway) {
  card.SetRemovalHandler([this] { bed.Unplug(index); });
  // The fault is tied to the text CGDCONT, so opening the device still works and the card goes
  // away during the command below.
  card.SetFault(MbimFault::RemovalMidRequest, "CGDCONT");
  MbimHost host;
  ASSERT_TRUE(host.Open("/dev/cdc-wdm0"));
  // One second is enough, since no answer is expected; Command itself gives up after 1000 + 2000
  // ms at the latest.
  EXPECT_FALSE(host.Vendor(1, MBIM_MESSAGE_COMMAND_TYPE_SET, AtPacket("AT+CGDCONT?\r"), 1).received);
  // The removal happens on the card's side, so the device lists are read after it is known to be
  // done.
  ASSERT_TRUE(card.WaitForRemovals(1, 3000));
  EXPECT_TRUE(Nodes("usbmisc").empty());
  EXPECT_TRUE(Nodes("net").empty());
}

}  // namespace
