#pragma once
// The card's serial port over the platform comm port, with a reader thread that hands
// every arrival to the registered receive callbacks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "port/BaseSerialPort.h"
#include "port/PortEnumerator.h"
#include "port/ReceiveCallbackList.h"
#include "platform/CommPort.h"
#include "platform/PollEvent.h"

class COS_Adapt_SerialPort : public COS_Adapt_BaseSerialPort {
 public:
  COS_Adapt_SerialPort();
  ~COS_Adapt_SerialPort() override;
  COS_Adapt_SerialPort(const COS_Adapt_SerialPort&) = delete;
  COS_Adapt_SerialPort& operator=(const COS_Adapt_SerialPort&) = delete;

  std::int32_t OpenPort(const char* name, std::int32_t* handle) override;
  std::int32_t OpenPortAlt(const char* name, std::int32_t* handle) override;
  std::int32_t ClosePort(std::int32_t handle) override;
  std::int32_t ReadPort(std::int32_t handle, char* buffer, std::int32_t size, std::int32_t* count) override;
  std::int32_t WritePort(std::int32_t handle, const char* bytes, std::int32_t length, std::int32_t* count) override;
  std::int32_t ProbePort(const char* name) override;
  std::int32_t EnumDevices(std::int32_t kind, PortDeviceList* list) override;
  std::int32_t RegisterDeviceCallback(DeviceCallback cb) override;
  std::int32_t UnregisterDeviceCallback(DeviceCallback cb) override;
  std::int32_t RegisterReceiveCallback(ReceiveCallback cb) override;
  std::int32_t UnregisterReceiveCallback(ReceiveCallback cb) override;
  std::int32_t DrainInput(std::int32_t handle) override;
  std::string OpenProblem() const override;

  // The current serial port object of the process, or null.
  static COS_Adapt_SerialPort* Current();

  static constexpr std::size_t kChunk = 4096;

 private:
  // OpenPort's work; `problem` tells why it failed.
  std::int32_t Open(const char* name, std::int32_t* handle, std::string& problem);
  void ReaderThread();
  // The reader's port failed: tells the callbacks the line hung up, unless the port was
  // closed or replaced by this object (then nobody is waiting on it).
  void ReportHangUp(const std::shared_ptr<platform::ICommPort>& port);
  std::shared_ptr<platform::ICommPort> PortFor(std::int32_t handle);
  // Resolves a port name to the tty node to open; nothing when it does not resolve.
  std::optional<std::string> NodeForName(const char* name);

  mutable std::mutex m_lock_Port;
  std::string m_openProblem;  // m_lock_Port
  std::shared_ptr<platform::ICommPort> m_hPort;  // null while closed
  std::int32_t m_nHandle = -1;
  std::int32_t m_nNextHandle = 1;
  platform::PollEvent m_StopEvent;
  CReceiveCallbackList m_ReceiveCallbacks;
  // Held by the reader from its read until the bytes are delivered, and by DrainInput.
  std::mutex m_lock_Delivery;
  std::mutex m_lock_Reader;  // starts the reader thread once
  COS_Adapt_PortEnumerator m_Enumerator;
  std::thread m_ReaderThread;
};
