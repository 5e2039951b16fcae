#pragma once
// The OS adapter: classifies the platform version into the OS type every transport
// decision rests on, and hands out the port object. Exported from the program.
#include <cstdint>
#include <optional>

#include "platform/SystemServices.h"

class COS_Adapt_BaseSerialPort;
enum class Transport;

using OS_TYPE = std::int32_t;

// Pure classification of a version record (nothing: the query failed -> -1).
OS_TYPE ClassifyWindowsVersion(const std::optional<platform::WindowsVersion>& version);

class __attribute__((visibility("default"))) COSAdapt {
 public:
  COSAdapt();
  ~COSAdapt();
  // Copies nothing of the port: each adapter owns its own.
  COSAdapt& operator=(const COSAdapt& other);
  COSAdapt(const COSAdapt&) = delete;

  static OS_TYPE GetOSType();
  // The port of the transport the OS type gives (asks the version when no port exists yet).
  COS_Adapt_BaseSerialPort* GetPort();
  // The port of a transport chosen before (the serial one for Transport::None).
  COS_Adapt_BaseSerialPort* GetPort(Transport transport);

 private:
  COS_Adapt_BaseSerialPort* m_pPort;
};
