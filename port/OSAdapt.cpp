#include "port/OSAdapt.h"

#include <new>

#include "port/BaseSerialPort.h"
#include "port/MbimSupport.h"
#include "port/SerialPort.h"
#include "port/Transport.h"

OS_TYPE ClassifyWindowsVersion(const std::optional<platform::WindowsVersion>& version) {
  if (!version) return -1;
  const auto& v = *version;
  switch (v.platform_id) {
    case 0:
      return 0;
    case 1:
      if (v.major != 4) return -1;
      if (v.minor == 0) return 1;
      if (v.minor == 10) return 2;
      if (v.minor == 90) return 3;
      return -1;
    case 2:
      if (v.major <= 4) return 4;
      if (v.major == 5) return v.minor == 0 ? 5 : 6;
      if (v.major == 6) return v.minor == 0 ? 7 : (v.minor == 1 ? 8 : 9);
      return 9;
    default:
      return -1;
  }
}

COSAdapt::COSAdapt() : m_pPort(nullptr) {}

COSAdapt::~COSAdapt() { delete m_pPort; }

COSAdapt& COSAdapt::operator=(const COSAdapt& other) { return *this; }

OS_TYPE COSAdapt::GetOSType() {
  return ClassifyWindowsVersion(platform::SystemServices::Get().QueryWindowsVersion());
}

COS_Adapt_BaseSerialPort* COSAdapt::GetPort() {
  if (m_pPort) return m_pPort;
  return GetPort(TransportForOsType(GetOSType()));
}

COS_Adapt_BaseSerialPort* COSAdapt::GetPort(Transport transport) {
  if (m_pPort) return m_pPort;
  // An OS type of no transport still gets the serial port: the exported adapter has always
  // handed a port out.
  if (transport == Transport::None) transport = Transport::Serial;
  m_pPort = WithTransport(transport, static_cast<COS_Adapt_BaseSerialPort*>(nullptr),
                          []<class Row>() -> COS_Adapt_BaseSerialPort* { return new (std::nothrow) typename Row::Port(); });
  return m_pPort;
}
