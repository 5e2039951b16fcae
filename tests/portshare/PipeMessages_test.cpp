// The port-sharing client against a scripted server on the real socket: malformed and
// oversized messages, floods, and a server that is not to be trusted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "LogCapture.h"
#include "NodeBytes.h"
#include "ScriptedPipeServer.h"
#include "platform/Timing.h"
#include "portshare/ATR2SMgrPort.h"
#include "portshare/JEvent.h"
#include "portshare/PipeClient.h"

namespace {

// Tries p up to ms / 5 times with a sleep after each miss, 2000 tries for the default 10000, then
// once more, so a condition that came true during the last sleep still counts. The limit counts
// sleeps and not clock time, so a slow p stretches it.
template <class Pred>
bool Eventually(Pred p, int ms = 10000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (p()) return true;
    platform::SleepMs(5);
  }
  return p();
}

// Node time stamps are taken from JEventClockMs, in milliseconds, as a double. The client checks
// them: a stamp 3600e3 ahead of this clock, an hour, is rejected below.
double Now() { return static_cast<double>(JEventClockMs()); }

class PipeMessages : public ::testing::Test {
 protected:
  // Called for its side effect: the first use creates the directory and exports
  // APNORA_RUNTIME_DIR, which must happen before a test starts its server and client threads.
  void SetUp() override { TestRuntimeDir(); }

  // Runs OccupyBegin(0) while the scripted server answers the request it receives with
  // text; the request's result.
  std::int32_t OccupyAnswered(CATR2SMgrPort& port, ScriptedServer& server, const std::string& text) {
    // Counted before the request is launched, so waiting for before + 1 picks out this request
    // even when the server has received earlier ones.
    size_t before = server.Received().size();
    // OccupyBegin does not return until it has its answer, so it runs on a second thread while
    // this one plays the server.
    auto result = std::async(std::launch::async, [&] { return port.OccupyBegin(0); });
    EXPECT_TRUE(server.WaitForReceived(before + 1));
    auto req = server.Received().back();
    EXPECT_GE(req.size(), kNodeHeaderSize);
    auto h = DecodeNodeHeader(reinterpret_cast<const unsigned char*>(req.data()));
    EXPECT_EQ(h.lClientId, getpid());
    // The answer goes back under the client id read from the request, which is this process's pid.
    server.Send(NodeBytes({.clientId = h.lClientId, .timeStamp = Now(), .payload = text}));
    return result.get();
  }

  // Cuts the client's scaled waits to a tenth, so a wait of 2000 ms takes about 200.
  platform::ScopedTimeScale scale{0.1};
  LogCapture log;
};

TEST_F(PipeMessages, BadMessagesAreRejectedWithTheirCodesAndLines) {
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  CATR2SMgrPort port;
  ASSERT_EQ(port.Init(), ATR2SMGR_OK);
  ASSERT_TRUE(server.WaitForClient());

  auto valid = NodeBytes({.timeStamp = Now(), .payload = "INSERT"});
  struct Case {
    const char* name;
    std::vector<char> bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"header cut short", std::vector<char>(valid.begin(), valid.begin() + 10),
       {"CATR2SMgrDataQueue::ParseData, node cut short, lLeft = 10 "}},
      {"lSize past the message", NodeBytes({.size = 500, .timeStamp = Now()}),
       {"CATR2SMgrDataQueue::ParseData, node cut short, lLeft = 7 "}},
      {"negative fields", NodeBytes({.clientId = -1, .timeStamp = Now(), .extra = -1}),
       {"IsDataNote ParseData failed 1", "IsDataNote ParseData failed 3"}},
      {"negative time stamp", NodeBytes({.timeStamp = -5}), {"IsDataNote ParseData failed 7"}},
      {"time stamp in the future", NodeBytes({.timeStamp = Now() + 3600e3}), {"IsDataNote ParseData failed 7"}},
      {"lSize 10278", NodeBytes({.size = 10278, .timeStamp = Now()}), {"IsDataNote ParseData failed 6"}},
      {"an answer, then a node failing checks 2 and 4",
       Concat({valid, NodeBytes({.commandType = 7, .subType = 7, .timeStamp = Now()})}),
       {"Process ANSWER_COMMAND_INSERT", "IsDataNote ParseData failed 2", "IsDataNote ParseData failed 4"}},
  };
  for (auto& c : cases) {
    // Lines of an earlier case must not satisfy a later one: two cases in a row expect "failed 7",
    // and the second would pass on the first one's line.
    log.Clear();
    ASSERT_TRUE(server.Send(c.bytes)) << c.name;
    for (auto& line : c.lines) EXPECT_TRUE(Eventually([&] { return log.Has(line); })) << c.name << ": " << line;
  }
  // None of it broke the connection: a request is still answered.
  EXPECT_EQ(server.Accepted(), 1);
  EXPECT_EQ(OccupyAnswered(port, server, "SUCCEED"), ATR2SMGR_OK);
}

TEST_F(PipeMessages, AnswerBeforeAFailingNodeIsStillTaken) {
  ScriptedServer server;
  CATR2SMgrPort port;
  ASSERT_EQ(port.Init(), ATR2SMGR_OK);
  ASSERT_TRUE(server.WaitForClient());
  auto result = std::async(std::launch::async, [&] { return port.OccupyBegin(0); });
  // The answer may only be sent once the request is out, or there would be no request waiting for
  // it.
  ASSERT_TRUE(server.WaitForReceived(1));
  // Both nodes travel in one message. The first is processed before the second fails check 2 on
  // its command type, so the request gets its SUCCEED although the rest of the message is
  // rejected.
  server.Send(Concat({NodeBytes({.clientId = getpid(), .timeStamp = Now(), .payload = "SUCCEED"}),
                      NodeBytes({.commandType = 20164, .timeStamp = Now()})}));
  EXPECT_EQ(result.get(), ATR2SMGR_OK);
  EXPECT_TRUE(log.Has("IsDataNote ParseData failed 2"));
}

TEST_F(PipeMessages, MessageOver10240BytesBreaksTheConnectionWhichComesBack) {
  ScriptedServer server;
  CATR2SMgrPort port;
  ASSERT_EQ(port.Init(), ATR2SMGR_OK);
  ASSERT_TRUE(server.WaitForClient());

  // The header takes 32 bytes, so a payload of 10240 - 32 = 10208 makes a message of exactly
  // 10240, the largest that is taken. The parser logs the payload length, 10208, and not the
  // total.
  auto largest = NodeBytes({.commandType = COMMAND_TYPE_AT_RESULT, .timeStamp = Now(), .payload = std::string(10240 - 32, 'A')});
  ASSERT_TRUE(server.Send(largest));
  EXPECT_TRUE(Eventually([&] { return log.Has("CATR2SMgrDataQueue::ParseData, pDataNode->lSize = 10208 "); }));

  // One byte more, 10241 in all, is over the limit.
  auto tooLarge = NodeBytes({.commandType = COMMAND_TYPE_AT_RESULT, .timeStamp = Now(), .payload = std::string(10241 - 32, 'A')});
  ASSERT_TRUE(server.Send(tooLarge));
  // The first accept was the connection made by Init, so a count of 2 means the client dropped it
  // and connected again.
  EXPECT_TRUE(Eventually([&] { return server.Accepted() == 2 && log.Has("ReConnect To Server ok."); }));
  EXPECT_FALSE(log.Has("CATR2SMgrDataQueue::ParseData, lSize = 10241 "));
  ASSERT_TRUE(Eventually([&] { return port.IsConnected(); }));
  EXPECT_EQ(OccupyAnswered(port, server, "SUCCEED"), ATR2SMGR_OK);
  // The client's log is printed only after a failed check, to show how far the reconnect got.
  if (HasFailure())
    for (auto& l : log.Lines()) std::fprintf(stderr, "%s\n", l.c_str());
}

TEST_F(PipeMessages, FloodOfNoticesIsConsumedAndRequestsStillWork) {
  ScriptedServer server;
  CATR2SMgrPort port;
  ASSERT_EQ(port.Init(), ATR2SMGR_OK);
  ASSERT_TRUE(server.WaitForClient());
  constexpr int kFlood = 1000;
  for (int i = 0; i < kFlood; ++i)
    ASSERT_TRUE(server.Send(NodeBytes({.timeStamp = Now(), .payload = i % 2 ? "INSERT" : "PULLOUT"}))) << i;
  // Odd i sends INSERT and even i PULLOUT, 500 of each. Only the sum is compared, so their order
  // does not matter, but a single lost notice leaves it below 1000 until the time runs out.
  EXPECT_TRUE(Eventually([&] {
    return log.Count("Process ANSWER_COMMAND_INSERT") + log.Count("Process ANSWER_COMMAND_PULLOUT") == kFlood;
  }, 60000));
  EXPECT_EQ(OccupyAnswered(port, server, "SUCCEED"), ATR2SMGR_OK);
}

TEST_F(PipeMessages, FailedWriteWakesTheBlockedReader) {
  ScriptedServer server;
  CPipeClient pipe;
  ASSERT_TRUE(pipe.ConnectServer(kPortSharePipeServer));
  ASSERT_TRUE(server.WaitForClient());
  auto reader = std::async(std::launch::async, [&] { return pipe.GetData(); });
  // Gives the reader time to block inside GetData, so that the failed write has a waiting thread
  // to wake.
  platform::SleepMs(50);
  // Larger than the socket can take as one message: the write fails.
  std::vector<char> huge(4 << 20, 'x');
  EXPECT_EQ(pipe.SendData(huge.data(), static_cast<int>(huge.size())), -1);
  // The failed write also ends the connection, which is what releases the reader, with no data.
  EXPECT_EQ(reader.get(), nullptr);
  EXPECT_FALSE(pipe.IsConnected());
  EXPECT_EQ(log.CountPrefix("SendData failed, data = xxxx"), 1);
  // The pipe is closed by now, so this send is turned down before any system call: the log shows
  // err = 0 and the invalid handle as the reason.
  EXPECT_EQ(pipe.SendData("x", 1), -1);
  EXPECT_EQ(log.CountPrefix("SendData failed, data = x, len = 1, err = 0(m_hPipe == INVALID_HANDLE_VALUE)"), 1);
}

TEST_F(PipeMessages, ServerBusyOnEveryAttemptFailsTheConnect) {
  // Builds the path from the prefix and server name that the client uses, so that its connect
  // finds this listener.
  auto path = platform::PipeSocketPath(TestRuntimeDir(), std::string(kPortSharePipePrefix) + kPortSharePipeServer);
  ASSERT_TRUE(path);
  platform::CMessagePipeServer server;  // never accepts
  ASSERT_TRUE(server.Listen(*path, 0));
  CPipeClient first, second;
  ASSERT_TRUE(first.ConnectServer(kPortSharePipeServer));  // fills its queue
  // Taken after the first client has connected, so only the second one's waits are measured: at a
  // scale of 0.1, two of 2000 ms come to 400.
  auto start = platform::MonotonicMs();
  EXPECT_FALSE(second.ConnectServer(kPortSharePipeServer));
  // The first attempt finds it busy, the next two each wait out 2000 ms (scaled).
  EXPECT_GE(platform::MonotonicMs() - start, 2 * platform::ScaledMs(2000));
  EXPECT_TRUE(log.Has("ConnectServer failed, Could not open pipe"));
}

// Turns down every server whatever its credentials, so the connect fails at the client's own check
// although the server is there and listening.
struct DenyAll : platform::IPeerPolicy {
  bool TrustServer(const platform::PeerCredentials&) override { return false; }
};

TEST_F(PipeMessages, ServerThatFailsTheCredentialCheckNeverReceivesARequest) {
  ScriptedServer server;
  DenyAll deny;
  // Declared after deny and before port: port is destroyed first, so the policy stays in force for
  // as long as the client can try to reconnect.
  platform::PeerPolicy::Scope scope(deny);
  CATR2SMgrPort port;
  // Init succeeds even though the connect failed, as the log lines below show; the connection is
  // left to later retries.
  EXPECT_EQ(port.Init(), ATR2SMGR_OK);
  EXPECT_TRUE(log.Has("ConnectServer failed, the pipe server is not trusted"));
  EXPECT_TRUE(log.Has("connect To Server failed."));
  EXPECT_EQ(port.OccupyBegin(0), ATR2SMGR_FAILED);
  EXPECT_TRUE(log.Has("Send data failed."));
  // Waiting for a failed reconnect, and a little longer, makes the empty check below cover the
  // retries as well as the first connect.
  EXPECT_TRUE(Eventually([&] { return log.Has("ReConnect To Server failed."); }));
  platform::SleepMs(100);
  EXPECT_TRUE(server.Received().empty());
}

}  // namespace
