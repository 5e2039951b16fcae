#pragma once
// A data card found by device discovery: its identity, whether the AT channel to it is
// open, and the APN operations carried over the process-wide AT service.
#include <cstdint>

#include "port/Transport.h"

struct ApnSettings;
struct PdpContext;
struct PdpContextExtra;
struct AuthData;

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

class CDevice {
 public:
  virtual ~CDevice();
  virtual bool Open();
  virtual void Close();
  // How the card is reached: fixed by the kind of device object, so by its owner's choice.
  virtual Transport GetTransport() const { return Transport::None; }

  CDevice& operator=(const CDevice& other);

  int ReadSettings(ApnSettings& settings);
  int ReadPdpContext(PdpContext& context, PdpContextExtra& extra);
  int ReadAuthData(AuthData& auth);
  int WriteSettings(const ApnSettings& settings);
  int WritePdpContext(const PdpContext& context, const PdpContextExtra& extra);
  int WriteAuthData(const AuthData& auth);
  // Undefines a context (how a context this tool created is taken back).
  int RemovePdpContext(std::int16_t cid);
  int Reset();

  bool opened;
  DeviceDescriptor descriptor;

 protected:
  CDevice();
  explicit CDevice(const DeviceDescriptor& d);
  CDevice(const CDevice& other);
};

// The card seen through its "PC UI" serial port.
class CComDev : public CDevice {
 public:
  CComDev() = default;
  explicit CComDev(const DeviceDescriptor& d) : CDevice(d) {}
  CComDev(const CComDev&) = default;
  CComDev& operator=(const CComDev&) = default;
  ~CComDev() override;
  Transport GetTransport() const override { return Transport::Serial; }
};

// The card seen as an MBIM device.
class CMBNDev : public CDevice {
 public:
  CMBNDev() = default;
  explicit CMBNDev(const DeviceDescriptor& d) : CDevice(d) {}
  CMBNDev(const CMBNDev&) = default;
  CMBNDev& operator=(const CMBNDev&) = default;
  ~CMBNDev() override;
  Transport GetTransport() const override { return Transport::Mbim; }
};
