#pragma once
// The simulated card as the machine sees it: a USB device with three serial interfaces
// (modem, diagnostics, "PC UI") in a umockdev testbed, each tty backed by a pty whose
// master side this process holds. A process started with ChildEnvironment() (under
// libumockdev-preload) finds the card through udev and opens /dev/ttyUSBn as if it were
// plugged in. Nothing in this process keeps the ttys open: the host's port layer refuses a
// port that another process holds.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace cardsim {

struct CardIdentity {
  std::uint16_t vendor = 0x1209;
  std::uint16_t product = 0x4B10;
  std::uint16_t revision = 0x0102;
  std::string manufacturer = "Korvex";
  std::string product_name = "Korvex LTE Data Card";
  // Give the interfaces their string descriptors ("Modem", "Diagnostics",
  // "PC UI Interface"); without them only the interface numbers tell them apart.
  bool interface_strings = true;
  // Other interface strings than those, in interface order (the MBIM card's one first);
  // like the product string, any bytes at all.
  std::vector<std::string> interface_names;
  std::string driver = "option";
  // An MBIM card instead: one cdc_mbim interface with its cdc-wdm node (backed by a pty)
  // and its network interface; `driver` does not apply.
  bool mbim = false;
  // Each port's ioctls go to the kernel's pty instead of the preload's stand-in (which
  // refuses them all): a daemon that takes TIOCEXCL and sets line settings on every port it
  // opens can then use the card. Reads and writes pass through the testbed's thread too.
  bool kernel_ioctls = false;
  // Further udev properties ("NAME=value") of each port (tty or cdc-wdm and net), as the
  // machine's udev rules would add them.
  std::vector<std::string> port_properties;
};

class UmockdevCard {
 public:
  UmockdevCard();
  ~UmockdevCard();
  UmockdevCard(const UmockdevCard&) = delete;
  UmockdevCard& operator=(const UmockdevCard&) = delete;

  // Plugs a card in (several cards get consecutive USB ports and tty numbers). Returns
  // its index, or -1.
  int Plug(const CardIdentity& id);
  // Unplugs card `index`: its ttys first, then its interfaces and the device, each with
  // its remove event.
  void Unplug(int index);
  // Another USB device beside the cards (a mouse: no interface the program looks at), on
  // USB port `usb_port` (from 9 on, clear of the cards'), with its add and remove events.
  bool PlugOtherDevice(int usb_port);
  void UnplugOtherDevice(int usb_port);
  // Hangs up the card's "PC UI" tty under whoever has it open, as the kernel does when a
  // USB serial device goes away (the testbed keeps the pty's other end, so closing it
  // cannot do that). Needs the right to hang up a tty (root); false without it.
  bool HangUp(int index);
  // Unplug and plug again (a restart): returns the master fd of the new "PC UI" tty.
  int Replug(int index);

  // The master fd of the card's "PC UI" tty (owned by the testbed), and its node; on an
  // MBIM card, of its cdc-wdm node, where the AT commands travel.
  int PcUiMasterFd(int index) const;
  std::string PcUiNode(int index) const;
  // The sysfs path of the card's USB device as udev reports it (what ModemManager calls the
  // modem's Device).
  std::string UsbDeviceSysPath(int index) const;
  // The real pty slave behind the card's "PC UI" (or cdc-wdm) node.
  std::string PcUiPtyPath(int index) const;

  std::string RootDir() const;
  // Environment entries a child needs to see the testbed instead of the machine.
  std::vector<std::string> ChildEnvironment() const;

 private:
  struct Card {
    CardIdentity id;
    int usb_port = 0;
    int first_tty = 0;
    int wdm = 0;  // cdc-wdmN and wwanN of an MBIM card
    bool plugged = false;
  };
  bool AddDevices(const Card& card);
  bool AddMbimDevices(const Card& card);
  void RemoveMbimDevices(const Card& card);
  std::string MbimInterfacePath(const Card& card) const;
  bool AddFromString(const std::string& text);
  std::string DevicePath(const Card& card) const;
  std::string UsbDeviceText(const Card& card, int interfaces) const;
  void Number(Card& card);
  // The nodes of `card` whose ioctls the kernel answers (kernel_ioctls).
  std::vector<std::string> KernelIoctlNodes(const Card& card) const;
  bool PassIoctlsToKernel(const Card& card);
  void StopPassingIoctls(const Card& card);

  UMockdevTestbed* m_testbed = nullptr;
  std::vector<Card> m_cards;
  int m_nextTty = 0;
  int m_nextWdm = 0;
};

// The process that holds a testbed must itself run under libumockdev-preload for the
// testbed's device events to be sent: re-executes the running program under it (no-op
// when it already is).
bool RunningUnderPreload();
void ReexecUnderPreload(char** argv);

}  // namespace cardsim
