#pragma once
// Device managers: find the operator's card among the present devices and hand its
// identity to a device object. Results are message codes: 0, 3 (nothing found),
// 4 (nothing of the operator).
#include <string>
#include <vector>

#include "device/Device.h"

class CDevMgr {
 public:
  virtual ~CDevMgr() = default;
  virtual int Enumerate() = 0;
  virtual int SelectDevice(CDevice& device) = 0;
  bool ParseHardwareId(const std::string& hardware_id, DeviceDescriptor& descriptor) const;
};

class CComDevMgr : public CDevMgr {
 public:
  int Enumerate() override;
  int SelectDevice(CDevice& device) override;

 private:
  std::vector<CComDev> m_devices;
};

class CMBNDevMgr : public CDevMgr {
 public:
  int Enumerate() override;
  int SelectDevice(CDevice& device) override;

 private:
  std::vector<CMBNDev> m_devices;
};
