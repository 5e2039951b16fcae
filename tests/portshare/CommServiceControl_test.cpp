// Service control and the port-sharing entry points.
#include "portshare/CommServiceControl.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "ClientFixture.h"
#include "FakeServiceControl.h"
#include "log/AppLog.h"
#include "portshare/ATR2SMgrPort.h"

namespace {

// Each pass puts its own fake behind IsCommServiceRunning, and only state 4 may give true. The
// nullopt case gives false as well, and there the state line is left unchecked.
TEST(CommServiceState, OnlyRunningCounts) {
  struct Case {
    std::optional<int> state;
    bool running;
  } cases[] = {{1, false}, {2, false}, {3, false}, {4, true}, {std::nullopt, false}};
  for (auto c : cases) {
    FakeServiceControl fake;
    fake.services["CommService"].state = c.state;
    platform::ServiceControl::Scope scope(fake);
    // A new capture for each case keeps the running line logged for state 4 from being found again
    // in the nullopt case after it.
    LogCapture log;
    EXPECT_EQ(IsCommServiceRunning(), c.running) << c.state.value_or(-1);
    EXPECT_EQ(log.Has("The service is running."), c.running);
    if (c.state) {
      EXPECT_TRUE(log.Has("The service state " + std::to_string(*c.state) + "."));
    }
  }
}

TEST(CommServiceState, LinesReachAnAttachedApplicationLog) {
  FakeServiceControl fake;
  // A default entry counts as running: the lines read back below show state 4.
  fake.services["CommService"] = {};
  platform::ServiceControl::Scope scope(fake);
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  CAppLog::Instance().AttachStream(stream);
  EXPECT_TRUE(IsCommServiceRunning());
  // Detach before the stream is read and closed, or the process-wide log would keep a pointer to a
  // closed FILE.
  CAppLog::Instance().AttachStream(nullptr);
  // The log left the position at the end of the file, so without the rewind fgets would find
  // nothing.
  std::rewind(stream);
  std::vector<std::string> lines;
  char buf[256];
  while (std::fgets(buf, sizeof(buf), stream)) lines.emplace_back(buf);
  std::fclose(stream);
  ASSERT_EQ(lines.size(), 2u);
  // [YYYY-MM-DD hh:mm:ss:mmm] INFO:text
  EXPECT_EQ(lines[0].substr(0, 1), "[");
  // The opening bracket and the 23 characters of date and time take indexes 0 to 23, so substr(24)
  // starts at the closing bracket and the changing time is left out of the comparison.
  EXPECT_EQ(lines[0].substr(24), "] INFO:The service state 4.\n");
  EXPECT_EQ(lines[1].substr(24), "] INFO:The service is running.\n");
}

TEST(CommServiceState, MissingServiceOrManager) {
  FakeServiceControl fake;
  platform::ServiceControl::Scope scope(fake);
  EXPECT_FALSE(IsCommServiceRunning());
  // Stopping a service that does not exist counts as success, while asking whether it runs gives
  // false.
  EXPECT_TRUE(StopCommService());

  fake.managerOpens = false;
  LogCapture log;
  EXPECT_FALSE(IsCommServiceRunning());
  EXPECT_TRUE(StopCommService());
  // One line from each of the two calls: StopCommService returns true even when the manager cannot
  // be opened, but still logs it.
  EXPECT_EQ(log.Count("OpenSCManager service failed."), 2);
}

TEST(CommServiceState, StopSendsTheControlAndReportsARefusal) {
  FakeServiceControl fake;
  platform::ServiceControl::Scope scope(fake);
  fake.services["CommService"] = {};
  EXPECT_TRUE(StopCommService());
  fake.services["CommService"].stopRefused = true;
  EXPECT_FALSE(StopCommService());
  // The refused call is counted too, so the false above came after the control was sent, not
  // instead of it.
  EXPECT_EQ(fake.services["CommService"].stopCalls, 2);
}

using PortSharing = StandInTest;

TEST_F(PortSharing, BeginReusesTheClientAndEndDestroysIt) {
  ASSERT_TRUE(service.Start());
  EXPECT_TRUE(BeginPortSharing(0));
  CATR2SMgrPort* first = PortSharingClient();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(BeginPortSharing(0));
  EXPECT_EQ(PortSharingClient(), first);
  // A single Init line after two begins shows that the second one took the existing client, beyond
  // the equal pointers.
  EXPECT_EQ(log.Count("CATR2SMgrPort::Init"), 1);
  // A negative id is turned down before the client is touched, so the client survives and the next
  // call can still end it.
  EXPECT_FALSE(EndPortSharing(-1));
  EXPECT_EQ(PortSharingClient(), first);
  EXPECT_TRUE(EndPortSharing(0));
  EXPECT_EQ(PortSharingClient(), nullptr);
}

TEST_F(PortSharing, EndWithoutClientSendsNothing) {
  EXPECT_FALSE(EndPortSharing(0));
  EXPECT_EQ(log.CountPrefix("Send data : "), 0);
}

// The client is created before the id is checked, so a failed begin still leaves one behind.
// Nothing is sent for it, and a valid end is needed to destroy it.
TEST_F(PortSharing, NegativeClientIdKeepsTheNewClient) {
  ASSERT_TRUE(service.Start());
  EXPECT_FALSE(BeginPortSharing(-1));
  EXPECT_NE(PortSharingClient(), nullptr);
  EXPECT_EQ(log.CountPrefix("Send data : "), 0);
  EXPECT_TRUE(EndPortSharing(0));
}

TEST_F(PortSharing, EndDestroysTheClientEvenWhenRefused) {
  ASSERT_TRUE(service.Start({"--refuse"}));
  EXPECT_FALSE(BeginPortSharing(0));
  EXPECT_NE(PortSharingClient(), nullptr);  // stays alive after a failed request
  EXPECT_FALSE(EndPortSharing(0));
  EXPECT_EQ(PortSharingClient(), nullptr);
}

// The fake reports a running service although no process was started, so there is no pipe to
// connect to. The send must fail at once and not use up the answer wait, which the fixture's scale
// of 0.2 turns from 15000 ms into 3000 ms.
TEST_F(PortSharing, RunningServiceWithoutPipeFailsAtOnce) {
  FakeServiceControl fake;
  fake.services["CommService"] = {};
  platform::ServiceControl::Scope scope(fake);
  EXPECT_TRUE(IsCommServiceRunning());
  auto start = platform::MonotonicMs();
  EXPECT_FALSE(BeginPortSharing(0));
  EXPECT_LT(platform::MonotonicMs() - start, platform::ScaledMs(15000));
  EXPECT_TRUE(log.Has("Send data failed."));
  // Clears the client that a failed begin can leave in the process, so a later test starts without
  // one. The result does not matter here.
  EndPortSharing(0);
}

TEST_F(PortSharing, StandInIsFoundRunningAndStoppedThroughItsPidFile) {
  ASSERT_TRUE(service.Start());
  EXPECT_TRUE(IsCommServiceRunning());
  EXPECT_TRUE(StopCommService());
  EXPECT_EQ(service.Stop(0), 0);  // it exited by itself on the stop control
  EXPECT_FALSE(IsCommServiceRunning());
}

TEST_F(PortSharing, StalePidFileWhosePidNowNamesAnotherProgramOfTheUser) {
  ASSERT_TRUE(service.Start());
  service.Stop(SIGKILL);  // the pid file stays behind, as after a crash
  // The pid has since gone to a process of the same user: this test program.
  std::ofstream(TestRuntimeDir() + "/CommService.pid") << getpid() << "\n";
  EXPECT_FALSE(IsCommServiceRunning());
  StopCommService();  // a SIGTERM here would end this test program
  EXPECT_TRUE(log.Has("The service state 1."));
}

}  // namespace
