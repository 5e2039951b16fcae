#include "device/Device.h"

// Placeholder until the AT command set is written.
int CDevice::ReadSettings(ApnSettings&) { return 5; }
int CDevice::ReadPdpContext(PdpContext&, PdpContextExtra&) { return 5; }
int CDevice::ReadAuthData(AuthData&) { return 5; }
int CDevice::WriteSettings(const ApnSettings&) { return 5; }
int CDevice::WritePdpContext(const PdpContext&, const PdpContextExtra&) { return 5; }
int CDevice::WriteAuthData(const AuthData&) { return 5; }
int CDevice::Reset() { return 5; }
