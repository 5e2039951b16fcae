#pragma once
// Stand-ins for the Mobile Broadband device-services interfaces the MBIM library is
// written against: reference-counted objects with HRESULT results, byte arrays with
// bounds, an events sink advised on a connection point, and per-thread apartment
// initialisation.
//
// The Linux implementation (platform/mbn/) drives libmbim on one GLib worker thread of its
// own; every completion and every interface-state change reaches the advised sinks on
// that thread. A request operation (OpenCommandSession, SetCommand, ...) only queues the
// request for the worker and returns its request id: it never waits for the worker, so a
// caller may hold a lock that a completion handler takes.
//
// Tests install a double with platform::MobileBroadband::Scope.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Overridable.h"

namespace platform::mbn {

using HRESULT = std::int32_t;

constexpr HRESULT kS_OK = 0;
constexpr HRESULT kS_FALSE = 1;
constexpr HRESULT kE_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT kE_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT kE_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT kE_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kE_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT kE_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT kRPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT kDISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);

// The HRESULT form of a Windows error code.
constexpr HRESULT HResultFromWin32(std::uint32_t code) {
  return code == 0 ? 0 : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}
// The card does not know the command (ERROR_NOT_SUPPORTED).
constexpr HRESULT kHrNotSupported = HResultFromWin32(50);       // 0x80070032
// The device went away (ERROR_DEVICE_NOT_CONNECTED).
constexpr HRESULT kHrDeviceGone = HResultFromWin32(1167);       // 0x8007048F
// No answer within the platform's own limit (ERROR_TIMEOUT).
constexpr HRESULT kHrTimeout = HResultFromWin32(1460);          // 0x800705B4
// Any other failing status of the card (ERROR_GEN_FAILURE).
constexpr HRESULT kHrGenFailure = HResultFromWin32(31);         // 0x8007001F

constexpr bool Failed(HRESULT hr) { return hr < 0; }

// ---- apartments ----------------------------------------------------------------------

enum class Apartment { MultiThreaded, SingleThreaded };

// Per thread: the first call enters the kind and gives kS_OK, the same kind again kS_FALSE,
// the other kind kRPC_E_CHANGED_MODE (the thread stays as it was).
HRESULT CoInitializeEx(Apartment kind);
// Leaves the apartment once every successful CoInitializeEx has been matched.
void CoUninitialize();

// ---- byte arrays (one dimension, unsigned bytes) --------------------------------------

struct ByteArray {
  std::int32_t lower_bound = 0;
  std::vector<std::uint8_t> bytes;
};

// A new array of `count` zero bytes; null when it cannot be allocated.
ByteArray* ByteArrayCreate(std::int32_t lower_bound, std::uint32_t count);
void ByteArrayDestroy(ByteArray* array);
// Bounds of a non-null array: upper = lower + count - 1 (so lower - 1 when empty).
HRESULT ByteArrayGetBounds(const ByteArray* array, std::int32_t* lower, std::int32_t* upper);
// kDISP_E_BADINDEX outside the bounds, kE_INVALIDARG for a null array or pointer.
HRESULT ByteArrayPutElement(ByteArray* array, std::int32_t index, std::uint8_t value);
HRESULT ByteArrayGetElement(const ByteArray* array, std::int32_t index, std::uint8_t* value);
// All elements at once, lowest index first (null for an empty array), for copying a whole
// message in or out instead of byte by byte; kE_INVALIDARG for a null array or pointer.
HRESULT ByteArrayAccessData(ByteArray* array, std::uint8_t** data, std::size_t* count);
HRESULT ByteArrayAccessData(const ByteArray* array, const std::uint8_t** data, std::size_t* count);

// ---- objects ---------------------------------------------------------------------------

enum class Iid { Unknown, DeviceServicesEvents, ConnectionPointContainer };

class IUnknown {
 public:
  virtual HRESULT QueryInterface(Iid iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Interface-state changes as the sink receives them.
enum : std::uint32_t {
  kInterfaceArrival = 0,
  kInterfaceRemoval = 1,
};

class IMbnDeviceService;

// The completion and event sink. Every method runs on the implementation's worker thread.
// A ByteArray argument is valid only during the call and stays the platform's.
class IMbnDeviceServicesEvents : public IUnknown {
 public:
  virtual HRESULT OnQuerySupportedCommandsComplete(IMbnDeviceService* service,
                                                   const ByteArray* command_ids, HRESULT status,
                                                   std::uint32_t request_id) = 0;
  virtual HRESULT OnOpenCommandSessionComplete(IMbnDeviceService* service, HRESULT status,
                                               std::uint32_t request_id) = 0;
  virtual HRESULT OnCloseCommandSessionComplete(IMbnDeviceService* service, HRESULT status,
                                                std::uint32_t request_id) = 0;
  virtual HRESULT OnSetCommandComplete(IMbnDeviceService* service, std::uint32_t response_id,
                                       const ByteArray* data, HRESULT status,
                                       std::uint32_t request_id) = 0;
  virtual HRESULT OnQueryCommandComplete(IMbnDeviceService* service, std::uint32_t response_id,
                                         const ByteArray* data, HRESULT status,
                                         std::uint32_t request_id) = 0;
  virtual HRESULT OnEventNotification(IMbnDeviceService* service, std::uint32_t event_id,
                                      const ByteArray* data) = 0;
  virtual HRESULT OnOpenDataSessionComplete(IMbnDeviceService* service, HRESULT status,
                                            std::uint32_t request_id) = 0;
  virtual HRESULT OnCloseDataSessionComplete(IMbnDeviceService* service, HRESULT status,
                                             std::uint32_t request_id) = 0;
  virtual HRESULT OnWriteDataComplete(IMbnDeviceService* service, HRESULT status,
                                      std::uint32_t request_id) = 0;
  virtual HRESULT OnReadData(IMbnDeviceService* service, const ByteArray* data) = 0;
  virtual HRESULT OnInterfaceStateChange(const std::u16string& interface_id,
                                         std::uint32_t state) = 0;

 protected:
  ~IMbnDeviceServicesEvents() = default;
};

class IConnectionPoint : public IUnknown {
 public:
  // The sink is asked for Iid::DeviceServicesEvents and kept (one reference) until Unadvise.
  virtual HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(std::uint32_t cookie) = 0;

 protected:
  ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
 public:
  virtual HRESULT FindConnectionPoint(Iid iid, IConnectionPoint** out) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// One MBIM-capable interface (a USB interface bound to cdc_mbim).
class IMbnInterface : public IUnknown {
 public:
  // The braced GUID that is also the network adapter's "NetCfgInstanceId".
  virtual HRESULT get_InterfaceID(std::u16string* id) = 0;

 protected:
  ~IMbnInterface() = default;
};

class IMbnInterfaceManager : public IUnknown {
 public:
  // The interfaces present now; each carries a reference the caller releases.
  virtual HRESULT GetInterfaces(std::vector<IMbnInterface*>* interfaces) = 0;
  virtual HRESULT GetInterface(const std::u16string& interface_id, IMbnInterface** out) = 0;

 protected:
  ~IMbnInterfaceManager() = default;
};

// One device service of one card. The request operations queue the request and return its
// id at once; the completion arrives on the sink with the same id.
class IMbnDeviceService : public IUnknown {
 public:
  // The service's UUID, braced, upper-case: "{3C83A6ED-801E-4340-98F0-F8DC33BAA7CC}".
  virtual HRESULT get_DeviceServiceID(std::u16string* id) = 0;
  virtual HRESULT get_IsCommandSessionOpen(bool* open) = 0;
  virtual HRESULT get_IsDataSessionOpen(bool* open) = 0;
  virtual HRESULT QuerySupportedCommands(std::uint32_t* request_id) = 0;
  virtual HRESULT OpenCommandSession(std::uint32_t* request_id) = 0;
  virtual HRESULT CloseCommandSession(std::uint32_t* request_id) = 0;
  virtual HRESULT SetCommand(std::uint32_t command_id, const ByteArray* data,
                             std::uint32_t* request_id) = 0;
  virtual HRESULT QueryCommand(std::uint32_t command_id, const ByteArray* data,
                               std::uint32_t* request_id) = 0;
  virtual HRESULT OpenDataSession(std::uint32_t* request_id) = 0;
  virtual HRESULT CloseDataSession(std::uint32_t* request_id) = 0;
  virtual HRESULT WriteData(const ByteArray* data, std::uint32_t* request_id) = 0;

 protected:
  ~IMbnDeviceService() = default;
};

class IMbnDeviceServicesContext : public IUnknown {
 public:
  virtual HRESULT GetDeviceService(const std::u16string& service_uuid,
                                   IMbnDeviceService** out) = 0;

 protected:
  ~IMbnDeviceServicesContext() = default;
};

// Also answers QueryInterface(Iid::ConnectionPointContainer); its connection point for
// Iid::DeviceServicesEvents reaches every advised sink.
class IMbnDeviceServicesManager : public IUnknown {
 public:
  virtual HRESULT GetDeviceServicesContext(const std::u16string& interface_id,
                                           IMbnDeviceServicesContext** out) = 0;

 protected:
  ~IMbnDeviceServicesManager() = default;
};

// The two creatable objects (CoCreateInstance of the interface manager and of the
// device-services manager). Each call makes a new object holding one reference.
class IMobileBroadband {
 public:
  virtual ~IMobileBroadband() = default;
  virtual HRESULT CreateInterfaceManager(IMbnInterfaceManager** out) = 0;
  virtual HRESULT CreateDeviceServicesManager(IMbnDeviceServicesManager** out) = 0;
};

}  // namespace platform::mbn

namespace platform {
using MobileBroadband = Overridable<mbn::IMobileBroadband>;
}
