#include "tools/cardsim/UmockdevCard.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <umockdev.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cardsim {
namespace {

// Hangs up a pty's terminal side under everyone who has it open.
bool HangUpPty(const std::string& pty) {
  if (pty.empty()) return false;
  // O_NOCTTY keeps this pty from becoming the caller's controlling terminal, which would bring the
  // hang-up signal down on the caller itself.
  int fd = open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Straight to the kernel: the preload answers tty ioctls on the ptys behind its nodes.
  bool hung_up = syscall(SYS_ioctl, fd, TIOCVHANGUP, 0) == 0;
  // Linux grants this hang-up to privileged processes only, so an ordinary user gets false here
  // even for a good pty.
  close(fd);
  return hung_up;
}

constexpr int kInterfaces = 3;
constexpr int kPcUiInterface = 2;
const char* const kInterfaceStrings[kInterfaces] = {"Modem", "Diagnostics", "PC UI Interface"};

// A sysfs attribute with any bytes in it: umockdev's text lines take UTF-8 only, its "H:"
// lines hex.
std::string BinaryAttribute(const std::string& name, const std::string& value) {
  static const char kHex[] = "0123456789abcdef";
  std::string line = "H: " + name + "=";
  for (unsigned char c : value) {
    line += kHex[c >> 4];
    line += kHex[c & 0xF];
  }
  return line + "\n";
}

// A string descriptor as udev puts it into ID_MODEL: plain characters kept, the rest '_'.
std::string UdevPlain(const std::string& value) {
  std::string out = value;
  for (char& c : out)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("#+-.:=@", c)) c = '_';
  return out;
}
const char kMbimInterfaceString[] = "Mobile Broadband Interface";
// The configuration descriptors as sysfs shows them, down to the MBIM functional
// descriptor whose wMaxControlMessage (4096) a host reads when the node's ioctl fails.
const char kMbimDescriptors[] =
    "12010002000000400912104b02010102030109022f00020100a0fa"
    "0904000001020e0006"
    "0524001001"
    "0c241b000100101080dc0500"
    "0705810308000c"
    "09040100000a000200"
    "09040101020a000200";

// The mask keeps the result at four digits whatever the input, so it fits the buffer: 0x1c gives
// "001c".
std::string Hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof(b), "%04x", v & 0xFFFFu);
  return b;
}

// A node's ioctl, handed back to the calling process to run on the pty itself.
gboolean RunOnThePty(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
  // FALSE tells umockdev that the call was not handled. On success both the return value and errno
  // go back to the client, so an ioctl that fails on the pty fails in the same way for the program
  // that made it.
  int err = 0;
  GError* error = nullptr;
  int res = umockdev_ioctl_client_execute(client, &err, &error);
  if (error) {
    g_error_free(error);
    return FALSE;
  }
  umockdev_ioctl_client_complete(client, res, err);
  return TRUE;
}

// Each entry must already read KEY=value. The text ends after the last entry without a blank line,
// so the caller can still add lines to the record or close it.
std::string PortProperties(const CardIdentity& id) {
  std::string text;
  for (const std::string& p : id.port_properties) text += "E: " + p + "\n";
  return text;
}

std::string Hex2(unsigned v) {
  char b[4];
  std::snprintf(b, sizeof(b), "%02x", v & 0xFFu);
  return b;
}

}  // namespace

// This object owns the reference to the testbed and gives it up in the destructor.
UmockdevCard::UmockdevCard() { m_testbed = umockdev_testbed_new(); }

UmockdevCard::~UmockdevCard() {
  if (m_testbed) g_object_unref(m_testbed);
}

// The testbed hands out an allocated string, which is copied and freed here; a null one becomes an
// empty string.
std::string UmockdevCard::RootDir() const {
  gchar* dir = umockdev_testbed_get_root_dir(m_testbed);
  std::string s = dir ? dir : "";
  g_free(dir);
  return s;
}

// The first entry loads the library that redirects /sys and /dev, the second tells it which
// testbed directory to redirect them to.
std::vector<std::string> UmockdevCard::ChildEnvironment() const {
  return {"LD_PRELOAD=libumockdev-preload.so.0", "UMOCKDEV_DIR=" + RootDir()};
}

// Given without /sys, as the P: lines of the description need it; the calls that send events or
// remove devices put /sys in front. Port 1 ends in usb1/1-1.
std::string UmockdevCard::DevicePath(const Card& card) const {
  return "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(card.usb_port);
}

std::string UmockdevCard::UsbDeviceText(const Card& card, int interfaces) const {
  const CardIdentity& id = card.id;
  const std::string vid = Hex4(id.vendor), pid = Hex4(id.product), rev = Hex4(id.revision);
  const std::string product_key = vid + "/" + pid + "/" + std::to_string(id.revision);
  const std::string dev = DevicePath(card);
  const std::string devnum = std::to_string(card.usb_port + 1);
  std::string text;
  text += "P: " + dev + "\n";
  text += "N: bus/usb/001/" + std::string(3 - std::min<std::size_t>(3, devnum.size()), '0') + devnum + "\n";
  text += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
  text += "E: PRODUCT=" + product_key + "\nE: TYPE=0/0/0\nE: BUSNUM=001\nE: DEVNUM=" + devnum + "\n";
  text += "E: ID_VENDOR=" + id.manufacturer + "\nE: ID_VENDOR_ID=" + vid + "\n";
  text += "E: ID_MODEL=" + UdevPlain(id.product_name) + "\nE: ID_MODEL_ID=" + pid + "\n";
  text += "E: ID_REVISION=" + rev + "\nE: ID_BUS=usb\n";
  text += "A: idVendor=" + vid + "\nA: idProduct=" + pid + "\nA: bcdDevice=" + rev + "\n";
  text += "A: manufacturer=" + id.manufacturer + "\n" + BinaryAttribute("product", id.product_name);
  text += "A: bNumInterfaces= " + std::to_string(interfaces) + "\nA: busnum=1\nA: devnum=" + devnum + "\n";
  return text;
}

// The text may hold several device records separated by blank lines. A refusal is printed with
// umockdev's reason, as callers pass on only the failure.
bool UmockdevCard::AddFromString(const std::string& text) {
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(m_testbed, text.c_str(), &error)) {
    std::fprintf(stderr, "cardsim: umockdev refused the card: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  return true;
}

bool UmockdevCard::AddDevices(const Card& card) {
  if (card.id.mbim) return AddMbimDevices(card);
  const CardIdentity& id = card.id;
  const std::string vid = Hex4(id.vendor), pid = Hex4(id.product), rev = Hex4(id.revision);
  const std::string product_key = vid + "/" + pid + "/" + std::to_string(id.revision);
  const std::string dev = DevicePath(card);
  std::string text = UsbDeviceText(card, kInterfaces);
  text += "L: driver=../../../../../bus/usb/drivers/usb\n\n";
  for (int i = 0; i < kInterfaces; ++i) {
    const std::string intf = dev + "/1-" + std::to_string(card.usb_port) + ":1." + std::to_string(i);
    const std::string tty = "ttyUSB" + std::to_string(card.first_tty + i);
    text += "P: " + intf + "\n";
    text += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=" + id.driver + "\n";
    text += "E: PRODUCT=" + product_key + "\nE: INTERFACE=255/255/255\n";
    text += "E: MODALIAS=usb:v" + Hex4(id.vendor) + "p" + Hex4(id.product) + "d" + rev +
            "dc00dsc00dp00icFFiscFFipFFin" + Hex2(i) + "\n";
    text += "A: bInterfaceNumber=" + Hex2(i) + "\nA: bInterfaceClass=ff\n";
    text += "A: bInterfaceSubClass=ff\nA: bInterfaceProtocol=ff\nA: bNumEndpoints=03\n";
    if (id.interface_strings)
      text += BinaryAttribute("interface", static_cast<std::size_t>(i) < id.interface_names.size()
                                               ? id.interface_names[static_cast<std::size_t>(i)]
                                               : kInterfaceStrings[i]);
    text += "L: driver=../../../../../../bus/usb/drivers/" + id.driver + "\n\n";

    text += "P: " + intf + "/" + tty + "\n";
    text += "E: SUBSYSTEM=usb-serial\nE: DRIVER=" + id.driver + "1\n";
    text += "L: driver=../../../../../../../bus/usb-serial/drivers/" + id.driver + "1\n\n";

    text += "P: " + intf + "/" + tty + "/tty/" + tty + "\n";
    text += "N: " + tty + "\n";
    // No device number: under the preload a pty standing for a node with one is no
    // longer a tty to isatty().
    text += "E: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + tty + "\n";
    text += "E: ID_BUS=usb\nE: ID_VENDOR=" + id.manufacturer + "\nE: ID_VENDOR_ID=" + vid + "\n";
    text += "E: ID_MODEL=" + UdevPlain(id.product_name) + "\nE: ID_MODEL_ID=" + pid + "\n";
    text += "E: ID_REVISION=" + rev + "\nE: ID_USB_INTERFACE_NUM=" + Hex2(i) + "\n";
    text += "E: ID_USB_DRIVER=" + id.driver + "\nE: ID_USB_INTERFACES=:ffffff:\n";
    text += "E: ID_PATH=pci-0000:00:14.0-usb-0:" + std::to_string(card.usb_port) + ":1." +
            std::to_string(i) + "\n";
    text += PortProperties(id) + "\n";
  }
  if (!AddFromString(text) || !PassIoctlsToKernel(card)) return false;
  // Arrival as udev reports it: the device first, its ttys last.
  umockdev_testbed_uevent(m_testbed, ("/sys" + dev).c_str(), "add");
  for (int i = 0; i < kInterfaces; ++i) {
    const std::string intf = dev + "/1-" + std::to_string(card.usb_port) + ":1." + std::to_string(i);
    const std::string tty = "ttyUSB" + std::to_string(card.first_tty + i);
    umockdev_testbed_uevent(m_testbed, ("/sys" + intf).c_str(), "add");
    umockdev_testbed_uevent(m_testbed, ("/sys" + intf + "/" + tty + "/tty/" + tty).c_str(), "add");
  }
  return true;
}

std::string UmockdevCard::MbimInterfacePath(const Card& card) const {
  return DevicePath(card) + "/1-" + std::to_string(card.usb_port) + ":1.0";
}

bool UmockdevCard::AddMbimDevices(const Card& card) {
  const CardIdentity& id = card.id;
  const std::string vid = Hex4(id.vendor), pid = Hex4(id.product), rev = Hex4(id.revision);
  const std::string dev = DevicePath(card), intf = MbimInterfacePath(card);
  const std::string wdm = "cdc-wdm" + std::to_string(card.wdm), net = "wwan" + std::to_string(card.wdm);
  std::string text = UsbDeviceText(card, 1);
  text += std::string("H: descriptors=") + kMbimDescriptors + "\n";
  text += "L: driver=../../../../../bus/usb/drivers/usb\n\n";
  text += "P: " + intf + "\n";
  text += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=cdc_mbim\n";
  text += "E: PRODUCT=" + vid + "/" + pid + "/" + std::to_string(id.revision) + "\nE: INTERFACE=2/14/0\n";
  text += "E: MODALIAS=usb:v" + Hex4(id.vendor) + "p" + Hex4(id.product) + "d" + rev +
          "dc00dsc00dp00ic02isc0Eip00in00\n";
  text += "A: bInterfaceNumber=00\nA: bInterfaceClass=02\nA: bInterfaceSubClass=0e\n";
  text += "A: bInterfaceProtocol=00\nA: bNumEndpoints=01\n";
  if (id.interface_strings)
    text += BinaryAttribute("interface", id.interface_names.empty() ? kMbimInterfaceString : id.interface_names[0]);
  text += "L: driver=../../../../../../bus/usb/drivers/cdc_mbim\n\n";
  // The control node: a pty without a device number, like the serial card's ttys.
  text += "P: " + intf + "/usbmisc/" + wdm + "\nN: " + wdm + "\n";
  text += "E: SUBSYSTEM=usbmisc\nE: DEVNAME=/dev/" + wdm + "\n";
  text += "E: ID_BUS=usb\nE: ID_VENDOR_ID=" + vid + "\nE: ID_MODEL_ID=" + pid + "\n";
  text += "E: ID_USB_INTERFACE_NUM=00\nE: ID_USB_DRIVER=cdc_mbim\n" + PortProperties(id);
  // Hosts find the USB descriptors through the node's device link.
  text += "L: device=../../../1-" + std::to_string(card.usb_port) + ":1.0\n\n";
  text += "P: " + intf + "/net/" + net + "\n";
  text += "E: SUBSYSTEM=net\nE: DEVTYPE=wwan\nE: INTERFACE=" + net + "\n";
  text += "E: ID_BUS=usb\nE: ID_VENDOR_ID=" + vid + "\nE: ID_MODEL_ID=" + pid + "\n";
  text += "E: ID_USB_INTERFACE_NUM=00\nE: ID_USB_DRIVER=cdc_mbim\n" + PortProperties(id);
  text += "A: address=02:1e:10:1f:00:0" + std::to_string(card.wdm % 10) + "\nA: type=1\nA: mtu=1500\n";
  text += "L: device=../../../1-" + std::to_string(card.usb_port) + ":1.0\n\n";
  if (!AddFromString(text) || !PassIoctlsToKernel(card)) return false;
  // Arrival as udev reports it: the device first, its children last.
  for (const std::string& p : {dev, intf, intf + "/usbmisc/" + wdm, intf + "/net/" + net})
    umockdev_testbed_uevent(m_testbed, ("/sys" + p).c_str(), "add");
  return true;
}

void UmockdevCard::RemoveMbimDevices(const Card& card) {
  const std::string intf = MbimInterfacePath(card);
  const std::string wdm = "cdc-wdm" + std::to_string(card.wdm), net = "wwan" + std::to_string(card.wdm);
  // Children go before their parents.
  for (const std::string& p : {intf + "/usbmisc/" + wdm, intf + "/net/" + net, intf, DevicePath(card)}) {
    // The event goes out while the device is still in the testbed to be described; removal follows
    // at once.
    umockdev_testbed_uevent(m_testbed, ("/sys" + p).c_str(), "remove");
    umockdev_testbed_remove_device(m_testbed, ("/sys" + p).c_str());
  }
  // The node's link to its pty outlives the device; the next plug needs the name.
  unlink((RootDir() + "/dev/" + wdm).c_str());
}

// Attaching and detaching both take their list from here, so they cover the same nodes. It is
// empty for a card without kernel_ioctls, which turns both into no-ops.
std::vector<std::string> UmockdevCard::KernelIoctlNodes(const Card& card) const {
  std::vector<std::string> nodes;
  if (!card.id.kernel_ioctls) return nodes;
  if (card.id.mbim) {
    nodes.push_back("/dev/cdc-wdm" + std::to_string(card.wdm));
  } else {
    for (int i = 0; i < kInterfaces; ++i) nodes.push_back("/dev/ttyUSB" + std::to_string(card.first_tty + i));
  }
  return nodes;
}

bool UmockdevCard::PassIoctlsToKernel(const Card& card) {
  for (const std::string& node : KernelIoctlNodes(card)) {
    // The preload sends a node's ioctls to the handler attached for it, the stand-in's
    // only when there is none.
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(RunOnThePty), nullptr);
    GError* error = nullptr;
    bool attached = umockdev_testbed_attach_ioctl(m_testbed, node.c_str(), handler, &error);
    // Drops the local reference whether or not attaching worked; the testbed holds its own for as
    // long as the handler is attached.
    g_object_unref(handler);
    if (!attached) {
      std::fprintf(stderr, "cardsim: no ioctl handler for %s: %s\n", node.c_str(), error ? error->message : "?");
      if (error) g_error_free(error);
      return false;
    }
  }
  return true;
}

void UmockdevCard::StopPassingIoctls(const Card& card) {
  for (const std::string& node : KernelIoctlNodes(card)) {
    GError* error = nullptr;
    // A failed detach is ignored, since the node is about to go; only the error object has to be
    // freed.
    if (!umockdev_testbed_detach_ioctl(m_testbed, node.c_str(), &error) && error) g_error_free(error);
  }
}

// Both numbers are set, but only the counter for the card's own kind moves on. With both counters
// at 0, a serial card takes ttyUSB0 to ttyUSB2 and leaves 3 for the next, while an MBIM card takes
// cdc-wdm0 alone. The counters never go back, so a number is not used twice.
void UmockdevCard::Number(Card& card) {
  card.first_tty = m_nextTty;
  card.wdm = m_nextWdm;
  if (card.id.mbim)
    ++m_nextWdm;
  else
    m_nextTty += kInterfaces;
}

// Returns the card's index for the other methods, or -1. The port is the index plus one, and
// unplugged cards stay in the list, so neither is given to another card. After a failure no card
// is stored, but the node numbers stay used up.
int UmockdevCard::Plug(const CardIdentity& id) {
  Card card;
  card.id = id;
  card.usb_port = static_cast<int>(m_cards.size()) + 1;
  Number(card);
  if (!AddDevices(card)) return -1;
  card.plugged = true;
  m_cards.push_back(card);
  return static_cast<int>(m_cards.size()) - 1;
}

// Adds a mouse, for checks that unrelated USB devices are left alone. It is not entered in the
// card list, so the caller must choose a port that no card uses and remember it for
// UnplugOtherDevice.
bool UmockdevCard::PlugOtherDevice(int usb_port) {
  const std::string dev = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(usb_port);
  std::string text = "P: " + dev + "\n";
  text += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: PRODUCT=46d/c077/7200\n";
  text += "E: ID_VENDOR_ID=046d\nE: ID_MODEL_ID=c077\nE: ID_MODEL=USB_Optical_Mouse\nE: ID_BUS=usb\n";
  text += "A: idVendor=046d\nA: idProduct=c077\nA: product=USB Optical Mouse\nA: bNumInterfaces= 1\n";
  if (!AddFromString(text)) return false;
  umockdev_testbed_uevent(m_testbed, ("/sys" + dev).c_str(), "add");
  return true;
}

void UmockdevCard::UnplugOtherDevice(int usb_port) {
  const std::string dev = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(usb_port);
  umockdev_testbed_uevent(m_testbed, dev.c_str(), "remove");
  umockdev_testbed_remove_device(m_testbed, dev.c_str());
}

// Does nothing for a bad index or a card already out, which lets Replug call it in either state.
void UmockdevCard::Unplug(int index) {
  if (index < 0 || index >= static_cast<int>(m_cards.size()) || !m_cards[index].plugged) return;
  Card& card = m_cards[index];
  // The tty hangs up last: a program that ends on the hang-up must not end while the
  // removal's events are on their way to it (the testbed aborts on a socket that closes
  // under a send). Its pty is found while the node still points at it.
  struct HangUpLast {
    std::string pty;
    // Runs on whichever return ends the function, after the removals. An MBIM card leaves the path
    // empty, and HangUpPty then does nothing.
    ~HangUpLast() { HangUpPty(pty); }
  } hang_up_last{card.id.mbim ? std::string() : PcUiPtyPath(index)};
  card.plugged = false;
  // Handlers are detached by node name, so this comes before the nodes are removed and before
  // Replug can change the card's numbers.
  StopPassingIoctls(card);
  if (card.id.mbim) return RemoveMbimDevices(card);
  const std::string dev = DevicePath(card);
  // Children go before their parents.
  for (int i = kInterfaces - 1; i >= 0; --i) {
    const std::string intf = dev + "/1-" + std::to_string(card.usb_port) + ":1." + std::to_string(i);
    const std::string tty = "ttyUSB" + std::to_string(card.first_tty + i);
    const std::string tty_path = "/sys" + intf + "/" + tty + "/tty/" + tty;
    umockdev_testbed_uevent(m_testbed, tty_path.c_str(), "remove");
    umockdev_testbed_remove_device(m_testbed, tty_path.c_str());
    // The usb-serial level goes without an event, just as it came without one.
    umockdev_testbed_remove_device(m_testbed, ("/sys" + intf + "/" + tty).c_str());
    umockdev_testbed_uevent(m_testbed, ("/sys" + intf).c_str(), "remove");
    umockdev_testbed_remove_device(m_testbed, ("/sys" + intf).c_str());
    // The node's link to its pty outlives the device; the next plug needs the name.
    unlink((RootDir() + "/dev/" + tty).c_str());
  }
  // The USB device goes last, when its three interfaces are gone.
  umockdev_testbed_uevent(m_testbed, ("/sys" + dev).c_str(), "remove");
  umockdev_testbed_remove_device(m_testbed, ("/sys" + dev).c_str());
}

// The devices stay in the testbed and no event is sent: programs see the terminal hang up while
// the card still looks plugged in. A bad index gives an empty path and so false.
bool UmockdevCard::HangUp(int index) { return HangUpPty(PcUiPtyPath(index)); }

// Returns the master descriptor of the new node. If the next free tty is 3, a serial card that was
// on ttyUSB0 to ttyUSB2 comes back on ttyUSB3 to ttyUSB5, and its PC UI port moves from ttyUSB2 to
// ttyUSB5.
int UmockdevCard::Replug(int index) {
  if (index < 0 || index >= static_cast<int>(m_cards.size())) return -1;
  Unplug(index);
  // The testbed keeps a removed node's pty to itself, so the card comes back on fresh
  // node numbers (as a card re-enumerated by the kernel may).
  Number(m_cards[index]);
  // On failure the card stays marked as unplugged, so a later Replug skips the removal and tries
  // again with new numbers.
  if (!AddDevices(m_cards[index])) return -1;
  m_cards[index].plugged = true;
  return PcUiMasterFd(index);
}

// Depends on the port alone, so the path is the same before and after a Replug.
std::string UmockdevCard::UsbDeviceSysPath(int index) const {
  if (index < 0 || index >= static_cast<int>(m_cards.size())) return {};
  return "/sys" + DevicePath(m_cards[index]);
}

// Goes by the card's current numbers without asking whether it is plugged in; after Unplug it
// still names the node that was removed.
std::string UmockdevCard::PcUiNode(int index) const {
  if (index < 0 || index >= static_cast<int>(m_cards.size())) return {};
  const Card& card = m_cards[index];
  if (card.id.mbim) return "/dev/cdc-wdm" + std::to_string(card.wdm);
  return "/dev/ttyUSB" + std::to_string(card.first_tty + kPcUiInterface);
}

int UmockdevCard::PcUiMasterFd(int index) const {
  std::string node = PcUiNode(index);
  if (node.empty()) return -1;
  return umockdev_testbed_get_dev_fd(m_testbed, node.c_str());
}

// Under the testbed's root a node is a symbolic link to its pty. Unplug deletes that link, so the
// path has to be read before then.
std::string UmockdevCard::PcUiPtyPath(int index) const {
  std::string node = PcUiNode(index);
  if (node.empty()) return {};
  char target[256] = {};
  std::string link = RootDir() + node;
  // readlink adds no terminating zero, so the string is built from the returned count; an error
  // gives an empty path.
  ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Looks for part of the name, so it matches with a path or version suffix and anywhere in a list
// of several libraries.
bool RunningUnderPreload() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "libumockdev-preload") != nullptr;
}

void ReexecUnderPreload(char** argv) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer runtime must come first in the library list; preloading another library
  // ahead of it makes the program refuse to start.
  return;
#endif
  // The restarted program runs this again, and finding the preload in place is what stops it from
  // restarting forever.
  if (RunningUnderPreload() || !argv || !argv[0]) return;
  std::string preload = "libumockdev-preload.so.0";
  // Libraries already asked for are kept behind the new one: an old value of foo.so gives
  // libumockdev-preload.so.0:foo.so.
  if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  // Starts the same binary whatever the working directory or PATH. The argv list must end in a
  // null pointer, and on success this call does not return.
  execv("/proc/self/exe", argv);
  // Still here: carry on without; the card works, only its events go unheard.
}

}  // namespace cardsim
