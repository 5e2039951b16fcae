// The port-sharing client against the stand-in service over the real socket.
#include "portshare/ATR2SMgrPort.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <future>

#include "ClientFixture.h"

namespace {

using Client = StandInTest;

TEST_F(Client, OccupyBeginAndEndAreGranted) {
  ASSERT_TRUE(service.Start());
  CATR2SMgrPort port;
  ASSERT_EQ(port.Init(), ATR2SMGR_OK);
  EXPECT_EQ(port.OccupyBegin(0), ATR2SMGR_OK);
  // This line says only that an answer arrived, not that it was a yes. A refusal logs it too, as
  // the table below shows, so the result is checked separately.
  EXPECT_TRUE(log.Has("CATR2SMgrPort::OccupyBegin JEVENT_WAIT_OK"));
  EXPECT_TRUE(log.Has("CATR2SMgrPort::OccupyBegin"));
  EXPECT_EQ(port.OccupyEnd(0), ATR2SMGR_OK);
  EXPECT_TRUE(log.Has("CATR2SMgrPort::OccupyEnd"));
}

struct AnswerCase {
  const char* name;
  std::vector<std::string> options;
  std::int32_t result;
  const char* line;
};

TEST_F(Client, AnswersOfTheServiceAreJudged) {
  // The rows separate three outcomes: a grant, an answer that is not one, and no usable answer.
  // Lower-case "succeed" counts as a refusal because the text is compared exactly, and an answer
  // meant for another client is passed over until the wait runs out.
  const AnswerCase cases[] = {
      {"in time", {"--answer-delay", "1000"}, ATR2SMGR_OK, "CATR2SMgrPort::OccupyBegin"},
      {"lower-case succeed", {"--answer-text", "succeed"}, ATR2SMGR_FAILED, "CATR2SMgrPort::OccupyBegin JEVENT_WAIT_OK"},
      {"refused", {"--refuse"}, ATR2SMGR_FAILED, "CATR2SMgrPort::OccupyBegin JEVENT_WAIT_OK"},
      {"for another client", {"--answer-other-client"}, ATR2SMGR_TIMEOUT, "OccupyBegin timeout."},
      {"silent", {"--silent"}, ATR2SMGR_TIMEOUT, "OccupyBegin timeout."},
      {"notice and answer in one message", {"--bundle-notice"}, ATR2SMGR_OK, "Process ANSWER_COMMAND_INSERT"},
      {"refusal replaced by a newer answer", {"--double-answer"}, ATR2SMGR_OK, "CATR2SMgrPort::OccupyBegin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A line left from the previous row would satisfy the check below, since several rows look for
    // the same text.
    log.Clear();
    ASSERT_TRUE(service.Start(c.options));
    CATR2SMgrPort port;
    ASSERT_EQ(port.Init(), ATR2SMGR_OK);
    EXPECT_EQ(port.OccupyBegin(0), c.result);
    EXPECT_TRUE(log.Has(c.line));
    service.Stop();
  }
}

TEST_F(Client, LateAnswerIsTakenByTheNextRequest) {
  // The answer comes after the client has given up. Together with the 1000 ms row above, this
  // places the client's time-out between 1000 and 4500 ms.
  ASSERT_TRUE(service.Start({"--answer-delay", "4500"}));
  CATR2SMgrPort port;
  ASSERT_EQ(port.Init(), ATR2SMGR_OK);
  EXPECT_EQ(port.OccupyBegin(0), ATR2SMGR_TIMEOUT);
  EXPECT_TRUE(log.Has("OccupyBegin timeout."));
  // The next request may only start once the late answer has set the event, or it would wait for
  // an answer of its own.
  ASSERT_TRUE(Eventually([&] { return log.Has("End COMMAND_TYPE_CONTROL SetEvent"); }));
  // The late "SUCCEED" is still pending and answers the next request at once.
  auto start = platform::MonotonicMs();
  EXPECT_EQ(port.OccupyEnd(0), ATR2SMGR_OK);
  // The service still delays each answer by 4500 ms, so a result within 2000 ms can only come from
  // the pending one.
  EXPECT_LT(platform::MonotonicMs() - start, 2000);
}

TEST_F(Client, RequestsForAnotherProcessAreRefusedByTheService) {
  ASSERT_TRUE(service.Start());
  CATR2SMgrPort port;
  ASSERT_EQ(port.Init(), ATR2SMGR_OK);
  // A process id other than the caller's own is turned down by the service, so the result is a
  // failure and not a bad argument.
  EXPECT_EQ(port.OccupyBegin(getpid() + 1), ATR2SMGR_FAILED);
  EXPECT_EQ(port.OccupyBegin(getpid()), ATR2SMGR_OK);
}

TEST_F(Client, NegativeClientIdSendsNothing) {
  ASSERT_TRUE(service.Start());
  CATR2SMgrPort port;
  ASSERT_EQ(port.Init(), ATR2SMGR_OK);
  EXPECT_EQ(port.OccupyBegin(-1), ATR2SMGR_BAD_ARGUMENT);
  EXPECT_EQ(port.SendControlToServer(-5, "OCCUPYBEGIN"), ATR2SMGR_BAD_ARGUMENT);
  EXPECT_EQ(port.SendControlToServer(1, nullptr), ATR2SMGR_BAD_ARGUMENT);
  // Both bad ids and the null text must be caught before the send step, which would have logged
  // this prefix.
  EXPECT_EQ(log.CountPrefix("Send data : "), 0);
}

TEST_F(Client, PipeAbsentThenAppearing) {
  CATR2SMgrPort port;
  // Init succeeds without a service. The connection is then retried in the background.
  ASSERT_EQ(port.Init(), ATR2SMGR_OK);
  EXPECT_TRUE(log.Has("connect To Server failed."));
  // Without a connection the request fails when sending and does not wait for an answer, hence
  // FAILED and not TIMEOUT.
  EXPECT_EQ(port.OccupyBegin(0), ATR2SMGR_FAILED);
  EXPECT_EQ(log.CountPrefix("SendData failed, data = "), 1);
  EXPECT_TRUE(log.Has("Send data failed."));
  // Two failures prove that the client keeps trying and does not stop after one attempt.
  ASSERT_TRUE(Eventually([&] { return log.Count("ReConnect To Server failed.") >= 2; }));

  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(Eventually([&] { return port.IsConnected(); }));
  EXPECT_TRUE(log.Has("ReConnect To Server ok."));
  EXPECT_EQ(port.OccupyBegin(0), ATR2SMGR_OK);
}

TEST_F(Client, ServiceKilledMidRequest) {
  ASSERT_TRUE(service.Start({"--silent"}));
  CATR2SMgrPort port;
  ASSERT_EQ(port.Init(), ATR2SMGR_OK);
  // OccupyBegin blocks until its wait ends, so it runs on another thread while this one kills the
  // service.
  auto pending = std::async(std::launch::async, [&] { return port.OccupyBegin(0); });
  // The service must die after the request has gone out. Killed earlier, the send itself would
  // fail and the result would be FAILED.
  ASSERT_TRUE(Eventually([&] { return log.CountPrefix("SendData data = ") == 1; }));
  service.Stop(SIGKILL);
  // Losing the connection does not turn the pending wait into a failure: the request still ends as
  // a time-out.
  EXPECT_EQ(pending.get(), ATR2SMGR_TIMEOUT);
  // The client notices the loss on its own thread. Only after that is the next request sure to
  // fail at the send.
  ASSERT_TRUE(Eventually([&] { return !port.IsConnected(); }));
  EXPECT_EQ(port.OccupyBegin(0), ATR2SMGR_FAILED);

  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(Eventually([&] { return port.IsConnected(); }));
  EXPECT_EQ(port.OccupyBegin(0), ATR2SMGR_OK);
}

TEST_F(Client, NoticesOfArrivalAndRemovalAreConsumed) {
  ASSERT_TRUE(service.Start());
  CATR2SMgrPort port;
  ASSERT_EQ(port.Init(), ATR2SMGR_OK);
  ASSERT_TRUE(Eventually([&] { return port.IsConnected(); }));
  platform::SleepMs(50);  // let the service accept before it broadcasts
  service.Signal(SIGUSR1);
  ASSERT_TRUE(Eventually([&] { return log.Has("ATR2MGR_DEV_STATE_INSERT 2"); }));
  service.Signal(SIGUSR2);
  ASSERT_TRUE(Eventually([&] { return log.Has("ANSWER_COMMAND_PULLOUT 2"); }));
  // A notice is no answer: a request still waits for its own.
  EXPECT_EQ(port.OccupyBegin(0), ATR2SMGR_OK);
}

TEST_F(Client, DestructionWhileTheLeaderIsBlockedInARead) {
  ASSERT_TRUE(service.Start());
  auto port = std::make_unique<CATR2SMgrPort>();
  ASSERT_EQ(port->Init(), ATR2SMGR_OK);
  // The log line is written as the leader heads into its read, so the short sleep below gives it
  // time to block there.
  ASSERT_TRUE(Eventually([&] { return port->IsConnected() && log.Count("to GetData") == 1; }));
  platform::SleepMs(50);
  port.reset();
  // The blocked leader cannot end in time, so the shutdown is expected to go through its time-out
  // path with one thread still in the pool.
  EXPECT_TRUE(log.Has("end all task_thread timeout!"));
  EXPECT_TRUE(log.Has("pool size is 1 before exit. header END"));
  // All four pool threads must have left by the time the destructor returns, the blocked one
  // included.
  EXPECT_EQ(log.Count("CThreadPool::Task_Thread() one exit"), 4);
}

}  // namespace
