// The udev device information set and device monitor against a card presented with
// umockdev: a USB device with an accepted identity and three tty interfaces, the second
// of them the "PC UI" port without an interface string. Runs under the umockdev preload.
#include <umockdev.h>
#include <unistd.h>

#include <sched.h>
#include <fstream>
#include <gtest/gtest.h>

#include "UmockdevReexec.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The device objects a manager hands its card to.
#include "apn/Device.h"
#include "discovery/DevMgr.h"
#include "port/SerialPort.h"
#include "platform/CodePage.h"
#include "platform/ComNameTable.h"
#include "platform/DeviceInfoSet.h"
#include "platform/DeviceMonitor.h"
#include "platform/Timing.h"

namespace {

bool UnderPreload() { return UnderUmockdevPreload(); }

const char kUsb[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-3";

// The card: sysfs attributes on the USB device and its interfaces; udev properties only
// where udev puts them (the tty). Interface 1 carries only properties, interface 2 only
// sysfs attributes, so both ways of reading are exercised.
std::string CardDescription(const char* product_id) {
  std::string usb = kUsb;
  std::string s;
  s += "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
       "A: idVendor=1209\nA: idProduct=" + std::string(product_id) + "\nA: bcdDevice=0318\n"
       "A: product=Korvex Mobile Card\nA: manufacturer=Korvex\n\n";
  for (int i = 0; i < 3; ++i) {
    std::string itf = usb + "/1-3:1." + std::to_string(i);
    std::string tty = "ttyUSB" + std::to_string(i);
    s += "P: " + itf + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=option\n";
    if (i != 1) s += "A: bInterfaceNumber=0" + std::to_string(i) + "\n";
    if (i == 0) s += "A: interface=Modem Port\n";
    s += "\n";
    s += "P: " + itf + "/" + tty + "/tty/" + tty + "\nN: " + tty + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + tty + "\n";
    if (i == 1) s += "E: ID_USB_INTERFACE_NUM=01\nE: ID_USB_DRIVER=option\nE: ID_VENDOR_ID=1209\n";
    s += "\n";
  }
  // The MBIM function: a network interface under interface 4.
  std::string itf4 = usb + "/1-3:1.4";
  s += "P: " + itf4 + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=cdc_mbim\nA: bInterfaceNumber=04\n\n";
  s += "P: " + itf4 + "/net/wwan0\nE: SUBSYSTEM=net\nE: INTERFACE=wwan0\n\n";
  return s;
}

class UdevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UnderPreload()) GTEST_SKIP() << "needs the umockdev preload";
    testbed = umockdev_testbed_new();
  }
  void TearDown() override {
    if (testbed) g_object_unref(testbed);
  }
  void Add(const std::string& text) {
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, text.c_str(), &error))
        << (error ? error->message : "");
  }
  UMockdevTestbed* testbed = nullptr;
  platform::ComNameTable names;
  platform::ComNames::Scope names_scope{names};
};

TEST_F(UdevTest, CardPortsAreListedWithSynthesisedProperties) {
  Add(CardDescription("4b10"));
  // A built-in UART: not a USB serial device, so never read nor listed.
  Add("P: /devices/platform/serial8250\nE: SUBSYSTEM=platform\nE: DRIVER=serial8250\n\n"
      "P: /devices/platform/serial8250/tty/ttyS0\nN: ttyS0\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyS0\n"
      "A: type=4\n\n");
  platform::LinuxDeviceInfoSet set;
  auto ports = set.PresentDevices(platform::DeviceClass::Ports);
  ASSERT_TRUE(ports);
  ASSERT_EQ(ports->size(), 3u);
  const auto& modem = (*ports)[0];
  EXPECT_EQ(modem.devnode, "/dev/ttyUSB0");
  EXPECT_EQ(modem.friendly_name, "Korvex Mobile Card - Modem Port (COM1)");
  EXPECT_EQ(modem.hardware_ids.at(0), "USB\\VID_1209&PID_4B10&REV_0318&MI_00");
  EXPECT_EQ(modem.service, "kvdatacard");
  const auto& diag = (*ports)[1];
  EXPECT_EQ(diag.hardware_ids.at(0), "USB\\VID_1209&PID_4B10&REV_0318&MI_01");
  EXPECT_EQ(diag.friendly_name, "Korvex Mobile Card (COM2)");
  const auto& ui = (*ports)[2];
  EXPECT_EQ(ui.friendly_name, "Korvex Mobile Card - PC UI Interface (COM3)");
  EXPECT_EQ(ui.device_description, "PC UI Interface");
  EXPECT_EQ(ui.parent, modem.parent);
  EXPECT_EQ(names.NodeFor("COM3"), "/dev/ttyUSB2");

  auto nets = set.PresentDevices(platform::DeviceClass::NetworkAdapters);
  ASSERT_TRUE(nets);
  ASSERT_EQ(nets->size(), 1u);
  EXPECT_EQ((*nets)[0].service, "wmbclass");
  EXPECT_EQ((*nets)[0].hardware_ids.at(0), "USB\\VID_1209&PID_4B10&REV_0318&MI_04");
  auto all = set.PresentDevices(platform::DeviceClass::AllClasses);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 4u);
}

TEST_F(UdevTest, DeviceManagersFindTheCard) {
  Add(CardDescription("4b10"));
  CComDevMgr com;
  ASSERT_EQ(com.Enumerate(), 0);
  CComDev dev;
  ASSERT_EQ(com.SelectDevice(dev), 0);
  EXPECT_EQ(WideToAnsi(dev.descriptor.friendly_name), "Korvex Mobile Card - PC UI Interface (COM3)");
  EXPECT_EQ(dev.descriptor.revision, 0x0318u);
  CMBNDevMgr mbn;
  ASSERT_EQ(mbn.Enumerate(), 0);
  CMBNDev mdev;
  EXPECT_EQ(mbn.SelectDevice(mdev), 0);
}

TEST_F(UdevTest, AnotherOperatorsCardIsNotTaken) {
  Add(CardDescription("4b99"));
  CComDevMgr com;
  ASSERT_EQ(com.Enumerate(), 0);
  CComDev dev;
  // Without an interface string and off the role table, no port is named "PC UI".
  EXPECT_EQ(com.SelectDevice(dev), 3);
}

TEST_F(UdevTest, SerialPortOpensTheEmulatedNode) {
  Add(CardDescription("4b10"));
  CComDevMgr com;
  ASSERT_EQ(com.Enumerate(), 0);
  CComDev dev;
  ASSERT_EQ(com.SelectDevice(dev), 0);
  const std::string name = WideToAnsi(dev.descriptor.friendly_name);
  int card = umockdev_testbed_get_dev_fd(testbed, "/dev/ttyUSB2");
  ASSERT_GE(card, 0);
  COS_Adapt_SerialPort port;
  std::int32_t h = -1, n = 0;
  // Exclusive mode and the pending-byte count are refused by emulated nodes: the open
  // still succeeds and reads still work.
  ASSERT_EQ(port.OpenPort(name.c_str(), &h), PORT_OK);
  ASSERT_EQ(port.WritePort(h, "ate0\r\n", 6, &n), PORT_OK);
  char buf[64];
  std::string got;
  for (int i = 0; i < 100 && got.size() < 6; ++i) {
    ssize_t r = read(card, buf, sizeof buf);
    if (r > 0) got.append(buf, static_cast<std::size_t>(r));
    else platform::SleepMs(10);
  }
  EXPECT_EQ(got, "ate0\r\n");
  ASSERT_EQ(write(card, "OK\r\n", 4), 4);
  got.clear();
  for (int i = 0; i < 100 && got.size() < 4; ++i) {
    ASSERT_EQ(port.ReadPort(h, buf, sizeof buf, &n), PORT_OK);
    got.append(buf, static_cast<std::size_t>(n));
    if (n == 0) platform::SleepMs(10);
  }
  EXPECT_EQ(got, "OK\r\n");
  EXPECT_EQ(port.ClosePort(h), PORT_OK);
}

TEST_F(UdevTest, MonitorSeesPortsComeAndGo) {
  auto watch = platform::LinuxDeviceMonitor().Open();
  ASSERT_TRUE(watch);
  platform::PollEvent stop;
  EXPECT_EQ(watch->Wait(stop, 50), platform::WatchResult::Timeout);
  Add(CardDescription("4b10"));
  std::string tty = std::string("/sys") + kUsb + "/1-3:1.2/ttyUSB2/tty/ttyUSB2";
  umockdev_testbed_uevent(testbed, tty.c_str(), "remove");
  ASSERT_EQ(watch->Wait(stop, 5000), platform::WatchResult::Changed);
  bool seen = false;
  for (int i = 0; i < 50 && !seen; ++i) {
    for (const auto& c : watch->Drain())
      if (c.action == "remove" && c.subsystem == "tty") seen = true;
    if (!seen) watch->Wait(stop, 100);
  }
  EXPECT_TRUE(seen);
  stop.Set();
  EXPECT_EQ(watch->Wait(stop, -1), platform::WatchResult::Stopped);
}

// A card's restart sends a burst of uevents while the dialog's thread may be blocked in
// a handler: none is lost, and the sender never finds the socket full.
TEST_F(UdevTest, ABurstWhileNobodyDrainsIsKeptWhole) {
  // The testbed's sender aborts the process when a listener's queue is full, and a loaded
  // machine can hold the monitor's reader back past the 10 datagrams a socket queues by
  // default. Where permitted, the monitor's socket gets room in a namespace of its own.
  if (unshare(CLONE_NEWNET) == 0) std::ofstream("/proc/sys/net/unix/max_dgram_qlen") << 64;
  auto watch = platform::LinuxDeviceMonitor().Open();
  ASSERT_TRUE(watch);
  Add(CardDescription("4b10"));
  std::string tty = std::string("/sys") + kUsb + "/1-3:1.2/ttyUSB2/tty/ttyUSB2";
  // Bursts of a card's size, more in all than the testbed's socket holds; the consumer
  // is busy elsewhere until the last.
  constexpr int kBurst = 48;
  for (int i = 0; i < kBurst; ++i) {
    umockdev_testbed_uevent(testbed, tty.c_str(), i % 2 ? "add" : "remove");
    if (i % 6 == 5) platform::SleepMs(50);
  }
  platform::PollEvent stop;
  int seen = 0;
  for (int i = 0; i < 50 && seen < kBurst / 2; ++i) {
    if (watch->Wait(stop, 100) != platform::WatchResult::Changed) continue;
    for (const auto& c : watch->Drain())
      if (c.syspath == tty && c.action == "remove") ++seen;
  }
  EXPECT_EQ(seen, kBurst / 2);
}

}  // namespace

int main(int argc, char** argv) {
  ReexecUnderUmockdevWrapper(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
