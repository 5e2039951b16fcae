// The card's port held by the stand-in service is handed over to the serial port layer
// and taken back. The port is a pty behind a COM name, opened by COS_Adapt_SerialPort
// exactly as the AT service opens the card.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include "ClientFixture.h"
#include "FakeDeviceInfoSet.h"
#include "FakeDeviceMonitor.h"
#include "device/SerialPort.h"
#include "platform/ComNameTable.h"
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

}  // namespace
