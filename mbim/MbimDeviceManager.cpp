/*
 * Finds the card by name, opens its device-services context, hands out the AT, phonebook and STK
 * objects made from it, and follows the card's removal and return. init sets up the platform
 * managers and the event sink; OpenDevice must succeed before the service getters give anything.
 * Interface changes reach OnDeviceInterfaceState, which gives each change of the known card a
 * thread of its own, and tickets keep those threads in order. m_StateLock guards the open card,
 * m_CallbackLock the callbacks, m_ThreadLock the threads and tickets, m_IdLock the interface ids.
 * The manager lives from GetDeviceInstance to ReleaseDeviceInstance.
 */
#include "mbim/MbimDeviceManager.h"

#include <algorithm>
#include <new>

#include "log/MbimLog.h"
#include "mbim/MbimPhonebook.h"
#include "mbim/MbimSTK.h"
#include "mbim/MbnDeviceServices.h"
#include "mbim/MbnDeviceServicesEvents.h"
#include "platform/CodePage.h"
#include "platform/DeviceInfoSet.h"

namespace mbn = platform::mbn;
using mbn::HRESULT;

namespace {

constexpr const char* kFile = "MbimDeviceManager.cpp";
// The driver key's value is read into 260 bytes, its terminator included.
constexpr std::size_t kMaxNetCfgInstanceId = 259;

CMbimLog& Log() { return CMbimLog::Instance(); }

// Creation and release of the manager are serialised; the pointer itself has a lock of its
// own so that the platform's worker can look it up while a manager is being made.
std::mutex g_LifeLock;
std::mutex g_InstanceLock;
// Guarded by g_InstanceLock. Code that needs both locks takes g_LifeLock first.
CMbimDeviceManager* g_pManager = nullptr;

// Nulls the caller's own pointer, so a repeated call does nothing.
template <class T>
void ReleaseRef(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

CMbimDeviceManager::CMbimDeviceManager()
    : m_pMbnDeviceServicesEvents(nullptr), m_DeviceService(CMbnDeviceServices::GetOrCreate()) {
  m_pMbnDeviceServicesEvents = CMbnDeviceServicesEvents::GetOrCreate();
  // A failure is only logged: m_bInitialized stays false, and OpenDevice tries again.
  if (!init()) Log().LogError("init fail...");
}

CMbimDeviceManager::~CMbimDeviceManager() {
  // Comes first, to stop the flow of new events. A manager whose registration never succeeded gets
  // a failure here too, so the teardown goes on regardless.
  HRESULT hr = UnRegisterEvents();
  if (hr != 0)
    Log().LogError("%s UnRegisterDeviceServicesEvents fail with %d", "CMbimDeviceManager::~CMbimDeviceManager",
                   static_cast<int>(hr));
  // The arrival and removal threads use everything below: end their waits and let them go.
  JoinStateThreads();
  // The service objects go before the two singletons, because Detach still looks up the sink to
  // remove its callback.
  if (m_DeviceService) {
    DestroyAtService();
    DestroyPhonebookService();
    DestroyStkService();
    m_DetachedAtServices.clear();  // the state threads are joined: nobody calls them now
    CMbnDeviceServices::DestroyInstance();
    m_DeviceService = nullptr;
  }
  if (m_pMbnDeviceServicesEvents) {
    CMbnDeviceServicesEvents::DestroyInstance();
    m_pMbnDeviceServicesEvents = nullptr;
  }
  Log().LogInfo("\n\n=============================MBIM Device Manager release=============================");
  Log().Close();
  m_DeviceCallbackList.clear();
  ForgetCard();
  ReleaseRef(m_pConnectionPoint);
  ReleaseRef(m_pInterfaceMgr);
  ReleaseRef(m_pDeviceServicesMgr);
}

// ---- initialisation -------------------------------------------------------------------

bool CMbimDeviceManager::init() {
  Log().Open();
  Log().LogInfo("\n\n=============================MBIM Device Manager init=============================");
  // The steps below keep what they make in members and skip what is already there, so init can be
  // called again after a failure and picks up where it stopped.
  if (m_bInitialized) return true;
  ForgetCard();
  if (mbn::Failed(mbn::CoInitializeEx(mbn::Apartment::MultiThreaded))) {
    Log().LogError("CMbnDeviceServicesManager::init CoInitializeEx fail...");
    return false;
  }
  if (!m_pInterfaceMgr && platform::MobileBroadband::Get().CreateInterfaceManager(&m_pInterfaceMgr) != 0) {
    m_pInterfaceMgr = nullptr;
    Log().LogError("CMbnDeviceServicesManager::init InitInterfaceMgr fail...");
    return false;
  }
  if (!m_pDeviceServicesMgr &&
      platform::MobileBroadband::Get().CreateDeviceServicesManager(&m_pDeviceServicesMgr) != 0) {
    m_pDeviceServicesMgr = nullptr;
    Log().LogError("CMbnDeviceServicesManager::init InitDeviceServicesMgr fail...");
    return false;
  }
  if (RegisterEvents() != 0) {
    Log().LogError("CMbnDeviceServicesManager::init RegisterDeviceServicesEvents fail...");
    return false;
  }
  InitServiceTypes();
  return true;
}

// Hooks up the sink in COM's usual way: the services manager gives its connection point container,
// the container gives the point for device-service events, and Advise on that point returns the
// cookie UnRegisterEvents needs.
HRESULT CMbimDeviceManager::RegisterEvents() {
  // A retried initialisation must not advise the sink twice.
  if (m_bEventsRegistered) return mbn::kS_OK;
  if (!m_pDeviceServicesMgr) {
    HRESULT hr = platform::MobileBroadband::Get().CreateDeviceServicesManager(&m_pDeviceServicesMgr);
    if (mbn::Failed(hr)) {
      m_pDeviceServicesMgr = nullptr;
      return hr;
    }
  }
  if (!m_pMbnDeviceServicesEvents) m_pMbnDeviceServicesEvents = CMbnDeviceServicesEvents::GetOrCreate();
  if (!m_pMbnDeviceServicesEvents) return mbn::kE_FAIL;
  void* unknown = nullptr;
  // `unknown` itself is not used: the call is made for the reference it adds to the sink, which is
  // kept while the sink is advised. The failure paths below give it back, and UnRegisterEvents
  // does so after Unadvise.
  HRESULT hr = m_pMbnDeviceServicesEvents->QueryInterface(mbn::Iid::Unknown, &unknown);
  if (mbn::Failed(hr)) {
    Log().LogError("can not QueryInterface....");
    return hr;
  }
  void* container_ptr = nullptr;
  hr = m_pDeviceServicesMgr->QueryInterface(mbn::Iid::ConnectionPointContainer, &container_ptr);
  if (mbn::Failed(hr) || !container_ptr) {
    Log().LogError("CMbnDeviceServicesManager::RegisterEvents can not QueryInterface....");
    m_pMbnDeviceServicesEvents->Release();
    // A success code with a null pointer is turned into kE_FAIL; passed on as 0, it would make
    // init believe the events were registered.
    return mbn::Failed(hr) ? hr : mbn::kE_FAIL;
  }
  auto* container = static_cast<mbn::IConnectionPointContainer*>(container_ptr);
  hr = container->FindConnectionPoint(mbn::Iid::DeviceServicesEvents, &m_pConnectionPoint);
  container->Release();
  if (mbn::Failed(hr) || !m_pConnectionPoint) {
    m_pConnectionPoint = nullptr;
    Log().LogError("CMbnDeviceServicesManager::RegisterEvents  FindConnectionPoint fail");
    m_pMbnDeviceServicesEvents->Release();
    return mbn::Failed(hr) ? hr : mbn::kE_FAIL;
  }
  hr = m_pConnectionPoint->Advise(m_pMbnDeviceServicesEvents, &m_dwCookie);
  if (hr == mbn::kS_OK)
    m_bEventsRegistered = true;
  else
    m_pMbnDeviceServicesEvents->Release();
  return hr;
}

HRESULT CMbimDeviceManager::UnRegisterEvents() {
  Log().LogInfo(" HRESULT CMbimDeviceManager::UnRegisterDeviceServicesEvents()  enter..");
  Log().LogInfo(" CMbimDeviceManager::UnRegisterEvents enter...");
  if (!m_pConnectionPoint || !m_bEventsRegistered) {
    Log().LogError("UnRegisterEvents  fail %d", static_cast<int>(mbn::kE_FAIL));
    return mbn::kE_FAIL;
  }
  HRESULT hr = m_pConnectionPoint->Unadvise(m_dwCookie);
  if (mbn::Failed(hr)) {
    Log().LogError("CMbimDeviceManager::UnRegisterEvents  ConnectionPoint->Unadvise(pdwCookie). fail...");
    Log().LogError("UnRegisterEvents  fail %d", static_cast<int>(hr));
    return hr;
  }
  // Cleared only after Unadvise has succeeded. On failure the flag and the sink's reference stay,
  // since the platform may still call the sink.
  m_bEventsRegistered = false;
  Log().LogInfo(" CMbimDeviceManager::UnRegisterEvents leave...");
  if (!m_pMbnDeviceServicesEvents) return mbn::kE_FAIL;
  if (m_pMbnDeviceServicesEvents->Release() != 0) {
    Log().LogError("m_pMbnDeviceServicesEvents->Release();  fail");
    hr = mbn::kE_FAIL;
  }
  Log().LogInfo(" HRESULT CMbimDeviceManager::UnRegisterDeviceServicesEvents()  leave..");
  return hr;
}

// Tells the sink which service type goes with each UUID; OnAtServiceCompletion accepts only
// SERVICE_TYPE_AT. m_bInitialized is set last, and not at all without a device-services object, so
// the next OpenDevice runs init again.
void CMbimDeviceManager::InitServiceTypes() {
  if (!m_DeviceService) return;
  if (m_pMbnDeviceServicesEvents) {
    m_pMbnDeviceServicesEvents->AddServiceType(kAtServiceUuid, SERVICE_TYPE_AT);
    m_pMbnDeviceServicesEvents->AddServiceType(kPhonebookServiceUuid, SERVICE_TYPE_PHONEBOOK);
    m_pMbnDeviceServicesEvents->AddServiceType(kStkServiceUuid, SERVICE_TYPE_STK);
  }
  m_bInitialized = true;
}

// ---- opening the card -----------------------------------------------------------------

std::string CMbimDeviceManager::NetCfgInstanceId() {
  // Returns a copy, so the caller can compare it without holding m_IdLock.
  std::lock_guard<std::mutex> lock(m_IdLock);
  return m_strNetCfgInstanceId;
}

bool CMbimDeviceManager::IsCardInterface(const std::string& id) {
  // Judged by the card last opened, not by whether it is still open: a removal handled
  // before the worker hands over the next arrival must not make the card's return unheard.
  std::lock_guard<std::mutex> lock(m_IdLock);
  // A containment test, not equality: a stored "{12AB}" matches "{12AB}" and also "12AB". Until a
  // card has been matched the stored id is empty and no change is accepted.
  return !m_strLastNetCfgInstanceId.empty() && m_strLastNetCfgInstanceId.find(id) != std::string::npos;
}

// Leaves m_strLastNetCfgInstanceId alone, since IsCardInterface needs it to recognise the
// returning card. m_IdLock does not cover the context: outside construction and destruction the
// caller must hold m_StateLock.
void CMbimDeviceManager::ForgetCard() {
  {
    std::lock_guard<std::mutex> lock(m_IdLock);
    m_strNetCfgInstanceId.clear();
  }
  ReleaseRef(m_pDeviceServicesContext);
}

// Goes from the name to the id, from the id to the interface and from there to the context.
// *deviceHandle is written only when all of it has succeeded.
_MBIM_ERROR CMbimDeviceManager::OpenDevice(const char* deviceName, void** deviceHandle) {
  Log().LogInfo("\n\n=============================MBIM Device Manager OpenDevice=============================");
  std::lock_guard<std::recursive_mutex> lock(m_StateLock);
  if (!m_DeviceService) m_DeviceService = CMbnDeviceServices::GetOrCreate();
  if (!m_bInitialized && !init()) {
    Log().LogError("init fail...");
    return MBIM_ERROR_FAILED;
  }
  // The previous card is let go before the new one is looked for, so after a failed open there is
  // no context and the getters hand out no service.
  ForgetCard();
  if (!deviceHandle || !GetDeviceNetCfgInstanceId(deviceName)) {
    Log().LogError("CMbnDeviceServicesManager::init GetDeviceNetCfgInstanceId fail...");
    return MBIM_ERROR_FAILED;
  }
  mbn::IMbnInterface* itf = nullptr;
  if (GetMbnInterface(&itf) != 0 || !itf) {
    ReleaseRef(itf);
    Log().LogError("CMbnDeviceServicesManager::init GetMbnInterface fail...");
    return MBIM_ERROR_FAILED;
  }
  std::u16string interface_id;
  HRESULT hr = itf->get_InterfaceID(&interface_id);
  // Released before the result is tested, so both outcomes give the reference back.
  ReleaseRef(itf);
  if (hr != 0) {
    Log().LogError("CMbnDeviceServicesManager::init get_InterfaceID fail...");
    return MBIM_ERROR_FAILED;
  }
  // Uses the id as the interface itself reports it, in wide characters, not the narrow text kept
  // for comparing.
  if (m_pDeviceServicesMgr->GetDeviceServicesContext(interface_id, &m_pDeviceServicesContext) != 0 ||
      !m_pDeviceServicesContext) {
    m_pDeviceServicesContext = nullptr;
    Log().LogError("CMbnDeviceServicesManager::init GetDeviceServicesContext fail...");
    return MBIM_ERROR_FAILED;
  }
  *deviceHandle = static_cast<IMbnDeviceManager*>(this);
  if (m_DeviceService && m_pMbnDeviceServicesEvents)
    m_pMbnDeviceServicesEvents->RegisterInterfaceStateCallback(&OnDeviceInterfaceState);
  return MBIM_ERROR_SUCCESS;
}

// Stores the id of the first present device that passes every test below. A null or empty name
// matches nothing.
bool CMbimDeviceManager::GetDeviceNetCfgInstanceId(const char* deviceName) {
  static const char* kName = "CMbimDeviceManager::GetDeviceNetCfgInstanceId";
  Log().LogInfo("%s %s enter...", kFile, kName);
  if (!deviceName || !*deviceName) return false;
  auto devices = platform::DeviceInfoSet::Get().PresentDevices(platform::DeviceClass::AllClasses);
  if (!devices) {
    Log().LogInfo("%s %s leave...", kFile, kName);
    return false;
  }
  bool found = false;
  for (const platform::DeviceRecord& device : *devices) {
    if (device.hardware_ids.empty()) continue;
    // Only the first hardware id counts, and only in the spellings "USB" and "usb".
    const std::string& hardware_id = device.hardware_ids.front();
    if (hardware_id.find("USB") == std::string::npos && hardware_id.find("usb") == std::string::npos) continue;
    // An empty friendly name counts as none, and the description takes its place.
    std::string name = device.friendly_name.value_or("");
    if (name.empty()) name = device.device_description.value_or("");
    // Cards of one model share a name; their interface id tells them apart.
    if (name != deviceName && device.net_cfg_instance_id.value_or("") != deviceName) continue;
    Log().LogInfo("Found a MBIM device!");
    // A value that does not fit the registry read is no value.
    if (!device.net_cfg_instance_id || device.net_cfg_instance_id->size() > kMaxNetCfgInstanceId) continue;
    {
      // Both ids change under one lock. ForgetCard clears the first; the second stays until
      // another device is matched here.
      std::lock_guard<std::mutex> lock(m_IdLock);
      m_strNetCfgInstanceId = *device.net_cfg_instance_id;
      m_strLastNetCfgInstanceId = m_strNetCfgInstanceId;
    }
    Log().LogInfo("Success to match MBIM device!");
    found = true;
    break;
  }
  Log().LogInfo("%s %s leave...", kFile, kName);
  return found;
}

// On success `out` holds a reference that the caller must release.
HRESULT CMbimDeviceManager::GetMbnInterface(mbn::IMbnInterface** out) {
  static const char* kName = "CMbimDeviceManager::GetMbnInterface";
  Log().LogInfo("%s %s enter...", kFile, kName);
  if (!m_pDeviceServicesMgr || !m_pInterfaceMgr) return mbn::kE_FAIL;
  std::vector<mbn::IMbnInterface*> interfaces;
  HRESULT hr = m_pInterfaceMgr->GetInterfaces(&interfaces);
  if (mbn::Failed(hr)) {
    Log().LogError("CMbimDeviceManager::GetMbnInterface m_pInterfaceMgr->GetInterfaces fail...");
    return hr;
  }
  const std::string wanted = NetCfgInstanceId();
  std::u16string matched;
  bool found = false;
  // Runs to the end even after a match, because each listed interface carries a reference that has
  // to be released. Only the matching id is kept, and the interface is fetched anew by it.
  for (mbn::IMbnInterface* itf : interfaces) {
    std::u16string id;
    if (!found && itf && itf->get_InterfaceID(&id) == 0 && WideToAnsi(id) == wanted) {
      matched = id;
      found = true;
    }
    if (itf) itf->Release();
  }
  if (!found) {
    Log().LogError(
        "CMbimDeviceManager::GetMbnInterface m_pInterfaceMgr->GetInterface( pIDList[0], &(*ppMbnInterface)  fail...");
    // By COM's rules 1 is not a failure code, but OpenDevice tests against 0 and so treats it as
    // one.
    hr = 1;
  } else {
    hr = m_pInterfaceMgr->GetInterface(matched, out);
  }
  Log().LogInfo("%s %s leave...", kFile, kName);
  return hr;
}

// ---- service objects ------------------------------------------------------------------

_MBIM_ERROR CMbimDeviceManager::GetAtServiceInterface(IMbimAtService** service) {
  if (!service) return MBIM_ERROR_PARAM_INVALID;
  static const char* kUnavailable = "MbimDeviceManager:: GetAtServiceInterface GetDeviceServiceByUUID fail... ";
  // Covers both the look-up of an existing object and the making of a new one, so two callers
  // cannot each make one.
  std::lock_guard<std::recursive_mutex> lock(m_StateLock);
  if (!m_DeviceService) return MBIM_ERROR_NOT_INITIALIZED;
  if (!m_pDeviceServicesContext) {
    Log().LogError("%s", kUnavailable);
    return MBIM_ERROR_SERVICE_UNAVAILABLE;
  }
  mbn::IMbnDeviceService* device_service = nullptr;
  // The reference obtained here is released on failure or when an object already exists; otherwise
  // the new CMbimAtService takes it over and releases it in Detach.
  HRESULT hr = m_pDeviceServicesContext->GetDeviceService(kAtServiceUuid, &device_service);
  if (mbn::Failed(hr)) Log().LogError("Failed to get AT service.");
  if (hr != 0 || !device_service) {
    ReleaseRef(device_service);
    Log().LogError("%s", kUnavailable);
    return MBIM_ERROR_SERVICE_UNAVAILABLE;
  }
  CMbimAtService* at = CMbimAtService::Instance();
  if (at)
    device_service->Release();  // the existing object keeps the service it was made with
  else
    at = new CMbimAtService(device_service);
  *service = at;
  return MBIM_ERROR_SUCCESS;
}

// The phonebook or STK object of the open card: the existing one, or one made with the
// card's device service of that UUID.
template <class Service, class Interface>
static _MBIM_ERROR HandOutService(mbn::IMbnDeviceServicesContext* context, const char16_t* uuid,
                                  const char* failed, const char* unavailable, Interface** out) {
  // The caller must hold m_StateLock, which keeps the look-up and the creation below in one piece.
  // `out` is written only on success.
  if (!out) return MBIM_ERROR_PARAM_INVALID;
  if (!context) {
    Log().LogError("%s", unavailable);
    return MBIM_ERROR_SERVICE_UNAVAILABLE;
  }
  mbn::IMbnDeviceService* device_service = nullptr;
  HRESULT hr = context->GetDeviceService(uuid, &device_service);
  // A failure code logs both messages, a non-zero success code just the second; the caller gets no
  // object in either case.
  if (mbn::Failed(hr)) Log().LogError("%s", failed);
  if (hr != 0 || !device_service) {
    ReleaseRef(device_service);
    Log().LogError("%s", unavailable);
    return MBIM_ERROR_SERVICE_UNAVAILABLE;
  }
  Service* object = Service::Instance();
  if (object)
    device_service->Release();  // the existing object keeps the service it was made with
  else
    object = new Service(device_service);
  *out = object;
  return MBIM_ERROR_SUCCESS;
}

_MBIM_ERROR CMbimDeviceManager::GetStkServiceInterface(IMbnStkService** service) {
  std::lock_guard<std::recursive_mutex> lock(m_StateLock);
  return HandOutService<CMbnStkService>(m_pDeviceServicesContext, kStkServiceUuid, "Failed to get STK service.",
                                        "MbimDeviceManager:: GetStkServiceInterface GetDeviceServiceByUUID fail... ",
                                        service);
}

_MBIM_ERROR CMbimDeviceManager::GetPhonebookServiceInterface(IMbnPhonebookService** service) {
  std::lock_guard<std::recursive_mutex> lock(m_StateLock);
  return HandOutService<CMbnPhonebookService>(
      m_pDeviceServicesContext, kPhonebookServiceUuid, "Failed to get phonebook service.",
      "MbimDeviceManager:: GetPhonebookServiceInterface GetDeviceServiceByUUID fail... ", service);
}

void CMbimDeviceManager::DestroyAtService() {
  CMbimAtService* at = CMbimAtService::Instance();
  if (!at) return;
  at->Detach();  // waits for a call of it that is running
  // Kept instead of deleted, because a thread may still hold the pointer. Detach has cleared the
  // global, so the next GetAtServiceInterface makes a new object.
  m_DetachedAtServices.emplace_back(at);
}
// Deleted at once, unlike the AT object, so pointers handed out earlier end here. Deleting null
// does nothing, which covers a service nobody asked for.
void CMbimDeviceManager::DestroyPhonebookService() { delete CMbnPhonebookService::Instance(); }
void CMbimDeviceManager::DestroyStkService() { delete CMbnStkService::Instance(); }

// Ends the service objects but keeps the context, so a getter can make new ones without another
// OpenDevice; dropping the context is left to ForgetCard. When OnCloseDevice reports an error the
// objects stay.
_MBIM_ERROR CMbimDeviceManager::CloseDevice(void* deviceHandle) {
  std::lock_guard<std::recursive_mutex> lock(m_StateLock);
  if (!m_DeviceService) return MBIM_ERROR_SUCCESS;
  Log().LogInfo("%s %s enter...", "MbnDeviceServices.cpp", "CMbnDeviceServices::OnCloseDevice");
  if (!m_DeviceService->Events()) {
    Log().LogError("m_DeviceService->OnCloseDevice fail...");
    return MBIM_ERROR_EVENTS_UNAVAILABLE;
  }
  std::int32_t result = m_DeviceService->OnCloseDevice();
  if (result != MBIM_ERROR_SUCCESS) {
    Log().LogError("m_DeviceService->OnCloseDevice fail...");
    return static_cast<_MBIM_ERROR>(result);
  }
  DestroyAtService();
  DestroyPhonebookService();
  DestroyStkService();
  return MBIM_ERROR_SUCCESS;
}

// ---- device callbacks -----------------------------------------------------------------

_MBIM_ERROR CMbimDeviceManager::RegisterDeviceCallBack(DeviceCallback callback) {
  // A null or an already listed callback is not added, yet the result is still success.
  // UnRegisterDeviceCallBack, by contrast, reports an unknown callback as a failure.
  std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
  if (callback && std::find(m_DeviceCallbackList.begin(), m_DeviceCallbackList.end(), callback) ==
                      m_DeviceCallbackList.end())
    m_DeviceCallbackList.push_back(callback);
  Log().LogInfo("RegisterDeviceCallBack() m_DeviceCallbackList is %d", static_cast<int>(m_DeviceCallbackList.size()));
  return MBIM_ERROR_SUCCESS;
}

_MBIM_ERROR CMbimDeviceManager::UnRegisterDeviceCallBack(DeviceCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
  auto it = std::find(m_DeviceCallbackList.begin(), m_DeviceCallbackList.end(), callback);
  if (it == m_DeviceCallbackList.end()) return MBIM_ERROR_FAILED;
  m_DeviceCallbackList.erase(it);
  return MBIM_ERROR_SUCCESS;
}

// Tells whether the device-services object exists, not whether a card is open.
std::int32_t CMbimDeviceManager::GetDeviceStatus() { return m_DeviceService ? 0 : 1; }

// `event` is 0 for an arrival and 1 for a removal. A callback must not call ReleaseDeviceInstance,
// which joins the very thread the callback runs on.
void CMbimDeviceManager::CallDeviceCallbacks(std::int32_t event) {
  // Under the lock, so an unregistration returns only once its callback has ended; on a copy,
  // so a callback may unregister itself.
  std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
  {
    // Once JoinStateThreads has set the flag no new round starts; a round already running is
    // waited for by the join.
    std::lock_guard<std::mutex> threads(m_ThreadLock);
    if (m_bReleasing) return;
  }
  const std::vector<DeviceCallback> callbacks = m_DeviceCallbackList;
  for (DeviceCallback callback : callbacks) callback(event);
}

// ---- arrival and removal ----------------------------------------------------------------

void CMbimDeviceManager::OnDeviceInterfaceState(const std::u16string& interfaceId, std::uint32_t state) {
  // Held to the end: ReleaseDeviceInstance needs this lock to clear g_pManager before it deletes,
  // so the manager cannot go away while it is used here.
  std::lock_guard<std::mutex> lock(g_InstanceLock);
  CMbimDeviceManager* manager = g_pManager;
  if (!manager) return;
  std::string id = WideToAnsi(interfaceId);
  if (id.empty()) {
    // An id that is empty (or not convertible) is contained in every text: it names no card.
    if (!interfaceId.empty()) Log().LogInfo("WideCharToMultiByte Error!");
    return;
  }
  if (!manager->IsCardInterface(id)) return;
  // The sink's count of received changes serves as this change's number; the state thread waits
  // until that number has been published.
  const std::uint64_t sequence =
      manager->m_pMbnDeviceServicesEvents ? manager->m_pMbnDeviceServicesEvents->InterfaceStatesReceived() : 0;
  // Any state other than an arrival is handled as a removal.
  if (state != mbn::kInterfaceArrival) {
    manager->StartStateThread(false, sequence);
  } else {
    Log().LogInfo("_beginthreadex()::DoDeviceArrival() enter.");
    manager->StartStateThread(true, sequence);
  }
}

void CMbimDeviceManager::StartStateThread(bool arrival, std::uint64_t sequence) {
  std::lock_guard<std::mutex> lock(m_ThreadLock);
  if (m_bReleasing) return;
  // Threads that have ended are joined here, so the list stays short.
  for (auto it = m_StateThreads.begin(); it != m_StateThreads.end();) {
    // A set flag means the thread is already past EndStateTurn and needs m_ThreadLock no more, so
    // joining it with the lock held cannot deadlock.
    if (it->done->load()) {
      it->thread.join();
      it = m_StateThreads.erase(it);
    } else {
      ++it;
    }
  }
  // Shared by the list entry and the thread, so the flag lives as long as either needs it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Drawn under m_ThreadLock, in the order the threads are started. If a removal draws 4 and the
  // return 5, the arrival waits until m_StateTicketServed is 5, that is until the removal has
  // ended, even if its thread ran first.
  const std::uint64_t ticket = m_NextStateTicket++;
  std::thread thread([this, arrival, done, sequence, ticket] {
    if (WaitStateTurn(sequence, ticket)) {
      if (arrival)
        DoDeviceArrival();
      else
        DoDeviceRemoval();
    }
    // Called even when the turn was refused, so the count moves on for the tickets behind.
    EndStateTurn();
    done->store(true);
  });
  m_StateThreads.push_back({std::move(thread), done});
}

// Waits first for the sink to publish the change, without holding a lock, and then for the ticket.
// False means the work must be skipped.
bool CMbimDeviceManager::WaitStateTurn(std::uint64_t sequence, std::uint64_t ticket) {
  if (m_pMbnDeviceServicesEvents &&
      m_pMbnDeviceServicesEvents->WaitInterfaceStatePublished(sequence) == CMbnDeviceServicesEvents::kWaitAbandoned)
    return false;
  std::unique_lock<std::mutex> lock(m_ThreadLock);
  m_StateTurnChanged.wait(lock, [&] { return m_StateTicketServed == ticket || m_bReleasing; });
  return !m_bReleasing;
}

void CMbimDeviceManager::EndStateTurn() {
  {
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    ++m_StateTicketServed;
  }
  // Wakes all of them, as only the holder of the next ticket can go on and notify_one might pick
  // another.
  m_StateTurnChanged.notify_all();
}

void CMbimDeviceManager::JoinStateThreads() {
  std::vector<StateThread> threads;
  {
    // The threads are taken over under the lock but joined without it, because they need it in
    // EndStateTurn to finish. With the flag set in the same step, StartStateThread adds none
    // afterwards.
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    m_bReleasing = true;
    threads.swap(m_StateThreads);
  }
  m_StateTurnChanged.notify_all();
  // Only now: a thread whose wait ends must already find the manager going away.
  if (m_pMbnDeviceServicesEvents) m_pMbnDeviceServicesEvents->Abort();
  for (auto& t : threads) t.thread.join();
}

// Only announces the card; opening it again takes a new OpenDevice call.
void CMbimDeviceManager::DoDeviceArrival() {
  Log().LogError("DoDeviceArrival:: enter ");
  Log().LogInfo("MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_ARRIVAL is sended.");
  CallDeviceCallbacks(0);
}

void CMbimDeviceManager::DoDeviceRemoval() {
  if (m_DeviceService) {
    // Held across both calls, so no open or service request gets in between them, and released
    // before the callbacks are called.
    std::lock_guard<std::recursive_mutex> lock(m_StateLock);
    CloseDevice(this);
    ForgetCard();
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_CallbackLock);
    Log().LogInfo("MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_REMOVAL is sended.");
    Log().LogInfo("m_DeviceCallbackList.size() is %d", static_cast<int>(m_DeviceCallbackList.size()));
  }
  CallDeviceCallbacks(1);
}

// ---- exported entry points ----------------------------------------------------------

IMbnDeviceManager* GetDeviceInstance() {
  // A second caller waits here until the first is done and then finds its manager. The
  // construction runs without g_InstanceLock, so a state change meanwhile finds no manager and
  // returns.
  std::lock_guard<std::mutex> life(g_LifeLock);
  {
    std::lock_guard<std::mutex> lock(g_InstanceLock);
    if (g_pManager) return g_pManager;
  }
  auto* manager = new (std::nothrow) CMbimDeviceManager;
  std::lock_guard<std::mutex> lock(g_InstanceLock);
  // When memory ran out this stores null, and the next call tries again.
  g_pManager = manager;
  return manager;
}

_MBIM_ERROR ReleaseDeviceInstance() {
  std::lock_guard<std::mutex> life(g_LifeLock);
  CMbimDeviceManager* manager;
  {
    std::lock_guard<std::mutex> lock(g_InstanceLock);
    manager = g_pManager;
    g_pManager = nullptr;
  }
  // Runs without g_InstanceLock, so a state change that comes in during the teardown finds a null
  // pointer instead of waiting. g_LifeLock is still held, which keeps a new manager from being
  // made before the old one is gone.
  delete manager;
  return MBIM_ERROR_SUCCESS;
}
