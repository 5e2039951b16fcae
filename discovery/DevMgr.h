#pragma once
// Device managers: find the operator's card among the present devices and hand its
// identity to a device object. Results are message codes: 0, 3 (nothing found),
// 4 (nothing of the operator).
#include <memory>
#include <string>
#include <vector>

#include "discovery/DeviceDescriptor.h"
#include "port/Transport.h"

// Where a found card sits, beside its identity: what a person names it by.
struct CardPlace {
  DeviceDescriptor descriptor;
  std::string devnode;              // the "PC UI" tty, or an MBIM card's control node
  std::string syspath;              // the tty's or the network interface's
  std::string net_cfg_instance_id;  // an MBIM card's interface id
};

class CDevMgr {
 public:
  virtual ~CDevMgr() = default;
  virtual int Enumerate() = 0;
  // Hands the operator's card of the last Enumerate to `device`, a device object of any
  // kind: its identity, not yet open.
  template <class Device>
  int SelectDevice(Device& device) const {
    const DeviceDescriptor* found = nullptr;
    const int r = Select(found);
    if (found) {
      device.descriptor = *found;
      device.opened = false;
    }
    return r;
  }
  bool ParseHardwareId(const std::string& hardware_id, DeviceDescriptor& descriptor) const;
  // Every card the last Enumerate found, the operator's or not, in the order found.
  const std::vector<CardPlace>& Places() const { return m_places; }

 protected:
  std::vector<CardPlace> m_places;
  std::vector<DeviceDescriptor> m_devices;  // the cards of the transport, in the order found

 private:
  int Select(const DeviceDescriptor*& found) const;
};

class CComDevMgr : public CDevMgr {
 public:
  int Enumerate() override;
};

class CMBNDevMgr : public CDevMgr {
 public:
  int Enumerate() override;
};

// The device manager that finds a card of that transport; none for Transport::None.
std::unique_ptr<CDevMgr> MakeDeviceManager(Transport transport);
