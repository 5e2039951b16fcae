/*
 * Builds the SIM toolkit requests, sends them through m_Client and turns the card's answers into
 * records for callers and callbacks. An operation builds its bytes, then SendAndTake gives back
 * either a final result or a stored completion, which the parsers read. Completions come in
 * through the static hook, which finds the object through g_pStkService, has m_Client store the
 * completion and then parses the response again for the registered callbacks. Both paths share the
 * parsers, which report short answers by returning false. Copies made for callbacks are freed once
 * Notify returns, while a terminal response result given to a caller becomes the caller's.
 */
#include "mbim/MbimSTK.h"

#include <atomic>
#include <cstring>
#include <string>
#include <limits>

#include "log/MbimLog.h"
#include "mbim/DeviceServiceBytes.h"
#include "mbim/MbnDeviceServices.h"

using mbimbytes::AppendLe32;
using mbimbytes::Inside;
using mbimbytes::ReadLe32;

namespace mbimstk {

namespace {

// The trailing () zeroes the whole array, so the extra bytes need no write of their own. A total
// of 0 gives null instead of an empty array; otherwise the receiver owns the copy and must use
// delete[].
std::uint8_t* CopyBytes(const std::uint8_t* bytes, std::size_t length, std::size_t extraZeros) {
  if (length + extraZeros == 0) return nullptr;
  auto* copy = new std::uint8_t[length + extraZeros]();
  if (length != 0) std::memcpy(copy, bytes, length);
  return copy;
}

}  // namespace

// A block of 3 bytes becomes 7: the length word 3, then the bytes. An empty block is valid even
// with a null pointer and gives the length word 0 alone.
std::optional<std::vector<std::uint8_t>> BuildTerminalResponseRequest(const StkByteBlock& response) {
  if (response.bytes == nullptr && response.length != 0) return std::nullopt;
  // The longest block accepted is 4294967291 bytes, which with the 4-byte length word makes
  // 4294967295, the largest 32-bit value.
  if (response.length > std::numeric_limits<std::uint32_t>::max() - 4) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(4 + static_cast<std::size_t>(response.length));
  AppendLe32(out, response.length);
  if (response.length != 0) out.insert(out.end(), response.bytes, response.bytes + response.length);
  return out;
}

// The pointer comes without a length, so 32 bytes are read whatever the caller's buffer holds; a
// shorter one would be read past its end.
std::optional<std::vector<std::uint8_t>> BuildPacRequest(const std::uint8_t* hostControl) {
  if (hostControl == nullptr) return std::nullopt;
  return std::vector<std::uint8_t>(hostControl, hostControl + kHostControlSize);
}

std::optional<std::vector<std::uint8_t>> BuildEnvelopeRequest(const StkByteBlock& envelope) {
  if (envelope.bytes == nullptr && envelope.length != 0) return std::nullopt;
  // An empty envelope is a valid request without bytes, distinct from std::nullopt, which
  // STKSetEnveEnvelope turns into an invalid-parameter result.
  if (envelope.length == 0) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(envelope.bytes, envelope.bytes + envelope.length);
}

// Bytes beyond `size` are ignored. On failure `support` stays untouched, so OnCompletion can zero
// its buffer first and still pass on defined contents.
bool ParseSupport(const std::uint8_t* bytes, std::size_t received, std::uint8_t* support,
                  std::size_t size) {
  if (bytes == nullptr || support == nullptr || received < size) return false;
  std::memcpy(support, bytes, size);
  return true;
}

bool ParseTerminalResponseInfo(const std::uint8_t* bytes, std::size_t received,
                               StkTerminalResponseResult* result) {
  *result = {0, 0, nullptr};
  // The offset counts from the start of the answer, not from the end of the header. With offset
  // 12, length 2 and 14 bytes received, bytes 12 and 13 are copied; with 13 received the parse
  // fails.
  std::uint32_t offset = 0, length = 0, statusWords = 0;
  if (!ReadLe32(bytes, received, 0, &offset) || !ReadLe32(bytes, received, 4, &length) ||
      !ReadLe32(bytes, received, 8, &statusWords) || !Inside(received, offset, length))
    return false;
  *result = {length, statusWords, CopyBytes(bytes + offset, length, 0)};
  return true;
}

bool ParseProactiveCommandNotice(const std::uint8_t* bytes, std::size_t received,
                                 StkProactiveCommandNotice* notice) {
  *notice = {0, nullptr, 0};
  std::uint32_t type = 0;
  if (!ReadLe32(bytes, received, 0, &type)) return false;
  // The type word was read, so at least 4 bytes arrived and the subtraction cannot wrap.
  const std::size_t commandBytes = received - 4;
  // Leaves room for the zero byte in the 32-bit length. For 10 bytes received, 6 are command bytes
  // and commandLength is 7; for 4 received, the copy is a single zero byte and commandLength is 1.
  if (commandBytes >= std::numeric_limits<std::uint32_t>::max()) return false;
  *notice = {type, CopyBytes(bytes + 4, commandBytes, 1),
             static_cast<std::uint32_t>(commandBytes + 1)};
  return true;
}

}  // namespace mbimstk

// ---- the service ----------------------------------------------------------------------------

namespace {

using platform::mbn::kE_FAIL;

CMbimLog& Log() { return CMbimLog::Instance(); }

constexpr const char* kFile = "MbimSTK.cpp";
// These names are string literals, so the timeout lambdas can capture the bare pointer without a
// lifetime concern.
constexpr const char* kTerminalRsp = "CMbnStkService::STKSetTerminalRsp";
constexpr const char* kSetPac = "CMbnStkService::STKSetPac";
constexpr const char* kQueryPac = "CMbnStkService::STKQueryPac";
constexpr const char* kSetEnvelope = "CMbnStkService::STKSetEnveEnvelope";
constexpr const char* kQueryEnvelope = "CMbnStkService::STKQueryEnvelope";

// Lets the static completion hook, which gets no object pointer, reach the service. The
// constructor sets it and the destructor clears it.
std::atomic<CMbnStkService*> g_pStkService{nullptr};

std::int32_t Leave(const char* name, std::int32_t result) { return LogLeave(kFile, name, result); }


}  // namespace

CMbnStkService* CMbnStkService::Instance() { return g_pStkService.load(); }

// The pointer is published in the body, after m_Client is built, so whoever finds the object
// through Instance() also finds a constructed client.
CMbnStkService::CMbnStkService(platform::mbn::IMbnDeviceService* service)
    : m_Client(service, mbimstk::kServiceType, &CallbackAddSTKResponseFromEvent) {
  g_pStkService.store(this);
}

// Clears the pointer only while it still names this object. The exchange overwrites its expected
// value on a mismatch, hence the local copy of `this`. Members are destroyed after the body, so
// the pointer is gone before m_Client is.
CMbnStkService::~CMbnStkService() {
  CMbnStkService* self = this;
  g_pStkService.compare_exchange_strong(self, nullptr);
}

// The 0 is the result of a wait that runs out, so a caller of a set cannot tell a timeout from
// success by the return value alone. QuerySupport puts an error code in that place.
CMbnServiceClient::Exchange CMbnStkService::SetExchange(const char* name, std::uint32_t commandId) {
  return {commandId, true, std::string(" ") + name + " m_DeviceService->MbimSetCommand fail...",
          [name](std::uint32_t) { Log().LogError("%s DeviceServiceWaitForEvent time out", name); }, 0, false};
}

// `result` is required even with waitSeconds 0, when the answer goes to the callbacks and `result`
// is not filled.
std::int32_t CMbnStkService::STKSetTerminalRsp(const StkByteBlock* response, StkTerminalResponseResult* result,
                                               int waitSeconds, std::uint32_t* requestId) {
  if (!response || !result) return kSTG_E_INVALIDPARAMETER;
  auto request = mbimstk::BuildTerminalResponseRequest(*response);
  if (!request) return kSTG_E_INVALIDPARAMETER;
  auto outcome = m_Client.SendAndTake(SetExchange(kTerminalRsp, mbimstk::MBIM_CID_STK_TERMINAL_RESPONSE), request,
                                      waitSeconds, requestId);
  // Tests whether a result is present, not whether it is nonzero: a send without waiting ends here
  // with 0, since there is no completion to read.
  if (outcome.result) return Leave(kTerminalRsp, *outcome.result);
  if (std::int32_t status = LogFailingStatus(kTerminalRsp, outcome.completion.status)) return Leave(kTerminalRsp, status);
  if (!outcome.completion.has_data) return Leave(kTerminalRsp, 1);
  // Parsing into a local keeps the caller's record unchanged on failure. On success the assignment
  // hands over resultData along with the duty to free it.
  StkTerminalResponseResult parsed{};
  if (!mbimstk::ParseTerminalResponseInfo(outcome.completion.received.data(), outcome.completion.received.size(),
                                          &parsed))
    return Leave(kTerminalRsp, kE_FAIL);
  *result = parsed;
  return Leave(kTerminalRsp, 0);
}

// A null `support` is not refused up front: the request is still sent, and only ParseSupport turns
// the null into kE_FAIL after a wait. With waitSeconds 0 it is never touched.
std::int32_t CMbnStkService::STKSetPac(const std::uint8_t* hostControl, std::uint8_t* support, int waitSeconds,
                                       std::uint32_t* requestId) {
  auto request = mbimstk::BuildPacRequest(hostControl);
  if (!request) return kSTG_E_INVALIDPARAMETER;
  auto outcome = m_Client.SendAndTake(SetExchange(kSetPac, mbimstk::MBIM_CID_STK_PAC), request, waitSeconds,
                                      requestId);
  if (outcome.result) return Leave(kSetPac, *outcome.result);
  if (std::int32_t status = LogFailingStatus(kSetPac, outcome.completion.status)) return Leave(kSetPac, status);
  const StoredCompletion& completion = outcome.completion;
  if (!completion.has_data ||
      !mbimstk::ParseSupport(completion.received.data(), completion.received.size(), support,
                             mbimstk::kPacSupportSize)) {
    Log().LogError("%s parseMbimStkPacInfofail ...", kSetPac);
    return Leave(kSetPac, kE_FAIL);
  }
  return Leave(kSetPac, 0);
}

// Shared by both support queries, which check `support` and the device services before calling. A
// query has no request bytes, hence std::nullopt. `support` is written only when at least `size`
// bytes arrived with status 0.
std::int32_t CMbnStkService::QuerySupport(const char* name, std::uint32_t commandId, std::uint8_t* support,
                                          std::size_t size, int waitSeconds, std::uint32_t* requestId) {
  CMbnServiceClient::Exchange exchange{
      commandId, false, std::string(name) + ", Fail to send m_DeviceService->MbimQueryCommand  query command!",
      [name](std::uint32_t id) { Log().LogError("%s wait timeout...\n request id:%d\n", name, static_cast<int>(id)); },
      kCO_E_SERVER_START_TIMEOUT, true};
  auto outcome = m_Client.SendAndTake(exchange, std::nullopt, waitSeconds, requestId);
  if (outcome.result) return *outcome.result;
  const StoredCompletion& completion = outcome.completion;
  if (completion.status != 0) return completion.status;
  if (!completion.has_data ||
      !mbimstk::ParseSupport(completion.received.data(), completion.received.size(), support, size)) {
    return LogFailingStatus(name, kE_FAIL);
  }
  return 0;
}

std::int32_t CMbnStkService::STKQueryPac(std::uint8_t* support, int waitSeconds, std::uint32_t* requestId) {
  if (!support || !m_Client.DeviceServices()) return kE_FAIL;
  return QuerySupport(kQueryPac, mbimstk::MBIM_CID_STK_PAC, support, mbimstk::kPacSupportSize, waitSeconds,
                      requestId);
}

// The answer carries nothing to parse, so the completion's status is itself the result.
std::int32_t CMbnStkService::STKSetEnveEnvelope(const StkByteBlock* envelope, int waitSeconds,
                                                std::uint32_t* requestId) {
  if (!envelope) return kSTG_E_INVALIDPARAMETER;
  auto request = mbimstk::BuildEnvelopeRequest(*envelope);
  if (!request) return kSTG_E_INVALIDPARAMETER;
  auto outcome = m_Client.SendAndTake(SetExchange(kSetEnvelope, mbimstk::MBIM_CID_STK_ENVELOPE), request,
                                      waitSeconds, requestId);
  if (outcome.result) return Leave(kSetEnvelope, *outcome.result);
  return Leave(kSetEnvelope, outcome.completion.status);
}

// The two checks are those of STKQueryPac, but failing them gives kSTG_E_INVALIDPARAMETER here and
// kE_FAIL there.
std::int32_t CMbnStkService::STKQueryEnvelope(std::uint8_t* support, int waitSeconds, std::uint32_t* requestId) {
  if (!support || !m_Client.DeviceServices()) return kSTG_E_INVALIDPARAMETER;
  return QuerySupport(kQueryEnvelope, mbimstk::MBIM_CID_STK_ENVELOPE, support, mbimstk::kEnvelopeSupportSize,
                      waitSeconds, requestId);
}

// Static so that the constructor can pass its address to m_Client. A completion that arrives while
// no object is published is dropped.
void CMbnStkService::CallbackAddSTKResponseFromEvent(DeviceServiceResponse* response) {
  // Runs under the sink's callback lock: the object cannot go away meanwhile.
  if (CMbnStkService* service = Instance()) service->OnCompletion(response);
}

void CMbnStkService::OnCompletion(const DeviceServiceResponse* response) {
  // A completion that Store does not accept goes no further, so callbacks hear only of stored
  // ones.
  if (!m_Client.Store(response)) return;
  AtResponse notification;
  notification.status = response->status;
  notification.command_id = response->command_id;
  notification.request_id = response->request_id;
  if (response->status != 0)
    Log().LogError("%s callback with status %d", "CMbnStkService::CallbackAddSTKResponseFromEvent",
                   static_cast<int>(response->status));
  // Without listeners the parsing below, which allocates copies, would be wasted.
  if (!m_Client.HasCallbacks()) return;
  // Nothing of the answer is handed on unless it succeeded and lies inside the bytes received.
  const bool ok = response->status == 0;
  // For a failing status the parsers get null and 0 bytes, so callbacks receive zeroed records and
  // must look at notification.status to tell them from real data.
  const std::uint8_t* data = ok ? response->data : nullptr;
  const std::size_t received = ok ? mbimbytes::ReceivedBytes(response->data_length, response->data) : 0;
  switch (response->command_id) {
    case mbimstk::MBIM_CID_STK_PAC:
      // One command id covers two messages: a notification is a command the card sent by itself,
      // anything else answers a set or query of the support bytes.
      if (response->completion_kind == COMPLETION_EVENT_NOTIFICATION) {
        StkProactiveCommandNotice notice{};
        mbimstk::ParseProactiveCommandNotice(data, received, &notice);
        notification.kind = MBN_NOTIFY_STK_PROACTIVE_COMMAND;
        // The record lives on this stack frame and its copy is freed right after Notify, so a
        // callback must copy whatever it wants to keep.
        notification.text = &notice;
        notification.length = sizeof notice;
        m_Client.Notify(notification);
        delete[] notice.command;
      } else {
        std::uint8_t support[mbimstk::kPacSupportSize] = {};
        mbimstk::ParseSupport(data, received, support, sizeof support);
        notification.kind = MBN_NOTIFY_STK_PAC;
        notification.text = support;
        notification.length = sizeof support;
        m_Client.Notify(notification);
      }
      return;
    case mbimstk::MBIM_CID_STK_TERMINAL_RESPONSE: {
      StkTerminalResponseResult result{};
      mbimstk::ParseTerminalResponseInfo(data, received, &result);
      notification.kind = MBN_NOTIFY_STK_TERMINAL_RESPONSE;
      notification.text = &result;
      notification.length = sizeof result;
      m_Client.Notify(notification);
      // A failed parse leaves resultData null, which delete[] accepts.
      delete[] result.resultData;
      return;
    }
    case mbimstk::MBIM_CID_STK_ENVELOPE: {
      std::uint8_t support[mbimstk::kEnvelopeSupportSize] = {};  // lives until the callbacks return
      // Only a query brings support bytes. For other kinds the callbacks get the completion record
      // itself, with length 4 to cover just its first word, the status.
      if (response->completion_kind == COMPLETION_QUERY_COMMAND) {
        mbimstk::ParseSupport(data, received, support, sizeof support);
        notification.kind = MBN_NOTIFY_STK_ENVELOPE;
        notification.text = support;
        notification.length = sizeof support;
      } else {
        notification.kind = MBN_NOTIFY_STATUS;
        notification.text = response;
        notification.length = 4;
      }
      m_Client.Notify(notification);
      return;
    }
    // Completions with other command ids are already stored at this point but reach no callback.
    default:
      return;
  }
}
