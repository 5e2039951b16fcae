#pragma once
// The identity of a card as device discovery finds it: what a device object is given when
// its card is selected.
#include <cstdint>

struct DeviceDescriptor {
  std::uint32_t product_id;
  std::uint32_t vendor_id;
  std::uint32_t revision;
  char16_t friendly_name[512];  // zero-terminated
  // Where the system has the found port or network function: its sysfs path and device
  // node (/dev/ttyUSB2, /dev/cdc-wdm0), zero-terminated; empty when unknown or too long.
  // Device events are judged by the path, the status line names the node.
  char sys_path[256];
  char dev_node[64];
};
