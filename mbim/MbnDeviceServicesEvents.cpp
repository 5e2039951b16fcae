/*
 * Receives the platform's completions and notifications and passes them to waiting senders and
 * registered callbacks. A sent request sits on the pending list until its completion takes it off
 * by request id and service type. Command answers go to the callbacks first and are then
 * published, which wakes WaitCompletion and sets the event of the request's kind. Failed
 * command-session opens go on a separate list read by the same wait. Interface state changes take
 * their own path, with one counter for changes received and one for changes fully handled. Abort
 * ends the waits.
 */
#include "mbim/MbnDeviceServicesEvents.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "log/MbimLog.h"
#include "mbim/ProcessWide.h"
#include "mbim/MbnDeviceServices.h"

using platform::mbn::HRESULT;

namespace {

CMbimLog& Log() { return CMbimLog::Instance(); }

// Guards the index into m_KindEvents, where the event of a kind sits at kind - 1.
bool IsKind(std::uint32_t kind) { return kind >= EM_OPEN_SESSION_EVENT && kind <= EM_INTERFACE_ARRIVAL_EVENT; }

// The pointer is cleared so that the record no longer names a freed array.
void DestroyData(DeviceServiceRequest& record) {
  platform::mbn::ByteArrayDestroy(record.data);
  record.data = nullptr;
}

// The bytes of a platform array as the callbacks see them, freed at the end of the scope.
struct CopiedBytes {
  // Null and 0 are what the callbacks see for an empty array, because the copy then leaves both
  // fields untouched.
  std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  ~CopiedBytes() { delete[] data; }
  // Call it once per object; a second call would overwrite the pointer to the first buffer and
  // leak it.
  bool From(const platform::mbn::ByteArray* array) { return Copy_SAFEARRAY_ToUchar(array, &data, &length); }
};

}  // namespace

CMbnDeviceServicesEvents* CMbnDeviceServicesEvents::Instance() { return ProcessWide<CMbnDeviceServicesEvents>::Instance(); }
CMbnDeviceServicesEvents* CMbnDeviceServicesEvents::GetOrCreate() { return ProcessWide<CMbnDeviceServicesEvents>::GetOrCreate(); }
void CMbnDeviceServicesEvents::DestroyInstance() { ProcessWide<CMbnDeviceServicesEvents>::Destroy(); }

CMbnDeviceServicesEvents::CMbnDeviceServicesEvents() = default;

CMbnDeviceServicesEvents::~CMbnDeviceServicesEvents() {
  Log().LogInfo("CMbnDeviceServicesEvents:: ~CMbnDeviceServicesEvents enter..");
  // Wakes threads still asleep in a wait. It does not wait for them to return, so the owner has to
  // make sure that they are gone before the members are destroyed.
  Abort();
  Log().LogInfo("CMbnDeviceServicesEvents:: ~CMbnDeviceServicesEvents leave...");
  // Records whose completion never matched still own their arrays.
  for (auto& record : m_PendingList) DestroyData(record);
}

// Both known ids give the same object, with one reference added for the caller. For another id the
// output is set to null.
HRESULT CMbnDeviceServicesEvents::QueryInterface(platform::mbn::Iid iid, void** out) {
  if (!out) return platform::mbn::kE_POINTER;
  if (iid == platform::mbn::Iid::Unknown || iid == platform::mbn::Iid::DeviceServicesEvents) {
    AddRef();
    *out = this;
    return platform::mbn::kS_OK;
  }
  *out = nullptr;
  return platform::mbn::kE_NOINTERFACE;
}

std::uint32_t CMbnDeviceServicesEvents::AddRef() { return ++m_nRefCount; }
// Only counts: reaching zero does not delete the object, whose lifetime is in the hands of
// ProcessWide through DestroyInstance.
std::uint32_t CMbnDeviceServicesEvents::Release() { return --m_nRefCount; }

// ---- service types, pending requests, publication -----------------------------------

void CMbnDeviceServicesEvents::AddServiceType(const std::u16string& uuid, std::uint32_t type) {
  std::lock_guard<std::mutex> lock(m_ServiceTypesLock);
  for (const auto& known : m_ServiceTypes)
    if (known.first == uuid) return;  // the first type given for a service stays
  m_ServiceTypes.emplace_back(uuid, type);
}

std::uint32_t CMbnDeviceServicesEvents::GetServiceType(IMbnDeviceService* service) {
  if (!service) return SERVICE_TYPE_NONE;
  // Asked on every completion: the id is read into a buffer the thread keeps, and the few
  // services are compared as bytes.
  thread_local std::u16string id;
  // The platform is asked before the lock is taken, so a slow call does not block other threads
  // that look up a type.
  if (service->get_DeviceServiceID(&id) != platform::mbn::kS_OK) return SERVICE_TYPE_NONE;
  std::lock_guard<std::mutex> lock(m_ServiceTypesLock);
  // Sizes are compared first, so memcmp reads within both strings. The comparison is exact: an id
  // that differs only in letter case is a different service.
  for (const auto& [uuid, type] : m_ServiceTypes)
    if (uuid.size() == id.size() && std::memcmp(uuid.data(), id.data(), id.size() * sizeof(char16_t)) == 0)
      return type;
  return SERVICE_TYPE_NONE;
}

// The copy includes the data pointer, so from here the list owns the array and the sender must not
// destroy it. The record leaves through TakePendingRequest, or is freed in the destructor.
void CMbnDeviceServicesEvents::AddPendingRequest(const DeviceServiceRequest& request) {
  std::lock_guard<std::recursive_mutex> lock(m_PendingLock);
  m_PendingList.push_back(request);
}

// On success the record and its array belong to the caller, who ends with DestroyData. On failure
// the output keeps its old values, so callers pass a freshly made record and go on with its
// defaults.
bool CMbnDeviceServicesEvents::TakePendingRequest(std::uint32_t request_id, IMbnDeviceService* service,
                                                  DeviceServiceRequest* out) {
  if (!service || !out) return false;
  // Looked up before the pending lock is taken, so that the lock is not held during a call into
  // the platform.
  const std::uint32_t type = GetServiceType(service);
  std::lock_guard<std::recursive_mutex> lock(m_PendingLock);
  auto it = std::find_if(m_PendingList.begin(), m_PendingList.end(), [&](const DeviceServiceRequest& r) {
    // The id alone is not enough: request 7 of one service is not the answer to request 7 of a
    // service of another type.
    return r.request_id == request_id && r.service_type == type;
  });
  if (it == m_PendingList.end()) return false;
  *out = *it;
  m_PendingList.erase(it);
  return true;
}

std::size_t CMbnDeviceServicesEvents::PendingCount() {
  std::lock_guard<std::recursive_mutex> lock(m_PendingLock);
  return m_PendingList.size();
}

// Replaces the last completion, wakes the waiters and, for a request that has an event kind, sets
// that event. A set or query without such a kind still becomes the last completion.
void CMbnDeviceServicesEvents::PublishCompletion(const DeviceServiceRequest* request) {
  if (!request) return;
  // All under the lock: a waiter that sees its request here also finds the event set, and
  // none can return (and its owner destroy the sink) before this call is done with it.
  std::lock_guard<std::mutex> lock(m_CompletionLock);
  m_LastCompleted = *request;
  // The caller destroys the array after publishing, so the kept copy must not point to it.
  m_LastCompleted.data = nullptr;
  if (IsKind(request->event_kind)) m_KindEvents[request->event_kind - 1].Set();
  m_CompletionChanged.notify_all();
}

// Makes WaitCompletion for this id return kWaitFailed. Id 0 is ignored, and the wait does not look
// it up either.
void CMbnDeviceServicesEvents::RecordFailedRequest(std::uint32_t request_id) {
  if (request_id == 0) return;
  std::lock_guard<std::mutex> lock(m_CompletionLock);
  // Only a sender still waiting takes its id; the list never grows past a few.
  if (m_FailedRequests.size() >= kMaxFailedRequests) m_FailedRequests.erase(m_FailedRequests.begin());
  m_FailedRequests.push_back(request_id);
  m_CompletionChanged.notify_all();
}

namespace {
// Finding an id also removes it, so one failure is reported to one waiter. With 5 and 7 in the
// list, asking for 7 returns true and leaves 5; asking again returns false. The caller holds the
// lock that guards the list.
bool TakeId(std::vector<std::uint32_t>& ids, std::uint32_t id) {
  auto it = std::find(ids.begin(), ids.end(), id);
  if (it == ids.end()) return false;
  ids.erase(it);
  return true;
}
}  // namespace

bool CMbnDeviceServicesEvents::TakeFailedRequest(std::uint32_t request_id) {
  std::lock_guard<std::mutex> lock(m_CompletionLock);
  return TakeId(m_FailedRequests, request_id);
}

DeviceServiceRequest CMbnDeviceServicesEvents::LastCompleted() {
  std::lock_guard<std::mutex> lock(m_CompletionLock);
  return m_LastCompleted;
}

std::uint32_t CMbnDeviceServicesEvents::LastCompletedRequestId() {
  std::lock_guard<std::mutex> lock(m_CompletionLock);
  return m_LastCompleted.request_id;
}

// Returns 0 when the last completion has this id, kWaitFailed when the id is on the failed list,
// kWaitAbandoned after Abort, else kWaitTimeout. With match_last false the last completion is not
// looked at, so 0 cannot come back.
std::uint32_t CMbnDeviceServicesEvents::WaitCompletion(std::uint32_t request_id, bool match_last,
                                                       std::int64_t timeout_ms) {
  std::uint32_t result = kWaitTimeout;
  // Runs with m_CompletionLock held, at the start and after each wake. The order matters: an
  // answer that is already there is returned even if Abort came too. It takes the id off the
  // failed list, which works because the wait ends on the first true and does not run it again.
  auto answered = [&] {
    if (request_id != 0 && TakeId(m_FailedRequests, request_id)) {
      result = kWaitFailed;
    } else if (match_last && m_LastCompleted.request_id == request_id) {
      result = 0;
    } else if (m_Abort.IsSet()) {
      result = kWaitAbandoned;
    } else {
      return false;
    }
    return true;
  };
  std::unique_lock<std::mutex> lock(m_CompletionLock);
  if (timeout_ms == platform::kInfinite) {
    m_CompletionChanged.wait(lock, answered);
    return result;
  }
  // A negative limit becomes 0, which still checks once for an answer that is already there.
  const auto limit = std::chrono::milliseconds(std::max<std::int64_t>(timeout_ms, 0));
  return m_CompletionChanged.wait_for(lock, limit, answered) ? result : kWaitTimeout;
}

// ---- callbacks ----------------------------------------------------------------------

bool CMbnDeviceServicesEvents::AddCommandCallback(DeviceServiceCallback callback) {
  if (!callback) return false;
  std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
  if (std::find(m_CommandCallbackList.begin(), m_CommandCallbackList.end(), callback) !=
      m_CommandCallbackList.end())
    return false;
  m_CommandCallbackList.push_back(callback);
  return true;
}

// Must not be called while holding a lock that a running callback needs: it waits for the callback
// round of another thread to end. From inside a callback it goes through, since the lock is
// recursive.
void CMbnDeviceServicesEvents::RemoveCommandCallback(DeviceServiceCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
  auto it = std::find(m_CommandCallbackList.begin(), m_CommandCallbackList.end(), callback);
  if (it != m_CommandCallbackList.end()) m_CommandCallbackList.erase(it);
}

// Unlike AddCommandCallback, a callback that is already listed counts as success: it returns 1 and
// is not added again. Only null gives 0.
int CMbnDeviceServicesEvents::RegisterInterfaceStateCallback(InterfaceStateCallback callback) {
  if (!callback) return 0;
  std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
  if (std::find(m_EventDeviceCallbackList.begin(), m_EventDeviceCallbackList.end(), callback) ==
      m_EventDeviceCallbackList.end()) {
    m_EventDeviceCallbackList.push_back(callback);
    Log().LogInfo("m_EventDeviceCallbackList.push_back(pDevcieCallback);");
  }
  return 1;
}

void CMbnDeviceServicesEvents::CallCommandCallbacks(DeviceServiceResponse* response) {
  // Called on a copy, so a callback may change the list; under the lock, so a removal from
  // another thread waits until this call has ended.
  std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
  // The round is fixed here: a callback removed by an earlier one in the same round is still
  // called, and one that was added waits for the next response.
  const std::vector<DeviceServiceCallback> callbacks = m_CommandCallbackList;
  for (DeviceServiceCallback callback : callbacks)
    if (callback) callback(response);
}

// ---- waits --------------------------------------------------------------------------

std::uint32_t CMbnDeviceServicesEvents::WaitKindEvent(std::uint32_t kind, std::int64_t timeout_ms) {
  // An unknown kind has no event to wait for, so the time-out result comes back at once, whatever
  // the limit.
  if (!IsKind(kind)) return kWaitTimeout;
  // The index tells which object ended the wait: 0 is the kind's event, 1 is the abort, and a
  // negative value is a time-out.
  int which = platform::WaitForAny({&m_KindEvents[kind - 1], &m_Abort}, timeout_ms);
  if (which == 0) return 0;
  return which < 0 ? kWaitTimeout : kWaitAbandoned;
}

void CMbnDeviceServicesEvents::Abort() {
  // Set under both waits' locks: a waiter between its check and its sleep still wakes.
  {
    // scoped_lock takes both mutexes without risk of deadlock, whatever order another thread uses.
    std::scoped_lock lock(m_StateCountLock, m_CompletionLock);
    m_Abort.Set();
  }
  // Both condition variables are notified because WaitInterfaceStatePublished and WaitCompletion
  // sleep on different ones. WaitKindEvent has m_Abort in its own wait and needs no notification.
  m_StateCountChanged.notify_all();
  m_CompletionChanged.notify_all();
}

// ---- completions --------------------------------------------------------------------

DeviceServiceRequest CMbnDeviceServicesEvents::TakeSessionRecord(IMbnDeviceService* service,
                                                                 std::uint32_t request_id) {
  DeviceServiceRequest record;
  if (!TakePendingRequest(request_id, service, &record) || record.service_type == SERVICE_TYPE_NONE)
    record.service_type = GetServiceType(service);
  return record;
}

// A success is published and a failure goes on the failed list; either one ends the wait in
// OpenCommandSessions. The platform gets 0 in both cases.
HRESULT CMbnDeviceServicesEvents::OnOpenCommandSessionComplete(IMbnDeviceService* service, HRESULT status,
                                                               std::uint32_t request_id) {
  DeviceServiceRequest record = TakeSessionRecord(service, request_id);
  if (status != 0) {
    Log().LogError("Open command seesion fail, and request id: %d", static_cast<int>(request_id));
    // Its sender stops waiting. Not published: that would hide the completion a removal
    // thread is polling for.
    RecordFailedRequest(request_id);
  } else {
    PublishCompletion(&record);
  }
  Log().LogInfo("CMbnDeviceServicesEvents::OnOpenCommandSessionComplete call");
  Log().LogInfo("Service type :%d \n,  request: %d \n, CommandID: %d \n, status: %d \n",
                static_cast<int>(record.service_type), static_cast<int>(record.request_id),
                static_cast<int>(record.command_id), static_cast<int>(status));
  DestroyData(record);
  return 0;
}

HRESULT CMbnDeviceServicesEvents::OnCloseCommandSessionComplete(IMbnDeviceService* service, HRESULT status,
                                                                std::uint32_t request_id) {
  DeviceServiceRequest record = TakeSessionRecord(service, request_id);
  // Published whatever the status, unlike an open: the closing thread only needs to know that the
  // request is over, and a failed close must not keep it waiting for the full limit.
  PublishCompletion(&record);
  if (status != 0)
    Log().LogError("Close command seesion fail: %u, and request id: %d, and event: %d",
                   static_cast<unsigned>(status), static_cast<int>(request_id),
                   static_cast<int>(record.event_kind));
  Log().LogInfo("CMbnDeviceServicesEvents::OnCloseCommandSessionComplete call");
  Log().LogInfo("Service:%d,  request: %d, CommandID: %d, status: %d", static_cast<int>(record.service_type),
                static_cast<int>(record.request_id), static_cast<int>(record.command_id),
                static_cast<int>(status));
  DestroyData(record);
  return 0;
}

namespace {
// The data-session completions differ only in their names and error line.
struct DataSessionLines {
  const char* name;
  // Used as a format string with the request id as its only argument, so it has to contain exactly
  // one %d.
  const char* error;
};
}  // namespace

// Takes the record by value and destroys its array at the end, so the caller must not use that
// array afterwards. Only a status of 0 is published; any other status writes the error line.
static HRESULT OnDataSessionComplete(CMbnDeviceServicesEvents& sink, DeviceServiceRequest record,
                                     HRESULT status, std::uint32_t request_id, const DataSessionLines& lines) {
  Log().LogInfo("%s %s enter...", "MbnDeviceServicesEvents.cpp", lines.name);
  if (status != 0)
    Log().LogError(lines.error, static_cast<int>(request_id));
  else
    sink.PublishCompletion(&record);
  Log().LogInfo("Service type :%d \n,  request: %d \n,  status: %d \n", static_cast<int>(record.service_type),
                static_cast<int>(record.request_id), static_cast<int>(status));
  DestroyData(record);
  Log().LogInfo("%s %s leave...", "MbnDeviceServicesEvents.cpp", lines.name);
  return 0;
}

HRESULT CMbnDeviceServicesEvents::OnOpenDataSessionComplete(IMbnDeviceService* service, HRESULT status,
                                                            std::uint32_t request_id) {
  return OnDataSessionComplete(*this, TakeSessionRecord(service, request_id), status, request_id,
                               {"CMbnDeviceServicesEvents::OnOpenDataSessionComplete",
                                "Open data session fail, and request id: %d"});
}

HRESULT CMbnDeviceServicesEvents::OnCloseDataSessionComplete(IMbnDeviceService* service, HRESULT status,
                                                             std::uint32_t request_id) {
  return OnDataSessionComplete(*this, TakeSessionRecord(service, request_id), status, request_id,
                               {"CMbnDeviceServicesEvents::OnCloseDataSessionComplete",
                                "Close data session fail, and request id: %d"});
}

// Common path of set and query completions: take the record, copy the bytes, call the callbacks,
// then publish. If the bytes cannot be copied, neither the callbacks nor the waiters hear of it,
// but the record is still taken and its array destroyed.
void CMbnDeviceServicesEvents::OnCommandComplete(IMbnDeviceService* service, std::uint32_t response_id,
                                                 const ByteArray* data, HRESULT status,
                                                 std::uint32_t request_id, std::uint32_t completion_kind,
                                                 const char* first_line) {
  if (!service || !data) return;
  DeviceServiceRequest record;
  // The result is not checked: without a match the record keeps its defaults, and the callbacks
  // still get the answer with the platform's request id.
  TakePendingRequest(request_id, service, &record);
  CopiedBytes bytes;
  if (!bytes.From(data)) {
    Log().LogError("Copy_SAFEARRAY_ToUchar return fail....");
  } else {
    DeviceServiceResponse response;
    response.status = status;
    // Counts the added zero byte, so an answer of 10 bytes is reported as 11. An empty answer has
    // length 0 and null data.
    response.data_length = bytes.length;
    response.response_id = response_id;
    // The buffer belongs to this function and is freed when it returns, so a callback that needs
    // the bytes later has to copy them.
    response.data = bytes.data;
    response.request_id = request_id;
    response.command_id = record.command_id;
    response.service_type = record.service_type;
    response.completion_kind = completion_kind;
    Log().LogInfo("%s", first_line);
    Log().LogInfo("cmd id: %d", static_cast<int>(record.command_id));
    Log().LogInfo("cmd Service type: %d", static_cast<int>(record.service_type));
    Log().LogInfo("cmd request id: %d\n", static_cast<int>(request_id));
    // Before the publication, so a thread woken by the completion finds that the callbacks have
    // already run.
    CallCommandCallbacks(&response);
    // AT answers travel only through the callbacks.
    if (record.service_type != SERVICE_TYPE_AT) PublishCompletion(&record);
  }
  DestroyData(record);
}

HRESULT CMbnDeviceServicesEvents::OnSetCommandComplete(IMbnDeviceService* service, std::uint32_t response_id,
                                                       const ByteArray* data, HRESULT status,
                                                       std::uint32_t request_id) {
  OnCommandComplete(service, response_id, data, status, request_id, COMPLETION_SET_COMMAND,
                    "\non Set Command complete:");
  return 0;
}

HRESULT CMbnDeviceServicesEvents::OnQueryCommandComplete(IMbnDeviceService* service, std::uint32_t response_id,
                                                         const ByteArray* data, HRESULT status,
                                                         std::uint32_t request_id) {
  OnCommandComplete(service, response_id, data, status, request_id, COMPLETION_QUERY_COMMAND,
                    "\non Query Command complete:");
  return 0;
}

HRESULT CMbnDeviceServicesEvents::OnQuerySupportedCommandsComplete(IMbnDeviceService* service,
                                                                   const ByteArray* command_ids,
                                                                   HRESULT status, std::uint32_t request_id) {
  // The record is taken before the arguments are checked, so it leaves the pending list and its
  // array is destroyed even when the platform sent no list of commands.
  DeviceServiceRequest record;
  TakePendingRequest(request_id, service, &record);
  CopiedBytes bytes;
  if (!command_ids || !bytes.From(command_ids)) {
    Log().LogError("Copy_SAFEARRAY_ToUchar return fail....");
  } else {
    DeviceServiceResponse response;
    response.status = status;
    response.data_length = bytes.length;
    response.data = bytes.data;
    response.request_id = request_id;
    response.service_type = record.service_type;
    response.completion_kind = COMPLETION_SUPPORTED_COMMANDS;
    Log().LogInfo("\non query support Command complete:");
    Log().LogInfo("cmd id: %d", static_cast<int>(record.command_id));
    Log().LogInfo("cmd Service type: %d", static_cast<int>(record.service_type));
    Log().LogInfo("cmd request id: %d\n", static_cast<int>(request_id));
    CallCommandCallbacks(&response);
    // Published for every service type, AT included, unlike the set and query answers.
    PublishCompletion(&record);
  }
  DestroyData(record);
  return 0;
}

// Serves messages that answer no request: it takes no pending record and publishes nothing. The
// response comes by value because its data field is pointed at a buffer that lives only until this
// function returns. Null arguments or a failed copy mean that no callback is called.
void CMbnDeviceServicesEvents::CallWithData(IMbnDeviceService* service, const ByteArray* data,
                                            DeviceServiceResponse response) {
  if (!service || !data) return;
  CopiedBytes bytes;
  if (!bytes.From(data)) return;
  response.data_length = bytes.length;
  response.data = bytes.data;
  response.service_type = GetServiceType(service);
  CallCommandCallbacks(&response);
}

HRESULT CMbnDeviceServicesEvents::OnEventNotification(IMbnDeviceService* service, std::uint32_t event_id,
                                                      const ByteArray* data) {
  DeviceServiceResponse response;
  // Not the event id: an indication whose CID equals a pending request's id would pass
  // for that request's answer.
  response.request_id = kNoRequestId;
  // The event id travels as the command id, which is how a callback tells one notification from
  // another.
  response.command_id = event_id;
  response.completion_kind = COMPLETION_EVENT_NOTIFICATION;
  CallWithData(service, data, response);
  return 0;
}

HRESULT CMbnDeviceServicesEvents::OnWriteDataComplete(IMbnDeviceService* service, HRESULT status,
                                                      std::uint32_t request_id) {
  if (!service) return 0;
  // A write answer carries no bytes, so the callbacks get only the status, the service type and
  // the completion kind.
  DeviceServiceResponse response;
  response.status = status;
  response.service_type = GetServiceType(service);
  response.completion_kind = COMPLETION_WRITE_DATA;
  CallCommandCallbacks(&response);
  return 0;
}

HRESULT CMbnDeviceServicesEvents::OnReadData(IMbnDeviceService* service, const ByteArray* data) {
  DeviceServiceResponse response;
  response.completion_kind = COMPLETION_READ_DATA;
  CallWithData(service, data, response);
  return 0;
}

// The steps run in a fixed order: clear the old events, count the change as received, store the
// state, call the callbacks, set the new event, count the change as published. A thread woken by
// the event or by the second counter therefore finds the callbacks finished and the state stored.
HRESULT CMbnDeviceServicesEvents::OnInterfaceStateChange(const std::u16string& interface_id,
                                                         std::uint32_t state) {
  // Both are cleared so that an arrival left from an earlier change cannot satisfy a wait after a
  // removal, or the other way round.
  m_KindEvents[EM_INTERFACE_REMOVAL_EVENT - 1].ResetEvent();
  m_KindEvents[EM_INTERFACE_ARRIVAL_EVENT - 1].ResetEvent();
  {
    std::lock_guard<std::mutex> lock(m_StateCountLock);
    ++m_StatesReceived;
  }
  // The starting value also serves a state that is neither removal nor arrival: such a change sets
  // the removal event.
  std::uint32_t kind = EM_INTERFACE_REMOVAL_EVENT;
  if (state == platform::mbn::kInterfaceRemoval) {
    Log().LogInfo(
        "CMbnDeviceServicesEvents::OnInterfaceStateChange MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_REMOVAL");
  } else if (state == platform::mbn::kInterfaceArrival) {
    Log().LogInfo(
        "CMbnDeviceServicesEvents::OnInterfaceStateChange MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_ARRIVAL");
    kind = EM_INTERFACE_ARRIVAL_EVENT;
  }
  // Stored before the callbacks run, so that one reading the state sees the new value.
  m_nInterfaceState.store(state);
  {
    // Held for the whole round, as for the command callbacks; the copy lets a callback register
    // another one without disturbing the loop.
    std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
    const std::vector<InterfaceStateCallback> callbacks = m_EventDeviceCallbackList;
    for (InterfaceStateCallback callback : callbacks) callback(interface_id, state);
  }
  // Only its own event: a state change is no request's completion, and taking the last
  // completion's place it would hide a session's completion from a removal that waits for
  // it (the card restarting, its removal and arrival at once).
  m_KindEvents[kind - 1].Set();
  {
    std::lock_guard<std::mutex> lock(m_StateCountLock);
    ++m_StatesPublished;
  }
  m_StateCountChanged.notify_all();
  return 0;
}

// The number to pass to WaitInterfaceStatePublished. If it returns 3, waiting for 3 ends once the
// third change has been through its callbacks and its event is set.
std::uint64_t CMbnDeviceServicesEvents::InterfaceStatesReceived() {
  std::lock_guard<std::mutex> lock(m_StateCountLock);
  return m_StatesReceived;
}

// Has no time limit: only the counter or Abort ends it, and a sequence of 0 returns at once. An
// interface callback must not wait here for the change it is handling, because that change is
// counted as published only after the callbacks return.
std::uint32_t CMbnDeviceServicesEvents::WaitInterfaceStatePublished(std::uint64_t sequence) {
  std::unique_lock<std::mutex> lock(m_StateCountLock);
  m_StateCountChanged.wait(lock, [&] { return m_StatesPublished >= sequence || m_Abort.IsSet(); });
  // The counter is checked again so that a change that was published returns 0 even when Abort was
  // set as well.
  return m_StatesPublished >= sequence ? 0 : kWaitAbandoned;
}
