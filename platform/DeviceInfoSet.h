#pragma once
// Device information sets: the present devices of a device class with the properties the
// discovery and enumeration code reads from them (hardware id, driver service, friendly
// name, device description, instance id, parent node, the modem's "PortName").
//
// The Linux implementation (LinuxDeviceInfoSet) reads udev; a test installs an injected
// list with platform::DeviceInfoSet::Scope (tests/support/FakeDeviceInfoSet.h).
//
// ---------------------------------------------------------------------------------------
// What the Linux implementation reads, and from where
// ---------------------------------------------------------------------------------------
// Devices (udev enumeration, sorted by sys path as udev returns them; only initialised or
// uninitialised devices that are present in /sys):
//   - ports:     subsystem "tty" devices with a device node and a parent device, below a
//                USB root hub (a sys path with "/usbN/": USB serial devices only, the
//                path tested before the device is read), and that are not modems (below).
//   - modems:    those tty devices whose udev property ID_MM_PORT_TYPE_MODEM is "1".
//   - network adapters: subsystem "net" devices outside /sys/devices/virtual.
//   - all classes: the ports, then the modems, then the network adapters.
//
// For each device the USB ancestry is found by walking the parents:
//   interface = nearest ancestor with subsystem "usb", devtype "usb_interface"
//   usbdev    = nearest ancestor with subsystem "usb", devtype "usb_device"
// A property named below is looked up on the device itself first, then on the interface,
// then on usbdev; a sysfs attribute is read where the list says.
//
//   vendor id        property ID_VENDOR_ID,        else attribute idVendor  of usbdev
//   product id       property ID_MODEL_ID,         else attribute idProduct of usbdev
//   revision         property ID_REVISION,         else attribute bcdDevice of usbdev
//   interface number property ID_USB_INTERFACE_NUM,else attribute bInterfaceNumber of
//                    interface (two hex digits)
//   Linux driver     the interface's "driver" link (udev_device_get_driver), else the
//                    interface's property DRIVER (uevent "DRIVER=option"), else property
//                    ID_USB_DRIVER, else the device's own driver link
//   product string   attribute "product" of usbdev, else property ID_MODEL_ENC (\xNN
//                    escapes decoded), else property ID_MODEL
//   interface string attribute "interface" of interface, else property
//                    ID_USB_INTERFACE_STRING (our own property, useful for fakes); on a card
//                    of an accepted identity the interface-role table decides instead:
//                    (vendor, product, interface number) -> role ("PC UI Interface"), and
//                    an interface without a role does not keep a string naming "PC UI"
//   tty node         the device node (DEVNAME, e.g. /dev/ttyUSB2); no node: not listed as a
//                    port or modem
//   net name         the sys name (wwan0) for network adapters
//
// From those the record is synthesised:
//   hardware_ids[0]  "USB\VID_xxxx&PID_yyyy&REV_zzzz&MI_nn" (upper-case hex; REV_ left out
//                    without a revision, &MI_nn left out without an interface number)
//   hardware_ids[1]  "USB\VID_xxxx&PID_yyyy&MI_nn" (or without &MI_nn)
//                    A device without a vendor and product id (no USB ancestry) gets
//                    "<SUBSYSTEM>\<sysname>" upper-cased, e.g. "PLATFORM\SERIAL8250".
//   service          the Linux driver through the driver table: option, qcserial, usb_wwan
//                    -> "kvdatacard"; cdc_acm -> "mod_cdcacm"; cdc_mbim -> "wmbclass";
//                    any other driver keeps its own name; no driver: empty.
//   friendly_name    tty port: "<product> - <interface string> (COMn)", or
//                    "<product> (COMn)" without an interface string, or
//                    "Communications Port (COMn)" without either;
//                    modem: the same without " (COMn)";
//                    network adapter: "<product> - <interface string>", "<product>", or
//                    the net name.
//                    A product or interface string that is not well-formed UTF-8 goes in
//                    in its shown form (platform/ShownText.h), so the name converts.
//   device_description  the interface string, else the product string, else the sys name.
//   instance_id      USB: "USB\VID_xxxx&PID_yyyy&MI_nn\<tag>&00nn" where <tag> is
//                    "6&" + 8 hex digits of a hash of usbdev's sys path + "&0", shared by all
//                    interfaces of one physical device; without MI:
//                    "USB\VID_xxxx&PID_yyyy\5&<8 hex digits>&0&1".
//                    Others: hardware_ids[0] + "\" + sys name, upper-cased.
//   parent           a number standing for the parent device node (usbdev for USB devices,
//                    else the nearest parent): 0x10000 + the position of its sys path in a
//                    process-wide table, stable for the process.
//   port_name        modems only: "COMn".
//   net_cfg_instance_id  network adapters whose USB interface is bound to cdc_mbim:
//                    NetCfgInstanceIdFor(the interface's sys path) (platform/NetCfgInstanceId.h),
//                    the same id the Mobile Broadband interface manager gives the card.
//   devnode          the tty node (/dev/ttyUSB2) or empty; syspath the device's sys path.
//   COMn comes from the COM-name table (platform/ComNameTable.h) for the tty node.
// ---------------------------------------------------------------------------------------
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Overridable.h"

namespace platform {

enum class DeviceClass {
  Ports,            // COM and LPT ports
  Modems,
  NetworkAdapters,
  AllClasses,       // every present device of every class
};

// One present device. An absent optional property is a property read that fails.
struct DeviceRecord {
  std::optional<std::string> instance_id;
  std::vector<std::string> hardware_ids;  // the multi-string, in order; empty: read fails
  std::optional<std::string> service;     // driver service name
  std::optional<std::string> friendly_name;
  std::optional<std::string> device_description;
  std::optional<std::uint32_t> parent;    // parent device node
  std::optional<std::string> port_name;   // the device key's "PortName" (modems)
  std::optional<std::string> net_cfg_instance_id;  // the driver key's "NetCfgInstanceId" (network adapters of MBIM cards)
  std::string devnode;                    // tty node, if any
  std::string syspath;                    // for diagnostics and the MBIM interface id
};

// The hardware id multi-string as raw bytes: every string followed by a zero character,
// the list followed by one more.
std::string HardwareIdMultiString(const std::vector<std::string>& ids);

// The driver table: Linux driver name -> the driver service the discovery code expects.
std::string DriverServiceFor(const std::string& linux_driver);

// What the udev implementation gathers about one device before it is turned into a
// record; kept apart from udev so the record rules can be tested on their own.
struct DeviceFacts {
  enum class Kind { Tty, Modem, Net } kind = Kind::Tty;
  std::optional<std::uint32_t> vendor_id, product_id, revision, interface_number;
  std::string linux_driver;
  std::string product;           // USB product string
  std::string interface_string;  // USB interface string
  std::string subsystem;         // of the nearest parent, for ids of non-USB devices
  std::string sysname;           // ttyUSB2, wwan0
  std::string devnode;           // /dev/ttyUSB2
  std::string syspath;
  std::string usb_device_syspath;  // empty without USB ancestry
  std::string interface_syspath;   // the USB interface's; empty without one
  std::string parent_syspath;
};

// The record for the facts; tty nodes are named through the process-wide COM-name table.
DeviceRecord BuildDeviceRecord(const DeviceFacts& facts);

// The control node (/dev/cdc-wdm0) beside an MBIM card's network function: the usbmisc
// node under the same USB interface; empty when the record has no such neighbour.
std::string ControlNodeOf(const DeviceRecord& record);

class IDeviceInfoSet {
 public:
  virtual ~IDeviceInfoSet() = default;
  // The present devices of the class, in the order the system reports them; nothing when
  // no device set can be opened (the enumeration cannot start).
  virtual std::optional<std::vector<DeviceRecord>> PresentDevices(DeviceClass cls) = 0;
};

using DeviceInfoSet = Overridable<IDeviceInfoSet>;

// The udev implementation; tests may call it directly (under umockdev).
class LinuxDeviceInfoSet : public IDeviceInfoSet {
 public:
  std::optional<std::vector<DeviceRecord>> PresentDevices(DeviceClass cls) override;
};

}  // namespace platform
