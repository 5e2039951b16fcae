// The card's port held by the stand-in service is handed over and taken back: the port
// is a pty, opened exclusively (flock) as the serial port layer opens it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include "ClientFixture.h"
#include "portshare/CommServiceControl.h"

namespace {

// The exclusive open of the port layer: the descriptor, or -1 while someone holds it.
int OpenExclusive(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class PortSharingEndToEnd : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    tty = name;
  }
  void TearDown() override {
    StandInTest::TearDown();
    close(slave);
    close(master);
  }
  int master = -1, slave = -1;
  std::string tty;
};

TEST_F(PortSharingEndToEnd, PortIsHandedOverAndTakenBack) {
  ASSERT_TRUE(service.Start({"--port", tty}));
  ASSERT_TRUE(IsCommServiceRunning());
  EXPECT_EQ(OpenExclusive(tty), -1) << "the service holds the port";

  ASSERT_TRUE(BeginPortSharing(0));
  int fd = OpenExclusive(tty);
  ASSERT_GE(fd, 0) << "the port is free while handed over";
  ASSERT_EQ(write(fd, "AT\r", 3), 3);
  char buf[8];
  EXPECT_EQ(read(master, buf, sizeof(buf)), 3);
  close(fd);

  EXPECT_TRUE(EndPortSharing(0));
  EXPECT_EQ(OpenExclusive(tty), -1) << "the service holds the port again";
}

TEST_F(PortSharingEndToEnd, PortStillOpenWhenGivingBackIsReported) {
  ASSERT_TRUE(service.Start({"--port", tty}));
  ASSERT_TRUE(BeginPortSharing(0));
  int fd = OpenExclusive(tty);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(EndPortSharing(0));  // the service cannot take a port the tool still holds
  close(fd);
}

TEST_F(PortSharingEndToEnd, StoppedServiceLetsGoOfThePort) {
  ASSERT_TRUE(service.Start({"--port", tty, "--refuse"}));
  EXPECT_FALSE(BeginPortSharing(0));
  EXPECT_TRUE(StopCommService());
  EXPECT_EQ(service.Stop(0), 0);
  int fd = OpenExclusive(tty);
  EXPECT_GE(fd, 0);
  close(fd);
  EndPortSharing(0);
}

}  // namespace
