#pragma once
// A double of the Mobile Broadband device-services platform for unit tests; install it with
// platform::MobileBroadband::Scope. Like the real implementation it hands every completion,
// notification and interface-state change to the advised sinks on a worker thread of its
// own, and its request operations only record the request and return its id.
//
// - Every device service records the requests it receives (operation, command id, request id,
//   bytes). Session opens and closes are completed on the worker by themselves (status
//   `session_status`); everything else a test delivers with the Deliver... calls.
// - Fail(call, hr) makes the named operation return hr from then on ("SetCommand",
//   "OpenCommandSession", "CreateInterfaceManager", "GetInterfaces", "Advise", ...).
// - on_set on a service runs inside SetCommand, after the id is assigned and before the call
//   returns, on the caller's thread.
// - References taken from the fake are counted: Outstanding() is 0 once all were given back.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/MobileBroadband.h"

class FakeMobileBroadband;

struct FakeRequest {
  std::string op;  // "OpenCommandSession", "SetCommand", "QueryCommand", "WriteData", ...
  std::uint32_t command_id = 0;
  std::uint32_t request_id = 0;
  bool has_data = false;
  std::vector<std::uint8_t> bytes;
};

// Reference counting shared by the fake objects; the fake owns them and never frees them early.
template <class Interface>
class FakeObject : public Interface {
 public:
  explicit FakeObject(FakeMobileBroadband& owner) : m_owner(owner) {}
  platform::mbn::HRESULT QueryInterface(platform::mbn::Iid iid, void** out) override {
    if (!out) return platform::mbn::kE_POINTER;
    if (iid != platform::mbn::Iid::Unknown) {
      *out = nullptr;
      return platform::mbn::kE_NOINTERFACE;
    }
    AddRef();
    *out = this;
    return platform::mbn::kS_OK;
  }
  std::uint32_t AddRef() override { return static_cast<std::uint32_t>(++m_refs); }
  std::uint32_t Release() override { return static_cast<std::uint32_t>(--m_refs); }
  int References() const { return m_refs.load(); }

 protected:
  FakeMobileBroadband& m_owner;
  std::atomic<int> m_refs{0};
};

class FakeDeviceService : public FakeObject<platform::mbn::IMbnDeviceService> {
 public:
  using HRESULT = platform::mbn::HRESULT;
  FakeDeviceService(FakeMobileBroadband& owner, std::u16string uuid) : FakeObject(owner), m_uuid(std::move(uuid)) {}

  HRESULT get_DeviceServiceID(std::u16string* id) override;
  HRESULT get_IsCommandSessionOpen(bool* open) override;
  HRESULT get_IsDataSessionOpen(bool* open) override;
  HRESULT QuerySupportedCommands(std::uint32_t* request_id) override;
  HRESULT OpenCommandSession(std::uint32_t* request_id) override;
  HRESULT CloseCommandSession(std::uint32_t* request_id) override;
  HRESULT SetCommand(std::uint32_t command_id, const platform::mbn::ByteArray* data,
                     std::uint32_t* request_id) override;
  HRESULT QueryCommand(std::uint32_t command_id, const platform::mbn::ByteArray* data,
                       std::uint32_t* request_id) override;
  HRESULT OpenDataSession(std::uint32_t* request_id) override;
  HRESULT CloseDataSession(std::uint32_t* request_id) override;
  HRESULT WriteData(const platform::mbn::ByteArray* data, std::uint32_t* request_id) override;

  std::vector<FakeRequest> Requests();
  std::vector<FakeRequest> Requests(const std::string& op);
  FakeRequest Last(const std::string& op);
  bool CommandSessionOpen() const { return m_command_open.load(); }
  bool DataSessionOpen() const { return m_data_open.load(); }
  void SetCommandSessionOpen(bool open) { m_command_open = open; }

  std::function<void(const FakeRequest&)> on_set;

 private:
  HRESULT Record(const char* op, std::uint32_t command_id, const platform::mbn::ByteArray* data,
                 std::uint32_t* request_id, FakeRequest* recorded);
  HRESULT Session(const char* op, std::atomic<bool>& state, bool open_it, std::uint32_t* request_id);

  const std::u16string m_uuid;
  std::mutex m_mutex;
  std::vector<FakeRequest> m_requests;
  std::atomic<bool> m_command_open{false};
  std::atomic<bool> m_data_open{false};
};

class FakeMobileBroadband : public platform::mbn::IMobileBroadband {
 public:
  using HRESULT = platform::mbn::HRESULT;
  using Sink = platform::mbn::IMbnDeviceServicesEvents;

  FakeMobileBroadband();
  ~FakeMobileBroadband() override;

  HRESULT CreateInterfaceManager(platform::mbn::IMbnInterfaceManager** out) override;
  HRESULT CreateDeviceServicesManager(platform::mbn::IMbnDeviceServicesManager** out) override;

  // ---- the scene ----
  void AddInterface(const std::u16string& interface_id);
  void RemoveInterface(const std::u16string& interface_id);
  std::vector<std::u16string> Interfaces();
  FakeDeviceService& Service(const std::u16string& uuid);
  void Fail(const std::string& call, HRESULT hr);
  HRESULT FailureOf(const std::string& call);
  std::atomic<HRESULT> session_status{0};
  std::atomic<bool> auto_complete_sessions{true};

  // ---- the worker ----
  void Post(std::function<void()> job);
  // Waits until every job posted so far has run.
  void Flush();
  // Calls every advised sink on the worker.
  void ToSinks(std::function<void(Sink*)> call);
  void DeliverSet(FakeDeviceService& service, std::uint32_t request_id, std::vector<std::uint8_t> data,
                  HRESULT status = 0);
  void DeliverQuery(FakeDeviceService& service, std::uint32_t request_id, std::vector<std::uint8_t> data,
                    HRESULT status = 0);
  void DeliverEvent(FakeDeviceService& service, std::uint32_t event_id, std::vector<std::uint8_t> data);
  void DeliverWriteComplete(FakeDeviceService& service, std::uint32_t request_id, HRESULT status = 0);
  void DeliverInterfaceState(const std::u16string& interface_id, std::uint32_t state);

  std::uint32_t NextRequestId() { return m_next_id.fetch_add(1); }
  int AdvisedSinks();
  // References handed out and not yet given back, over every fake object.
  int Outstanding();

  // Used by the fake objects.
  HRESULT Advise(platform::mbn::IUnknown* sink, std::uint32_t* cookie);
  HRESULT Unadvise(std::uint32_t cookie);
  HRESULT GetContext(const std::u16string& interface_id, platform::mbn::IMbnDeviceServicesContext** out);
  HRESULT GetInterface(const std::u16string& interface_id, platform::mbn::IMbnInterface** out);
  platform::mbn::IConnectionPoint* ConnectionPoint();
  platform::mbn::IConnectionPointContainer* Container();

 private:
  void Run();
  void Deliver(std::vector<std::uint8_t> data, std::function<void(Sink*, platform::mbn::ByteArray*)> call);

  struct Objects;
  std::unique_ptr<Objects> m_objects;

  std::mutex m_mutex;  // scene, failures, sinks
  std::map<std::string, HRESULT> m_failures;
  std::vector<std::u16string> m_interfaces;
  std::map<std::u16string, std::unique_ptr<FakeDeviceService>> m_services;
  std::map<std::uint32_t, Sink*> m_sinks;
  std::uint32_t m_next_cookie = 1;
  std::atomic<std::uint32_t> m_next_id{1};

  std::mutex m_delivery;  // held while a sink is called; Unadvise waits for it
  std::mutex m_queue_mutex;
  std::condition_variable m_queue_cv;
  std::deque<std::function<void()>> m_queue;
  bool m_busy = false;
  bool m_stop = false;
  std::thread m_worker;
};
