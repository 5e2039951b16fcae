#pragma once
// The client of the card's AT-over-MBIM vendor device service: AT command texts go out
// wrapped in the vendor packet as set commands, and the answers come back in the set
// completions, unpacked into texts for the AT layer.
//
// How the AT layer uses it: RegisterATResponse once, then SendATCommand per command; each
// answer reaches the callbacks on the platform's worker thread as an AtResponse bearing the
// request id SendATCommand returned. That id is always stored in *requestId before the
// answer's callback can run (the device-services object holds the send gate across the send),
// so an answer is never lost to an unknown id. UnregisterATResponse returns only when no call
// of that callback is running. With no callback registered, answer texts go to a
// process-wide queue read by ReadATResponse.
//
// Results: 0 success, 87 (MBIM_ERROR_PARAM_INVALID) a bad argument, 1 nothing sent (also by an
// object detached from its card) or nothing queued, otherwise the failure of the device-services object (258, an HRESULT).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mbim/MbimError.h"
#include "mbim/MbnDeviceServicesEvents.h"
#include "platform/MobileBroadband.h"

class CMbnDeviceServices;

constexpr std::uint32_t CID_AT_COMMAND = 1;
constexpr std::uint32_t CID_AT_NOTIFICATION = 2;
constexpr std::uint32_t kMbimParamInvalid = MBIM_ERROR_PARAM_INVALID;
// The card does not know the command.
constexpr std::int32_t kAtStatusNotSupported = platform::mbn::kHrNotSupported;
constexpr const char kAtNotSupportedText[] = "\r\nCOMMAND NOT SUPPORT\r\n";
// The longest command text and notification data a packet carries.
constexpr std::size_t kMaxAtCommandLength = 511;

// One answer as the AT response callbacks see it; valid only during the call.
struct AtResponse {
  std::int32_t status = 0;
  std::uint32_t kind = 0;  // 1 text, 4 write-data status, 0 nothing
  const void* text = nullptr;
  std::uint32_t length = 0;
  std::uint32_t command_id = 0;  // an indication's CID
  std::uint32_t request_id = 0;  // kNoRequestId for an indication: it answers no request
};
enum : std::uint32_t { AT_RESPONSE_NONE = 0, AT_RESPONSE_TEXT = 1, AT_RESPONSE_WRITE_STATUS = 4 };

using AtResponseCallback = void (*)(const AtResponse* response);

// ---- packets and answers (pure) ---------------------------------------------------------

// The vendor tag that opens every request packet.
extern const char kVendorTag[4];

// "KORV", 1, 2, 5, N + 4, N, the text, zeros up to N + 27 rounded up to 4. N must be 1 to 511.
std::vector<std::uint8_t> BuildAtCommandPacket(const char* text, std::size_t length);
// "KORV", 1, value, M, the data, zeros up to M + 19 rounded up to 4. M must be 0 to 511.
std::vector<std::uint8_t> BuildAtNotificationPacket(std::uint32_t value, const void* data, std::size_t length);

struct AtAnswer {
  bool header_failed = false;   // the answer's result word is not 0
  std::uint32_t header_command_id = 0;  // the word at 16 of a command answer
  std::string text;             // empty when nothing could be extracted
};
// The answer to an AT command in `received` bytes: a 24-byte header, T at 24, T bytes of text
// from 28 (up to their first zero). Nothing is extracted unless all of it lies in the bytes.
AtAnswer ExtractAtCommandAnswer(const std::uint8_t* data, std::size_t received);
// The notification items: C at 12, C pairs (offset, length) from 16; each item inside the
// bytes is taken up to its first zero, followed by a space unless it held a zero. Pairs and
// items outside the bytes are skipped; a huge C costs no more than the bytes received.
AtAnswer ExtractAtNotificationItems(const std::uint8_t* data, std::size_t received);

// ---- the service ------------------------------------------------------------------------

class IMbimAtService {
 public:
  virtual std::uint32_t SendATCommand(void* handle, const char* command, int length,
                                      std::uint32_t* requestId) = 0;
  // `reserved` is the capacity of `buffer`. Moves the oldest non-empty queued text into it
  // (no terminator): 0; 1 when nothing is queued; 87 for a bad argument or a text longer than
  // the buffer (the text stays queued).
  virtual std::uint32_t ReadATResponse(void* handle, char* buffer, std::uint32_t reserved, int* length) = 0;
  virtual std::uint32_t RegisterATResponse(AtResponseCallback callback) = 0;
  virtual std::uint32_t UnregisterATResponse(AtResponseCallback callback) = 0;
  virtual std::uint32_t SetAtNotification(void* handle, const void* data, int length, std::uint32_t value,
                                          std::uint32_t* requestId) = 0;
  virtual std::uint32_t QueryATNotifcation(void* handle, std::uint32_t* requestId) = 0;
  virtual std::uint32_t SendATData(void* handle, const void* data, int length, std::uint32_t* requestId) = 0;

 protected:
  ~IMbimAtService() = default;
};

class CMbimAtService final : public IMbimAtService {
 public:
  // The process-wide object while one exists.
  static CMbimAtService* Instance();

  // Keeps the reference to `service` it is given; there is one object per process.
  explicit CMbimAtService(platform::mbn::IMbnDeviceService* service);
  ~CMbimAtService();
  // Takes the object off its card (the card left or was closed): waits until no call of it
  // is running, stops its answers and gives its device service back. Later calls send
  // nothing and return 1; the object itself stays valid until its owner deletes it, so a
  // thread that took its pointer before the removal never calls into freed memory.
  void Detach();
  CMbimAtService(const CMbimAtService&) = delete;
  CMbimAtService& operator=(const CMbimAtService&) = delete;

  std::uint32_t SendATCommand(void* handle, const char* command, int length, std::uint32_t* requestId) override;
  std::uint32_t ReadATResponse(void* handle, char* buffer, std::uint32_t reserved, int* length) override;
  std::uint32_t RegisterATResponse(AtResponseCallback callback) override;
  std::uint32_t UnregisterATResponse(AtResponseCallback callback) override;
  std::uint32_t SetAtNotification(void* handle, const void* data, int length, std::uint32_t value,
                                  std::uint32_t* requestId) override;
  std::uint32_t QueryATNotifcation(void* handle, std::uint32_t* requestId) override;
  std::uint32_t SendATData(void* handle, const void* data, int length, std::uint32_t* requestId) override;

  // The sink's completion callback of the AT service.
  static void OnAtServiceCompletion(DeviceServiceResponse* response);
  void parseAtMbimPackage(const DeviceServiceResponse* response);

 private:
  std::recursive_mutex m_CallbackLock;
  std::vector<AtResponseCallback> m_AtResponseCallbackList;
  platform::mbn::IMbnDeviceService* m_pMbnDeviceService;
  CMbnDeviceServices* m_DeviceService;
};
