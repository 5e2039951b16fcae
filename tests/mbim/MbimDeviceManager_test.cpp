// The exported device manager: instance rules, finding the card by name, the service
// getters, device callbacks, the card's removal and arrival, and release during a wait.
#include <atomic>
#include <thread>

#include "MbimFixture.h"
#include "mbim/MbimPhonebook.h"
#include "mbim/MbimSTK.h"
#include "mbim/MbnDeviceServicesEvents.h"

namespace {

std::mutex g_events_mutex;
std::condition_variable g_events_cv;
std::vector<std::int32_t> g_events;
void RecordDeviceEvent(std::int32_t event) {
  std::lock_guard<std::mutex> lock(g_events_mutex);
  g_events.push_back(event);
  g_events_cv.notify_all();
}
bool WaitForDeviceEvents(std::size_t n, int ms = 5000) {
  std::unique_lock<std::mutex> lock(g_events_mutex);
  return g_events_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return g_events.size() >= n; });
}
std::vector<std::int32_t> DeviceEvents() {
  std::lock_guard<std::mutex> lock(g_events_mutex);
  return g_events;
}
void NeverRegistered(std::int32_t) {}
void ClearDeviceEvents() {
  std::lock_guard<std::mutex> lock(g_events_mutex);
  g_events.clear();
}

class ManagerTest : public MbimFixture {
 protected:
  // A card in use: device callback registered, AT service taken, its command session open.
  IMbnDeviceManager* CardInUse() {
    ClearDeviceEvents();
    IMbnDeviceManager* manager = GetDeviceInstance();
    manager->RegisterDeviceCallBack(&RecordDeviceEvent);
    IMbimAtService* at = OpenAt();
    std::uint32_t id = 0;
    if (!at || at->SendATCommand(handle, "AT", 2, &id) != 0) return nullptr;
    return manager;
  }
};

TEST_F(ManagerTest, OneInstanceUntilReleased) {
  EXPECT_EQ(ReleaseDeviceInstance(), MBIM_ERROR_SUCCESS);  // none yet
  IMbnDeviceManager* first = GetDeviceInstance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetDeviceInstance(), first);
  EXPECT_EQ(first->GetDeviceStatus(), 0);
  EXPECT_EQ(mbb.AdvisedSinks(), 1);
  EXPECT_EQ(ReleaseDeviceInstance(), MBIM_ERROR_SUCCESS);
  EXPECT_EQ(mbb.AdvisedSinks(), 0);
  EXPECT_EQ(mbb.Outstanding(), 0);
  IMbnDeviceManager* second = GetDeviceInstance();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(mbb.AdvisedSinks(), 1) << "a new manager runs init again";
}

TEST_F(ManagerTest, OpenFindsTheCardByItsExactNameOnAUsbDevice) {
  IMbnDeviceManager* manager = GetDeviceInstance();
  // Same name, not a USB device; then a name differing in case; then an empty one.
  platform::DeviceRecord pci;
  pci.hardware_ids = {"PCI\\VEN_8086&DEV_1234"};
  pci.friendly_name = "Other Card";
  pci.net_cfg_instance_id = "{6B1D3A52-0C44-5E0B-9A1F-3C2D7E8F9A10}";
  devices.Add(platform::DeviceClass::AllClasses, pci);
  struct Case {
    const char* name;
    _MBIM_ERROR result;
  } cases[] = {
      {"", MBIM_ERROR_FAILED},
      {"Other Card", MBIM_ERROR_FAILED},
      {"korvex mobile broadband", MBIM_ERROR_FAILED},
      {"Korvex Mobile Broadband", MBIM_ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    void* h = nullptr;
    EXPECT_EQ(manager->OpenDevice(c.name, &h), c.result) << c.name;
    EXPECT_EQ(h != nullptr, c.result == MBIM_ERROR_SUCCESS) << c.name;
  }
  EXPECT_TRUE(LogHas("CMbnDeviceServicesManager::init GetDeviceNetCfgInstanceId fail..."));
}

TEST_F(ManagerTest, DescriptionStandsInForAnEmptyFriendlyNameAndAnIdlessMatchIsPassedOver) {
  devices.Set(platform::DeviceClass::AllClasses, FakeDeviceInfoSet::Records{});
  platform::DeviceRecord without_id = FakeDeviceInfoSet::UsbPort(0x12D1, 0x1001, 2, "", "wmbclass");
  without_id.device_description = "Card";
  platform::DeviceRecord with_id = without_id;
  with_id.net_cfg_instance_id = "{6B1D3A52-0C44-5E0B-9A1F-3C2D7E8F9A10}";
  devices.Add(platform::DeviceClass::AllClasses, without_id);
  devices.Add(platform::DeviceClass::AllClasses, with_id);
  void* h = nullptr;
  EXPECT_EQ(GetDeviceInstance()->OpenDevice("Card", &h), MBIM_ERROR_SUCCESS);
  auto* manager = static_cast<CMbimDeviceManager*>(GetDeviceInstance());
  EXPECT_EQ(manager->NetCfgInstanceId(), "{6B1D3A52-0C44-5E0B-9A1F-3C2D7E8F9A10}");
}

TEST_F(ManagerTest, EveryPlatformFailureOfOpenIs30001) {
  for (const char* call : {"GetInterfaces", "GetInterface", "get_InterfaceID", "GetDeviceServicesContext"}) {
    mbb.Fail(call, platform::mbn::kE_FAIL);
    void* h = nullptr;
    EXPECT_EQ(GetDeviceInstance()->OpenDevice(kCardName.c_str(), &h), MBIM_ERROR_FAILED) << call;
    mbb.Fail(call, 0);
  }
  // No MBIM interface with the adapter's id.
  mbb.RemoveInterface(kCardInterface);
  void* h = nullptr;
  EXPECT_EQ(GetDeviceInstance()->OpenDevice(kCardName.c_str(), &h), MBIM_ERROR_FAILED);
}

TEST_F(ManagerTest, FailedInitIsRetriedByOpen) {
  mbb.Fail("CreateDeviceServicesManager", platform::mbn::kE_FAIL);
  IMbnDeviceManager* manager = GetDeviceInstance();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(LogHas("CMbnDeviceServicesManager::init InitDeviceServicesMgr fail..."));
  void* h = nullptr;
  EXPECT_EQ(manager->OpenDevice(kCardName.c_str(), &h), MBIM_ERROR_FAILED);
  mbb.Fail("CreateDeviceServicesManager", 0);
  EXPECT_EQ(manager->OpenDevice(kCardName.c_str(), &h), MBIM_ERROR_SUCCESS);
  EXPECT_EQ(mbb.AdvisedSinks(), 1);
}

TEST_F(ManagerTest, ThreadInASingleThreadedApartmentCannotOpen) {
  _MBIM_ERROR result = MBIM_ERROR_SUCCESS;
  std::thread sta([&] {
    platform::mbn::CoInitializeEx(platform::mbn::Apartment::SingleThreaded);
    void* h = nullptr;
    result = GetDeviceInstance()->OpenDevice(kCardName.c_str(), &h);
    ReleaseDeviceInstance();
  });
  sta.join();
  EXPECT_EQ(result, MBIM_ERROR_FAILED);
  EXPECT_TRUE(LogHas("CMbnDeviceServicesManager::init CoInitializeEx fail..."));
}

TEST_F(ManagerTest, ServiceGettersAndClose) {
  IMbnDeviceManager* manager = GetDeviceInstance();
  IMbimAtService* at = nullptr;
  EXPECT_EQ(manager->GetAtServiceInterface(&at), MBIM_ERROR_SERVICE_UNAVAILABLE);  // no card open
  ASSERT_EQ(manager->OpenDevice(kCardName.c_str(), &handle), MBIM_ERROR_SUCCESS);
  mbb.Fail("GetDeviceService", platform::mbn::kE_FAIL);
  EXPECT_EQ(manager->GetAtServiceInterface(&at), MBIM_ERROR_SERVICE_UNAVAILABLE);
  EXPECT_TRUE(LogHas("Failed to get AT service."));
  mbb.Fail("GetDeviceService", 0);
  ASSERT_EQ(manager->GetAtServiceInterface(&at), MBIM_ERROR_SUCCESS);
  IMbimAtService* again = nullptr;
  ASSERT_EQ(manager->GetAtServiceInterface(&again), MBIM_ERROR_SUCCESS);
  EXPECT_EQ(again, at);
  IMbnPhonebookService* phonebook = nullptr;
  IMbnStkService* stk = nullptr;
  EXPECT_EQ(manager->GetPhonebookServiceInterface(&phonebook), MBIM_ERROR_SUCCESS);
  EXPECT_EQ(manager->GetStkServiceInterface(&stk), MBIM_ERROR_SUCCESS);
  EXPECT_EQ(phonebook, CMbnPhonebookService::Instance());
  EXPECT_EQ(stk, CMbnStkService::Instance());

  std::uint32_t id = 0;
  ASSERT_EQ(at->SendATCommand(handle, "AT", 2, &id), 0u);
  EXPECT_EQ(manager->CloseDevice(handle), MBIM_ERROR_SUCCESS);
  EXPECT_EQ(CMbimAtService::Instance(), nullptr);
  EXPECT_EQ(CMbnPhonebookService::Instance(), nullptr);
  EXPECT_EQ(CMbnStkService::Instance(), nullptr);
  EXPECT_EQ(At().Requests("CloseCommandSession").size(), 1u);
  EXPECT_EQ(manager->CloseDevice(handle), MBIM_ERROR_SUCCESS);
  EXPECT_EQ(At().Requests("CloseCommandSession").size(), 1u);
  // The card stays open for a new AT service object.
  EXPECT_EQ(manager->GetAtServiceInterface(&at), MBIM_ERROR_SUCCESS);
}

TEST_F(ManagerTest, DeviceCallbacksAreKeptOnce) {
  IMbnDeviceManager* manager = GetDeviceInstance();
  EXPECT_EQ(manager->RegisterDeviceCallBack(&RecordDeviceEvent), MBIM_ERROR_SUCCESS);
  EXPECT_EQ(manager->RegisterDeviceCallBack(&RecordDeviceEvent), MBIM_ERROR_SUCCESS);
  EXPECT_TRUE(LogHas("RegisterDeviceCallBack() m_DeviceCallbackList is 1"));
  EXPECT_EQ(manager->UnRegisterDeviceCallBack(&NeverRegistered), MBIM_ERROR_FAILED);
  EXPECT_EQ(manager->UnRegisterDeviceCallBack(&RecordDeviceEvent), MBIM_ERROR_SUCCESS);
  EXPECT_EQ(manager->UnRegisterDeviceCallBack(&RecordDeviceEvent), MBIM_ERROR_FAILED);
}

TEST_F(ManagerTest, RemovalClosesTheCardBeforeTellingAndArrivalTells) {
  IMbnDeviceManager* manager = CardInUse();
  ASSERT_NE(manager, nullptr);

  // Another adapter's change starts nothing.
  mbb.DeliverInterfaceState(u"{00000000-0000-0000-0000-000000000000}", platform::mbn::kInterfaceRemoval);
  mbb.Flush();
  EXPECT_NE(CMbimAtService::Instance(), nullptr);

  mbb.DeliverInterfaceState(kCardInterface, platform::mbn::kInterfaceRemoval);
  ASSERT_TRUE(WaitForDeviceEvents(1));
  EXPECT_EQ(DeviceEvents()[0], 1);
  EXPECT_EQ(CMbimAtService::Instance(), nullptr);
  EXPECT_EQ(At().Requests("CloseCommandSession").size(), 1u);
  EXPECT_EQ(static_cast<CMbimDeviceManager*>(manager)->NetCfgInstanceId(), "");

  // The card comes back: the AT layer is told, and opens it again itself.
  void* h = nullptr;
  ASSERT_EQ(manager->OpenDevice(kCardName.c_str(), &h), MBIM_ERROR_SUCCESS);
  mbb.DeliverInterfaceState(kCardInterface, platform::mbn::kInterfaceArrival);
  ASSERT_TRUE(WaitForDeviceEvents(2));
  EXPECT_EQ(DeviceEvents()[1], 0);
}

// A card that restarts leaves and comes back within milliseconds: the arrival's publication
// must not hide the removal from its thread (the card would stay open on its old node and the
// AT layer would never hear of the removal). Real time: the removal thread's turn is not
// helped by a short poll.
TEST_F(ManagerTest, RemovalAndArrivalAtOnceAreBothToldInOrder) {
  platform::ScopedTimeScale real_time(1.0);
  ASSERT_NE(CardInUse(), nullptr);
  for (int i = 0; i < 3; ++i) {
    mbb.DeliverInterfaceState(kCardInterface, platform::mbn::kInterfaceRemoval);
    mbb.DeliverInterfaceState(kCardInterface, platform::mbn::kInterfaceArrival);
  }
  ASSERT_TRUE(WaitForDeviceEvents(6, 10000)) << DeviceEvents().size();
  EXPECT_EQ(DeviceEvents(), (std::vector<std::int32_t>{1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(CMbimAtService::Instance(), nullptr);
  EXPECT_EQ(At().Requests("CloseCommandSession").size(), 1u);
}

// The card leaves while the AT layer's thread is inside a call of the AT service object: the
// removal waits for that call, whose session open fails with the card and ends at once
// instead of after 120 s. The object the caller holds stays valid and sends nothing more.
TEST_F(ManagerTest, RemovalWaitsForARunningCallAndLeavesItsObjectSafeToCall) {
  platform::ScopedTimeScale real_time(1.0);
  ASSERT_NE(CardInUse(), nullptr);
  IMbimAtService* at = CMbimAtService::Instance();
  ASSERT_NE(at, nullptr);
  At().SetCommandSessionOpen(false);   // the next command opens the session again
  mbb.auto_complete_sessions = false;  // and its open is answered below
  std::atomic<std::uint32_t> result{0};
  std::atomic<std::int64_t> took{0};
  std::thread call([&] {
    const auto start = platform::MonotonicMs();
    std::uint32_t id = 0;
    result = at->SendATCommand(handle, "AT+CGDCONT?", 11, &id);
    took = platform::MonotonicMs() - start;
  });
  while (At().Requests("OpenCommandSession").size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  mbb.DeliverInterfaceState(kCardInterface, platform::mbn::kInterfaceRemoval);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(DeviceEvents().empty()) << "the removal did not wait for the running call";
  const std::uint32_t open_id = At().Last("OpenCommandSession").request_id;
  mbb.ToSinks([&](FakeMobileBroadband::Sink* sink) {
    sink->OnOpenCommandSessionComplete(&At(), platform::mbn::kHrDeviceGone, open_id);
  });
  call.join();
  EXPECT_EQ(result, 1u);
  EXPECT_LT(took, 10000);
  ASSERT_TRUE(WaitForDeviceEvents(1));
  EXPECT_EQ(CMbimAtService::Instance(), nullptr);
  std::uint32_t id = 0;
  EXPECT_EQ(at->SendATCommand(handle, "AT", 2, &id), 1u);
  EXPECT_EQ(At().Requests("SetCommand").size(), 1u);
}

TEST_F(ManagerTest, ReleaseEndsAWaitingRemovalThreadAndTellsNobody) {
  platform::ScopedTimeScale real_time(1.0);  // the close below would wait 120 s
  ASSERT_NE(CardInUse(), nullptr);
  mbb.auto_complete_sessions = false;  // the close is never confirmed
  mbb.DeliverInterfaceState(kCardInterface, platform::mbn::kInterfaceRemoval);
  while (At().Requests("CloseCommandSession").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto start = platform::MonotonicMs();
  EXPECT_EQ(ReleaseDeviceInstance(), MBIM_ERROR_SUCCESS);
  EXPECT_LT(platform::MonotonicMs() - start, 60000) << "release waited for the removal thread's 120 s";
  EXPECT_TRUE(DeviceEvents().empty());
}

}  // namespace
