#pragma once
// The process-wide device-services object: opens command and data sessions on demand, sends
// set, query and write requests, records each with the sink and waits for completions.
//
// Results are HRESULT-like: 0 success, 1 a refused argument or failed session, 258 a wait
// that timed out, CMbnDeviceServicesEvents::kWaitAbandoned a wait ended because the library
// is going away, else the platform's HRESULT.
//
// Sending (MbimSetCommand, MbimQueryCommand, MbimWriteData) holds the sink's send gate
// across the platform call and the recording of the request, so a completion that arrives
// before the platform call has returned still finds its record. They take over
// request->data: it belongs to the pending record once sent, and is destroyed (and
// request->data set to null) when nothing was sent.
#include <cstdint>
#include <mutex>
#include <vector>

#include "mbim/MbnDeviceServicesEvents.h"
#include "platform/MobileBroadband.h"

class CMbnDeviceServices {
 public:
  using HRESULT = platform::mbn::HRESULT;
  using IMbnDeviceService = platform::mbn::IMbnDeviceService;

  static CMbnDeviceServices* Instance();
  static CMbnDeviceServices* GetOrCreate();
  static void DestroyInstance();

  // Takes the process-wide sink, making it if missing.
  CMbnDeviceServices();
  virtual ~CMbnDeviceServices();
  CMbnDeviceServices(const CMbnDeviceServices&) = delete;
  CMbnDeviceServices& operator=(const CMbnDeviceServices&) = delete;

  CMbnDeviceServicesEvents* Events() const { return m_pMbnDeviceServicesEvents; }

  HRESULT OpenCommandSessions(IMbnDeviceService* service);
  HRESULT CloseCommandSessions(IMbnDeviceService* service);
  HRESULT OpenDataSession(IMbnDeviceService* service);
  HRESULT CloseDataSession(IMbnDeviceService* service);
  HRESULT WaitAndOpenCommandSession(IMbnDeviceService* service);
  HRESULT WaitAndOpenDataSession(IMbnDeviceService* service);

  // request_id_out (optional) receives the request id, when the platform took the request,
  // while the send gate is still held: no completion of the request is handed to a callback
  // before the caller's copy of its id is written.
  HRESULT MbimSetCommand(DeviceServiceRequest* request, IMbnDeviceService* service,
                         std::uint32_t* request_id_out = nullptr);
  HRESULT MbimQueryCommand(DeviceServiceRequest* request, IMbnDeviceService* service,
                           std::uint32_t* request_id_out = nullptr);
  HRESULT MbimWriteData(DeviceServiceRequest* request, IMbnDeviceService* service,
                        std::uint32_t* request_id_out = nullptr);

  // Sleeps until the sink reports the request's completion (no poll: every completion wakes
  // it), then takes its kind's event within what is left of the limit; seconds -1: no
  // limit (scaled time). 0 signalled, 258 time-out, kWaitAbandoned after the sink's Abort,
  // kWaitFailed (1) when the request was completed with a failure.
  std::uint32_t DeviceServiceWaitForEvent(DeviceServiceRequest request, int seconds);

  // Closes the sessions of every service opened through this object and releases them.
  std::int32_t OnCloseDevice();

  std::size_t OpenedServiceCount();

 private:
  // Sends one session request under the send gate and records it when the platform took it.
  HRESULT SendSessionRequest(IMbnDeviceService* service, std::uint32_t event_kind,
                             HRESULT (IMbnDeviceService::*send)(std::uint32_t*),
                             DeviceServiceRequest* request);
  void KeepOpened(IMbnDeviceService* service);
  // Sends one set, query or write under the send gate and records it, whatever the result.
  template <class Send>
  HRESULT SendRecorded(DeviceServiceRequest* request, std::uint32_t* request_id_out, Send send);

  std::mutex m_OpenedLock;
  std::vector<IMbnDeviceService*> m_OpenedServices;
  CMbnDeviceServicesEvents* m_pMbnDeviceServicesEvents;
};

// A new one-dimensional byte array with lower bound 0 holding `length` bytes; filling stops
// at the first element that cannot be put. Null only when the array cannot be made.
platform::mbn::ByteArray* MakeByteSafeArray(const std::uint8_t* bytes, std::uint32_t length);
// The array's elements, lower to upper bound, copied into a new buffer (new[]) of count + 1
// bytes whose last byte is zero, with `length` = count + 1. An array of no element leaves both
// outputs untouched and returns true. False when the bounds cannot be read, the count does
// not fit, or an element cannot be fetched (`buffer` then null).
bool Copy_SAFEARRAY_ToUchar(const platform::mbn::ByteArray* array, std::uint8_t** buffer,
                            std::uint32_t* length);
