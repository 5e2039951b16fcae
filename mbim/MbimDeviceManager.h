#pragma once
// The MBIM device-service library's front: the process-wide device manager, reached through
// the two functions the library exports, GetDeviceInstance and ReleaseDeviceInstance. The
// library is libapnora-mbim.so (pkg-config apnora-mbim); the program loads it only when it
// takes the MBIM transport.
//
// Order of use (AT layer): GetDeviceInstance, RegisterDeviceCallBack, OpenDevice(card name),
// GetAtServiceInterface, then the AT service (mbim/MbimAT.h); to finish
// UnRegisterDeviceCallBack, CloseDevice, ReleaseDeviceInstance.
//
// The card's arrival and removal are handled on threads of the manager's own; they call the
// device callbacks with 0 (arrived) or 1 (removed: the AT service object is already detached
// from the card; its calls send nothing, and it stays valid until ReleaseDeviceInstance).
// ReleaseDeviceInstance ends those threads' waits and joins them before anything is freed,
// and no device callback is called once it has begun.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mbim/MbimAT.h"
#include "mbim/MbimError.h"
#include "platform/MobileBroadband.h"

class CMbnDeviceServices;
class CMbnDeviceServicesEvents;
// The phonebook and STK services of the card; their clients are built beside this one.
class IMbnPhonebookService;
class IMbnStkService;

// 0: the card arrived, 1: the card was removed.
using DeviceCallback = void (*)(std::int32_t event);

constexpr const char16_t kAtServiceUuid[] = u"{3C83A6ED-801E-4340-98F0-F8DC33BAA7CC}";
constexpr const char16_t kPhonebookServiceUuid[] = u"{4BF38476-1E6A-41DB-B1D8-BED289C25BDB}";
constexpr const char16_t kStkServiceUuid[] = u"{D8F20131-FCB5-4E17-8602-D6ED3816164C}";

class IMbnDeviceManager {
 public:
  virtual _MBIM_ERROR OpenDevice(const char* deviceName, void** deviceHandle) = 0;
  virtual _MBIM_ERROR CloseDevice(void* deviceHandle) = 0;
  virtual _MBIM_ERROR GetAtServiceInterface(IMbimAtService** service) = 0;
  virtual _MBIM_ERROR GetStkServiceInterface(IMbnStkService** service) = 0;
  virtual _MBIM_ERROR GetPhonebookServiceInterface(IMbnPhonebookService** service) = 0;
  virtual _MBIM_ERROR RegisterDeviceCallBack(DeviceCallback callback) = 0;
  virtual _MBIM_ERROR UnRegisterDeviceCallBack(DeviceCallback callback) = 0;
  virtual std::int32_t GetDeviceStatus() = 0;

 protected:
  ~IMbnDeviceManager() = default;
};

class CMbimDeviceManager final : public IMbnDeviceManager {
 public:
  using HRESULT = platform::mbn::HRESULT;

  CMbimDeviceManager();
  ~CMbimDeviceManager();
  CMbimDeviceManager(const CMbimDeviceManager&) = delete;
  CMbimDeviceManager& operator=(const CMbimDeviceManager&) = delete;

  _MBIM_ERROR OpenDevice(const char* deviceName, void** deviceHandle) override;
  _MBIM_ERROR CloseDevice(void* deviceHandle) override;
  _MBIM_ERROR GetAtServiceInterface(IMbimAtService** service) override;
  _MBIM_ERROR GetStkServiceInterface(IMbnStkService** service) override;
  _MBIM_ERROR GetPhonebookServiceInterface(IMbnPhonebookService** service) override;
  _MBIM_ERROR RegisterDeviceCallBack(DeviceCallback callback) override;
  _MBIM_ERROR UnRegisterDeviceCallBack(DeviceCallback callback) override;
  std::int32_t GetDeviceStatus() override;

  // The sink's interface-state callback: starts the arrival or removal thread when the
  // change is the open card's.
  static void OnDeviceInterfaceState(const std::u16string& interfaceId, std::uint32_t state);

  std::string NetCfgInstanceId();
  // Whether an interface id names the card this manager opened (now or before it left).
  bool IsCardInterface(const std::string& id);

 private:
  bool init();
  HRESULT RegisterEvents();
  HRESULT UnRegisterEvents();
  void InitServiceTypes();
  bool GetDeviceNetCfgInstanceId(const char* deviceName);
  HRESULT GetMbnInterface(platform::mbn::IMbnInterface** out);
  void ForgetCard();
  // The service objects of the card; the phonebook and STK ones are filled in beside them.
  void DestroyAtService();
  void DestroyPhonebookService();
  void DestroyStkService();

  // `sequence` is the sink's number of the state change the thread is started for.
  void StartStateThread(bool arrival, std::uint64_t sequence);
  // Waits for the change's publication, then for the threads of earlier changes to end, so
  // a card that leaves and comes back is told in that order. False when released meanwhile.
  bool WaitStateTurn(std::uint64_t sequence, std::uint64_t ticket);
  void EndStateTurn();
  void DoDeviceArrival();
  void DoDeviceRemoval();
  void CallDeviceCallbacks(std::int32_t event);
  void JoinStateThreads();

  platform::mbn::IMbnDeviceServicesManager* m_pDeviceServicesMgr = nullptr;
  platform::mbn::IMbnInterfaceManager* m_pInterfaceMgr = nullptr;
  platform::mbn::IConnectionPoint* m_pConnectionPoint = nullptr;
  std::string m_strNetCfgInstanceId;
  // The card's id as last opened, kept when the card is forgotten: its interface's later
  // arrivals and removals are still its own.
  std::string m_strLastNetCfgInstanceId;
  platform::mbn::IMbnDeviceServicesContext* m_pDeviceServicesContext = nullptr;
  std::uint32_t m_dwCookie = 0;
  CMbnDeviceServicesEvents* m_pMbnDeviceServicesEvents = nullptr;
  CMbnDeviceServices* m_DeviceService = nullptr;
  std::vector<DeviceCallback> m_DeviceCallbackList;
  bool m_bInitialized = false;
  bool m_bEventsRegistered = false;

  // The caller's thread and the removal thread both open, close and forget the card.
  std::recursive_mutex m_StateLock;
  // m_strNetCfgInstanceId and m_strLastNetCfgInstanceId, read by the platform's worker
  // thread.
  std::mutex m_IdLock;
  std::recursive_mutex m_CallbackLock;  // m_DeviceCallbackList
  std::mutex m_ThreadLock;    // m_StateThreads, m_bReleasing
  struct StateThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<StateThread> m_StateThreads;
  bool m_bReleasing = false;
  std::condition_variable m_StateTurnChanged;  // with m_ThreadLock
  std::uint64_t m_NextStateTicket = 0;
  std::uint64_t m_StateTicketServed = 0;
  // AT service objects taken off their card: the AT layer's thread may still hold their
  // pointers when the removal thread detaches them, so they are freed only with the manager.
  std::vector<std::unique_ptr<CMbimAtService>> m_DetachedAtServices;
};

// The library's two entry points, exported under these plain names (a program that loads
// the library looks them up by name).
extern "C" {
// The process-wide manager, made (and initialised) on the first call; null only when it
// cannot be allocated. A manager whose initialisation failed is returned all the same.
__attribute__((visibility("default"))) IMbnDeviceManager* GetDeviceInstance();
// Destroys the manager, if any; 30000 in every case.
__attribute__((visibility("default"))) _MBIM_ERROR ReleaseDeviceInstance();
}
