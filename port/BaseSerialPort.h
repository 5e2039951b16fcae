#pragma once
// The port interface of the OS adapter, and the result codes of the port layer.
#include <cstdint>
#include <string>

enum PortResult : std::int32_t {
  PORT_OK = 30000,
  PORT_BAD_ARGUMENT = 30001,
  PORT_NULL_POINTER = 30004,
  PORT_NOT_OPENED = 30007,
  PORT_SETUPCOMM_FAILED = 30008,
  PORT_SETCOMMMASK_FAILED = 30009,
  PORT_GETCOMMSTATE_FAILED = 30010,
  PORT_SETCOMMSTATE_FAILED = 30011,
  PORT_GETCOMMTIMEOUTS_FAILED = 30012,
  PORT_PURGE_FAILED = 30013,
  PORT_SETCOMMTIMEOUTS_FAILED = 30014,
  PORT_NOT_OFFERED = 30015,
  PORT_CLOSE_FAILED = 30016,
  PORT_READ_FAILED = 30020,
  PORT_WRITE_FAILED = 30022,
  PORT_WRITE_INCOMPLETE = 30023,
};

// Results of ProbePort.
enum ProbeResult : std::int32_t {
  PROBE_FREE = 0,
  PROBE_CANNOT_OPEN = 1,
  PROBE_BAD_NAME = 3,
};

struct PortDeviceList;

using DeviceCallback = void (*)(std::int32_t event);
using ReceiveCallback = void (*)(const char* bytes, std::int32_t count);
// A receive callback called with no bytes and this count: the line hung up (the card left,
// the node went away); nothing more will arrive on the port until it is opened again.
inline constexpr std::int32_t kReceiveHungUp = -1;

class COS_Adapt_BaseSerialPort {
 public:
  virtual ~COS_Adapt_BaseSerialPort() = default;
  virtual std::int32_t OpenPort(const char* name, std::int32_t* handle) = 0;
  virtual std::int32_t OpenPortAlt(const char* name, std::int32_t* handle) = 0;
  virtual std::int32_t ClosePort(std::int32_t handle) = 0;
  virtual std::int32_t ReadPort(std::int32_t handle, char* buffer, std::int32_t size, std::int32_t* count) = 0;
  virtual std::int32_t WritePort(std::int32_t handle, const char* bytes, std::int32_t length, std::int32_t* count) = 0;
  // PROBE_FREE, PROBE_CANNOT_OPEN, or PROBE_BAD_NAME for a bad or unresolvable name.
  virtual std::int32_t ProbePort(const char* name) = 0;
  virtual std::int32_t EnumDevices(std::int32_t kind, PortDeviceList* list) = 0;
  virtual std::int32_t RegisterDeviceCallback(DeviceCallback cb) = 0;
  virtual std::int32_t UnregisterDeviceCallback(DeviceCallback cb) = 0;
  virtual std::int32_t RegisterReceiveCallback(ReceiveCallback cb) = 0;
  virtual std::int32_t UnregisterReceiveCallback(ReceiveCallback cb) = 0;
  // Drops what the card sent that no callback has seen yet: the input queue, and a read of
  // the reader thread not yet delivered. When it returns, every byte a callback is handed
  // arrived after the call. PORT_NOT_OFFERED where the port cannot.
  virtual std::int32_t DrainInput(std::int32_t /*handle*/) { return PORT_NOT_OFFERED; }
  // Why the last OpenPort failed, as one line without a line end (who holds the port, the
  // step of its line set-up the terminal refused); empty after an open that succeeded, and
  // where the port cannot tell.
  virtual std::string OpenProblem() const { return {}; }
};
