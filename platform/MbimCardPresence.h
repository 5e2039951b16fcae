#pragma once
// Whether a card of an accepted identity is present as an MBIM device: a USB interface
// bound to cdc_mbim whose USB device has an accepted vendor and product id. The program
// takes the MBIM path (version 6.2) on its own when one is, the serial path (6.1) else.
#include <optional>
#include <string>
#include <vector>

#include "platform/SystemServices.h"

namespace platform {

// What udev tells of one USB interface (texts as sysfs holds them: "1209", "4b10").
struct UsbInterfaceFacts {
  std::string driver;
  std::string id_vendor;
  std::string id_product;
};

// An interface counts when its driver is cdc_mbim and its device's ids are accepted.
bool IsAcceptedMbimInterface(const UsbInterfaceFacts& facts);

// The version without the setting: 6.2 when such a card is present, else 6.1.
WindowsVersion DefaultWindowsVersion(const std::vector<UsbInterfaceFacts>& interfaces);

// The USB interfaces present now (udev); empty when udev cannot be read.
std::vector<UsbInterfaceFacts> PresentUsbInterfaces();

}  // namespace platform
