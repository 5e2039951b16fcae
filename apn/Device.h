#pragma once
// A data card found by device discovery: its identity, whether the AT channel to it is
// open, and the APN operations carried over the process-wide AT service.
#include <cstdint>
#include <memory>

#include "discovery/DeviceDescriptor.h"
#include "port/Transport.h"

struct ApnSettings;
struct PdpContext;
struct PdpContextExtra;
struct AuthData;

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
  Transport GetTransport() const override { return SerialTransport::kId; }
};

// The card seen as an MBIM device.
class CMBNDev : public CDevice {
 public:
  CMBNDev() = default;
  explicit CMBNDev(const DeviceDescriptor& d) : CDevice(d) {}
  CMBNDev(const CMBNDev&) = default;
  CMBNDev& operator=(const CMBNDev&) = default;
  ~CMBNDev() override;
  Transport GetTransport() const override { return MbimTransport::kId; }
};

// The device object of a transport: CComDev, CMBNDev, or none.
std::unique_ptr<CDevice> MakeDevice(Transport transport);
