#pragma once
// A data card found by device discovery: its identity, whether the AT channel to it is
// open, and the APN operations carried over the process-wide AT service.
#include <cstdint>
#include <memory>
#include <string>

#include "apn/ApnResult.h"
#include "port/Transport.h"
#include "discovery/DeviceDescriptor.h"

struct ApnSettings;
struct PdpContext;
struct PdpContextExtra;
struct AuthData;

class CDevice {
 public:
  virtual ~CDevice();
  // False when the card cannot be used; OpenProblem() then tells why.
  virtual bool Open();
  virtual void Close();
  // Why the last Open failed, as one line (the port's refusal, the set-up the card
  // refused, the device's open status); empty once it succeeded.
  const std::string& OpenProblem() const { return m_openProblem; }
  // How the card is reached: fixed by the kind of device object, so by its owner's choice.
  virtual Transport GetTransport() const { return Transport::None; }

  CDevice& operator=(const CDevice& other);

  // Each an apn::Result with its reason.
  apn::Status ReadSettings(ApnSettings& settings);
  apn::Status ReadPdpContext(PdpContext& context, PdpContextExtra& extra);
  apn::Status ReadAuthData(AuthData& auth);
  apn::Status WriteSettings(const ApnSettings& settings);
  apn::Status WritePdpContext(const PdpContext& context, const PdpContextExtra& extra);
  apn::Status WriteAuthData(const AuthData& auth);
  // Undefines a context (how a context this tool created is taken back).
  apn::Status RemovePdpContext(std::int16_t cid);
  apn::Status Reset();

  bool opened;
  DeviceDescriptor descriptor;

 private:
  // Becomes true the first time the card reports context 16 with ten or more parameters
  // and is never cleared, also when the object is given another card's descriptor (as the
  // card that comes back after a removal): the context write then carries ten parameters (and
  // the record's tail behind them).
  bool m_bExtendedCgdcont = false;

 protected:
  std::string m_openProblem;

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
