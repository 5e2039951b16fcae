#pragma once
// The process-wide sink of the device-services events: it matches every completion to the
// request it was told about, hands the results to the registered completion callbacks and
// signals one event object per kind of completion, so a sender can wait for it.
//
// Threads: the platform calls the sink on its worker thread while the caller's thread sends
// requests, registers callbacks and waits. Every list and table here has a lock of its own.
// Callbacks are called while the sink holds a recursive callback lock: a callback may
// register or remove callbacks (itself included), and a removal from another thread returns
// only once no call of the removed callback is running, so the owner of a callback may be
// destroyed right after removing it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/MobileBroadband.h"

// Which device service a request or completion belongs to.
enum : std::uint32_t {
  SERVICE_TYPE_NONE = 0,
  SERVICE_TYPE_AT = 1,
  SERVICE_TYPE_PHONEBOOK = 2,
  SERVICE_TYPE_STK = 3,
};

// Which event object a completion signals (0: none).
enum : std::uint32_t {
  EM_NO_EVENT = 0,
  EM_OPEN_SESSION_EVENT = 1,
  EM_CLOSE_COMMAND_SESSION_EVENT = 2,
  EM_OPEN_DATA_SESSION_EVENT = 3,
  EM_CLOSE_DATA_SESSION_EVENT = 4,
  EM_SET_COMMAND_EVENT = 5,
  EM_QUERY_COMMAND_EVENT = 6,
  EM_INTERFACE_REMOVAL_EVENT = 7,
  EM_INTERFACE_ARRIVAL_EVENT = 8,
};

// What a DeviceServiceResponse reports.
enum : std::uint32_t {
  COMPLETION_EVENT_NOTIFICATION = 1,
  COMPLETION_SUPPORTED_COMMANDS = 3,
  COMPLETION_SET_COMMAND = 5,
  COMPLETION_QUERY_COMMAND = 6,
  COMPLETION_WRITE_DATA = 9,
  COMPLETION_READ_DATA = 10,
};

// The request id no request ever has (the platform never hands it out). An indication
// carries it: it answers no request, so it can never be taken for a request's completion,
// whatever its CID.
inline constexpr std::uint32_t kNoRequestId = 0;

// One request that was sent. Once sent, the record owns `data`.
struct DeviceServiceRequest {
  std::uint32_t command_id = 0;
  std::uint32_t request_id = 0;
  platform::mbn::ByteArray* data = nullptr;
  std::uint32_t service_type = SERVICE_TYPE_NONE;
  std::uint32_t event_kind = EM_NO_EVENT;
};

// One completion as the callbacks see it; valid only during the call.
struct DeviceServiceResponse {
  platform::mbn::HRESULT status = 0;
  std::uint32_t data_length = 0;  // bytes received + 1 (a zero byte follows them); 0: no data
  std::uint32_t response_id = 0;
  std::uint8_t* data = nullptr;
  std::uint32_t request_id = 0;  // kNoRequestId for an indication
  std::uint32_t command_id = 0;  // an indication's CID
  std::uint32_t service_type = SERVICE_TYPE_NONE;
  std::uint32_t completion_kind = 0;
};

using DeviceServiceCallback = void (*)(DeviceServiceResponse* response);
// state: platform::mbn::kInterfaceArrival (0) or kInterfaceRemoval (1).
using InterfaceStateCallback = void (*)(const std::u16string& interface_id, std::uint32_t state);

class CMbnDeviceServicesEvents final : public platform::mbn::IMbnDeviceServicesEvents {
 public:
  using HRESULT = platform::mbn::HRESULT;
  using IMbnDeviceService = platform::mbn::IMbnDeviceService;
  using ByteArray = platform::mbn::ByteArray;

  // The process-wide sink: the existing one (or null), or the existing one made if missing.
  static CMbnDeviceServicesEvents* Instance();
  static CMbnDeviceServicesEvents* GetOrCreate();
  static void DestroyInstance();

  CMbnDeviceServicesEvents();
  ~CMbnDeviceServicesEvents();
  CMbnDeviceServicesEvents(const CMbnDeviceServicesEvents&) = delete;
  CMbnDeviceServicesEvents& operator=(const CMbnDeviceServicesEvents&) = delete;

  // IUnknown. Release never destroys the sink: its lifetime is the manager's.
  HRESULT QueryInterface(platform::mbn::Iid iid, void** out) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  HRESULT OnQuerySupportedCommandsComplete(IMbnDeviceService* service, const ByteArray* command_ids,
                                           HRESULT status, std::uint32_t request_id) override;
  HRESULT OnOpenCommandSessionComplete(IMbnDeviceService* service, HRESULT status,
                                       std::uint32_t request_id) override;
  HRESULT OnCloseCommandSessionComplete(IMbnDeviceService* service, HRESULT status,
                                        std::uint32_t request_id) override;
  HRESULT OnSetCommandComplete(IMbnDeviceService* service, std::uint32_t response_id,
                               const ByteArray* data, HRESULT status, std::uint32_t request_id) override;
  HRESULT OnQueryCommandComplete(IMbnDeviceService* service, std::uint32_t response_id,
                                 const ByteArray* data, HRESULT status,
                                 std::uint32_t request_id) override;
  HRESULT OnEventNotification(IMbnDeviceService* service, std::uint32_t event_id,
                              const ByteArray* data) override;
  HRESULT OnOpenDataSessionComplete(IMbnDeviceService* service, HRESULT status,
                                    std::uint32_t request_id) override;
  HRESULT OnCloseDataSessionComplete(IMbnDeviceService* service, HRESULT status,
                                     std::uint32_t request_id) override;
  HRESULT OnWriteDataComplete(IMbnDeviceService* service, HRESULT status,
                              std::uint32_t request_id) override;
  HRESULT OnReadData(IMbnDeviceService* service, const ByteArray* data) override;
  HRESULT OnInterfaceStateChange(const std::u16string& interface_id, std::uint32_t state) override;

  // Service types by service UUID (braced, compared exactly); an existing key keeps its type.
  void AddServiceType(const std::u16string& uuid, std::uint32_t type);
  std::uint32_t GetServiceType(IMbnDeviceService* service);

  // The send gate. A request's completion may arrive before the platform call that sent it
  // has returned its id. Whoever sends holds a SendGate across the platform call and
  // AddPendingRequest; TakePendingRequest waits for the gate, so a completion always finds
  // the record of its request. The platform's request calls never wait for its worker,
  // which is what makes holding the gate across them safe. Never wait for a completion
  // while holding it.
  class SendGate {
   public:
    explicit SendGate(CMbnDeviceServicesEvents& sink) : m_lock(sink.m_PendingLock) {}

   private:
    std::unique_lock<std::recursive_mutex> m_lock;
  };

  void AddPendingRequest(const DeviceServiceRequest& request);
  // The oldest pending record with that request id and the service's type, removed from the
  // list; false (out untouched) when there is none or the service is null.
  bool TakePendingRequest(std::uint32_t request_id, IMbnDeviceService* service,
                          DeviceServiceRequest* out);
  std::size_t PendingCount();

  // Records the completion as the last one (without its data) and signals its kind's event.
  void PublishCompletion(const DeviceServiceRequest* request);
  std::uint32_t LastCompletedRequestId();
  DeviceServiceRequest LastCompleted();
  // A request the platform completed with a failure (a session open: the card left), kept
  // for its sender's wait apart from the last completed one; Take removes the id.
  void RecordFailedRequest(std::uint32_t request_id);
  bool TakeFailedRequest(std::uint32_t request_id);
  // Waits until the request `request_id` has been answered: kWaitFailed when it was
  // completed with a failure (its id is taken), 0 when it is the last published completion
  // (only with match_last: a request whose kind has no event is never matched), else
  // kWaitAbandoned after Abort or kWaitTimeout once timeout_ms (platform::kInfinite: no
  // limit) has run out. Woken by every publication, failure and Abort, so an answer ends
  // the wait at once; one that came before the wait started is found all the same.
  std::uint32_t WaitCompletion(std::uint32_t request_id, bool match_last, std::int64_t timeout_ms);

  // Completion callbacks (the service objects'), without duplicates. Add returns false for a
  // null callback or one already there; Remove removes the first equal entry.
  bool AddCommandCallback(DeviceServiceCallback callback);
  void RemoveCommandCallback(DeviceServiceCallback callback);
  // 0 for a null callback, else 1; an entry is never removed.
  int RegisterInterfaceStateCallback(InterfaceStateCallback callback);
  std::uint32_t InterfaceState() const { return m_nInterfaceState.load(); }

  // Waits for the event of `kind` (1 to 8) at most timeout_ms (platform::kInfinite: no limit).
  // 0 signalled, 258 time-out, kWaitAbandoned when the waits were ended by Abort.
  std::uint32_t WaitKindEvent(std::uint32_t kind, std::int64_t timeout_ms);
  // Interface-state changes received so far, the one being handled included: read inside an
  // interface-state callback, the number of that change.
  std::uint64_t InterfaceStatesReceived();
  // Waits until the change numbered `sequence` has been published (0), or the waits were
  // ended by Abort (kWaitAbandoned). Counted, not read from the last completion: a removal
  // followed at once by an arrival must not hide the removal from its waiter.
  std::uint32_t WaitInterfaceStatePublished(std::uint64_t sequence);
  // Ends every wait and sleep of this sink, now and later (the manager going away).
  void Abort();
  bool Aborted() const { return m_Abort.IsSet(); }

  static constexpr std::uint32_t kWaitTimeout = 258;
  static constexpr std::uint32_t kWaitAbandoned = 0x80;
  static constexpr std::uint32_t kWaitFailed = 1;
  static constexpr std::size_t kMaxFailedRequests = 16;

 private:
  void CallCommandCallbacks(DeviceServiceResponse* response);
  // Copies the data into the response, with the service's type, and calls the callbacks;
  // nothing without a service, data or a copy.
  void CallWithData(IMbnDeviceService* service, const ByteArray* data, DeviceServiceResponse response);
  // Shared by the session completions: take, fill the service type, publish on success.
  DeviceServiceRequest TakeSessionRecord(IMbnDeviceService* service, std::uint32_t request_id);
  // Shared by set and query completions.
  void OnCommandComplete(IMbnDeviceService* service, std::uint32_t response_id,
                         const ByteArray* data, HRESULT status, std::uint32_t request_id,
                         std::uint32_t completion_kind, const char* first_line);

  std::atomic<std::uint32_t> m_nRefCount{0};

  std::list<DeviceServiceRequest> m_PendingList;
  std::recursive_mutex m_PendingLock;

  platform::CEvent m_KindEvents[8];

  std::recursive_mutex m_CallbackLock;  // both callback lists
  std::vector<DeviceServiceCallback> m_CommandCallbackList;
  std::vector<InterfaceStateCallback> m_EventDeviceCallbackList;

  std::mutex m_ServiceTypesLock;
  std::vector<std::pair<std::u16string, std::uint32_t>> m_ServiceTypes;  // a handful

  std::atomic<std::uint32_t> m_nInterfaceState{0};

  // The last completion and the failed requests, with the condition their waiters sleep on.
  std::mutex m_CompletionLock;
  std::condition_variable m_CompletionChanged;
  DeviceServiceRequest m_LastCompleted;
  std::vector<std::uint32_t> m_FailedRequests;

  platform::CEvent m_Abort{platform::CEvent::Reset::Manual, false};

  std::mutex m_StateCountLock;
  std::condition_variable m_StateCountChanged;
  std::uint64_t m_StatesReceived = 0;
  std::uint64_t m_StatesPublished = 0;
};
