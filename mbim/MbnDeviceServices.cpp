/*
 * Opens command and data sessions on demand, sends set, query and write requests, and records them
 * with the event sink so that their completions can be matched later. A request first passes
 * through WaitAndOpenCommandSession or WaitAndOpenDataSession, which sends an open if the session
 * is closed and sleeps until the sink reports the answer. The request itself is then sent without
 * waiting for its completion. Services that passed this step are kept, one reference each, until
 * OnCloseDevice closes their sessions and releases them. Two helpers at the end convert between
 * raw bytes and platform byte arrays.
 */
#include "mbim/MbnDeviceServices.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <new>

#include "log/MbimLog.h"
#include "mbim/MbimError.h"
#include "mbim/ProcessWide.h"
#include "platform/Timing.h"

using platform::mbn::HRESULT;
using platform::mbn::IMbnDeviceService;

namespace {

constexpr const char* kFile = "MbnDeviceServices.cpp";
// The limit for one open or close. Waits run one after another, so closing both sessions of one
// service can take up to 240 seconds in OnCloseDevice.
constexpr int kSessionWaitSeconds = 120;
// A wait's limit counts in steps of 200 ms, each scaled on its own: the same seconds in real
// time, while under a test's time scale a limit of a few seconds still outlasts the answer
// time of the platform's stand-in.
constexpr std::int64_t kLimitStepMs = 200;

CMbimLog& Log() { return CMbimLog::Instance(); }

void Enter(const char* name) { Log().LogInfo("%s %s enter...", kFile, name); }
void Leave(const char* name) { Log().LogInfo("%s %s leave...", kFile, name); }
void LeaveWith(const char* name, HRESULT hr) {
  Log().LogInfo("%s %s leave with error code %d...", kFile, name, static_cast<int>(hr));
}

// Call it after the send: request_id is filled in by the platform call.
void LogRequest(const DeviceServiceRequest& request) {
  Log().LogInfo("cmd Service type: %d", static_cast<int>(request.service_type));
  Log().LogInfo("cmd request id: %d", static_cast<int>(request.request_id));
}

// A request that is not sent gives its array back.
HRESULT Discard(DeviceServiceRequest* request, HRESULT result) {
  // The request may be null, because failed argument checks also end here.
  if (request) {
    platform::mbn::ByteArrayDestroy(request->data);
    request->data = nullptr;
  }
  return result;
}

// A query that fails counts as closed, so the open paths send an open request and the close paths
// have nothing to do.
bool IsOpen(IMbnDeviceService* service, HRESULT (IMbnDeviceService::*query)(bool*)) {
  bool open = false;
  return (service->*query)(&open) == platform::mbn::kS_OK && open;
}

}  // namespace

CMbnDeviceServices* CMbnDeviceServices::Instance() { return ProcessWide<CMbnDeviceServices>::Instance(); }
CMbnDeviceServices* CMbnDeviceServices::GetOrCreate() { return ProcessWide<CMbnDeviceServices>::GetOrCreate(); }
void CMbnDeviceServices::DestroyInstance() { ProcessWide<CMbnDeviceServices>::Destroy(); }

// The sink is held as a plain pointer and is not released in the destructor, so it has to outlive
// the last call that uses it.
CMbnDeviceServices::CMbnDeviceServices()
    : m_pMbnDeviceServicesEvents(CMbnDeviceServicesEvents::GetOrCreate()) {}

// Only drops the references still held; closing the sessions is the work of OnCloseDevice, which
// has to run first. No lock is taken, so no other thread may still be using the object.
CMbnDeviceServices::~CMbnDeviceServices() {
  for (IMbnDeviceService* service : m_OpenedServices) service->Release();
}

std::size_t CMbnDeviceServices::OpenedServiceCount() {
  std::lock_guard<std::mutex> lock(m_OpenedLock);
  return m_OpenedServices.size();
}

HRESULT CMbnDeviceServices::SendSessionRequest(IMbnDeviceService* service, std::uint32_t event_kind,
                                               HRESULT (IMbnDeviceService::*send)(std::uint32_t*),
                                               DeviceServiceRequest* request) {
  CMbnDeviceServicesEvents& sink = *m_pMbnDeviceServicesEvents;
  // The type and kind are set before the send because the record is copied as it stands: the
  // completion is matched by request id and service type, and the kind selects the event that gets
  // set.
  request->service_type = sink.GetServiceType(service);
  request->event_kind = event_kind;
  CMbnDeviceServicesEvents::SendGate gate(sink);
  HRESULT hr = (service->*send)(&request->request_id);
  // A refused request gets no completion, so a record of it would stay on the pending list.
  if (hr == platform::mbn::kS_OK) sink.AddPendingRequest(*request);
  return hr;
}

// Returns 0 only when the session is open, either found so at the start or confirmed after the
// wait. Otherwise the caller gets the platform's code if the send was refused, 258 on a time-out,
// kWaitAbandoned after an abort, or 1.
HRESULT CMbnDeviceServices::OpenCommandSessions(IMbnDeviceService* service) {
  static const char* kName = "CMbnDeviceServices::OpenCommandSessions";
  Enter(kName);
  if (!m_pMbnDeviceServicesEvents || !service) return 1;
  if (IsOpen(service, &IMbnDeviceService::get_IsCommandSessionOpen)) {
    Leave(kName);
    return 0;
  }
  DeviceServiceRequest request;
  HRESULT hr = SendSessionRequest(service, EM_OPEN_SESSION_EVENT, &IMbnDeviceService::OpenCommandSession, &request);
  if (hr != 0) {
    LeaveWith(kName, hr);
    return hr;
  }
  Log().LogInfo("Open Command Session:");
  LogRequest(request);
  // The send gate was released when SendSessionRequest returned, so the sleep does not hold up
  // other senders.
  std::uint32_t wait = DeviceServiceWaitForEvent(request, kSessionWaitSeconds);
  if (wait == CMbnDeviceServicesEvents::kWaitTimeout)
    Log().LogError("CMbnDeviceServices::OpenCommandSessions   wait EM_OPEN_SESSION_EVENT timeout");
  Leave(kName);
  // An open that was never confirmed is no open: the manager is going away.
  if (wait == CMbnDeviceServicesEvents::kWaitTimeout || wait == CMbnDeviceServicesEvents::kWaitAbandoned)
    return static_cast<HRESULT>(wait);
  // The completion said the open failed (the card left, say).
  if (wait == CMbnDeviceServicesEvents::kWaitFailed || !IsOpen(service, &IMbnDeviceService::get_IsCommandSessionOpen))
    return 1;
  return 0;
}

// Every path returns 0: a close that is refused or times out is only logged, so OnCloseDevice goes
// on to the data session and the next service.
HRESULT CMbnDeviceServices::CloseCommandSessions(IMbnDeviceService* service) {
  static const char* kName = "CMbnDeviceServices::CloseCommandSessions";
  Enter(kName);
  if (!m_pMbnDeviceServicesEvents || !service) return 0;
  if (!IsOpen(service, &IMbnDeviceService::get_IsCommandSessionOpen)) {
    Leave(kName);
    return 0;
  }
  DeviceServiceRequest request;
  HRESULT hr =
      SendSessionRequest(service, EM_CLOSE_COMMAND_SESSION_EVENT, &IMbnDeviceService::CloseCommandSession, &request);
  if (hr != 0) {
    Log().LogError("CMbnDeviceServices::CloseCommandSessions  fail %d", static_cast<int>(hr));
    Leave(kName);
    return 0;
  }
  Log().LogInfo("Close Command Session:");
  LogRequest(request);
  if (DeviceServiceWaitForEvent(request, kSessionWaitSeconds) == CMbnDeviceServicesEvents::kWaitTimeout)
    Log().LogError("CMbnDeviceServices::CloseCommandSessions wait EM_CLOSE_COMMAND_SESSION_EVENT timeout");
  Leave(kName);
  return 0;
}

HRESULT CMbnDeviceServices::OpenDataSession(IMbnDeviceService* service) {
  static const char* kName = "CMbnDeviceServices::OpenDataSession";
  if (!m_pMbnDeviceServicesEvents || !service) return 1;
  if (IsOpen(service, &IMbnDeviceService::get_IsDataSessionOpen)) return 0;
  DeviceServiceRequest request;
  // Data sessions have event kinds of their own, so a wait for a data session and one for a
  // command session do not take each other's event.
  HRESULT hr = SendSessionRequest(service, EM_OPEN_DATA_SESSION_EVENT, &IMbnDeviceService::OpenDataSession, &request);
  if (hr != 0) {
    LeaveWith(kName, hr);
    return 0;
  }
  Log().LogInfo("Open data Session:");
  LogRequest(request);
  if (DeviceServiceWaitForEvent(request, kSessionWaitSeconds) == CMbnDeviceServicesEvents::kWaitTimeout)
    Log().LogError("CMbnDeviceServices::OpenDataSession wait EM_OPEN_DATA_SESSION_EVENT timeout");
  return 0;
}

// A missing service gives 1 here, while CloseCommandSessions gives 0 for it. A session that is
// already closed sends nothing and returns 0.
HRESULT CMbnDeviceServices::CloseDataSession(IMbnDeviceService* service) {
  static const char* kName = "CMbnDeviceServices::CloseDataSession";
  Enter(kName);
  if (!m_pMbnDeviceServicesEvents || !service) return 1;
  if (!IsOpen(service, &IMbnDeviceService::get_IsDataSessionOpen)) {
    Leave(kName);
    return 0;
  }
  DeviceServiceRequest request;
  HRESULT hr =
      SendSessionRequest(service, EM_CLOSE_DATA_SESSION_EVENT, &IMbnDeviceService::CloseDataSession, &request);
  if (hr != 0) {
    LeaveWith(kName, hr);
    Leave(kName);
    return 0;
  }
  LogRequest(request);
  DeviceServiceWaitForEvent(request, kSessionWaitSeconds);
  Leave(kName);
  return 0;
}

void CMbnDeviceServices::KeepOpened(IMbnDeviceService* service) {
  std::lock_guard<std::mutex> lock(m_OpenedLock);
  // This runs before every request, so the same service comes back many times. Keeping it once
  // means one AddRef here and one Release in OnCloseDevice, however many requests were sent.
  if (std::find(m_OpenedServices.begin(), m_OpenedServices.end(), service) != m_OpenedServices.end()) return;
  service->AddRef();
  m_OpenedServices.push_back(service);
}

// The service is kept only after the open returned 0. A session that was open already also gets
// here, so it is closed by OnCloseDevice too, even if it was not opened by this call.
HRESULT CMbnDeviceServices::WaitAndOpenCommandSession(IMbnDeviceService* service) {
  if (!m_pMbnDeviceServicesEvents || !service) return 1;
  HRESULT hr = OpenCommandSessions(service);
  if (hr != 0) {
    Log().LogError("%s, OpenCommandSessions fail...", "CMbnDeviceServices::WaitAndOpenCommandSession");
    return hr;
  }
  KeepOpened(service);
  return 0;
}

HRESULT CMbnDeviceServices::WaitAndOpenDataSession(IMbnDeviceService* service) {
  if (!m_pMbnDeviceServicesEvents || !service) return 1;
  HRESULT hr = OpenDataSession(service);
  if (hr != 0) {
    Log().LogError("%s, OpenDataSession fail...", "CMbnDeviceServices::WaitAndOpenDataSession");
    return hr;
  }
  KeepOpened(service);
  return 0;
}

// The lambda passes &request->request_id to the platform, so the id is in place when the record is
// copied. The gate is a local and stays held through the write to request_id_out, until the
// function returns.
template <class Send>
HRESULT CMbnDeviceServices::SendRecorded(DeviceServiceRequest* request, std::uint32_t* request_id_out, Send send) {
  CMbnDeviceServicesEvents::SendGate gate(*m_pMbnDeviceServicesEvents);
  HRESULT hr = send();
  m_pMbnDeviceServicesEvents->AddPendingRequest(*request);
  request->data = nullptr;  // the pending record's now
  if (hr == platform::mbn::kS_OK && request_id_out) *request_id_out = request->request_id;
  return hr;
}

// Needs a byte array, and any failure to open the session is reported as 1. With an open that
// timed out, this returns 1 where MbimQueryCommand returns 258.
HRESULT CMbnDeviceServices::MbimSetCommand(DeviceServiceRequest* request, IMbnDeviceService* service,
                                        std::uint32_t* request_id_out) {
  static const char* kName = "CMbnDeviceServices::MbimSetCommand";
  Enter(kName);
  if (!request || !service || !request->data || !m_pMbnDeviceServicesEvents) return Discard(request, 1);
  if (WaitAndOpenCommandSession(service) != 0) {
    Log().LogError("CMbnDeviceServices::MbimSetCommand WaitAndOpenCommandSession fail...");
    return Discard(request, 1);
  }
  HRESULT hr = SendRecorded(request, request_id_out, [&] {
    return service->SetCommand(request->command_id, request->data, &request->request_id);
  });
  Log().LogInfo("Set Command:");
  Log().LogInfo("cmd id: %d", static_cast<int>(request->command_id));
  LogRequest(*request);
  LeaveWith(kName, hr);
  return hr;
}

// Unlike a set or a write, a query may come without a byte array: request->data is passed on as it
// is, null included. The session's error code is returned unchanged.
HRESULT CMbnDeviceServices::MbimQueryCommand(DeviceServiceRequest* request, IMbnDeviceService* service,
                                        std::uint32_t* request_id_out) {
  static const char* kName = "CMbnDeviceServices::MbimQueryCommand";
  Enter(kName);
  if (!request || !service || !m_pMbnDeviceServicesEvents) return Discard(request, 1);
  HRESULT hr = WaitAndOpenCommandSession(service);
  if (hr != 0) return Discard(request, hr);
  hr = SendRecorded(request, request_id_out, [&] {
    return service->QueryCommand(request->command_id, request->data, &request->request_id);
  });
  Log().LogInfo("Query Command:");
  Log().LogInfo("cmd id: %d", static_cast<int>(request->command_id));
  LogRequest(*request);
  LeaveWith(kName, hr);
  return hr;
}

HRESULT CMbnDeviceServices::MbimWriteData(DeviceServiceRequest* request, IMbnDeviceService* service,
                                        std::uint32_t* request_id_out) {
  static const char* kName = "CMbnDeviceServices::MbimWriteData";
  Enter(kName);
  if (!request || !service || !request->data || !m_pMbnDeviceServicesEvents) return Discard(request, 1);
  HRESULT hr = WaitAndOpenDataSession(service);
  if (hr != 0) {
    Log().LogError("%s, WaitAndOpenDataSession fail...", kName);
    return Discard(request, hr);
  }
  // A write has no command id, so only the data and the place for the request id go to the
  // platform.
  hr = SendRecorded(request, request_id_out,
                    [&] { return service->WriteData(request->data, &request->request_id); });
  Log().LogInfo("Write data:");
  LogRequest(*request);
  LeaveWith(kName, hr);
  return hr;
}

// Waits in two steps that share one limit: first for the completion of this request id, then for
// the event of its kind. With 120 seconds and no time scaling the limit is 120 * 5 * 200 = 120000
// ms; if the first step took 3000 ms, the second may use 117000. A negative number other than -1
// counts as 0. Without a sink it returns 0 at once.
std::uint32_t CMbnDeviceServices::DeviceServiceWaitForEvent(DeviceServiceRequest request, int seconds) {
  CMbnDeviceServicesEvents* sink = m_pMbnDeviceServicesEvents;
  if (!sink) return 0;
  const bool unlimited = seconds == -1;
  const std::int64_t limit_ms =
      unlimited ? platform::kInfinite
                : std::max<std::int64_t>(seconds, 0) * (1000 / kLimitStepMs) * platform::ScaledMs(kLimitStepMs);
  const std::int64_t start = platform::MonotonicMs();
  // For a request without an event kind the last completion is not compared, so its wait can end
  // only by failure, abort or time-out.
  const bool has_event = request.event_kind >= EM_OPEN_SESSION_EVENT && request.event_kind <= EM_INTERFACE_ARRIVAL_EVENT;
  const std::uint32_t answered = sink->WaitCompletion(request.request_id, has_event, limit_ms);
  if (answered != 0) return answered;
  // The completion is published with its kind's event set; the rest of the limit covers
  // an event another waiter of the same kind took first.
  const std::int64_t left =
      unlimited ? platform::kInfinite : std::max<std::int64_t>(limit_ms - (platform::MonotonicMs() - start), 0);
  return sink->WaitKindEvent(request.event_kind, left);
}

std::int32_t CMbnDeviceServices::OnCloseDevice() {
  std::vector<IMbnDeviceService*> services;
  {
    std::lock_guard<std::mutex> lock(m_OpenedLock);
    // Swapping the list out lets the closes below run without the lock. They can wait for minutes,
    // and OpenedServiceCount or KeepOpened on another thread would be stuck that long. A second
    // call finds an empty list.
    services.swap(m_OpenedServices);
  }
  for (IMbnDeviceService* service : services) {
    if (CloseCommandSessions(service) != 0)
      Log().LogError("CMbnDeviceServices::OnCloseDevice close command session faill....");
    if (CloseDataSession(service) != 0)
      Log().LogError("CMbnDeviceServices::OnCloseDevice close data session faill....");
  }
  // References are dropped only after the last close, since both closes still call into the
  // service.
  for (IMbnDeviceService* service : services) service->Release();
  Leave("CMbnDeviceServices::OnCloseDevice");
  return MBIM_ERROR_SUCCESS;
}

// ---- byte arrays --------------------------------------------------------------------

platform::mbn::ByteArray* MakeByteSafeArray(const std::uint8_t* bytes, std::uint32_t length) {
  platform::mbn::ByteArray* array = platform::mbn::ByteArrayCreate(0, length);
  std::uint8_t* data = nullptr;
  std::size_t count = 0;
  // With null bytes the array is returned as it was created, with nothing copied in. The smaller
  // of the two sizes is copied, so neither the source nor the array is overrun.
  if (array && bytes && platform::mbn::ByteArrayAccessData(array, &data, &count) == platform::mbn::kS_OK && data)
    std::memcpy(data, bytes, std::min<std::size_t>(count, length));
  return array;
}

// Three bytes give a buffer of four with length 4, the last byte being zero. The caller owns the
// buffer and frees it with delete[].
bool Copy_SAFEARRAY_ToUchar(const platform::mbn::ByteArray* array, std::uint8_t** buffer, std::uint32_t* length) {
  if (!buffer || !length) return false;
  const std::uint8_t* data = nullptr;
  std::size_t count = 0;
  if (platform::mbn::ByteArrayAccessData(array, &data, &count) != platform::mbn::kS_OK) return false;
  // The outputs keep the caller's values here, so they have to be initialised before the call.
  if (count == 0) return true;
  // The length handed out is count + 1 and must fit in 32 bits: 4294967294 bytes still give
  // 4294967295, one more would wrap to 0.
  if (count >= UINT32_MAX) return false;
  // One byte more, zero: the answer is read as text.
  auto* copy = new (std::nothrow) std::uint8_t[count + 1]();
  if (!copy) return false;
  std::memcpy(copy, data, count);
  *buffer = copy;
  *length = static_cast<std::uint32_t>(count + 1);
  return true;
}
