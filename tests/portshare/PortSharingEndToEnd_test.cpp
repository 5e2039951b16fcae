// The card's port held by the stand-in service is handed over to the serial port layer
// and taken back. The port is a pty behind a COM name, opened by COS_Adapt_SerialPort
// exactly as the AT service opens the card.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "ClientFixture.h"
#include "FakeDeviceInfoSet.h"
#include "FakeDeviceMonitor.h"
#include "port/SerialPort.h"
#include "platform/ComNameTable.h"
#include "portshare/ATR2SMgrPort.h"
#include "portshare/CommServiceControl.h"

namespace {

class PortSharingEndToEnd : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    node = ttyname(slave);
    close(slave);
    portName = "Korvex Card - PC UI Interface (" + names.NameFor(node) + ")";
  }
  void TearDown() override {
    StandInTest::TearDown();
    if (master >= 0) close(master);
  }
  bool Opens() {
    std::int32_t h = -1;
    if (port.OpenPort(portName.c_str(), &h) != PORT_OK) return false;
    port.ClosePort(h);
    return true;
  }
  bool ServiceHoldsPort() const { return service.Holds(node); }

  FakeDeviceInfoSet devices;
  platform::DeviceInfoSet::Scope devicesScope{devices};
  FakeDeviceMonitor monitor;
  platform::DeviceMonitor::Scope monitorScope{monitor};
  platform::ComNameTable names;
  platform::ComNames::Scope namesScope{names};
  COS_Adapt_SerialPort port;
  int master = -1;
  std::string node, portName;
};

TEST_F(PortSharingEndToEnd, PortIsHandedOverAndTakenBack) {
  ASSERT_TRUE(service.Start({"--port", node}));
  ASSERT_TRUE(IsCommServiceRunning());
  EXPECT_FALSE(Opens()) << "the service holds the port";

  ASSERT_TRUE(BeginPortSharing(0));
  std::int32_t h = -1, written = 0;
  ASSERT_EQ(port.OpenPort(portName.c_str(), &h), PORT_OK) << "the port is free while handed over";
  ASSERT_EQ(port.WritePort(h, "AT\r", 3, &written), PORT_OK);
  EXPECT_EQ(written, 3);
  pollfd p{master, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char buf[8];
  EXPECT_EQ(read(master, buf, sizeof(buf)), 3);
  ASSERT_EQ(port.ClosePort(h), PORT_OK);

  EXPECT_TRUE(EndPortSharing(0));
  EXPECT_FALSE(Opens()) << "the service holds the port again";
}

TEST_F(PortSharingEndToEnd, PortStillOpenWhenGivingBackIsReported) {
  ASSERT_TRUE(service.Start({"--port", node}));
  ASSERT_TRUE(BeginPortSharing(0));
  std::int32_t h = -1;
  ASSERT_EQ(port.OpenPort(portName.c_str(), &h), PORT_OK);
  EXPECT_FALSE(EndPortSharing(0));  // the service cannot take a port the tool still holds
  port.ClosePort(h);
}

TEST_F(PortSharingEndToEnd, RefusingServiceIsStoppedAndLetsGoOfThePort) {
  ASSERT_TRUE(service.Start({"--port", node, "--refuse"}));
  EXPECT_FALSE(BeginPortSharing(0));
  EXPECT_FALSE(Opens());
  EXPECT_TRUE(StopCommService());
  EXPECT_EQ(service.Stop(0), 0);
  EXPECT_TRUE(Opens());
  EndPortSharing(0);
}

// What a service owed the port does every retry while the tool still has it: open the
// node, find it locked, close it. Counting that open as holding the port made the check
// below fail whenever it met a retry, which it did once the client's answer wait stopped
// adding up to 10 ms and the check landed in step with the retries.
TEST_F(PortSharingEndToEnd, OnlyAnOpenWithTheLockCountsAsHoldingThePort) {
  const int trying = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(trying, 0);
  EXPECT_FALSE(HoldsLocked(getpid(), node)) << "open without the lock";
  std::int32_t h = -1;
  ASSERT_EQ(port.OpenPort(portName.c_str(), &h), PORT_OK);
  EXPECT_TRUE(HoldsLocked(getpid(), node)) << "the tool's open takes the lock";
  EXPECT_NE(flock(trying, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(port.ClosePort(h), PORT_OK);
  EXPECT_FALSE(HoldsLocked(getpid(), node));
  ASSERT_EQ(flock(trying, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(HoldsLocked(getpid(), node));
  close(trying);
  EXPECT_FALSE(HoldsLocked(getpid(), node));
}

// The service is owed the port back but cannot open it yet: it keeps trying until it holds
// the port, and the next client is granted it again.
TEST_F(PortSharingEndToEnd, PortIsTakenBackOnceTheClientLetsGoOfIt) {
  struct Case {
    const char* name;
    bool keepOpen;  // the tool still has the port open when it gives it up
    bool vanish;    // the client goes away without OCCUPYEND
  } cases[] = {
      {"given up while still open", true, false},
      {"client vanished with the port open", true, true},
      {"client vanished with the port closed", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(service.Start({"--port", node}));
    ASSERT_TRUE(Eventually([&] { return ServiceHoldsPort(); }));
    auto client = std::make_unique<CATR2SMgrPort>();
    ASSERT_EQ(client->Init(), ATR2SMGR_OK);
    ASSERT_EQ(client->OccupyBegin(0), ATR2SMGR_OK);
    EXPECT_FALSE(ServiceHoldsPort());
    std::int32_t h = -1;
    if (c.keepOpen) {
      ASSERT_EQ(port.OpenPort(portName.c_str(), &h), PORT_OK);
    }
    if (c.vanish) {
      client.reset();
    } else {
      EXPECT_NE(client->OccupyEnd(0), ATR2SMGR_OK) << "PORTBUSY while the tool holds the port";
    }
    if (c.keepOpen) {
      // Several retry periods pass while the port stays taken.
      platform::SleepMs(500);
      EXPECT_FALSE(ServiceHoldsPort());
      EXPECT_EQ(port.ClosePort(h), PORT_OK);
    }
    EXPECT_TRUE(Eventually([&] { return ServiceHoldsPort(); }, 5000)) << "the service takes the port back";
    EXPECT_FALSE(Opens());

    client.reset();
    EXPECT_TRUE(BeginPortSharing(0)) << "a later client is granted the port";
    EXPECT_TRUE(Opens());
    EXPECT_TRUE(EndPortSharing(0));
    EXPECT_TRUE(ServiceHoldsPort());
    service.Stop();
  }
}

}  // namespace
