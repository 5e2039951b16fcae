#include "port/MbimSupport.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// The library's callbacks are plain functions; they find their objects through these.
std::atomic<COS_Adapt_MbimSupport*> g_pMbimSupport{nullptr};
std::atomic<COS_Adapt_PortEnumerator*> g_pMbimEnumerator{nullptr};
// Keeps an object from being torn down while a library thread is inside a callback.
std::mutex g_callbackMutex;

template <class Fn>
void Lookup(void* library, const char* name, Fn& out) {
  out = library ? reinterpret_cast<Fn>(dlsym(library, name)) : nullptr;
}
}  // namespace

COS_Adapt_MbimSupport::COS_Adapt_MbimSupport() : m_pFunctions(std::make_unique<MbimSupportFunctions>()) {
  m_hLibrary = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  MbimSupportFunctions& f = *m_pFunctions;
  Lookup(m_hLibrary, "MbimOpenDevice", f.MbimOpenDevice);
  Lookup(m_hLibrary, "MbimCloseDevice", f.MbimCloseDevice);
  Lookup(m_hLibrary, "MbimGetDeviceStatus", f.MbimGetDeviceStatus);
  Lookup(m_hLibrary, "MbimSendATCommand", f.MbimSendATCommand);
  Lookup(m_hLibrary, "MbimReadATRespose", f.MbimReadATRespose);
  Lookup(m_hLibrary, "MbimRegisterATRespose", f.MbimRegisterATRespose);
  Lookup(m_hLibrary, "MbimUnregisterATRespose", f.MbimUnregisterATRespose);
  Lookup(m_hLibrary, "MbimRegisterDeviceCallBack", f.MbimRegisterDeviceCallBack);
  Lookup(m_hLibrary, "MbimUnRegisterDeviceCallBack", f.MbimUnRegisterDeviceCallBack);
  Lookup(m_hLibrary, "MbimSetAtNotification", f.MbimSetAtNotification);
  if (!f.MbimOpenDevice || !f.MbimCloseDevice || !f.MbimGetDeviceStatus || !f.MbimSendATCommand ||
      !f.MbimReadATRespose || !f.MbimRegisterATRespose || !f.MbimUnregisterATRespose ||
      !f.MbimRegisterDeviceCallBack || !f.MbimUnRegisterDeviceCallBack || !f.MbimSetAtNotification) {
    std::fputs("ERROR: Can not get the MBIM interface!\n", stdout);
    std::fflush(stdout);
  }
  {
    std::lock_guard<std::mutex> lock(g_callbackMutex);
    g_pMbimSupport.store(this);
    g_pMbimEnumerator.store(&m_Enumerator);
  }
  if (f.MbimRegisterDeviceCallBack && f.MbimRegisterDeviceCallBack(&OnDeviceEvent) == PORT_OK)
    m_pDeviceCallbackRegistration = this;
}

COS_Adapt_MbimSupport::~COS_Adapt_MbimSupport() {
  MbimSupportFunctions& f = *m_pFunctions;
  if (f.MbimUnregisterATRespose) f.MbimUnregisterATRespose(&OnResponse);
  if (m_pDeviceCallbackRegistration && f.MbimUnRegisterDeviceCallBack)
    f.MbimUnRegisterDeviceCallBack(&OnDeviceEvent);
  {
    std::lock_guard<std::mutex> lock(g_callbackMutex);
    COS_Adapt_MbimSupport* self = this;
    g_pMbimSupport.compare_exchange_strong(self, nullptr);
    COS_Adapt_PortEnumerator* en = &m_Enumerator;
    g_pMbimEnumerator.compare_exchange_strong(en, nullptr);
  }
  m_pFunctions.reset();
  // The library stays loaded: one of its threads may still be on its way out of a
  // callback, and unloading its code under it would crash. The handle is forgotten.
  m_hLibrary = nullptr;
}

void COS_Adapt_MbimSupport::OnResponse(const MbimAtResponseRecord* response) {
  if (!response || response->kind != 1) return;
  std::lock_guard<std::mutex> lock(g_callbackMutex);
  if (COS_Adapt_MbimSupport* self = g_pMbimSupport.load()) self->DeliverResponse(response->data, response->length);
}

void COS_Adapt_MbimSupport::OnDeviceEvent(std::int32_t event) {
  std::lock_guard<std::mutex> lock(g_callbackMutex);
  if (COS_Adapt_PortEnumerator* en = g_pMbimEnumerator.load()) en->NotifyDeviceChange(event == 1 ? 1 : 0);
}

void COS_Adapt_MbimSupport::DeliverResponse(const char* data, std::int32_t length) {
  if (!data || length < 0) return;
  m_ReceiveCallbacks.Deliver(data, length);
}

std::int32_t COS_Adapt_MbimSupport::OpenPort(const char* name, std::int32_t* handle) {
  if (!name || !handle) return PORT_NULL_POINTER;
  MbimSupportFunctions& f = *m_pFunctions;
  if (!f.MbimOpenDevice || !f.MbimRegisterATRespose || !f.MbimSetAtNotification) return PORT_NOT_OFFERED;
  std::int32_t r = f.MbimOpenDevice(name, handle);
  if (r != PORT_OK) return r;
  r = f.MbimRegisterATRespose(&OnResponse);
  if (r != PORT_OK) return r;
  if (*handle == 0) return PORT_NULL_POINTER;
  std::int32_t value = 0;
  static const char kPrefix[] = "+XADPCLKFREQINFO";
  return f.MbimSetAtNotification(*handle, kPrefix, static_cast<std::int32_t>(sizeof kPrefix - 1), &value, 1, 0);
}

std::int32_t COS_Adapt_MbimSupport::OpenPortAlt(const char* name, std::int32_t* handle) {
  return (name && handle) ? PORT_NOT_OFFERED : PORT_NULL_POINTER;
}

std::int32_t COS_Adapt_MbimSupport::ClosePort(std::int32_t handle) {
  if (handle == 0) return PORT_NULL_POINTER;
  if (!m_pFunctions->MbimCloseDevice) return PORT_NOT_OFFERED;
  return m_pFunctions->MbimCloseDevice(handle);
}

std::int32_t COS_Adapt_MbimSupport::ReadPort(std::int32_t handle, char* buffer, std::int32_t size,
                                             std::int32_t* count) {
  if (handle == 0 || !buffer || size <= 0 || !count) return PORT_NULL_POINTER;
  if (!m_pFunctions->MbimReadATRespose) return PORT_NOT_OFFERED;
  return m_pFunctions->MbimReadATRespose(handle, buffer, size, count);
}

std::int32_t COS_Adapt_MbimSupport::WritePort(std::int32_t handle, const char* bytes, std::int32_t length,
                                              std::int32_t* count) {
  if (handle == 0 || !bytes || length <= 0 || !count) return PORT_NULL_POINTER;
  if (!m_pFunctions->MbimSendATCommand) return PORT_NOT_OFFERED;
  // The library takes the command without its CR; the caller's bytes stay untouched.
  std::string command(bytes, static_cast<std::size_t>(length));
  std::int32_t send_length = length;
  if (command.back() == '\r') {
    command.back() = '\0';
    --send_length;
  }
  return m_pFunctions->MbimSendATCommand(handle, command.data(), send_length, count, 0);
}

std::int32_t COS_Adapt_MbimSupport::ProbePort(const char* name) {
  if (!name) return PROBE_BAD_NAME;
  if (!m_pFunctions->MbimGetDeviceStatus) return PORT_NOT_OFFERED;
  return m_pFunctions->MbimGetDeviceStatus(name);
}

std::int32_t COS_Adapt_MbimSupport::EnumDevices(std::int32_t, PortDeviceList* list) {
  return m_Enumerator.EnumClass(list, kGuidNetworkAdapters);
}

std::int32_t COS_Adapt_MbimSupport::RegisterDeviceCallback(DeviceCallback cb) {
  return m_Enumerator.RegisterDeviceCallback(cb);
}

std::int32_t COS_Adapt_MbimSupport::UnregisterDeviceCallback(DeviceCallback cb) {
  return m_Enumerator.UnregisterDeviceCallback(cb);
}

std::int32_t COS_Adapt_MbimSupport::RegisterReceiveCallback(ReceiveCallback cb) {
  if (!cb) return PORT_BAD_ARGUMENT;
  m_ReceiveCallbacks.Add(cb);
  return PORT_OK;
}

std::int32_t COS_Adapt_MbimSupport::UnregisterReceiveCallback(ReceiveCallback cb) {
  if (!cb) return PORT_BAD_ARGUMENT;
  m_ReceiveCallbacks.Remove(cb);
  return PORT_OK;
}
