#include "apn/Device.h"

#include <cstring>

#include "at/ATService.h"
#include "at/ATServiceSelection.h"

CDevice::CDevice() : opened(false) { std::memset(&descriptor, 0, sizeof descriptor); }

CDevice::CDevice(const DeviceDescriptor& d) : opened(false), descriptor(d) {}

CDevice::CDevice(const CDevice& other)
    : opened(other.opened), descriptor(other.descriptor), m_bExtendedCgdcont(other.m_bExtendedCgdcont) {}

CDevice::~CDevice() = default;

CDevice& CDevice::operator=(const CDevice& other) {
  if (this != &other) {
    descriptor = other.descriptor;
    opened = other.opened;
  }
  return *this;
}

bool CDevice::Open() {
  if (opened) return true;
  m_openProblem.clear();
  CATService* service = GetATService(GetTransport());
  if (!service) {
    m_openProblem = "no AT service reaches the card";
    return false;
  }
  if (!service->Open(descriptor.friendly_name)) {
    m_openProblem = service->OpenProblem();
    if (m_openProblem.empty()) m_openProblem = "the AT channel to the card did not open";
    return false;
  }
  opened = true;
  return true;
}

void CDevice::Close() { opened = false; }

CComDev::~CComDev() = default;
CMBNDev::~CMBNDev() = default;

std::unique_ptr<CDevice> MakeDevice(Transport transport) {
  return WithTransport(transport, std::unique_ptr<CDevice>(),
                       []<class Row>() -> std::unique_ptr<CDevice> { return std::make_unique<typename Row::Device>(); });
}
