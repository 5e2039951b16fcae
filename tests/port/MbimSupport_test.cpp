// The MBIM support port against a library the tests build and that is loaded by name.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeDeviceInfoSet.h"
#include "port/MbimSupport.h"

namespace {

struct Controls {
  void* lib = dlopen(COS_Adapt_MbimSupport::kLibraryName, RTLD_NOW);
  template <class Fn>
  Fn Get(const char* name) {
    return reinterpret_cast<Fn>(lib ? dlsym(lib, name) : nullptr);
  }
  std::string Log() { return Get<const char* (*)()>("FakeMbimLog")(); }
  void Clear() { Get<void (*)()>("FakeMbimClearLog")(); }
};

std::vector<std::string> g_received;
void OnReceive(const char* bytes, std::int32_t count) { g_received.emplace_back(bytes, count); }
std::vector<std::int32_t> g_events;
void OnDevice(std::int32_t e) { g_events.push_back(e); }

TEST(MbimSupport, ForwardsEveryOperationToTheLibrary) {
  Controls c;
  ASSERT_NE(c.lib, nullptr) << dlerror();
  c.Clear();
  g_received.clear();
  g_events.clear();
  {
    COS_Adapt_MbimSupport port;
    ASSERT_TRUE(port.Loaded());
    EXPECT_TRUE(port.DeviceCallbackRegistered());
    EXPECT_EQ(c.Log(), "register-device;");
    c.Clear();

    std::int32_t h = 0, n = 0;
    ASSERT_EQ(port.OpenPort("mbim0", &h), PORT_OK);
    EXPECT_EQ(h, 7);
    EXPECT_EQ(c.Log(), "open:mbim0;register-response;notify:7:+XADPCLKFREQINFO:0:1:0;");
    c.Clear();

    // The trailing CR goes; the caller's bytes stay as they were.
    char cmd[] = "AT^RESET\r";
    ASSERT_EQ(port.WritePort(h, cmd, 9, &n), PORT_OK);
    EXPECT_EQ(n, 8);
    EXPECT_STREQ(cmd, "AT^RESET\r");
    ASSERT_EQ(port.WritePort(h, "AT", 2, &n), PORT_OK);
    EXPECT_EQ(c.Log(), "send:8:AT^RESET;send:2:AT;");
    EXPECT_EQ(port.WritePort(0, "AT", 2, &n), PORT_NULL_POINTER);
    EXPECT_EQ(port.WritePort(h, "AT", 0, &n), PORT_NULL_POINTER);
    EXPECT_EQ(port.WritePort(h, nullptr, 2, &n), PORT_NULL_POINTER);

    char buf[8];
    EXPECT_EQ(port.ReadPort(h, buf, sizeof buf, &n), PORT_OK);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(port.ReadPort(h, buf, 0, &n), PORT_NULL_POINTER);
    EXPECT_EQ(port.OpenPortAlt("x", &h), PORT_NOT_OFFERED);
    EXPECT_EQ(port.OpenPortAlt(nullptr, &h), PORT_NULL_POINTER);
    EXPECT_EQ(port.ProbePort(nullptr), 3);
    EXPECT_EQ(port.ProbePort("mbim0"), 0);

    // Answers of kind 1 reach the receive callbacks; others do not.
    EXPECT_EQ(port.RegisterReceiveCallback(&OnReceive), PORT_OK);
    EXPECT_EQ(port.RegisterReceiveCallback(&OnReceive), PORT_OK);
    c.Get<void (*)(std::int32_t, const char*, std::int32_t)>("FakeMbimFireResponse")(1, "\r\nOK\r\n", 6);
    c.Get<void (*)(std::int32_t, const char*, std::int32_t)>("FakeMbimFireResponse")(2, "+XADP", 5);
    EXPECT_EQ(g_received, std::vector<std::string>{"\r\nOK\r\n"});

    // Device events: 1 stays 1, anything else becomes 0.
    EXPECT_EQ(port.RegisterDeviceCallback(&OnDevice), PORT_OK);
    for (std::int32_t e : {1, 5, 0}) c.Get<void (*)(std::int32_t)>("FakeMbimFireDevice")(e);
    EXPECT_EQ(g_events, (std::vector<std::int32_t>{1, 0, 0}));

    FakeDeviceInfoSet devices;
    platform::DeviceInfoSet::Scope scope(devices);
    auto list = std::make_unique<PortDeviceList>();
    EXPECT_EQ(port.EnumDevices(0, list.get()), PORT_OK);
    EXPECT_EQ(port.EnumDevices(0, nullptr), PORT_NULL_POINTER);

    EXPECT_EQ(port.ClosePort(0), PORT_NULL_POINTER);
    c.Clear();
    EXPECT_EQ(port.ClosePort(h), PORT_OK);
    EXPECT_EQ(c.Log(), "close:7;");
    c.Clear();
  }
  // Destruction takes both callbacks back from the library.
  EXPECT_EQ(c.Log(), "unregister-response;unregister-device;");
  EXPECT_EQ(c.Get<int (*)()>("FakeMbimHasCallbacks")(), 0);
  // A late callback from the library finds nobody and does nothing.
  c.Get<void (*)(std::int32_t)>("FakeMbimFireDevice")(1);
}

TEST(MbimSupport, ZeroHandleFromTheLibraryIsRefused) {
  Controls c;
  ASSERT_NE(c.lib, nullptr);
  c.Get<void (*)(std::int32_t)>("FakeMbimSetOpenHandle")(0);
  COS_Adapt_MbimSupport port;
  std::int32_t h = -1;
  EXPECT_EQ(port.OpenPort("mbim0", &h), PORT_NULL_POINTER);
  EXPECT_EQ(port.OpenPort(nullptr, &h), PORT_NULL_POINTER);
  c.Get<void (*)(std::int32_t)>("FakeMbimSetOpenHandle")(7);
}

}  // namespace
