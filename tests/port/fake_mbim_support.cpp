// A stand-in for libMbimSupport.so: records every call and lets the test fire the
// library's callbacks.
#include <cstdint>
#include <cstring>
#include <string>

namespace {
// The exported functions append what they were asked to g_log, apart from the read, and keep one
// callback of each kind; the FakeMbim controls read or clear that log, choose the open handle and
// fire the callbacks. This record is what a fired response passes on. Symbols looked up by C name
// carry no type information, so its field order and the signatures must match the caller's by
// hand.
struct Response {
  std::int32_t reserved;
  std::int32_t kind;
  const char* data;
  std::int32_t length;
};
using ResponseCb = void (*)(const Response*);
using DeviceCb = void (*)(std::int32_t);
ResponseCb g_response = nullptr;
DeviceCb g_device = nullptr;
// Entries end in ";" so that a test can compare a whole sequence: opening "X" and closing it gives
// "open:X;close:7;" with the default handle.
std::string g_log;
std::int32_t g_open_handle = 7;
}  // namespace

extern "C" {
__attribute__((visibility("default"))) std::int32_t MbimOpenDevice(const char* name, std::int32_t* handle) {
  g_log += std::string("open:") + name + ";";
  *handle = g_open_handle;
  return 30000;
}
__attribute__((visibility("default"))) std::int32_t MbimCloseDevice(std::int32_t handle) {
  g_log += "close:" + std::to_string(handle) + ";";
  return 30000;
}
__attribute__((visibility("default"))) std::int32_t MbimGetDeviceStatus(const char* name) {
  g_log += std::string("status:") + name + ";";
  return 0;
}
__attribute__((visibility("default"))) std::int32_t MbimSendATCommand(std::int32_t handle, const char* bytes,
                                                                      std::int32_t length, std::int32_t* count,
                                                                      std::int32_t reserved) {
  // The bytes are taken by length, not up to a terminator: "AT\r" with length 3 is logged as
  // "send:3:AT\r;".
  g_log += "send:" + std::to_string(length) + ":" + std::string(bytes, static_cast<std::size_t>(length)) + ";";
  *count = length;
  return 30000;
}
__attribute__((visibility("default"))) std::int32_t MbimReadATRespose(std::int32_t, char* buffer, std::int32_t size,
                                                                      std::int32_t* count) {
  *count = size < 2 ? size : 2;
  // At most two bytes and no terminator: a size of 1 gives "O" with count 1, and 2 or more give
  // "OK" with count 2.
  std::memcpy(buffer, "OK", static_cast<std::size_t>(*count));
  return 30000;
}
__attribute__((visibility("default"))) std::int32_t MbimRegisterATRespose(ResponseCb cb) {
  // A second registration replaces the first.
  g_response = cb;
  g_log += "register-response;";
  return 30000;
}
__attribute__((visibility("default"))) std::int32_t MbimUnregisterATRespose(ResponseCb cb) {
  // Unregistering some other function leaves the current callback in place, yet the log entry and
  // the result are the same.
  if (g_response == cb) g_response = nullptr;
  g_log += "unregister-response;";
  return 30000;
}
__attribute__((visibility("default"))) std::int32_t MbimRegisterDeviceCallBack(DeviceCb cb) {
  g_device = cb;
  g_log += "register-device;";
  return 30000;
}
__attribute__((visibility("default"))) std::int32_t MbimUnRegisterDeviceCallBack(DeviceCb cb) {
  if (g_device == cb) g_device = nullptr;
  g_log += "unregister-device;";
  return 30000;
}
__attribute__((visibility("default"))) std::int32_t MbimSetAtNotification(std::int32_t handle, const char* prefix,
                                                                          std::int32_t length, std::int32_t* value,
                                                                          std::int32_t enable, std::int32_t reserved) {
  // value is read here, so it must point to a valid integer. Handle 7, prefix "+X" with length 2,
  // value 0, enable 1 and reserved 0 give "notify:7:+X:0:1:0;".
  g_log += "notify:" + std::to_string(handle) + ":" + std::string(prefix, static_cast<std::size_t>(length)) + ":" +
           std::to_string(*value) + ":" + std::to_string(enable) + ":" + std::to_string(reserved) + ";";
  return 30000;
}

// Test controls.
__attribute__((visibility("default"))) const char* FakeMbimLog() { return g_log.c_str(); }
// Changing the log, here or through a logged call, can invalidate a pointer that FakeMbimLog
// returned earlier. The callbacks and the open handle are kept.
__attribute__((visibility("default"))) void FakeMbimClearLog() { g_log.clear(); }
__attribute__((visibility("default"))) void FakeMbimSetOpenHandle(std::int32_t h) { g_open_handle = h; }
// Runs the callback on the calling thread, and the record lives on this stack frame, so a callback
// that needs it later must copy it. Without a callback nothing happens.
__attribute__((visibility("default"))) void FakeMbimFireResponse(std::int32_t kind, const char* data, std::int32_t length) {
  Response r{0, kind, data, length};
  if (g_response) g_response(&r);
}
__attribute__((visibility("default"))) void FakeMbimFireDevice(std::int32_t event) {
  if (g_device) g_device(event);
}
// The result is a bit mask: 0 for none, 1 for response, 2 for device, 3 for both.
__attribute__((visibility("default"))) int FakeMbimHasCallbacks() { return (g_response ? 1 : 0) + (g_device ? 2 : 0); }
}
