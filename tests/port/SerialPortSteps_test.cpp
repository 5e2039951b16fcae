// Every failure point of the serial port's open, read and write on a scripted comm port,
// and the device callbacks fed by the monitor thread.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeCommPort.h"
#include "FakeDeviceInfoSet.h"
#include "FakeDeviceMonitor.h"
#include "FakeSystemServices.h"
#include "at/ATService.h"
#include "at/ATServiceSelection.h"
#include "port/MbimSupport.h"
#include "port/OSAdapt.h"
#include "port/SerialPort.h"
#include "platform/ComNameTable.h"
#include "platform/Timing.h"

using platform::DeviceClass;

namespace {

// Swaps the platform services under the serial port layer for objects the tests control. Tests
// script a step's failure or a line condition in comm, change the device list and call
// monitor.Notify(), then check return codes, recorded calls and the events that OnDevice collects
// from the monitor thread. Each Scope is declared after the object it wraps, because members are
// destroyed in reverse order and the scope must end while that object still lives. A port local to
// a test body is gone before any of them.
class StepsTest : public ::testing::Test {
 protected:
  // Naming this node first ties it to COM1; the tests that open "(COM1)" depend on that to reach
  // the scripted port.
  void SetUp() override { ASSERT_EQ(names.NameFor("/dev/ttyFAKE0"), "COM1"); }
  FakeDeviceInfoSet devices;
  platform::DeviceInfoSet::Scope devices_scope{devices};
  FakeDeviceMonitor monitor;
  platform::DeviceMonitor::Scope monitor_scope{monitor};
  platform::ComNameTable names;
  platform::ComNames::Scope names_scope{names};
  FakeCommPorts comm;
  platform::CommPorts::Scope comm_scope{comm};
};

TEST_F(StepsTest, OpenConfiguresThePortInOrder) {
  COS_Adapt_SerialPort port;
  std::int32_t h = -1;
  ASSERT_EQ(port.OpenPort("Card - PC UI Interface (COM1)", &h), PORT_OK);
  EXPECT_EQ(comm.opened_nodes, std::vector<std::string>{"/dev/ttyFAKE0"});
  // The whole vector is compared, so a missing, extra or swapped step fails the test.
  const std::vector<std::string> steps = {"SetupQueues", "GetTimeouts", "SetTimeouts", "SetMask",
                                          "Purge",       "GetState",    "SetState"};
  EXPECT_EQ(comm.calls, steps);
  ASSERT_EQ(comm.purges.size(), 1u);
  EXPECT_EQ(comm.purges[0], 0xFu);
  EXPECT_EQ(comm.state.baud_rate, 115200u);
  EXPECT_EQ(comm.state.byte_size, 8);
  EXPECT_EQ(comm.state.parity, 0);
  EXPECT_EQ(comm.state.stop_bits, 0);
  EXPECT_FALSE(comm.state.out_cts_flow || comm.state.out_dsr_flow || comm.state.dsr_sensitivity ||
               comm.state.out_x || comm.state.in_x);
  EXPECT_EQ(port.ClosePort(h), PORT_OK);
  // back() is the latest purge, the one made by ClosePort, and it covers just the transmit side.
  EXPECT_EQ(comm.purges.back(), platform::kPurgeTxAbort | platform::kPurgeTxClear);
}

TEST_F(StepsTest, EveryFailurePointClosesThePortAndReportsItsCode) {
  // Rows follow the order of the open sequence. SetState has to stay last, because the check after
  // the loop reads the message left by the final round.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"Open", PORT_NOT_OPENED},          {"SetupQueues", PORT_SETUPCOMM_FAILED},
      {"GetTimeouts", PORT_GETCOMMTIMEOUTS_FAILED}, {"SetTimeouts", PORT_SETCOMMTIMEOUTS_FAILED},
      {"SetMask", PORT_SETCOMMMASK_FAILED}, {"Purge", PORT_PURGE_FAILED},
      {"GetState", PORT_GETCOMMSTATE_FAILED}, {"SetState", PORT_SETCOMMSTATE_FAILED},
  };
  // One port object serves all the rounds, so a failed open must also leave it fit for the next
  // attempt.
  COS_Adapt_SerialPort port;
  for (auto [step, code] : cases) {
    comm.fail = {step};
    // The fake keeps adding to this count; without the reset the GetTimeouts round would read 2
    // instead of 1.
    comm.closes = 0;
    // Starting from 99 proves that the failing OpenPort itself writes -1 into the handle.
    std::int32_t h = 99;
    EXPECT_EQ(port.OpenPort("(COM1)", &h), code) << step;
    EXPECT_EQ(h, -1) << step;
    // When Open fails there is nothing to close; after a later step fails, the port must be closed
    // exactly once.
    EXPECT_EQ(comm.closes, std::string(step) == "Open" ? 0 : 1) << step;
    // The refused step is named, with the port: a failed open always says why.
    const std::string problem = port.OpenProblem();
    EXPECT_FALSE(problem.empty()) << step;
    // rfind with position 0 finds the text only at the very start, so this is a prefix test. A
    // failed Open may use other wording.
    if (std::string(step) != "Open") EXPECT_EQ(problem.rfind("cannot set up the serial port ", 0), 0u) << problem;
  }
  // Still the message of the SetState round. It must be read before the next successful open,
  // which empties it.
  EXPECT_NE(port.OpenProblem().find("line settings (115200 baud"), std::string::npos) << port.OpenProblem();
  comm.fail.clear();
  std::int32_t h = -1;
  ASSERT_EQ(port.OpenPort("(COM1)", &h), PORT_OK);
  EXPECT_EQ(port.OpenProblem(), "");
  comm.fail = {"Close"};
  EXPECT_EQ(port.ClosePort(h), PORT_CLOSE_FAILED);
}

TEST_F(StepsTest, ReadAndWriteResults) {
  COS_Adapt_SerialPort port;
  std::int32_t h = -1, n = 0;
  ASSERT_EQ(port.OpenPort("(COM1)", &h), PORT_OK);
  char buf[8];

  // Ten bytes wait for an eight-byte buffer: the first read takes "01234567" and leaves "89" for
  // the second.
  comm.Feed("0123456789");
  ASSERT_EQ(port.ReadPort(h, buf, sizeof buf, &n), PORT_OK);
  EXPECT_EQ(n, 8);  // the smaller of the buffer and what waits
  ASSERT_EQ(port.ReadPort(h, buf, sizeof buf, &n), PORT_OK);
  // ReadPort reports a length, and bytes of the first read may still follow these two, so the
  // string is built from n.
  EXPECT_EQ(std::string(buf, n), "89");

  comm.line_errors = 1;  // a line error discards the input queue
  comm.Feed("garbage");
  ASSERT_EQ(port.ReadPort(h, buf, sizeof buf, &n), PORT_OK);
  EXPECT_EQ(n, 0);
  // With the error gone the queue is still empty, which shows that "garbage" was dropped and not
  // merely held back. An empty queue is PORT_OK with n at 0, not a failure.
  comm.line_errors = 0;
  ASSERT_EQ(port.ReadPort(h, buf, sizeof buf, &n), PORT_OK);
  EXPECT_EQ(n, 0);

  comm.Feed("x");
  comm.fail = {"Read"};
  EXPECT_EQ(port.ReadPort(h, buf, sizeof buf, &n), PORT_READ_FAILED);
  // The count of -1 tells a failed read from an empty one, which gives 0.
  EXPECT_EQ(n, -1);
  comm.fail.clear();

  EXPECT_EQ(port.WritePort(h, "AT\r\n", 4, &n), PORT_OK);
  EXPECT_EQ(n, 4);
  // Only two of the four bytes are accepted; n must give that true count alongside the incomplete
  // code.
  comm.write_limit = 2;
  EXPECT_EQ(port.WritePort(h, "AT\r\n", 4, &n), PORT_WRITE_INCOMPLETE);
  EXPECT_EQ(n, 2);
  // The largest std::size_t lifts the limit, so the next failure comes from the time-out alone.
  comm.write_limit = static_cast<std::size_t>(-1);
  comm.write_result = platform::CommIo::Timeout;
  EXPECT_EQ(port.WritePort(h, "AT\r\n", 4, &n), PORT_WRITE_FAILED);
  EXPECT_EQ(n, -1);
  comm.write_result = platform::CommIo::Ok;
  comm.fail = {"Write"};
  EXPECT_EQ(port.WritePort(h, "AT\r\n", 4, &n), PORT_WRITE_FAILED);
  EXPECT_EQ(n, -1);
  comm.fail.clear();
  // "AT\r\n" is the full write, "AT" the limited one and the last "AT\r\n" the timed-out one; the
  // refused Write adds nothing.
  EXPECT_EQ(comm.Written(), "AT\r\nATAT\r\n");  // the stalled write got its bytes out
  EXPECT_EQ(port.ClosePort(h), PORT_OK);
}

TEST_F(StepsTest, EnumDevicesKinds) {
  COS_Adapt_SerialPort port;
  auto list = std::make_unique<PortDeviceList>();
  for (std::int32_t kind : {0, 1, 2, 4, 5}) EXPECT_EQ(port.EnumDevices(kind, list.get()), PORT_OK) << kind;
  // 3 is a gap inside the accepted values, so a plain range check from 0 to 5 would not pass.
  for (std::int32_t kind : {-1, 3, 6}) EXPECT_EQ(port.EnumDevices(kind, list.get()), PORT_BAD_ARGUMENT) << kind;
  // Kind 0 is accepted above, so the null list alone causes this result.
  EXPECT_EQ(port.EnumDevices(0, nullptr), PORT_NULL_POINTER);
}

// The callback takes no context pointer, so its events go to globals; the mutex is needed because
// the monitor thread appends while the test reads.
std::mutex g_events_mutex;
std::vector<std::int32_t> g_events;
void OnDevice(std::int32_t e) {
  std::lock_guard<std::mutex> lock(g_events_mutex);
  g_events.push_back(e);
}
// Returns a copy made under the lock, so callers can inspect it while further events arrive.
std::vector<std::int32_t> Events() {
  std::lock_guard<std::mutex> lock(g_events_mutex);
  return g_events;
}
// Succeeds once at least n events are there, polling every 5 ms for up to 5 seconds. Surplus
// events do not fail it; the exact count is checked separately.
bool WaitForEvents(std::size_t n) {
  const auto deadline = platform::MonotonicMs() + 5000;
  while (Events().size() < n) {
    if (platform::MonotonicMs() > deadline) return false;
    platform::SleepMs(5);
  }
  return true;
}

TEST_F(StepsTest, MonitorReportsArrivalsRemovalsAndRenames) {
  // Events left by another test would satisfy WaitForEvents too early, so the list is emptied
  // before the callback is registered.
  g_events.clear();
  COS_Adapt_SerialPort port;
  ASSERT_EQ(port.RegisterDeviceCallback(&OnDevice), PORT_OK);
  const auto deadline = platform::MonotonicMs() + 5000;
  while (monitor.Opened() == 0 && platform::MonotonicMs() < deadline) platform::SleepMs(5);
  // Also catches the loop above running out of time, when the count is still 0.
  ASSERT_EQ(monitor.Opened(), 1);
  platform::SleepMs(50);  // the first count is taken before the wait begins

  auto modem = FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 0, "Card Modem (COM2)");
  devices.Add(DeviceClass::Ports, modem);
  monitor.Notify();
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(Events().back(), 0);  // plugged in

  // Set replaces the whole list: one port before, one after, but COM2 has become COM3. Comparing
  // counts alone would miss it.
  devices.Set(DeviceClass::Ports, std::vector{FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 0, "Card Modem (COM3)")});
  monitor.Notify();
  ASSERT_TRUE(WaitForEvents(2));
  EXPECT_EQ(Events().back(), 0);  // same count, other names

  devices.Set(DeviceClass::Ports, FakeDeviceInfoSet::Records{});
  monitor.Notify();
  ASSERT_TRUE(WaitForEvents(3));
  EXPECT_EQ(Events().back(), 1);  // unplugged

  monitor.Notify();  // nothing changed: no event
  // The absence of an event cannot be waited for, so a fixed pause gives a wrong one time to show
  // up.
  platform::SleepMs(100);
  EXPECT_EQ(Events().size(), 3u);
  EXPECT_EQ(port.UnregisterDeviceCallback(&OnDevice), PORT_OK);
}

// A program that never subscribes (the command line) opens no watch and scans nothing.
TEST_F(StepsTest, MonitorWatchesNothingUntilSomeoneSubscribes) {
  COS_Adapt_SerialPort port;
  platform::SleepMs(100);
  EXPECT_EQ(monitor.Opened(), 0) << "a watch was opened for no subscriber";
  EXPECT_EQ(devices.Calls(), 0) << "devices were scanned for no subscriber";
  ASSERT_EQ(port.RegisterDeviceCallback(&OnDevice), PORT_OK);
  // Nothing waits here, so the scan must have happened by the time registration returns.
  EXPECT_GT(devices.Calls(), 0);
  const auto deadline = platform::MonotonicMs() + 5000;
  while (monitor.Opened() == 0 && platform::MonotonicMs() < deadline) platform::SleepMs(5);
  ASSERT_EQ(monitor.Opened(), 1);
  EXPECT_EQ(port.UnregisterDeviceCallback(&OnDevice), PORT_OK);
  // Taken after unregistering, so scans made for the subscriber are not counted against the check
  // below.
  const int calls = devices.Calls();
  monitor.Notify();
  platform::SleepMs(100);
  EXPECT_EQ(devices.Calls(), calls) << "the last subscriber has gone";
}

// Linux lists each thread of the process as one entry in this directory.
std::size_t ThreadsOfThisProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The command line ends with ReleaseATService: no thread of the port layer may outlive it
// and go on using process-wide tables while the program exits.
TEST_F(StepsTest, ReleasingTheATServiceJoinsThePortMonitor) {
  FakeSystemServices sys;
  sys.version = platform::WindowsVersion{2, 6, 1};
  platform::SystemServices::Scope sys_scope(sys);
  std::thread([] {}).join();  // a sanitizer's helper thread starts with the first thread
  const std::size_t before = ThreadsOfThisProcess();
  CATService* service = GetATService(Transport::Serial);
  ASSERT_NE(service, nullptr);
  EXPECT_FALSE(service->Open(u"Card - PC UI Interface (COM9)"));  // no such port
  // Even after the failed Open the port object exists, and the subscription below goes through it.
  ASSERT_NE(COS_Adapt_SerialPort::Current(), nullptr);
  EXPECT_EQ(ThreadsOfThisProcess(), before) << "a thread started for no subscriber";
  // A subscriber (the dialog) starts the monitor: it must not outlive the release either.
  ASSERT_EQ(COS_Adapt_SerialPort::Current()->RegisterDeviceCallback(&OnDevice), PORT_OK);
  EXPECT_EQ(ThreadsOfThisProcess(), before + 1);
  // The callback is deliberately still registered: the release must end the monitor thread without
  // an unregister call first.
  ReleaseATService();
  EXPECT_EQ(COS_Adapt_SerialPort::Current(), nullptr);
  EXPECT_EQ(ThreadsOfThisProcess(), before);
}

TEST_F(StepsTest, MonitorThatCannotOpenStillStopsPromptly) {
  monitor.fail_open = true;
  const auto start = platform::MonotonicMs();
  { COS_Adapt_SerialPort port; }
  EXPECT_LT(platform::MonotonicMs() - start, 2000);
}

TEST(GetPort, SerialUnlessTheOsTypeIs9) {
  FakeDeviceInfoSet devices;
  platform::DeviceInfoSet::Scope devices_scope(devices);
  FakeDeviceMonitor monitor;
  platform::DeviceMonitor::Scope monitor_scope(monitor);
  FakeSystemServices sys;
  platform::SystemServices::Scope sys_scope(sys);
  // The flag says whether MBIM support is expected; the switch falls between {2, 6, 1} and {2, 6,
  // 2}.
  const std::pair<std::optional<platform::WindowsVersion>, bool> cases[] = {
      {platform::WindowsVersion{2, 6, 1}, false},
      {platform::WindowsVersion{2, 6, 2}, true},
      {platform::WindowsVersion{2, 10, 0}, true},
      {std::nullopt, false},  // -1 gets the serial port too
  };
  for (const auto& [version, mbim] : cases) {
    sys.version = version;
    // A new adapter for each version, since one adapter keeps the port it created first.
    COSAdapt adapter;
    COS_Adapt_BaseSerialPort* port = adapter.GetPort();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(adapter.GetPort(), port);  // created once
    // The two casts together require the expected type and rule out the other.
    EXPECT_EQ(dynamic_cast<COS_Adapt_MbimSupport*>(port) != nullptr, mbim);
    EXPECT_EQ(dynamic_cast<COS_Adapt_SerialPort*>(port) != nullptr, !mbim);
  }
}

}  // namespace
