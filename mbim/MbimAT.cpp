/*
 * Wraps AT texts in vendor packets, sends them to the card and turns the completions back into
 * texts. A send holds g_AtServiceLife shared while it builds a packet and passes it to the
 * device-services object. The answer comes later through OnAtServiceCompletion to
 * parseAtMbimPackage, which unpacks it and calls the registered callbacks or, with none
 * registered, queues its text for ReadATResponse. The constructor publishes the object and hooks
 * it to the sink; Detach undoes both, then waits for running sends before it releases the device
 * service.
 */
#include "mbim/MbimAT.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <shared_mutex>

#include "log/MbimLog.h"
#include "mbim/MbnDeviceServices.h"

namespace {

CMbimLog& Log() { return CMbimLog::Instance(); }

// Atomic because a completion loads it without a lock while the constructor or Detach may be
// changing it.
std::atomic<CMbimAtService*> g_pAtService{nullptr};

// The calls that use an object's device service hold this shared; detaching an object takes
// it exclusively, so the service is never given back under a running call.
std::shared_mutex g_AtServiceLife;

// Answers that arrive while no callback is registered; lives as long as the process.
std::mutex g_QueueLock;
std::deque<std::string> g_AtResponseQueue;

// Low byte first, whatever the host's order: 0x0107 becomes 07 01 00 00. The packet must already
// reach offset + 4, as indexing does not grow it.
void PutWord(std::vector<std::uint8_t>& packet, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) packet[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Does no bounds check: the caller must know that offset + 4 bytes were received.
std::uint32_t GetWord(const std::uint8_t* data, std::size_t offset) {
  return static_cast<std::uint32_t>(data[offset]) | static_cast<std::uint32_t>(data[offset + 1]) << 8 |
         static_cast<std::uint32_t>(data[offset + 2]) << 16 | static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

// Adds 3 and clears the two low bits: 29 gives 32, and 32 stays 32.
std::size_t RoundUp4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

// The packet of `total` zero bytes opened by the tag and the given words.
std::vector<std::uint8_t> PacketWithWords(std::size_t total, std::initializer_list<std::uint32_t> words) {
  // The zero fill is the padding behind the payload. `total` must cover the tag and the words, 24
  // bytes for five words and 16 for three.
  std::vector<std::uint8_t> packet(total, 0);
  std::memcpy(packet.data(), kVendorTag, sizeof kVendorTag);
  std::size_t offset = 4;
  for (std::uint32_t w : words) {
    PutWord(packet, offset, w);
    offset += 4;
  }
  return packet;
}

constexpr std::size_t kCommandHeader = 24;    // answer header of a command answer
constexpr std::size_t kCommandText = 28;      // its text after the length word
constexpr std::size_t kNotificationHeader = 16;
constexpr std::uint32_t kMinDataLength = 24;  // received bytes + 1

}  // namespace

// Four bytes without a terminator, so sizeof gives 4 and the tag cannot be used as a C string.
const char kVendorTag[4] = {'K', 'O', 'R', 'V'};

std::vector<std::uint8_t> BuildAtCommandPacket(const char* text, std::size_t length) {
  // The tag and five words fill bytes 0 to 23. Adding 27 before rounding leaves at least three
  // zeros behind the text: for "AT\r", N is 3, 30 rounds up to 32, the words are 1, 2, 5, 7, 3,
  // the text takes bytes 24 to 26 and 27 to 31 stay zero.
  auto packet = PacketWithWords(RoundUp4(length + 27),
                                {1, 2, 5, static_cast<std::uint32_t>(length + 4), static_cast<std::uint32_t>(length)});
  if (length) std::memcpy(packet.data() + 24, text, length);
  return packet;
}

std::vector<std::uint8_t> BuildAtNotificationPacket(std::uint32_t value, const void* data, std::size_t length) {
  // With three words the data starts at 16. For M = 5 the size is 24: data in bytes 16 to 20,
  // zeros in 21 to 23.
  auto packet = PacketWithWords(RoundUp4(length + 19), {1, value, static_cast<std::uint32_t>(length)});
  if (length) std::memcpy(packet.data() + 16, data, length);
  return packet;
}

AtAnswer ExtractAtCommandAnswer(const std::uint8_t* data, std::size_t received) {
  AtAnswer answer;
  // Fewer than 28 bytes cannot hold the header and T, and would make the subtraction below wrap.
  if (!data || received < kCommandText) return answer;
  // Both header fields are set before T is checked, so a failure is reported even when no text can
  // be taken.
  answer.header_failed = GetWord(data, 8) != 0;
  answer.header_command_id = GetWord(data, 16);
  const std::uint64_t t = GetWord(data, kCommandHeader);
  if (t > received - kCommandText) return answer;  // T lies about the bytes received
  const auto* text = reinterpret_cast<const char*>(data + kCommandText);
  answer.text.assign(text, strnlen(text, static_cast<std::size_t>(t)));
  return answer;
}

AtAnswer ExtractAtNotificationItems(const std::uint8_t* data, std::size_t received) {
  AtAnswer answer;
  if (!data || received < kNotificationHeader) return answer;
  answer.header_failed = GetWord(data, 8) != 0;
  const std::uint64_t count = GetWord(data, 12);
  // Only the pairs that lie in the bytes are read, however many C announces.
  const std::uint64_t pairs = std::min<std::uint64_t>(count, (received - kNotificationHeader) / 8);
  for (std::uint64_t i = 0; i < pairs; ++i) {
    const std::size_t at = kNotificationHeader + static_cast<std::size_t>(i) * 8;
    // Offsets count from the start of the answer, not from the end of the pairs.
    const std::uint64_t offset = GetWord(data, at);
    const std::uint64_t length = GetWord(data, at + 4);
    // The offset is tested first, so received - offset cannot wrap.
    if (offset > received || length > received - offset) continue;
    const auto* item = reinterpret_cast<const char*>(data + offset);
    const std::size_t n = strnlen(item, static_cast<std::size_t>(length));
    answer.text.append(item, n);
    // "RING" with length 4 gives "RING "; "OK" and two zeros with length 4 gives "OK" without a
    // space, so the next item follows directly.
    if (n == length) answer.text += ' ';
  }
  return answer;
}

// ---- the service ------------------------------------------------------------------------

CMbimAtService* CMbimAtService::Instance() { return g_pAtService.load(); }

CMbimAtService::CMbimAtService(platform::mbn::IMbnDeviceService* service)
    : m_pMbnDeviceService(service), m_DeviceService(CMbnDeviceServices::GetOrCreate()) {
  // Published before the callback is added, so the first completion already finds the object
  // through Instance.
  g_pAtService.store(this);
  if (CMbnDeviceServicesEvents* sink = m_DeviceService->Events()) sink->AddCommandCallback(&OnAtServiceCompletion);
}

CMbimAtService::~CMbimAtService() { Detach(); }

void CMbimAtService::Detach() {
  CMbimAtService* self = this;
  // Clears the global only if it still points here. A second call, such as the destructor's after
  // an explicit Detach, finds neither the global nor a device service of its own and returns;
  // going on, it could take the shared callback away from a newer object.
  if (!g_pAtService.compare_exchange_strong(self, nullptr) && !m_pMbnDeviceService) return;
  // Returns once no completion is inside OnAtServiceCompletion any more. Before the
  // exclusive lock: a completion never waits for it, the callback removal waits for them.
  if (CMbnDeviceServicesEvents* sink = CMbnDeviceServicesEvents::Instance())
    sink->RemoveCommandCallback(&OnAtServiceCompletion);
  // Waits for the sends that hold the lock shared. They test both pointers under it, so a send
  // that gets in later sees null and returns 1.
  std::unique_lock<std::shared_mutex> life(g_AtServiceLife);
  if (m_pMbnDeviceService) m_pMbnDeviceService->Release();
  m_pMbnDeviceService = nullptr;
  m_DeviceService = nullptr;
}

std::uint32_t CMbimAtService::SendATCommand(void* handle, const char* command, int length,
                                            std::uint32_t* requestId) {
  static const char* kLeave = " CMbimServiceManager::SendATCommand  leave with error code %d...";
  Log().LogInfo(" CMbimServiceManager::SendATCommand  enter...");
  std::shared_lock<std::shared_mutex> life(g_AtServiceLife);
  if (!m_pMbnDeviceService || !m_DeviceService) return 1;  // detached: the card is gone
  // The packet carries at most 511 bytes of text.
  if (!handle || !command || length <= 0 || static_cast<std::size_t>(length) > kMaxAtCommandLength)
    return kMbimParamInvalid;
  // The command need not end in a zero, but the log line needs a terminated text. The cleared
  // buffer is one byte longer than the longest command, so a terminator is always left.
  char work[kMaxAtCommandLength + 1] = {};
  std::memcpy(work, command, static_cast<std::size_t>(length));

  const auto packet = BuildAtCommandPacket(command, static_cast<std::size_t>(length));
  DeviceServiceRequest request;
  request.command_id = CID_AT_COMMAND;
  request.service_type = SERVICE_TYPE_AT;
  request.data = MakeByteSafeArray(packet.data(), static_cast<std::uint32_t>(packet.size()));
  std::uint32_t result = 1;  // nothing sent
  if (request.data) {
    // The log never holds the user name or password of an authentication command.
    Log().LogInfo("Send At command :%s", MaskAuthDataSecrets(work).c_str());
    // A 0 here says nothing of the card's answer, which arrives separately in parseAtMbimPackage.
    result = static_cast<std::uint32_t>(m_DeviceService->MbimSetCommand(&request, m_pMbnDeviceService, requestId));
    if (result != 0) Log().LogError("MbimSetCommand fail...");
  }
  if (result != 0) {
    Log().LogInfo(kLeave, static_cast<int>(result));
    return result;
  }
  Log().LogInfo(kLeave, MBIM_ERROR_SUCCESS);
  return 0;
}

// Touches only the process-wide queue, so texts already queued can still be read after Detach.
std::uint32_t CMbimAtService::ReadATResponse(void* handle, char* buffer, std::uint32_t reserved, int* length) {
  if (!buffer || !length) return kMbimParamInvalid;
  std::lock_guard<std::mutex> lock(g_QueueLock);
  // An answer that yielded no text holds nothing to hand out; the ones behind it do.
  while (!g_AtResponseQueue.empty() && g_AtResponseQueue.front().empty()) g_AtResponseQueue.pop_front();
  if (g_AtResponseQueue.empty()) return 1;
  const std::string& text = g_AtResponseQueue.front();
  // Tested before the copy and the pop, so the caller can come back with a larger buffer for the
  // same text. A text of exactly `reserved` bytes fits.
  if (text.size() > reserved) return kMbimParamInvalid;
  std::memcpy(buffer, text.data(), text.size());
  *length = static_cast<int>(text.size());
  g_AtResponseQueue.pop_front();
  return 0;
}

// A callback already listed is not added again, so one unregistration removes it. Texts queued
// before the registration are not replayed; they stay for ReadATResponse.
std::uint32_t CMbimAtService::RegisterATResponse(AtResponseCallback callback) {
  if (!callback) return kMbimParamInvalid;
  std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
  if (std::find(m_AtResponseCallbackList.begin(), m_AtResponseCallbackList.end(), callback) ==
      m_AtResponseCallbackList.end())
    m_AtResponseCallbackList.push_back(callback);
  return 0;
}

// An unknown callback also gives 0. parseAtMbimPackage holds the same lock while callbacks run,
// which is what makes this wait for them; as it is recursive, a callback may unregister itself.
std::uint32_t CMbimAtService::UnregisterATResponse(AtResponseCallback callback) {
  if (!callback) return kMbimParamInvalid;
  std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
  auto it = std::find(m_AtResponseCallbackList.begin(), m_AtResponseCallbackList.end(), callback);
  if (it != m_AtResponseCallbackList.end()) m_AtResponseCallbackList.erase(it);
  return 0;
}

// Unlike SendATCommand this accepts a length of 0, though `data` must not be null even then.
std::uint32_t CMbimAtService::SetAtNotification(void* handle, const void* data, int length, std::uint32_t value,
                                                std::uint32_t* requestId) {
  Log().LogInfo(" CMbimServiceManager:: SetAtNotification enter...");
  std::shared_lock<std::shared_mutex> life(g_AtServiceLife);
  if (!m_pMbnDeviceService || !m_DeviceService) return 1;
  if (!handle || !data || !m_pMbnDeviceService || !m_DeviceService || length < 0 ||
      static_cast<std::size_t>(length) > kMaxAtCommandLength) {
    Log().LogError(" CMbimServiceManager:: SetAtNotification enter MBIM_ERROR_PARAM_INVALID...");
    return kMbimParamInvalid;
  }
  const auto packet = BuildAtNotificationPacket(value, data, static_cast<std::size_t>(length));
  DeviceServiceRequest request;
  request.command_id = CID_AT_NOTIFICATION;
  request.service_type = SERVICE_TYPE_AT;
  request.data = MakeByteSafeArray(packet.data(), static_cast<std::uint32_t>(packet.size()));
  std::uint32_t result = 1;
  if (request.data) result = static_cast<std::uint32_t>(m_DeviceService->MbimSetCommand(&request, m_pMbnDeviceService, requestId));
  if (result != 0) Log().LogError("SetAtNotification MbimSetCommand fail...");
  Log().LogInfo(" CMbimServiceManager:: SetAtNotification leave with erro code %d...", static_cast<int>(result));
  return result;
}

std::uint32_t CMbimAtService::QueryATNotifcation(void* handle, std::uint32_t* requestId) {
  static const char* kName = "CMbimAtService::QueryATNotifcation";
  Log().LogInfo("%s %s enter...", "MbimAT.cpp", kName);
  std::shared_lock<std::shared_mutex> life(g_AtServiceLife);
  if (!m_pMbnDeviceService || !m_DeviceService) return 1;
  if (!handle || !m_pMbnDeviceService || !m_DeviceService) {
    Log().LogError(" CMbimAtService:: QueryATNotifcation enter MBIM_ERROR_PARAM_INVALID...");
    return kMbimParamInvalid;
  }
  DeviceServiceRequest request;
  request.command_id = CID_AT_NOTIFICATION;
  request.service_type = SERVICE_TYPE_AT;
  auto result = static_cast<std::uint32_t>(m_DeviceService->MbimQueryCommand(&request, m_pMbnDeviceService, requestId));
  if (result != 0) {
    Log().LogError("%s MbimQueryCommand fail...", kName);
    if (requestId) *requestId = request.request_id;
  }
  Log().LogInfo("%s %s leave with error code %d...", "MbimAT.cpp", kName, static_cast<int>(result));
  return result;
}

// Passes the caller's bytes on as they are: no vendor tag, header or padding, and no 511-byte
// limit.
std::uint32_t CMbimAtService::SendATData(void* handle, const void* data, int length, std::uint32_t* requestId) {
  Log().LogInfo(" CMbimServiceManager::SendATCommand  enter...");
  std::shared_lock<std::shared_mutex> life(g_AtServiceLife);
  if (!m_pMbnDeviceService || !m_DeviceService) return 1;
  if (!handle || !data || !m_pMbnDeviceService || !m_DeviceService || length <= 0) return kMbimParamInvalid;
  DeviceServiceRequest request;
  request.service_type = SERVICE_TYPE_AT;
  request.data = MakeByteSafeArray(static_cast<const std::uint8_t*>(data), static_cast<std::uint32_t>(length));
  std::uint32_t result = 1;
  if (request.data) {
    result = static_cast<std::uint32_t>(m_DeviceService->MbimWriteData(&request, m_pMbnDeviceService, requestId));
    if (result == 0) return 0;
    Log().LogError("MbimSetCommand fail...");
  }
  Log().LogInfo(" CMbimServiceManager::SendATCommand  leave with error code %d...", static_cast<int>(result));
  return result;
}

// ---- answers ----------------------------------------------------------------------------

void CMbimAtService::OnAtServiceCompletion(DeviceServiceResponse* response) {
  // Runs under the sink's callback lock: the service object cannot go away meanwhile.
  CMbimAtService* service = Instance();
  if (service && response && response->service_type == SERVICE_TYPE_AT) service->parseAtMbimPackage(response);
}

void CMbimAtService::parseAtMbimPackage(const DeviceServiceResponse* response) {
  AtResponse at;
  at.status = response->status;
  at.command_id = response->command_id;
  at.request_id = response->request_id;
  if (response->status != 0)
    Log().LogError("%s callback with status %d", "CMbimAtService::parseAtMbimPackage", static_cast<int>(response->status));

  const std::size_t received = response->data && response->data_length ? response->data_length - 1 : 0;
  // With a failed status the data is not looked at and the text stays empty, but the response is
  // still delivered, so the callbacks learn of the failure from `status`.
  const bool readable = response->status == 0 && response->data_length >= kMinDataLength && response->data;
  std::string text;
  // Copies the text into a variable that outlives the callbacks below; AtResponse holds just a
  // pointer to it.
  auto take = [&](const AtAnswer& answer, std::uint32_t logged_id) {
    if (answer.header_failed) {
      Log().LogError("MBIM AT response fail\n");
      Log().LogError("Command id:%d\n", static_cast<int>(logged_id));
    }
    text = answer.text;
  };
  if (response->command_id == CID_AT_COMMAND) {
    if (readable) {
      AtAnswer answer = ExtractAtCommandAnswer(response->data, received);
      take(answer, answer.header_command_id);
    }
    // Nothing was extracted for this status, so the fixed line becomes the whole text.
    if (response->status == kAtStatusNotSupported) text = kAtNotSupportedText;
    at.kind = AT_RESPONSE_TEXT;
  } else if (response->command_id == CID_AT_NOTIFICATION) {
    if (readable) take(ExtractAtNotificationItems(response->data, received), response->command_id);
    at.kind = AT_RESPONSE_TEXT;
  } else if (response->completion_kind == COMPLETION_WRITE_DATA) {
    // Here `text` points at the response structure, not at characters: a callback must look at
    // `kind` first.
    at.kind = AT_RESPONSE_WRITE_STATUS;
    at.text = response;
    at.length = 4;
  }
  if (at.kind == AT_RESPONSE_TEXT) {
    at.text = text.data();
    at.length = static_cast<std::uint32_t>(text.size());
  }

  std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
  if (m_AtResponseCallbackList.empty()) {
    if (at.kind == AT_RESPONSE_TEXT) {
      // Only the text is kept; status and request id are dropped. A failed answer queues an empty
      // text, which ReadATResponse later discards.
      std::lock_guard<std::mutex> queue_lock(g_QueueLock);
      g_AtResponseQueue.push_back(text);
    }
    return;
  }
  // The copy keeps the loop valid when a callback changes the list. One that is removed by an
  // earlier callback of the same round is still called this time.
  const std::vector<AtResponseCallback> callbacks = m_AtResponseCallbackList;
  for (AtResponseCallback callback : callbacks) callback(&at);
}
