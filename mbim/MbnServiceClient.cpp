/*
 * Sends one device service's commands and pairs each with its completion by request id and
 * completion kind. Store keeps copies of arriving completions, and SendAndTake, on the caller's
 * thread, sends, waits and then takes the matching copy out. The response lock is held only around
 * the list work, not during a wait or a callback, so completions can be stored while a sender
 * waits. Notify and the callback list use a separate recursive lock.
 */
#include "mbim/MbnServiceClient.h"

#include <algorithm>

#include "log/MbimLog.h"
#include "mbim/DeviceServiceBytes.h"
#include "mbim/MbnDeviceServices.h"

CMbnServiceClient::CMbnServiceClient(platform::mbn::IMbnDeviceService* service, std::uint32_t serviceType,
                                     DeviceServiceCallback hook)
    : m_ServiceType(serviceType),
      m_Hook(hook),
      m_pDeviceService(service),
      m_DeviceService(CMbnDeviceServices::GetOrCreate()) {
  // Done in the body, when the locks and lists are already built, because the worker thread may
  // call the hook from here on.
  if (CMbnDeviceServicesEvents* sink = m_DeviceService->Events()) sink->AddCommandCallback(m_Hook);
}

// The sink is looked up afresh, so if it no longer exists the result is null and the removal is
// skipped.
CMbnServiceClient::~CMbnServiceClient() {
  // Returns once no completion is inside the hook any more.
  if (CMbnDeviceServicesEvents* sink = CMbnDeviceServicesEvents::Instance()) sink->RemoveCommandCallback(m_Hook);
  // Gives back the reference passed to the constructor, which adds none of its own.
  if (m_pDeviceService) m_pDeviceService->Release();
}

std::int32_t LogFailingStatus(const char* name, std::int32_t status) {
  // Any nonzero value counts as failing, positive codes such as 1 included.
  if (status != 0) CMbimLog::Instance().LogError("%s fail with error code %d", name, static_cast<int>(status));
  return status;
}

std::int32_t LogLeave(const char* file, const char* name, std::int32_t result) {
  CMbimLog::Instance().LogInfo("%s %s leave with error code %d...", file, name, static_cast<int>(result));
  return result;
}

void CMbnServiceClient::RegisterCallBack(MbnServiceCallback callback) {
  if (!callback) return;
  std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
  // A callback registered twice is kept once, so a single UnRegisterCallBack removes it.
  if (std::find(m_CallbackList.begin(), m_CallbackList.end(), callback) == m_CallbackList.end())
    m_CallbackList.push_back(callback);
}

void CMbnServiceClient::UnRegisterCallBack(MbnServiceCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
  auto it = std::find(m_CallbackList.begin(), m_CallbackList.end(), callback);
  if (it != m_CallbackList.end()) m_CallbackList.erase(it);
}

bool CMbnServiceClient::HasCallbacks() {
  std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
  return !m_CallbackList.empty();
}

void CMbnServiceClient::Notify(const AtResponse& notification) {
  std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
  // Walks a copy, because a callback may change the list and invalidate its iterators. If A
  // removes B during the call, B still gets this notification but not the next.
  const std::vector<MbnServiceCallback> callbacks = m_CallbackList;
  for (MbnServiceCallback callback : callbacks) callback(&notification);
}

bool CMbnServiceClient::Store(const DeviceServiceResponse* response) {
  if (!response || response->service_type != m_ServiceType) return false;
  StoredCompletion copy;
  copy.status = response->status;
  copy.request_id = response->request_id;
  copy.command_id = response->command_id;
  copy.completion_kind = response->completion_kind;
  copy.has_data = response->data != nullptr && response->data_length != 0;
  const std::size_t received = mbimbytes::ReceivedBytes(response->data_length, response->data);
  // The response's bytes are valid only during the call, so they are copied, before the lock is
  // taken.
  if (received) copy.received.assign(response->data, response->data + received);
  std::lock_guard<std::mutex> lock(m_ResponseLock);
  // With 101 stored, 101 > 100 drops the oldest and the push restores 101; with 100 stored nothing
  // is dropped.
  if (m_ResponseList.size() > kMaxStoredCompletions - 1) m_ResponseList.pop_front();
  m_ResponseList.push_back(std::move(copy));
  return true;
}

std::optional<StoredCompletion> CMbnServiceClient::Take(std::uint32_t requestId, std::uint32_t completionKind) {
  std::lock_guard<std::mutex> lock(m_ResponseLock);
  auto it = std::find_if(m_ResponseList.begin(), m_ResponseList.end(), [&](const StoredCompletion& c) {
    return c.request_id == requestId && c.completion_kind == completionKind;
  });
  if (it == m_ResponseList.end()) return std::nullopt;
  // Moved out first, since erase destroys the element.
  StoredCompletion taken = std::move(*it);
  m_ResponseList.erase(it);
  return taken;
}

std::size_t CMbnServiceClient::StoredCount() {
  std::lock_guard<std::mutex> lock(m_ResponseLock);
  return m_ResponseList.size();
}

std::vector<std::uint32_t> CMbnServiceClient::StoredRequestIds() {
  std::lock_guard<std::mutex> lock(m_ResponseLock);
  std::vector<std::uint32_t> ids;
  for (const StoredCompletion& c : m_ResponseList) ids.push_back(c.request_id);
  return ids;
}

// A set result means the operation is over; an empty one means the completion is filled in.
CMbnServiceClient::Outcome CMbnServiceClient::SendAndTake(const Exchange& exchange,
                                                          const std::optional<std::vector<std::uint8_t>>& data,
                                                          int waitSeconds, std::uint32_t* requestId) {
  Outcome outcome;
  if (!m_DeviceService) {
    outcome.result = platform::mbn::kE_FAIL;
    return outcome;
  }
  DeviceServiceRequest request;
  request.command_id = exchange.commandId;
  request.service_type = m_ServiceType;
  request.event_kind = exchange.set ? EM_SET_COMMAND_EVENT : EM_QUERY_COMMAND_EVENT;
  // No value leaves the request's data null, while an empty vector still asks for an array of
  // length 0.
  if (data) {
    request.data = MakeByteSafeArray(data->data(), static_cast<std::uint32_t>(data->size()));
    // Nothing is sent, and the caller is told so.
    if (!request.data) {
      outcome.result = platform::mbn::kE_FAIL;
      return outcome;
    }
  }
  std::uint32_t sentId = 0;
  const HRESULT sent = exchange.set ? m_DeviceService->MbimSetCommand(&request, m_pDeviceService, &sentId)
                                    : m_DeviceService->MbimQueryCommand(&request, m_pDeviceService, &sentId);
  if (sent != 0) {
    if (!exchange.sendFailure.empty()) CMbimLog::Instance().LogError("%s", exchange.sendFailure.c_str());
    outcome.result = sent;
    return outcome;
  }
  // Handed out before the wait, so the caller has the id even after a time-out.
  if (requestId) *requestId = sentId;
  // Without a wait the completion stays in the store until Take fetches it or newer ones push it
  // out.
  if (waitSeconds == 0) {
    outcome.result = 0;
    return outcome;
  }
  request.request_id = sentId;
  const std::uint32_t wait = m_DeviceService->DeviceServiceWaitForEvent(request, waitSeconds);
  if (wait == CMbnDeviceServicesEvents::kWaitTimeout) {
    if (exchange.onTimeout) exchange.onTimeout(sentId);
    outcome.result = exchange.timeoutResult;
    return outcome;
  }
  // Without goOnAfterFailedWait, any other nonzero wait code ends here with result 0 and a default
  // completion.
  if (wait != 0 && !exchange.goOnAfterFailedWait) {
    outcome.result = 0;
    return outcome;
  }
  auto taken = Take(sentId, exchange.set ? COMPLETION_SET_COMMAND : COMPLETION_QUERY_COMMAND);
  if (!taken) {
    outcome.result = platform::mbn::kE_FAIL;
    return outcome;
  }
  // The completion's own status may still be a failure; the caller has to check it.
  outcome.completion = std::move(*taken);
  return outcome;
}
