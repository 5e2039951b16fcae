// The serial AT service against the simulated card over a real pty, through the
// product's own serial port (the OS adapter's, with its reader thread); only the device
// list and the device monitor are doubles.
#include "at/ATComService.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "FakeDeviceInfoSet.h"
#include "FakeDeviceMonitor.h"
#include "FakeSystemServices.h"
#include "platform/CodePage.h"
#include "platform/ComNameTable.h"
#include "platform/Timing.h"
#include "tools/cardsim/CardServer.h"

using namespace cardsim;
using namespace std::string_literals;

namespace {

// Answers come long before 3 s even on a loaded machine; cases that run a wait out
// shorten it further to 300 ms.
constexpr double kTimeScale = 0.1;
constexpr double kShortScale = 0.01;
constexpr std::int64_t kShortWait = 300;

struct Exchange {
  int result;
  std::string answer;
  std::uint32_t length;
  std::int64_t elapsed_ms;
};

class Pty {
 public:
  Pty() {
    char name[128] = {};
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);  // kept open so the master never sees a hang-up between opens
  }
  int master = -1, slave = -1;
  std::string path;
};

class ATComServiceTest : public ::testing::Test {
 protected:
  void StartCard(CardSettings settings = FactorySettings()) {
    server = std::make_unique<CardServer>(CardEngine(settings));
    ASSERT_TRUE(server->Start(pty.master));
  }
  void SetUp() override {
    system.version = platform::WindowsVersion{2, 6, 1};
    port_name = AnsiToWide("Korvex Card - PC UI Interface (" + names.NameFor(pty.path) + ")");
    service = std::make_unique<CATComService>();
    g_pATService = service.get();
  }
  void TearDown() override {
    service.reset();
    g_pATService = nullptr;
    if (server) server->Stop();
  }
  bool Open() { return service->Open(port_name.c_str()); }
  Exchange Send(const char* command, std::uint32_t timeout_ms = 30000) {
    char buffer[1024] = {};
    std::uint32_t length = sizeof(buffer);
    auto t0 = platform::MonotonicMs();
    int r = service->SendATCommand(command, buffer, &length, timeout_ms);
    EXPECT_EQ(buffer[1023], '\0');
    return {r, std::string(buffer), length, platform::MonotonicMs() - t0};
  }
  void SetFault(cardsim::Fault f, const std::string& only_for = {}) {
    server->WithEngine([&](CardEngine& e) { e.SetFault(f, only_for); });
  }

  FakeSystemServices system;
  platform::SystemServices::Scope system_scope{system};
  FakeDeviceInfoSet devices;
  platform::DeviceInfoSet::Scope devices_scope{devices};
  FakeDeviceMonitor monitor;
  platform::DeviceMonitor::Scope monitor_scope{monitor};
  platform::ComNameTable names;
  platform::ComNames::Scope names_scope{names};
  platform::ScopedTimeScale scale{kTimeScale};
  Pty pty;
  std::u16string port_name;
  std::unique_ptr<CardServer> server;
  std::unique_ptr<CATComService> service;
};

TEST_F(ATComServiceTest, OpenPreparesTheCardAndExchangesDeliverInformationLines) {
  StartCard();
  ASSERT_TRUE(Open());
  EXPECT_EQ(server->Transcript(), "ate0\r\nat+creg=0\r\n");

  auto e = Send("AT+CGDCONT?");
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.answer,
            "+CGDCONT: 1,\"IP\",\"internet\",\"0.0.0.0\",0,0\r\n"
            "+CGDCONT: 16,\"IP\",\"tavoli.jp\",\"0.0.0.0\",0,0\r\n"
            "OK\r\n");
  EXPECT_EQ(e.length, e.answer.size());  // the whole answer fitted
  EXPECT_EQ(Send("AT^RESET").answer, "OK\r\n");
  // The echo is back after the restart, and is no part of the answer.
  EXPECT_EQ(Send("AT+CGDCONT=16,\"IP\",\"x\",\"\",0,0").answer, "OK\r\n");
}

TEST_F(ATComServiceTest, EchoIsRemoved) {
  StartCard();
  ASSERT_TRUE(Open());
  ASSERT_EQ(Send("ATE1").result, 0);
  auto e = Send("AT^AUTHDATA?");
  EXPECT_EQ(e.answer, "^AUTHDATA: 16,1,\"tavoli\",\"user@tavoli\",\"\"\r\nOK\r\n");
}

// A card that echoes a line at once and answers a moment later: the echo must not end
// the exchange, or each final result lands in the next one.
TEST_F(ATComServiceTest, EchoApartFromTheAnswerDoesNotShiftTheAnswers) {
  StartCard();
  SetFault(Fault::EchoApart);
  ASSERT_TRUE(Open());
  ASSERT_EQ(Send("ATE1").answer, "OK\r\n");
  EXPECT_EQ(Send("AT^RESET").answer, "OK\r\n");
  EXPECT_EQ(Send("AT+CGDCONT=16,\"IP\",\"x\",\"\",0,0").answer, "OK\r\n");
  EXPECT_EQ(Send("AT+CGDCONT?").answer.rfind("+CGDCONT: 1,", 0), 0u);
}

TEST_F(ATComServiceTest, CommandWithItsOwnTerminatorEndsInOneCr) {
  StartCard();
  ASSERT_TRUE(Open());
  Send("AT\r\nAT^RESET\r\n");
  EXPECT_EQ(server->Transcript(), "ate0\r\nat+creg=0\r\nAT\r");
}

TEST_F(ATComServiceTest, CardFaults) {
  struct Case {
    const char* name;
    cardsim::Fault fault;
    const char* command;
    std::string answer;
    bool times_out;
  } cases[] = {
      {"SIM failure is stored though it lacks the prefix", Fault::SimFailure, "AT^AUTHDATA?",
       "+CME ERROR: SIM failure\r\n", false},
      {"network report before the answer is dropped", Fault::UnsolicitedBefore, "AT^AUTHDATA?",
       "^AUTHDATA: 16,1,\"tavoli\",\"user@tavoli\",\"\"\r\nOK\r\n", false},
      {"network report inside the answer is dropped", Fault::UnsolicitedInside, "AT^AUTHDATA?",
       "^AUTHDATA: 16,1,\"tavoli\",\"user@tavoli\",\"\"\r\nOK\r\n", false},
      {"noise without a final result runs the wait out", Fault::Garbage, "AT+CGDCONT?", "", true},
      {"silence gives an empty answer after the full wait", Fault::Silent, "AT+CGDCONT?", "", true},
      {"refused restart", Fault::ResetFails, "AT^RESET", "ERROR\r\n", false},
  };
  StartCard();
  ASSERT_TRUE(Open());
  for (const auto& c : cases) {
    SetFault(c.fault);
    std::optional<platform::ScopedTimeScale> short_waits;
    if (c.times_out) short_waits.emplace(kShortScale);
    auto e = Send(c.command);
    EXPECT_EQ(e.result, 0) << c.name;
    EXPECT_EQ(e.answer, c.answer) << c.name;
    if (c.times_out) {
      EXPECT_GE(e.elapsed_ms, kShortWait - 5) << c.name;
    }
    SetFault(Fault::None);
  }
}

// A USB port hands an answer over in pieces; the final result may come late. The caller
// gets the whole answer, and nothing of it leaks into the next exchange.
TEST_F(ATComServiceTest, AnswersInPiecesAreCollectedWhole) {
  StartCard();
  ASSERT_TRUE(Open());
  SetFault(Fault::Split, "CGDCONT");
  auto e = Send("AT+CGDCONT?");
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.answer,
            "+CGDCONT: 1,\"IP\",\"internet\",\"0.0.0.0\",0,0\r\n"
            "+CGDCONT: 16,\"IP\",\"tavoli.jp\",\"0.0.0.0\",0,0\r\n"
            "OK\r\n");
  EXPECT_EQ(Send("AT^RESET").answer, "OK\r\n");
}

TEST_F(ATComServiceTest, LongAnswerIsCutToTheBufferAndSaysSo) {
  CardSettings s;
  for (int cid = 1; cid <= 16; ++cid) {
    ContextEntry c;
    c.cid = cid;
    c.pdp_type = "IP";
    c.apn = std::string(120, static_cast<char>('a' + cid));
    s.contexts.push_back(c);
  }
  StartCard(s);
  ASSERT_TRUE(Open());
  auto e = Send("AT+CGDCONT?");
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.answer.size(), 1023u);
  EXPECT_EQ(e.answer.rfind("+CGDCONT: 1,", 0), 0u);
  EXPECT_GT(e.length, 1023u);  // the caller can tell it is cut
}

TEST_F(ATComServiceTest, RemovalEndsEveryExchangeUntilOpenedAgain) {
  StartCard();
  ASSERT_TRUE(Open());
  service->OnDeviceEvent(0);  // not a removal
  EXPECT_EQ(Send("AT").result, 0);
  service->OnDeviceEvent(1);
  EXPECT_EQ(Send("AT").result, 1);
  EXPECT_EQ(Send("AT^RESET").result, 1);
  ASSERT_TRUE(Open());
  EXPECT_EQ(Send("AT").answer, "OK\r\n");
}

TEST_F(ATComServiceTest, PortVanishingMidExchangeEndsInAResultCode) {
  StartCard();
  ASSERT_TRUE(Open());
  SetFault(Fault::Silent);
  platform::ScopedTimeScale short_waits(kShortScale);
  std::thread unplug([&] {
    server->WaitForCommands(3, 5000);
    server->Stop();
    close(pty.master);  // the card's side of the line is gone
    pty.master = -1;
    close(pty.slave);
    pty.slave = -1;
  });
  auto during = Send("AT+CGDCONT?");
  unplug.join();
  EXPECT_EQ(during.result, 0);
  EXPECT_EQ(during.answer, "");
  EXPECT_LT(during.elapsed_ms, 20 * kShortWait);  // no hang past the wait
  auto after = Send("AT+CGDCONT?");
  EXPECT_EQ(after.result, 1);
  EXPECT_LT(after.elapsed_ms, 20 * kShortWait);
}

TEST_F(ATComServiceTest, OpenTwiceKeepsThePortAndRepeatsTheSetup) {
  StartCard();
  ASSERT_TRUE(Open());
  // Held by this process now: a reopen would be refused by the port's own lock.
  int other = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  ASSERT_TRUE(Open());
  EXPECT_EQ(server->Commands(), (std::vector<std::string>{"ate0", "at+creg=0", "ate0", "at+creg=0"}));
  EXPECT_EQ(Send("AT").answer, "OK\r\n");
}

TEST_F(ATComServiceTest, CloseThenOpenOpensThePortAgain) {
  StartCard();
  ASSERT_TRUE(Open());
  service->Close();
  EXPECT_EQ(Send("AT").result, 1);
  ASSERT_TRUE(Open());
  EXPECT_EQ(Send("AT").answer, "OK\r\n");
}

TEST_F(ATComServiceTest, MissingPortOrArguments) {
  EXPECT_EQ(Send("AT").result, 1);  // never opened: no port
  StartCard();
  ASSERT_TRUE(Open());
  char buffer[16] = {};
  std::uint32_t length = sizeof(buffer);
  EXPECT_EQ(service->SendATCommand("AT", nullptr, &length, 30000), 1);
  EXPECT_EQ(service->SendATCommand("AT", buffer, nullptr, 30000), 1);
  EXPECT_EQ(service->SendATCommand(nullptr, buffer, &length, 30000), 1);
  length = 0;  // no room at all: nothing is copied, the exchange still happens
  EXPECT_EQ(service->SendATCommand("AT", buffer, &length, 30000), 0);
  EXPECT_EQ(buffer[0], '\0');
}

TEST_F(ATComServiceTest, OpenFailsWhenThePortIsHeld) {
  StartCard();
  int other = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(Open());
  EXPECT_TRUE(server->Commands().empty());
  close(other);
  EXPECT_TRUE(Open());
}

TEST_F(ATComServiceTest, ExchangeThatCannotGetItsTurnReportsNoTransport) {
  StartCard();
  ASSERT_TRUE(Open());
  SetFault(Fault::Silent);
  platform::ScopedTimeScale short_waits(kShortScale);
  std::atomic<bool> started{false};
  std::thread slow([&] {
    started = true;
    Send("AT+CGDCONT?");  // holds the exchange for the whole (scaled) wait
  });
  while (!server->WaitForCommands(3, 10)) {
  }
  EXPECT_EQ(Send("AT", 1000).result, 1);  // 10 ms to get the turn
  slow.join();
}

// A card that answers whatever the test writes on the master side.
TEST_F(ATComServiceTest, HostileAnswersEndInAResultCode) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string answer;  // NULs included; the buffer shows it up to the first
    bool times_out = false;
  } cases[] = {
      {"no line ends", "+CGDCONT: 16,\"IP\"", "", true},
      {"leading NULs are part of the line", "\0\0OK\r\n"s, "\0\0OK\r\n"s, true},
      {"NUL inside stays", "\r\n+CGDCONT: 1\0x\r\nOK\r\n"s, "+CGDCONT: 1\0x\r\nOK\r\n"s},
      {"escape sequence", "\x1b[31mOK\r\n", "\x1b[31mOK\r\n", true},
      {"more than one read's worth", std::string(6000, 'A'), "", true},
      {"two answers in one read: the first counts", "\r\nOK\r\n\r\n+CME ERROR: 3\r\n", "OK\r\n"},
  };
  std::atomic<bool> stop{false};
  std::string pending;
  std::mutex m;
  std::thread card([&] {
    char buf[256];
    while (!stop) {
      pollfd p{pty.master, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      if (read(pty.master, buf, sizeof(buf)) <= 0) continue;
      std::lock_guard<std::mutex> lock(m);
      if (!pending.empty()) (void)!write(pty.master, pending.data(), pending.size());
    }
  });
  {
    std::lock_guard<std::mutex> lock(m);
    pending = "\r\nOK\r\n";
  }
  ASSERT_TRUE(Open());
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> lock(m);
      pending = c.bytes;
    }
    std::optional<platform::ScopedTimeScale> short_waits;
    if (c.times_out) short_waits.emplace(kShortScale);
    auto e = Send("AT+CGDCONT?");
    EXPECT_EQ(e.result, 0) << c.name;
    EXPECT_EQ(e.answer, c.answer.substr(0, c.answer.find('\0'))) << c.name;
    EXPECT_EQ(e.length, c.answer.size()) << c.name;
    platform::SleepMs(30);  // let stragglers of this case arrive before the next
  }
  stop = true;
  card.join();
}

TEST(ATComReceiveCallback, IgnoresWhatCannotBeAChunk) {
  CATComService* none = nullptr;
  g_pATService.store(none);
  ATComReceiveCallback("OK", 2);  // no service: nothing happens
  ATComReceiveCallback(nullptr, 2);
  ATComReceiveCallback("OK", 0);
  ATComReceiveCallback("OK", -5);
}

}  // namespace
