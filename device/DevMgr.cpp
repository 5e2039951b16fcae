#include "device/DevMgr.h"

// Placeholder until discovery over udev is written: nothing is ever found.
bool CDevMgr::ParseHardwareId(const std::string&, DeviceDescriptor&) const { return false; }
int CComDevMgr::Enumerate() { m_devices.clear(); return 0; }
int CComDevMgr::SelectDevice(CDevice&) { return m_devices.empty() ? 3 : 4; }
int CMBNDevMgr::Enumerate() { m_devices.clear(); return 0; }
int CMBNDevMgr::SelectDevice(CDevice&) { return m_devices.empty() ? 3 : 4; }
