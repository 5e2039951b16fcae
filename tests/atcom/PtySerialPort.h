#pragma once
// A serial port double over a pty slave path, with a reader thread that hands every
// chunk to the receive callbacks as the real port does. Port names are ignored: the
// port opens the path it was built with.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/BaseSerialPort.h"

class PtySerialPort : public COS_Adapt_BaseSerialPort {
 public:
  explicit PtySerialPort(std::string path);
  ~PtySerialPort() override;

  std::int32_t OpenPort(const char* name, std::int32_t* handle) override;
  std::int32_t OpenPortAlt(const char* name, std::int32_t* handle) override { return OpenPort(name, handle); }
  std::int32_t ClosePort(std::int32_t handle) override;
  std::int32_t ReadPort(std::int32_t, char*, std::int32_t, std::int32_t*) override { return PORT_READ_FAILED; }
  std::int32_t WritePort(std::int32_t handle, const char* bytes, std::int32_t length, std::int32_t* count) override;
  std::int32_t ProbePort(const char*) override { return 0; }
  std::int32_t EnumDevices(std::int32_t, PortDeviceList*) override { return PORT_BAD_ARGUMENT; }
  std::int32_t RegisterDeviceCallback(DeviceCallback) override { return PORT_OK; }
  std::int32_t UnregisterDeviceCallback(DeviceCallback) override { return PORT_OK; }
  std::int32_t RegisterReceiveCallback(ReceiveCallback cb) override;
  std::int32_t UnregisterReceiveCallback(ReceiveCallback cb) override;

  int OpenCount();

 private:
  void Run();

  std::string m_path;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_fd = -1;
  bool m_closing = false;
  bool m_parked = true;
  bool m_stop = false;
  int m_opens = 0;
  int m_wake[2] = {-1, -1};
  std::recursive_mutex m_callbackMutex;  // held while callbacks run
  std::vector<ReceiveCallback> m_callbacks;
  std::thread m_reader;
};
