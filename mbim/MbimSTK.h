#pragma once
// The card's SIM toolkit device service: the records a caller exchanges with it, the
// request bytes it sends and the parsing of the card's answers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "mbim/MbnServiceClient.h"

// Bytes the caller hands over: a terminal response or an envelope.
struct StkByteBlock {
  std::uint32_t length;
  const std::uint8_t* bytes;
};

// The card's answer to a terminal response. resultData is a new copy of
// resultDataLength bytes (null when there are none); the caller frees it with delete[].
struct StkTerminalResponseResult {
  std::uint32_t resultDataLength;
  std::uint32_t statusWords;
  std::uint8_t* resultData;
};

// A proactive command the card sent. command is a copy of the command bytes followed by
// one zero byte; commandLength counts that zero byte.
struct StkProactiveCommandNotice {
  std::uint32_t commandType;
  std::uint8_t* command;
  std::uint32_t commandLength;
};

namespace mbimstk {

constexpr std::uint32_t kServiceType = 3;

enum : std::uint32_t {
  MBIM_CID_STK_PAC = 1,
  MBIM_CID_STK_TERMINAL_RESPONSE = 2,
  MBIM_CID_STK_ENVELOPE = 3,
};

constexpr std::size_t kHostControlSize = 32;
constexpr std::size_t kPacSupportSize = 256;
constexpr std::size_t kEnvelopeSupportSize = 32;
constexpr std::size_t kTerminalResponseInfoHeaderSize = 12;

// MBIM_STK_TERMINAL_RESPONSE: the length word, then the bytes. Nothing for a block whose
// bytes are missing or whose length does not fit the word with it.
std::optional<std::vector<std::uint8_t>> BuildTerminalResponseRequest(const StkByteBlock& response);
// The 32-byte host-control block as the caller gives it; nothing when it is missing.
std::optional<std::vector<std::uint8_t>> BuildPacRequest(const std::uint8_t* hostControl);
// The envelope bytes as the caller gives them, no header; nothing when they are missing.
std::optional<std::vector<std::uint8_t>> BuildEnvelopeRequest(const StkByteBlock& envelope);

// The first `size` bytes of a support answer (256 for the PAC, 32 for the envelope);
// false when fewer arrived.
bool ParseSupport(const std::uint8_t* bytes, std::size_t received, std::uint8_t* support,
                  std::size_t size);

// MBIM_STK_TERMINAL_RESPONSE_INFO into a new result: the data at the offset the answer
// gives. False, with the result zeroed, when the header or the data reaches past the bytes
// received.
bool ParseTerminalResponseInfo(const std::uint8_t* bytes, std::size_t received,
                               StkTerminalResponseResult* result);

// A proactive command notice: the type word, then the command bytes. False, with the
// notice zeroed, when the type word did not arrive.
bool ParseProactiveCommandNotice(const std::uint8_t* bytes, std::size_t received,
                                 StkProactiveCommandNotice* notice);

}  // namespace mbimstk

// ---- the service --------------------------------------------------------------------------
//
// Every sending operation sends its request, stores the request id in *requestId (when
// given) and, with waitSeconds 0, returns 0 at once: the answer then reaches the callbacks.
// Any other waitSeconds (-1: no limit) waits for the completion. Results: 0 success,
// STG_E_INVALIDPARAMETER for missing arguments, E_FAIL for a missing output, a missing
// stored answer or one that cannot be parsed, CO_E_SERVER_START_TIMEOUT for a query that
// ran out of time (a set that runs out returns 0), else the card's failing status or the
// failure of the send.
//
// Callbacks receive, by kind: 5 a proactive command notice (its copy is freed when the
// callbacks return), 6 the 256-byte proactive-command support, 7 a terminal response result
// (likewise freed), 8 the 32-byte envelope support, 4 the completion record of an envelope
// set, whose first word is the status.
class IMbnStkService {
 public:
  // A filled result's data is the caller's to delete[].
  virtual std::int32_t STKSetTerminalRsp(const StkByteBlock* response, StkTerminalResponseResult* result,
                                         int waitSeconds, std::uint32_t* requestId) = 0;
  // hostControl: 32 bytes; support: the caller's 256 bytes.
  virtual std::int32_t STKSetPac(const std::uint8_t* hostControl, std::uint8_t* support, int waitSeconds,
                                 std::uint32_t* requestId) = 0;
  virtual std::int32_t STKQueryPac(std::uint8_t* support, int waitSeconds, std::uint32_t* requestId) = 0;
  virtual std::int32_t STKSetEnveEnvelope(const StkByteBlock* envelope, int waitSeconds, std::uint32_t* requestId) = 0;
  // support: the caller's 32 bytes.
  virtual std::int32_t STKQueryEnvelope(std::uint8_t* support, int waitSeconds, std::uint32_t* requestId) = 0;
  virtual void RegisterCallBack(MbnServiceCallback callback) = 0;
  virtual void UnRegisterCallBack(MbnServiceCallback callback) = 0;

 protected:
  ~IMbnStkService() = default;
};

class CMbnStkService final : public IMbnStkService {
 public:
  static CMbnStkService* Instance();

  // Keeps the reference to `service` it is given; there is one object per process.
  explicit CMbnStkService(platform::mbn::IMbnDeviceService* service);
  ~CMbnStkService();
  CMbnStkService(const CMbnStkService&) = delete;
  CMbnStkService& operator=(const CMbnStkService&) = delete;

  std::int32_t STKSetTerminalRsp(const StkByteBlock* response, StkTerminalResponseResult* result, int waitSeconds,
                                 std::uint32_t* requestId) override;
  std::int32_t STKSetPac(const std::uint8_t* hostControl, std::uint8_t* support, int waitSeconds,
                         std::uint32_t* requestId) override;
  std::int32_t STKQueryPac(std::uint8_t* support, int waitSeconds, std::uint32_t* requestId) override;
  std::int32_t STKSetEnveEnvelope(const StkByteBlock* envelope, int waitSeconds, std::uint32_t* requestId) override;
  std::int32_t STKQueryEnvelope(std::uint8_t* support, int waitSeconds, std::uint32_t* requestId) override;
  void RegisterCallBack(MbnServiceCallback callback) override { m_Client.RegisterCallBack(callback); }
  void UnRegisterCallBack(MbnServiceCallback callback) override { m_Client.UnRegisterCallBack(callback); }

  // The sink's completion hook: stores completions of the STK service and notifies.
  static void CallbackAddSTKResponseFromEvent(DeviceServiceResponse* response);

  std::size_t StoredCount() { return m_Client.StoredCount(); }

 private:
  void OnCompletion(const DeviceServiceResponse* response);
  // A query of `size` bytes of support (PAC or envelope).
  std::int32_t QuerySupport(const char* name, std::uint32_t commandId, std::uint8_t* support, std::size_t size,
                            int waitSeconds, std::uint32_t* requestId);
  // The exchange of a set, with its lines.
  static CMbnServiceClient::Exchange SetExchange(const char* name, std::uint32_t commandId);

  CMbnServiceClient m_Client;
};
