#pragma once
// The port interface forwarded to the external library libMbimSupport.so, loaded by name
// at construction. Its functions are looked up by the names below; a missing library or
// function makes the operations that need it answer PORT_NOT_OFFERED.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "port/BaseSerialPort.h"
#include "port/PortEnumerator.h"
#include "port/ReceiveCallbackList.h"

// A response the library hands to the registered response callback.
struct MbimAtResponseRecord {
  std::int32_t reserved;
  std::int32_t kind;  // 1: an AT answer
  const char* data;
  std::int32_t length;
};

extern "C" {
using MbimOpenDeviceFn = std::int32_t (*)(const char* name, std::int32_t* handle);
using MbimCloseDeviceFn = std::int32_t (*)(std::int32_t handle);
using MbimGetDeviceStatusFn = std::int32_t (*)(const char* name);
using MbimSendATCommandFn = std::int32_t (*)(std::int32_t handle, const char* bytes, std::int32_t length,
                                             std::int32_t* count, std::int32_t reserved);
using MbimReadATResposeFn = std::int32_t (*)(std::int32_t handle, char* buffer, std::int32_t size,
                                             std::int32_t* count);
using MbimResponseCallback = void (*)(const MbimAtResponseRecord* response);
using MbimRegisterATResposeFn = std::int32_t (*)(MbimResponseCallback cb);
using MbimUnregisterATResposeFn = std::int32_t (*)(MbimResponseCallback cb);
using MbimDeviceCallback = void (*)(std::int32_t event);
using MbimRegisterDeviceCallBackFn = std::int32_t (*)(MbimDeviceCallback cb);
using MbimUnRegisterDeviceCallBackFn = std::int32_t (*)(MbimDeviceCallback cb);
using MbimSetAtNotificationFn = std::int32_t (*)(std::int32_t handle, const char* prefix, std::int32_t length,
                                                 std::int32_t* value, std::int32_t enable, std::int32_t reserved);
}

struct MbimSupportFunctions {
  MbimOpenDeviceFn MbimOpenDevice = nullptr;
  MbimCloseDeviceFn MbimCloseDevice = nullptr;
  MbimGetDeviceStatusFn MbimGetDeviceStatus = nullptr;
  MbimSendATCommandFn MbimSendATCommand = nullptr;
  MbimReadATResposeFn MbimReadATRespose = nullptr;
  MbimRegisterATResposeFn MbimRegisterATRespose = nullptr;
  MbimUnregisterATResposeFn MbimUnregisterATRespose = nullptr;
  MbimRegisterDeviceCallBackFn MbimRegisterDeviceCallBack = nullptr;
  MbimUnRegisterDeviceCallBackFn MbimUnRegisterDeviceCallBack = nullptr;
  MbimSetAtNotificationFn MbimSetAtNotification = nullptr;
};

class COS_Adapt_MbimSupport : public COS_Adapt_BaseSerialPort {
 public:
  static constexpr const char kLibraryName[] = "libMbimSupport.so";

  COS_Adapt_MbimSupport();
  ~COS_Adapt_MbimSupport() override;
  COS_Adapt_MbimSupport(const COS_Adapt_MbimSupport&) = delete;
  COS_Adapt_MbimSupport& operator=(const COS_Adapt_MbimSupport&) = delete;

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

  bool Loaded() const { return m_hLibrary != nullptr; }
  bool DeviceCallbackRegistered() const { return m_pDeviceCallbackRegistration != nullptr; }

 private:
  static void OnResponse(const MbimAtResponseRecord* response);
  static void OnDeviceEvent(std::int32_t event);
  void DeliverResponse(const char* data, std::int32_t length);

  void* m_hLibrary = nullptr;
  std::unique_ptr<MbimSupportFunctions> m_pFunctions;
  CReceiveCallbackList m_ReceiveCallbacks;
  COS_Adapt_PortEnumerator m_Enumerator;
  COS_Adapt_MbimSupport* m_pDeviceCallbackRegistration = nullptr;
};
