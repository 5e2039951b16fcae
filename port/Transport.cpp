#include "port/Transport.h"

#include "discovery/DevMgr.h"
#include "apn/Device.h"

Transport TransportForOsType(OS_TYPE type) {
  switch (type) {
    case 9:
      return Transport::Mbim;
    case 8:
      return Transport::Serial;
    default:
      return Transport::None;
  }
}

Transport ChooseTransport() { return TransportForOsType(COSAdapt::GetOSType()); }

std::unique_ptr<CDevice> MakeDevice(Transport transport) {
  switch (transport) {
    case Transport::Mbim:
      return std::make_unique<CMBNDev>();
    case Transport::Serial:
      return std::make_unique<CComDev>();
    case Transport::None:
      break;
  }
  return nullptr;
}

std::unique_ptr<CDevMgr> MakeDeviceManager(Transport transport) {
  switch (transport) {
    case Transport::Mbim:
      return std::make_unique<CMBNDevMgr>();
    case Transport::Serial:
      return std::make_unique<CComDevMgr>();
    case Transport::None:
      break;
  }
  return nullptr;
}
