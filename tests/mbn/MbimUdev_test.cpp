// The udev side of the Mobile Broadband stand-in against a card presented with umockdev:
// the interface manager, the adapter's NetCfgInstanceId, the OS type without the setting,
// and arrival and removal reaching the sinks. Runs under the umockdev preload.
#include <umockdev.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "UmockdevReexec.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AdvisedManager.h"
#include "platform/DeviceInfoSet.h"
#include "platform/MbimCardPresence.h"
#include "platform/NetCfgInstanceId.h"
#include "platform/SystemServices.h"
#include "platform/Timing.h"
#include "platform/mbn/MbimInterfaces.h"
#include "platform/mbn/RefCounted.h"

namespace {

using namespace mbntest;
using platform::mbn::Ref;

bool UnderPreload() { return UnderUmockdevPreload(); }

// A device path as the kernel gives it, without the "/sys" in front, because the testbed's "P:"
// lines want it that way. Calls that take a full sysfs path get "/sys" prepended at the call.
const char kUsb[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-3";
const std::string kItf = std::string(kUsb) + "/1-3:1.4";

// Builds a testbed description, one block per device and a blank line after each: P is the path, E
// a udev property, A a sysfs attribute and N the node's name. The ids sit on the USB device and
// the driver on its interface, so code that wants both has to climb from one to the other.
std::string Card(const char* product_id, bool with_nodes) {
  std::string s = "P: " + std::string(kUsb) +
                  "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nA: idVendor=1209\nA: idProduct=" +
                  product_id + "\nA: product=Korvex Mobile Card\n\n";
  s += "P: " + kItf + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=cdc_mbim\nA: bInterfaceNumber=04\n\n";
  // Stopping here leaves a bound cdc_mbim interface that has neither control node nor network
  // interface yet, which is the state OsTypeFollowsAnAcceptedMbimCardUnlessSet needs.
  if (!with_nodes) return s;
  s += "P: " + kItf + "/net/wwan0\nE: SUBSYSTEM=net\nE: INTERFACE=wwan0\n\n";
  s += "P: " + kItf + "/usbmisc/cdc-wdm0\nN: cdc-wdm0\nE: SUBSYSTEM=usbmisc\nE: DEVNAME=/dev/cdc-wdm0\n\n";
  return s;
}

class MbimUdev : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown still runs, which is why it
    // checks testbed for null.
    if (!UnderPreload()) GTEST_SKIP() << "needs the umockdev preload";
    testbed = umockdev_testbed_new();
  }
  void TearDown() override {
    if (testbed) g_object_unref(testbed);
  }
  // A failed ASSERT returns from this helper alone, so the calling test goes on with the tree
  // missing and fails at its own checks.
  void Add(const std::string& text) {
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, text.c_str(), &error)) << (error ? error->message : "");
  }
  UMockdevTestbed* testbed = nullptr;
};

// The USB interface arrives before its nodes: the sinks hear of the card once it is usable,
// and of its removal when its control node goes. First of the file: the process-wide udev
// watch starts with the first manager and listens on the testbed alive then.
TEST_F(MbimUdev, ArrivalAndRemovalReachTheSinks) {
  // The manager and its sink exist before the card does, so the arrival checked below has to come
  // through the watch.
  AdvisedManager platform_side;
  ASSERT_TRUE(platform_side.advised);
  RecordingSink& sink = platform_side.sink;
  platform::SleepMs(200);  // the watch starts on the worker

  // The id is derived from the sys path alone, so it can be computed before the device exists.
  // Widening it character by character is enough, since the text is ASCII hex digits, hyphens and
  // braces.
  const std::string id = platform::NetCfgInstanceIdFor("/sys" + kItf);
  const std::u16string wide(id.begin(), id.end());
  Add(Card("4b10", true));
  for (const char* path : {"", "/net/wwan0", "/usbmisc/cdc-wdm0"})
    umockdev_testbed_uevent(testbed, ("/sys" + kItf + path).c_str(), "add");
  auto arrived = sink.WaitFor([&](const SinkEvent& e) { return e.kind == "state" && e.state == kInterfaceArrival; });
  ASSERT_TRUE(arrived);
  EXPECT_EQ(arrived->interface_id, wide);

  // This sends just the event; the testbed's tree still holds the node and the interface. The
  // removal must therefore follow from the event itself and not from a fresh look at sysfs.
  umockdev_testbed_uevent(testbed, ("/sys" + kItf + "/usbmisc/cdc-wdm0").c_str(), "remove");
  auto removed = sink.WaitFor([&](const SinkEvent& e) { return e.kind == "state" && e.state == kInterfaceRemoval; });
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->interface_id, wide);
  // Three add events were sent for one card, and the tree still shows it after the removal. One
  // arrival in total means that the events were merged and that the removal did not bring the card
  // back.
  int arrivals = 0;
  for (const auto& e : sink.Events()) arrivals += e.kind == "state" && e.state == kInterfaceArrival;
  EXPECT_EQ(arrivals, 1);
}

TEST_F(MbimUdev, InterfaceIdIsTheAdaptersNetCfgInstanceId) {
  // The device-services manager starts the worker, whose watch scans the testbed once; the
  // umockdev preload does not take two threads walking sysfs at once (it then fails to map a
  // descriptor to its path), so that scan is let finish before this thread scans.
  IMbnDeviceServicesManager* d = nullptr;
  ASSERT_EQ(platform::MobileBroadband::Get().CreateDeviceServicesManager(&d), kS_OK);
  auto dsm = Ref<IMbnDeviceServicesManager>::Adopt(d);
  platform::SleepMs(500);
  Add(Card("4b10", true));
  // Computed here independently of the manager, so the comparison below ties the manager's id to
  // the interface's sys path.
  const std::string id = platform::NetCfgInstanceIdFor("/sys" + kItf);
  IMbnInterfaceManager* m = nullptr;
  ASSERT_EQ(platform::MobileBroadband::Get().CreateInterfaceManager(&m), kS_OK);
  auto manager = Ref<IMbnInterfaceManager>::Adopt(m);
  std::vector<IMbnInterface*> list;
  ASSERT_EQ(manager->GetInterfaces(&list), kS_OK);
  ASSERT_EQ(list.size(), 1u);
  std::u16string got;
  list[0]->get_InterfaceID(&got);
  // GetInterfaces hands out a reference with each element, and the caller has to give each one
  // back.
  for (auto* i : list) i->Release();
  EXPECT_EQ(got, std::u16string(id.begin(), id.end()));
  IMbnInterface* one = nullptr;
  ASSERT_EQ(manager->GetInterface(got, &one), kS_OK);
  one->Release();
  // The id is well formed, with the version digit 5 and variant digit 8 of a name-based UUID, so
  // what fails is the lookup and not the parsing.
  EXPECT_TRUE(Failed(manager->GetInterface(u"{00000000-0000-5000-8000-000000000000}", &one)));

  // The adapter list is a separate route to the same card. Both must give the same id, because
  // that is how a caller matches a network adapter to its MBIM interface.
  platform::LinuxDeviceInfoSet set;
  auto nets = set.PresentDevices(platform::DeviceClass::NetworkAdapters);
  ASSERT_TRUE(nets);
  ASSERT_EQ(nets->size(), 1u);
  EXPECT_EQ((*nets)[0].net_cfg_instance_id, id);

  IMbnDeviceServicesContext* c = nullptr;
  // The id read from the interface manager is accepted unchanged by the device-services manager,
  // so callers can carry it from one to the other.
  ASSERT_EQ(dsm->GetDeviceServicesContext(got, &c), kS_OK);
  c->Release();
  EXPECT_TRUE(Failed(dsm->GetDeviceServicesContext(u"{00000000-0000-5000-8000-000000000000}", &c)));
}

// The trees the scan meets, each on a testbed of its own: what is listed, with the sys path
// and node libudev would give, and what is passed over.
TEST_F(MbimUdev, ScanListsWhatTheTreeHolds) {
  using platform::mbn::MbimInterfaceInfo;
  // A PCI function for the cards whose control nodes hang below wwan devices and not below a USB
  // interface.
  const std::string pci = "/devices/pci0000:00/0000:00:1c.0/0000:01:00.0";
  const std::string itf5 = std::string(kUsb) + "/1-3:1.5";
  const std::string usb4 = "/devices/pci0000:00/0000:00:14.0/usb1/1-4", itf4 = usb4 + "/1-4:1.4";
  // DEVTYPE is left to the caller, unlike in the next test's helper, because one row needs a node
  // whose parent lacks it.
  const auto interface = [](const std::string& path, const char* properties) {
    return "P: " + path + "\nE: SUBSYSTEM=usb\n" + properties + "\n\n";
  };
  // The path is the parent's; the name serves as the last path component and as the node under
  // /dev. N creates the node in the testbed and DEVNAME is what udev reports for it.
  const auto node = [](const std::string& path, const char* subsystem, const std::string& name) {
    return "P: " + path + "/" + name + "\nN: " + name + "\nE: SUBSYSTEM=" + subsystem + "\nE: DEVNAME=/dev/" + name +
           "\n\n";
  };
  const auto net = [](const std::string& itf, const char* name) {
    return "P: " + itf + "/net/" + name + "\nE: SUBSYSTEM=net\nE: INTERFACE=" + name + "\n\n";
  };
  // The expected id comes from the same function the scan's ids are checked against elsewhere; its
  // fixed value is pinned in MbnPure_test.cpp. What these rows test is which sys path goes into
  // it.
  const auto listed = [](const std::string& syspath, const char* node, const char* net) {
    return MbimInterfaceInfo{platform::NetCfgInstanceIdFor("/sys" + syspath), "/sys" + syspath, node, net};
  };
  const std::string card = Card("4b10", false);
  // The wanted list is complete and in scan order. A USB card without a network interface is left
  // out, yet a wwan card is listed with an empty net_name, and its syspath is the PCI device, not
  // the wwan device that holds the node. Of three names below wwan0, wwan0mbim0 is taken, while
  // wwan0at0 is another port and wwan0mbim lacks the final number.
  const struct {
    const char* name;
    std::string tree;
    std::vector<MbimInterfaceInfo> want;
  } rows[] = {
      {"control node without a network interface", card + node(kItf + "/usbmisc", "usbmisc", "cdc-wdm0"), {}},
      {"another driver on the interface",
       interface(itf5, "E: DEVTYPE=usb_interface\nE: DRIVER=qmi_wwan") + node(itf5 + "/usbmisc", "usbmisc", "cdc-wdm1") +
           net(itf5, "wwan1"),
       {}},
      {"parent no USB interface", interface(itf5, "E: DRIVER=cdc_mbim") + node(itf5 + "/usbmisc", "usbmisc", "cdc-wdm1") +
                                      net(itf5, "wwan1"),
       {}},
      {"driver only as a link",
       interface(itf5, "E: DEVTYPE=usb_interface\nL: driver=../../../../../../bus/usb/drivers/cdc_mbim") +
           node(itf5 + "/usbmisc", "usbmisc", "cdc-wdm1") + net(itf5, "wwan1"),
       {listed(itf5, "/dev/cdc-wdm1", "wwan1")}},
      {"two cards, each with its own node and network interface",
       Card("4b10", true) + "P: " + usb4 + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n\n" +
           interface(itf4, "E: DEVTYPE=usb_interface\nE: DRIVER=cdc_mbim") + node(itf4 + "/usbmisc", "usbmisc", "cdc-wdm1") +
           net(itf4, "wwan1"),
       {listed(kItf, "/dev/cdc-wdm0", "wwan0"), listed(itf4, "/dev/cdc-wdm1", "wwan1")}},
      {"two network interfaces: the last by name",
       Card("4b10", true) + net(kItf, "wwan1"), {listed(kItf, "/dev/cdc-wdm0", "wwan1")}},
      {"wwan node below nested wwan devices; other wwan ports passed over",
       "P: " + pci + "\nE: SUBSYSTEM=pci\n\nP: " + pci + "/wwan/wwan0\nE: SUBSYSTEM=wwan\n\nP: " + pci +
           "/wwan/wwan0/wwan0p\nE: SUBSYSTEM=wwan\n\n" + node(pci + "/wwan/wwan0/wwan0p", "wwan", "wwan0mbim0") +
           node(pci + "/wwan/wwan0", "wwan", "wwan0at0") + node(pci + "/wwan/wwan0", "wwan", "wwan0mbim"),
       {listed(pci, "/dev/wwan0mbim0", "")}},
      {"wwan node without a device node", "P: " + pci + "\nE: SUBSYSTEM=pci\n\nP: " + pci +
                                              "/wwan/wwan0\nE: SUBSYSTEM=wwan\n\nP: " + pci +
                                              "/wwan/wwan0/wwan0mbim0\nE: SUBSYSTEM=wwan\n\n",
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The old testbed goes before the new one is made, so the two never overlap and no row sees
    // devices of the row before. The member keeps pointing at a live testbed, which TearDown
    // releases.
    g_object_unref(testbed);
    testbed = umockdev_testbed_new();
    Add(row.tree);
    const auto got = platform::mbn::ScanMbimInterfaces();
    // The sizes must agree before both lists are indexed together. The comparison goes by
    // position, so the row with two cards also fixes their order, port 1-3 before 1-4.
    ASSERT_EQ(got.size(), row.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, row.want[i].id);
      EXPECT_EQ(got[i].syspath, row.want[i].syspath);
      EXPECT_EQ(got[i].control_node, row.want[i].control_node);
      EXPECT_EQ(got[i].net_name, row.want[i].net_name);
    }
  }
}

// The facts the transport is chosen by, read from the tree: each USB interface with its
// driver and the ids of the USB device it belongs to, whatever lies between.
TEST_F(MbimUdev, PresentUsbInterfacesReadsEachInterfaceAndItsDevice) {
  const std::string hub = "/devices/pci0000:00/0000:00:14.0/usb2";
  // The attributes are optional text, so a row can leave out idProduct or both ids.
  const auto device = [](const std::string& path, const char* attributes) {
    return "P: " + path + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" + attributes + "\n\n";
  };
  const auto interface = [](const std::string& path, const char* properties) {
    return "P: " + path + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n" + properties + "\n\n";
  };
  using Facts = platform::UsbInterfaceFacts;
  // The driver may come from the DRIVER property or, failing that, from the last component of the
  // driver link, as in ".../drivers/option". An interface with no USB device above it is still
  // listed, with empty ids, so callers must expect empty strings.
  const struct {
    const char* name;
    std::string tree;
    std::vector<Facts> want;
  } rows[] = {
      {"the card", Card("4b10", true), {{"cdc_mbim", "1209", "4b10"}}},
      {"driver only as a link",
       device(hub + "/2-1", "A: idVendor=12d1\nA: idProduct=1001") +
           interface(hub + "/2-1/2-1:1.2", "L: driver=../../../../../../bus/usb/drivers/option"),
       {{"option", "12d1", "1001"}}},
      {"a device without interfaces lists nothing", device(hub + "/2-2", "A: idVendor=1d6b"), {}},
      {"an interface without a USB device above it",
       "P: " + hub + "\nE: SUBSYSTEM=pci\n\n" + interface(hub + "/2-0:1.0", "E: DRIVER=hub"), {{"hub", "", ""}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    g_object_unref(testbed);
    testbed = umockdev_testbed_new();
    Add(row.tree);
    const auto got = platform::PresentUsbInterfaces();
    ASSERT_EQ(got.size(), row.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].driver, row.want[i].driver);
      EXPECT_EQ(got[i].id_vendor, row.want[i].id_vendor);
      EXPECT_EQ(got[i].id_product, row.want[i].id_product);
    }
  }
}

TEST_F(MbimUdev, OsTypeFollowsAnAcceptedMbimCardUnlessSet) {
  platform::LinuxSystemServices system;
  // A value inherited from the shell would override the card, so it is cleared before the first
  // query.
  unsetenv("APNORA_WINDOWS_VERSION");
  // With an empty testbed there is no card to accept, and the version is 6.1.
  EXPECT_EQ(system.QueryWindowsVersion()->minor, 1u);
  Add(Card("4b10", false));  // the interface alone decides
  // The same object now answers differently, so the version must be worked out anew on each query
  // and not be remembered from the first.
  EXPECT_EQ(system.QueryWindowsVersion()->minor, 2u);
  setenv("APNORA_WINDOWS_VERSION", "6.1", 1);
  EXPECT_EQ(system.QueryWindowsVersion()->minor, 1u);  // the setting wins
  // The environment belongs to the whole process, and a value left behind would decide later tests
  // as well.
  unsetenv("APNORA_WINDOWS_VERSION");
}

TEST_F(MbimUdev, AnotherOperatorsMbimCardKeepsTheSerialPath) {
  // Driver, vendor and nodes match the accepted card; the product id 4b99 is the sole difference,
  // so it alone must turn the decision.
  Add(Card("4b99", true));
  platform::LinuxSystemServices system;
  unsetenv("APNORA_WINDOWS_VERSION");
  EXPECT_EQ(system.QueryWindowsVersion()->minor, 1u);
}

}  // namespace

int main(int argc, char** argv) {
  // This comes before InitGoogleTest because that call strips the flags it knows from argv, and a
  // process started again afterwards would run without them. Should the preload still be missing,
  // SetUp skips the tests.
  ReexecUnderUmockdevWrapper(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
