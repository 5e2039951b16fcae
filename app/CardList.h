#pragma once
// The cards present, as a person at a shell names them: by port or control node and by
// USB path. Found by the device managers of both transports, so --list, --show and
// --device see the same cards the change does.
#include <string>
#include <string_view>
#include <vector>

#include "apn/Device.h"
#include "port/Transport.h"
#include "platform/PortHolders.h"

struct CardInfo {
  Transport transport = Transport::None;
  DeviceDescriptor descriptor{};  // its friendly name is the card's name
  std::string node;      // /dev/ttyUSB2 or /dev/cdc-wdm0; empty when it cannot be told
  std::string usb_path;  // /sys/devices/.../1-2; empty when it cannot be told
  bool accepted = false;  // a card of the operator
  std::string net_cfg_instance_id;  // an MBIM card's interface id
};

// The USB device above a sysfs path of one of its interfaces or their children: the path up
// to the last component before an interface ("1-2:1.0"); empty when there is none.
std::string UsbDevicePath(std::string_view syspath);

struct CardPlace;

// A card a device manager of `transport` found, as a person names it.
CardInfo CardFromPlace(Transport transport, const CardPlace& place);

// Every card both transports find, the operator's and others', serial cards first. `only`
// keeps one transport; Transport::None keeps both.
std::vector<CardInfo> FindCards(Transport only = Transport::None);

// Whether `path` names the card: its node or its USB path (with or without "/sys", a
// trailing slash, or as a link that resolves to it).
bool NamesCard(const std::string& path, const CardInfo& card);

// The processes that hold the card's node open, this one left out.
std::vector<platform::PortHolder> CardHolders(const CardInfo& card);

// The card's friendly name in UTF-8 (converted when asked: a change never needs it).
std::string CardName(const CardInfo& card);

// The transport row's name ("serial", "mbim"), as --list and the JSON output show it.
const char* TransportName(Transport transport);

// One line per card, no line end: transport, node, USB path, "free" or
// "held:<pid>(<name>),...", and the quoted name, separated by tabs.
std::string CardLine(const CardInfo& card, const std::vector<platform::PortHolder>& holders);

// What the text output calls the card's node: "port", "control node".
const char* NodeLabel(Transport transport);
