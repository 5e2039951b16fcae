#pragma once
// What the phonebook and STK service objects share: the card's device service they send
// on, the completions the sink hands them (kept until an operation takes them, at most
// 101, the oldest pushed out), the caller's callbacks, and the send-then-wait of every
// operation.
//
// Threads: operations run on the caller's thread; the sink's completion hook and so the
// callbacks run on the platform's worker thread. The stored completions and the callback
// list each have a lock. Callbacks are called with the callback lock held (it is
// recursive: a callback may register or remove callbacks), so once UnRegisterCallBack has
// returned on another thread, the removed callback is not running and will not run again.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mbim/MbimAT.h"
#include "mbim/MbnDeviceServicesEvents.h"
#include "platform/MobileBroadband.h"

class CMbnDeviceServices;

// The caller's callbacks get the six-field record of the AT service; `kind` tells what
// `text` points to.
using MbnServiceCallback = AtResponseCallback;

enum : std::uint32_t {
  MBN_NOTIFY_STATUS = 4,              // the completion record; its first word is the status
  MBN_NOTIFY_PB_CONFIGURATION = 2,    // MBIM_PHONEBOOK_CONFIGURATION_INFO
  MBN_NOTIFY_PB_READ = 3,             // PhonebookReadResult
  MBN_NOTIFY_STK_PROACTIVE_COMMAND = 5,  // StkProactiveCommandNotice
  MBN_NOTIFY_STK_PAC = 6,             // 256 bytes of proactive-command support
  MBN_NOTIFY_STK_TERMINAL_RESPONSE = 7,  // StkTerminalResponseResult
  MBN_NOTIFY_STK_ENVELOPE = 8,        // 32 bytes of envelope support
};

constexpr platform::mbn::HRESULT kSTG_E_INVALIDPARAMETER = static_cast<platform::mbn::HRESULT>(0x80030057u);
constexpr platform::mbn::HRESULT kCO_E_SERVER_START_TIMEOUT = static_cast<platform::mbn::HRESULT>(0x8000401Eu);

// A completion kept with its own copy of the bytes received.
struct StoredCompletion {
  platform::mbn::HRESULT status = 0;
  std::uint32_t request_id = 0;
  std::uint32_t command_id = 0;
  std::uint32_t completion_kind = 0;
  bool has_data = false;
  std::vector<std::uint8_t> received;  // without the zero byte the sink appends
};

class CMbnServiceClient {
 public:
  using HRESULT = platform::mbn::HRESULT;

  static constexpr std::size_t kMaxStoredCompletions = 101;

  // Keeps the reference to `service` it is given, takes the process-wide device-services
  // object (making it if missing) and puts `hook` into the sink's completion callbacks
  // until it is destroyed; its destruction waits for a running call of the hook to end.
  CMbnServiceClient(platform::mbn::IMbnDeviceService* service, std::uint32_t serviceType, DeviceServiceCallback hook);
  ~CMbnServiceClient();
  CMbnServiceClient(const CMbnServiceClient&) = delete;
  CMbnServiceClient& operator=(const CMbnServiceClient&) = delete;

  // Appended unless already there; a null callback is ignored.
  void RegisterCallBack(MbnServiceCallback callback);
  // Removes the first equal entry, if any.
  void UnRegisterCallBack(MbnServiceCallback callback);

  // Keeps a copy of a completion of this service (others are ignored); false when ignored.
  bool Store(const DeviceServiceResponse* response);
  // Takes out the oldest stored completion of that request id and completion kind.
  std::optional<StoredCompletion> Take(std::uint32_t requestId, std::uint32_t completionKind);
  std::size_t StoredCount();
  std::vector<std::uint32_t> StoredRequestIds();

  bool HasCallbacks();
  // Every callback, in order, with the notification.
  void Notify(const AtResponse& notification);

  // How an operation sends and waits.
  struct Exchange {
    std::uint32_t commandId;
    bool set;                // MbimSetCommand, else MbimQueryCommand
    std::string sendFailure;  // written when the send fails; empty: nothing
    std::function<void(std::uint32_t requestId)> onTimeout;
    HRESULT timeoutResult;
    bool goOnAfterFailedWait;  // a failing wait other than a time-out is taken as success
  };
  // What came of it: either the operation's result now, or the completion it waited for.
  struct Outcome {
    std::optional<HRESULT> result;
    StoredCompletion completion;
  };
  // Sends `data` (none: a query without data), stores the request id, and with a wait
  // takes the stored completion. A missing completion gives E_FAIL.
  Outcome SendAndTake(const Exchange& exchange, const std::optional<std::vector<std::uint8_t>>& data,
                      int waitSeconds, std::uint32_t* requestId);

  CMbnDeviceServices* DeviceServices() const { return m_DeviceService; }
  platform::mbn::IMbnDeviceService* DeviceService() const { return m_pDeviceService; }

 private:
  const std::uint32_t m_ServiceType;
  const DeviceServiceCallback m_Hook;
  platform::mbn::IMbnDeviceService* m_pDeviceService;
  std::mutex m_ResponseLock;
  std::list<StoredCompletion> m_ResponseList;
  CMbnDeviceServices* m_DeviceService;
  std::recursive_mutex m_CallbackLock;
  std::vector<MbnServiceCallback> m_CallbackList;
};

// "<file> <name> leave with error code <result>..." as an info line; gives back the result.
std::int32_t LogLeave(const char* file, const char* name, std::int32_t result);
// A failing status as "<name> fail with error code <status>"; gives back the status.
std::int32_t LogFailingStatus(const char* name, std::int32_t status);
