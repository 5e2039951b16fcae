/*
 * Answers the device-services interfaces with objects owned by one FakeMobileBroadband and plays
 * the asynchronous side on a worker thread. A service logs a request and returns its id at once;
 * results follow as jobs that Post queues, Run executes and ToSinks passes to the advised sinks.
 * Calls that can be scripted to fail ask FailureOf before they do any work. Where m_delivery and
 * m_mutex are held together, m_delivery is taken first, and new code has to keep that order.
 */
#include "FakeMobileBroadband.h"

#include <algorithm>

namespace mbn = platform::mbn;
using mbn::HRESULT;

namespace {

// A null array and an empty one both give no bytes here; Record keeps has_data so that tests can
// tell them apart.
std::vector<std::uint8_t> BytesOf(const mbn::ByteArray* data) { return data ? data->bytes : std::vector<std::uint8_t>{}; }

class FakeInterface : public FakeObject<mbn::IMbnInterface> {
 public:
  FakeInterface(FakeMobileBroadband& owner, std::u16string id) : FakeObject(owner), m_id(std::move(id)) {}
  HRESULT get_InterfaceID(std::u16string* id) override {
    if (HRESULT hr = m_owner.FailureOf("get_InterfaceID")) return hr;
    *id = m_id;
    return mbn::kS_OK;
  }

 private:
  std::u16string m_id;
};

class FakeInterfaceManager : public FakeObject<mbn::IMbnInterfaceManager> {
 public:
  using FakeObject::FakeObject;
  // Works on a copy of the id list, so m_mutex is free again when the owner's GetInterface locks
  // it. Each pointer carries a reference the caller must release. Going to the owner directly
  // means a failure scripted for "GetInterface" does not touch this call.
  HRESULT GetInterfaces(std::vector<mbn::IMbnInterface*>* interfaces) override {
    if (HRESULT hr = m_owner.FailureOf("GetInterfaces")) return hr;
    interfaces->clear();
    for (const auto& id : m_owner.Interfaces()) {
      mbn::IMbnInterface* itf = nullptr;
      m_owner.GetInterface(id, &itf);
      interfaces->push_back(itf);
    }
    return mbn::kS_OK;
  }
  HRESULT GetInterface(const std::u16string& interface_id, mbn::IMbnInterface** out) override {
    if (HRESULT hr = m_owner.FailureOf("GetInterface")) return hr;
    return m_owner.GetInterface(interface_id, out);
  }
};

class FakeContext : public FakeObject<mbn::IMbnDeviceServicesContext> {
 public:
  using FakeObject::FakeObject;
  HRESULT GetDeviceService(const std::u16string& uuid, mbn::IMbnDeviceService** out) override {
    if (HRESULT hr = m_owner.FailureOf("GetDeviceService")) {
      *out = nullptr;
      return hr;
    }
    // Service creates the entry on first use, so an unknown uuid is not an error; script
    // "GetDeviceService" to get one.
    FakeDeviceService& service = m_owner.Service(uuid);
    service.AddRef();
    *out = &service;
    return mbn::kS_OK;
  }
};

class FakeConnectionPoint : public FakeObject<mbn::IConnectionPoint> {
 public:
  using FakeObject::FakeObject;
  HRESULT Advise(mbn::IUnknown* sink, std::uint32_t* cookie) override { return m_owner.Advise(sink, cookie); }
  HRESULT Unadvise(std::uint32_t cookie) override { return m_owner.Unadvise(cookie); }
};

class FakeContainer : public FakeObject<mbn::IConnectionPointContainer> {
 public:
  using FakeObject::FakeObject;
  HRESULT FindConnectionPoint(mbn::Iid iid, mbn::IConnectionPoint** out) override {
    if (HRESULT hr = m_owner.FailureOf("FindConnectionPoint")) return hr;
    if (iid != mbn::Iid::DeviceServicesEvents) return mbn::kE_NOINTERFACE;
    *out = m_owner.ConnectionPoint();
    (*out)->AddRef();
    return mbn::kS_OK;
  }
};

class FakeServicesManager : public FakeObject<mbn::IMbnDeviceServicesManager> {
 public:
  using FakeObject::FakeObject;
  // The container is a separate object with its own count, so the reference is added there and not
  // on this manager. A failure scripted for "QueryInterface" affects this one interface only;
  // other ids, and a null out, go to the base class.
  HRESULT QueryInterface(mbn::Iid iid, void** out) override {
    if (iid == mbn::Iid::ConnectionPointContainer && out) {
      if (HRESULT hr = m_owner.FailureOf("QueryInterface")) return hr;
      mbn::IConnectionPointContainer* container = m_owner.Container();
      container->AddRef();
      *out = container;
      return mbn::kS_OK;
    }
    return FakeObject::QueryInterface(iid, out);
  }
  // The scripted failure is checked inside GetContext, under the name "GetDeviceServicesContext".
  HRESULT GetDeviceServicesContext(const std::u16string& interface_id, mbn::IMbnDeviceServicesContext** out) override {
    return m_owner.GetContext(interface_id, out);
  }
};

}  // namespace

struct FakeMobileBroadband::Objects {
  // Runs while the owner is still being constructed, so the objects may store the reference here
  // but must not call through it.
  explicit Objects(FakeMobileBroadband& owner)
      : interface_manager(owner), services_manager(owner), container(owner), point(owner), context(owner) {}
  FakeInterfaceManager interface_manager;
  FakeServicesManager services_manager;
  FakeContainer container;
  FakeConnectionPoint point;
  FakeContext context;
  // Entries stay after RemoveInterface, so pointers already handed out remain valid and their
  // references still count in Outstanding.
  std::map<std::u16string, std::unique_ptr<FakeInterface>> interfaces;
};

// ---- device service -------------------------------------------------------------------

HRESULT FakeDeviceService::get_DeviceServiceID(std::u16string* id) {
  *id = m_uuid;
  return mbn::kS_OK;
}
HRESULT FakeDeviceService::get_IsCommandSessionOpen(bool* open) {
  *open = m_command_open.load();
  return mbn::kS_OK;
}
HRESULT FakeDeviceService::get_IsDataSessionOpen(bool* open) {
  *open = m_data_open.load();
  return mbn::kS_OK;
}

// Common path of all requests. A scripted failure returns before an id is used up or anything is
// logged. Ids come from the owner, so they are unique across services, and recorded, when given,
// receives a copy of the log entry.
HRESULT FakeDeviceService::Record(const char* op, std::uint32_t command_id, const mbn::ByteArray* data,
                                  std::uint32_t* request_id, FakeRequest* recorded) {
  if (HRESULT hr = m_owner.FailureOf(op)) return hr;
  FakeRequest request{op, command_id, m_owner.NextRequestId(), data != nullptr, BytesOf(data)};
  *request_id = request.request_id;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.push_back(request);
  if (recorded) *recorded = request;
  return mbn::kS_OK;
}

// Logs the request and, with auto_complete_sessions on, queues its completion. The open flag
// changes on the worker and not in this call, so right after OpenCommandSession returns the
// session may still read as closed.
HRESULT FakeDeviceService::Session(const char* op, std::atomic<bool>& state, bool open_it, std::uint32_t* request_id) {
  HRESULT hr = Record(op, 0, nullptr, request_id, nullptr);
  if (hr != mbn::kS_OK || !m_owner.auto_complete_sessions) return hr;
  // Copied by value because the caller's request_id variable may be gone when the job runs.
  const std::uint32_t id = *request_id;
  const std::string name = op;
  m_owner.Post([this, &state, open_it, id, name] {
    // Read when the job runs, so a session_status set after the request but before that point
    // still applies.
    const HRESULT status = m_owner.session_status.load();
    // The flag changes before the sinks are called, so a sink that asks for the session state sees
    // the new one. With a nonzero status the flag keeps its value, but the completion is still
    // reported.
    if (status == 0) state = open_it;
    m_owner.ToSinks([&](FakeMobileBroadband::Sink* sink) {
      if (name == "OpenCommandSession") sink->OnOpenCommandSessionComplete(this, status, id);
      if (name == "CloseCommandSession") sink->OnCloseCommandSessionComplete(this, status, id);
      if (name == "OpenDataSession") sink->OnOpenDataSessionComplete(this, status, id);
      if (name == "CloseDataSession") sink->OnCloseDataSessionComplete(this, status, id);
    });
  });
  return hr;
}

HRESULT FakeDeviceService::QuerySupportedCommands(std::uint32_t* request_id) {
  return Record("QuerySupportedCommands", 0, nullptr, request_id, nullptr);
}
HRESULT FakeDeviceService::OpenCommandSession(std::uint32_t* request_id) {
  return Session("OpenCommandSession", m_command_open, true, request_id);
}
HRESULT FakeDeviceService::CloseCommandSession(std::uint32_t* request_id) {
  return Session("CloseCommandSession", m_command_open, false, request_id);
}
HRESULT FakeDeviceService::OpenDataSession(std::uint32_t* request_id) {
  return Session("OpenDataSession", m_data_open, true, request_id);
}
HRESULT FakeDeviceService::CloseDataSession(std::uint32_t* request_id) {
  return Session("CloseDataSession", m_data_open, false, request_id);
}

HRESULT FakeDeviceService::SetCommand(std::uint32_t command_id, const mbn::ByteArray* data, std::uint32_t* request_id) {
  FakeRequest recorded;
  HRESULT hr = Record("SetCommand", command_id, data, request_id, &recorded);
  // Record has released the service's lock by now, so on_set may call Requests or DeliverSet. A
  // reply delivered from it can reach the sinks before SetCommand returns, which lets a test
  // exercise early replies.
  if (hr == mbn::kS_OK && on_set) on_set(recorded);
  return hr;
}
HRESULT FakeDeviceService::QueryCommand(std::uint32_t command_id, const mbn::ByteArray* data,
                                        std::uint32_t* request_id) {
  return Record("QueryCommand", command_id, data, request_id, nullptr);
}
HRESULT FakeDeviceService::WriteData(const mbn::ByteArray* data, std::uint32_t* request_id) {
  return Record("WriteData", 0, data, request_id, nullptr);
}

std::vector<FakeRequest> FakeDeviceService::Requests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}
std::vector<FakeRequest> FakeDeviceService::Requests(const std::string& op) {
  std::vector<FakeRequest> out;
  for (auto& r : Requests())
    if (r.op == op) out.push_back(r);
  return out;
}
// With no match the result is a default request with request_id 0. Real ids start at 1, so 0 marks
// "none".
FakeRequest FakeDeviceService::Last(const std::string& op) {
  auto all = Requests(op);
  return all.empty() ? FakeRequest{} : all.back();
}

// ---- the platform -------------------------------------------------------------------------

FakeMobileBroadband::FakeMobileBroadband() : m_objects(std::make_unique<Objects>(*this)) {
  // Started in the constructor body, when the queue, locks and flags that Run uses are already
  // built.
  m_worker = std::thread([this] { Run(); });
}

FakeMobileBroadband::~FakeMobileBroadband() {
  {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    // Set under the queue lock; otherwise the worker could test the flag, miss the change and then
    // sleep through the notification.
    m_stop = true;
  }
  m_queue_cv.notify_all();
  // Run leaves only with an empty queue, so jobs still queued are executed here and sinks still
  // advised must be alive. Joining first also keeps those jobs from touching destroyed members.
  m_worker.join();
}

HRESULT FakeMobileBroadband::CreateInterfaceManager(mbn::IMbnInterfaceManager** out) {
  if (HRESULT hr = FailureOf("CreateInterfaceManager")) {
    *out = nullptr;
    return hr;
  }
  // Each call returns the same object with one more reference, so every successful create needs
  // its own Release.
  m_objects->interface_manager.AddRef();
  *out = &m_objects->interface_manager;
  return mbn::kS_OK;
}

HRESULT FakeMobileBroadband::CreateDeviceServicesManager(mbn::IMbnDeviceServicesManager** out) {
  if (HRESULT hr = FailureOf("CreateDeviceServicesManager")) {
    *out = nullptr;
    return hr;
  }
  m_objects->services_manager.AddRef();
  *out = &m_objects->services_manager;
  return mbn::kS_OK;
}

void FakeMobileBroadband::AddInterface(const std::u16string& interface_id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_interfaces.push_back(interface_id);
  auto& itf = m_objects->interfaces[interface_id];
  // Adding an id again reuses its object but lists it twice, so GetInterfaces then returns it
  // twice.
  if (!itf) itf = std::make_unique<FakeInterface>(*this, interface_id);
}

void FakeMobileBroadband::RemoveInterface(const std::u16string& interface_id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Drops every copy of the id: A, B, A without A leaves B.
  m_interfaces.erase(std::remove(m_interfaces.begin(), m_interfaces.end(), interface_id), m_interfaces.end());
}

std::vector<std::u16string> FakeMobileBroadband::Interfaces() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_interfaces;
}

// The reference stays valid for the life of the fake, because the map holds pointers and no entry
// is erased. It is not counted in Outstanding, unlike one obtained through GetDeviceService.
FakeDeviceService& FakeMobileBroadband::Service(const std::u16string& uuid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto& service = m_services[uuid];
  if (!service) service = std::make_unique<FakeDeviceService>(*this, uuid);
  return *service;
}

void FakeMobileBroadband::Fail(const std::string& call, HRESULT hr) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The last value set for a name wins, and kS_OK lifts the failure again.
  m_failures[call] = hr;
}

// Callers test the result as a condition, which works because kS_OK is zero. It locks m_mutex
// itself, so it has to be called before the caller takes that lock.
HRESULT FakeMobileBroadband::FailureOf(const std::string& call) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_failures.find(call);
  return it == m_failures.end() ? mbn::kS_OK : it->second;
}

HRESULT FakeMobileBroadband::GetInterface(const std::u16string& interface_id, mbn::IMbnInterface** out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Looks in the current list and not in the object map, which still holds removed interfaces.
  if (std::find(m_interfaces.begin(), m_interfaces.end(), interface_id) == m_interfaces.end()) {
    *out = nullptr;
    return mbn::kE_INVALIDARG;
  }
  auto& itf = m_objects->interfaces[interface_id];
  itf->AddRef();
  *out = itf.get();
  return mbn::kS_OK;
}

HRESULT FakeMobileBroadband::GetContext(const std::u16string& interface_id, mbn::IMbnDeviceServicesContext** out) {
  if (HRESULT hr = FailureOf("GetDeviceServicesContext")) return hr;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (std::find(m_interfaces.begin(), m_interfaces.end(), interface_id) == m_interfaces.end())
    return mbn::kE_INVALIDARG;
  m_objects->context.AddRef();
  *out = &m_objects->context;
  return mbn::kS_OK;
}

mbn::IConnectionPoint* FakeMobileBroadband::ConnectionPoint() { return &m_objects->point; }
mbn::IConnectionPointContainer* FakeMobileBroadband::Container() { return &m_objects->container; }

HRESULT FakeMobileBroadband::Advise(mbn::IUnknown* sink, std::uint32_t* cookie) {
  if (HRESULT hr = FailureOf("Advise")) return hr;
  void* events = nullptr;
  // The reference that QueryInterface adds is kept with the map entry until Unadvise releases it.
  // The sink is called before m_mutex is taken, so it may call back into the fake.
  if (HRESULT hr = sink->QueryInterface(mbn::Iid::DeviceServicesEvents, &events)) return hr;
  std::lock_guard<std::mutex> lock(m_mutex);
  *cookie = m_next_cookie++;
  // A sink advised twice gets two cookies and two entries, and is then called twice for each
  // delivery.
  m_sinks[*cookie] = static_cast<Sink*>(events);
  return mbn::kS_OK;
}

HRESULT FakeMobileBroadband::Unadvise(std::uint32_t cookie) {
  if (HRESULT hr = FailureOf("Unadvise")) return hr;
  // No sink call is running once this returns, and none follows.
  std::lock_guard<std::mutex> delivery(m_delivery);
  Sink* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sinks.find(cookie);
    if (it == m_sinks.end()) return mbn::kE_INVALIDARG;
    sink = it->second;
    m_sinks.erase(it);
  }
  // Released after m_mutex is dropped, since the last Release may run a destructor that calls back
  // into the fake.
  sink->Release();
  return mbn::kS_OK;
}

int FakeMobileBroadband::AdvisedSinks() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_sinks.size());
}

// Adds up the counts of the fake's own objects, including interfaces already removed from the
// scene. References the fake holds on sinks are not part of it; AdvisedSinks shows those.
int FakeMobileBroadband::Outstanding() {
  std::lock_guard<std::mutex> lock(m_mutex);
  int n = m_objects->interface_manager.References() + m_objects->services_manager.References() +
          m_objects->container.References() + m_objects->point.References() + m_objects->context.References();
  for (auto& [id, itf] : m_objects->interfaces) n += itf->References();
  for (auto& [uuid, service] : m_services) n += service->References();
  return n;
}

// ---- the worker -----------------------------------------------------------------------

void FakeMobileBroadband::Run() {
  std::unique_lock<std::mutex> lock(m_queue_mutex);
  for (;;) {
    m_queue_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
    // The wait ends with an empty queue only when m_stop is set, so this is the exit, taken after
    // the remaining jobs have run.
    if (m_queue.empty()) return;
    auto job = std::move(m_queue.front());
    m_queue.pop_front();
    // Set before the lock is released; without it Flush would see an empty queue and return while
    // the last job is still running.
    m_busy = true;
    lock.unlock();
    // Runs unlocked so that a job can post further jobs.
    job();
    lock.lock();
    m_busy = false;
    m_queue_cv.notify_all();
  }
}

void FakeMobileBroadband::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    m_queue.push_back(std::move(job));
  }
  // The worker and the threads in Flush wait on the same condition variable, so waking just one
  // could wake a Flush and leave the job unnoticed.
  m_queue_cv.notify_all();
}

// Also waits for jobs that running jobs post in the meantime. Calling it from a job would never
// return, because m_busy stays set until that job ends.
void FakeMobileBroadband::Flush() {
  std::unique_lock<std::mutex> lock(m_queue_mutex);
  m_queue_cv.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

// Calls the sinks on the current thread; it is the surrounding Post that moves the calls to the
// worker.
void FakeMobileBroadband::ToSinks(std::function<void(Sink*)> call) {
  std::lock_guard<std::mutex> delivery(m_delivery);
  std::vector<Sink*> sinks;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The list is copied so that m_mutex is free during the calls and sinks can use the fake. The
    // pointers stay valid meanwhile because Unadvise needs m_delivery before it can release one.
    for (auto& [cookie, sink] : m_sinks) sinks.push_back(sink);
  }
  for (Sink* sink : sinks) call(sink);
}

void FakeMobileBroadband::Deliver(std::vector<std::uint8_t> data, std::function<void(Sink*, mbn::ByteArray*)> call) {
  Post([this, data = std::move(data), call] {
    // Lives only while the job runs and is shared by the sinks, so a sink that needs the bytes
    // later must copy them.
    mbn::ByteArray array;
    array.bytes = data;
    ToSinks([&](Sink* sink) { call(sink, &array); });
  });
}

void FakeMobileBroadband::DeliverSet(FakeDeviceService& service, std::uint32_t request_id,
                                     std::vector<std::uint8_t> data, HRESULT status) {
  Deliver(std::move(data), [&service, request_id, status](Sink* sink, mbn::ByteArray* array) {
    // Request 5 is reported with 1005 as the second argument and 5 as the last, so a sink that
    // matches replies on the wrong one finds no such request.
    sink->OnSetCommandComplete(&service, request_id + 1000, array, status, request_id);
  });
}

void FakeMobileBroadband::DeliverQuery(FakeDeviceService& service, std::uint32_t request_id,
                                       std::vector<std::uint8_t> data, HRESULT status) {
  Deliver(std::move(data), [&service, request_id, status](Sink* sink, mbn::ByteArray* array) {
    sink->OnQueryCommandComplete(&service, request_id + 1000, array, status, request_id);
  });
}

void FakeMobileBroadband::DeliverEvent(FakeDeviceService& service, std::uint32_t event_id,
                                       std::vector<std::uint8_t> data) {
  Deliver(std::move(data), [&service, event_id](Sink* sink, mbn::ByteArray* array) {
    sink->OnEventNotification(&service, event_id, array);
  });
}

void FakeMobileBroadband::DeliverWriteComplete(FakeDeviceService& service, std::uint32_t request_id, HRESULT status) {
  // Posts directly instead of using Deliver, since this completion carries no bytes.
  Post([this, &service, request_id, status] {
    ToSinks([&](Sink* sink) { sink->OnWriteDataComplete(&service, status, request_id); });
  });
}

void FakeMobileBroadband::DeliverInterfaceState(const std::u16string& interface_id, std::uint32_t state) {
  // Captures the id by value, as the caller's string may be gone when the job runs. The scene is
  // left alone: an interface reported here is neither added nor removed.
  Post([this, interface_id, state] {
    ToSinks([&](Sink* sink) { sink->OnInterfaceStateChange(interface_id, state); });
  });
}
