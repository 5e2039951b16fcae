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
#include <cctype>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeDeviceInfoSet.h"
#include "FakeATService.h"
#include "FakeDeviceMonitor.h"
#include "FakeSystemServices.h"
#include "port/BaseSerialPort.h"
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

// One write of a scripted card, `delay_ms` after the line it answers came in.
struct Reply {
  int delay_ms = 0;
  std::string bytes;
};

// A card on the master side whose answers a test scripts line by line. Like a real card it
// answers in order: a late answer holds back the answers of the lines behind it.
class ScriptedCard {
 public:
  using Script = std::function<std::vector<Reply>(const std::string& line)>;
  ScriptedCard(int master, Script script) : m_master(master), m_script(std::move(script)) {
    m_thread = std::thread([this] { Run(); });
  }
  ~ScriptedCard() {
    m_stop = true;
    m_thread.join();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }

 private:
  void Run() {
    std::string line;
    std::deque<std::pair<std::int64_t, std::string>> due;  // in the order they go out
    char buf[256];
    while (!m_stop) {
      const std::int64_t now = platform::MonotonicMs();
      while (!due.empty() && due.front().first <= now) {
        (void)!write(m_master, due.front().second.data(), due.front().second.size());
        due.pop_front();
      }
      pollfd p{m_master, POLLIN, 0};
      if (poll(&p, 1, 2) <= 0 || !(p.revents & POLLIN)) continue;
      const ssize_t n = read(m_master, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\r') {
          if (buf[i] != '\n') line += buf[i];
          continue;
        }
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_lines.push_back(line);
        }
        for (Reply& r : m_script(line)) {
          std::int64_t at = platform::MonotonicMs() + r.delay_ms;
          if (!due.empty()) at = std::max(at, due.back().first);
          due.emplace_back(at, std::move(r.bytes));
        }
        line.clear();
      }
    }
  }

  int m_master;
  Script m_script;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
  std::thread m_thread;
};

bool IsProbe(const std::string& line) {
  return line == "AT+CMEE?" || line == "AT+CSCS?" || line == "AT+CFUN?";
}
Reply ProbeAnswer(const std::string& probe) {
  if (probe == "AT+CMEE?") return {0, "\r\n+CMEE: 1\r\n\r\nOK\r\n"};
  if (probe == "AT+CSCS?") return {0, "\r\n+CSCS: \"IRA\"\r\n\r\nOK\r\n"};
  return {0, "\r\n+CFUN: 1\r\n\r\nOK\r\n"};
}
const std::string kList = "\r\n+CGDCONT: 16,\"IP\",\"tavoli.jp\",\"0.0.0.0\",0,0\r\n\r\nOK\r\n";
const std::string kAuth = "\r\n^AUTHDATA: 16,1,\"tavoli\",\"user@tavoli\",\"\"\r\n\r\nOK\r\n";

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
    SetFault(Fault::None);
    if (c.times_out) {
      EXPECT_GE(e.elapsed_ms, kShortWait - 5) << c.name;
      // The line is proved in step before the next command goes out.
      auto next = Send("AT^AUTHDATA?");
      EXPECT_EQ(next.answer, "^AUTHDATA: 16,1,\"tavoli\",\"user@tavoli\",\"\"\r\nOK\r\n") << c.name;
      auto commands = server->Commands();
      ASSERT_GE(commands.size(), 2u);
      EXPECT_TRUE(IsProbe(commands[commands.size() - 2])) << c.name;
    }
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

// The card leaving under a waiting command ends the wait at once with AT_GONE (the command
// may or may not have been carried out), not after the time-out; nothing is written after.
TEST_F(ATComServiceTest, CardLeavingUnderTheCommandEndsItAtOnceAsGone) {
  StartCard();
  SetFault(Fault::Silent, "RESET");
  struct Row {
    const char* name;
    std::function<void()> leave;
  } rows[] = {
      {"removal reported", [&] { service->OnDeviceEvent(AT_EVENT_REMOVED); }},
      {"the line hangs up",
       [&] {
         server->Stop();
         close(pty.master);  // the card's side of the line is gone
         pty.master = -1;
         close(pty.slave);
         pty.slave = -1;
       }},
  };
  const std::int64_t timeout = platform::ScaledMs(30000);
  for (const Row& row : rows) {
    ASSERT_TRUE(Open()) << row.name;
    const std::size_t before = server->Commands().size();
    std::thread leave([&] {
      server->WaitForCommands(before + 1, 5000);
      row.leave();
    });
    auto during = Send("AT^RESET");
    leave.join();
    EXPECT_EQ(during.result, AT_GONE) << row.name;
    EXPECT_LT(during.elapsed_ms, timeout / 4) << row.name;
    auto after = Send("AT+CGDCONT?");
    EXPECT_TRUE(after.result == AT_GONE || after.result == AT_NO_TRANSPORT) << row.name;
    EXPECT_LT(after.elapsed_ms, timeout / 4) << row.name;
    EXPECT_EQ(server->Commands().size(), before + 1) << row.name;
  }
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
  std::string pending = "\r\nOK\r\n";
  std::mutex m;
  ScriptedCard card(pty.master, [&](const std::string& line) -> std::vector<Reply> {
    if (IsProbe(line)) return {ProbeAnswer(line)};
    std::lock_guard<std::mutex> lock(m);
    return {{0, pending}};
  });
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
}

// A command that times out leaves its answer on the line. Whether that late answer comes
// while the next exchange drains the line or while it probes, it never completes the next
// command; a card that cannot prove the line in step gets nothing more written.
TEST_F(ATComServiceTest, LateAnswerAfterATimeOutNeverCompletesTheNextCommand) {
  enum class After { Answers, LowerCase, Silent, BareOk };
  struct Row {
    const char* name;
    const char* first;
    std::string late;  // the first command's answer, 250 ms after it
    After after;
    const char* next;
    int result;
    std::string answer;  // of the next command
  } rows[] = {
      {"late OK of a restart; the read gets its own list", "AT^RESET", "\r\nOK\r\n", After::Answers,
       "AT+CGDCONT?", AT_OK, "+CGDCONT: 16,\"IP\",\"tavoli.jp\",\"0.0.0.0\",0,0\r\nOK\r\n"},
      {"late list; the authentication read gets its own line", "AT+CGDCONT?", kList, After::Answers,
       "AT^AUTHDATA?", AT_OK, "^AUTHDATA: 16,1,\"tavoli\",\"user@tavoli\",\"\"\r\nOK\r\n"},
      {"probe answered in lower case with a trailing blank: in step all the same", "AT^RESET",
       "\r\nOK\r\n", After::LowerCase, "AT+CGDCONT?", AT_OK,
       "+CGDCONT: 16,\"IP\",\"tavoli.jp\",\"0.0.0.0\",0,0\r\nOK\r\n"},
      {"card silent afterwards: the write is not sent", "AT+CGDCONT?", "", After::Silent,
       "AT^AUTHDATA=16,1,\"\",\"p\",\"u\"", AT_NO_TRANSPORT, ""},
      {"card answers everything with a bare OK: no probe passes", "AT+CGDCONT?", "", After::BareOk,
       "AT^AUTHDATA=16,1,\"\",\"p\",\"u\"", AT_NO_TRANSPORT, ""},
  };
  for (const Row& row : rows) {
    Pty line;
    std::u16string name = AnsiToWide("Korvex Card - PC UI Interface (" + names.NameFor(line.path) + ")");
    bool first_seen = false;
    ScriptedCard card(line.master, [&](const std::string& l) -> std::vector<Reply> {
      if (l == "ate0" || l == "at+creg=0") return {{0, "\r\nOK\r\n"}};
      if (l == row.first && !first_seen) {
        first_seen = true;
        if (row.late.empty()) return {};
        return {{250, row.late}};
      }
      if (!first_seen) return {};
      if (row.after == After::Silent) return {};
      if (row.after == After::BareOk) return {{0, "\r\nOK\r\n"}};
      if (IsProbe(l) && row.after == After::LowerCase) {
        std::string text = ProbeAnswer(l).bytes;
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        text.insert(text.rfind("\r\n"), " ");
        return {{0, text}};
      }
      if (IsProbe(l)) return {ProbeAnswer(l)};
      if (l == "AT+CGDCONT?") return {{0, kList}};
      if (l == "AT^AUTHDATA?") return {{0, kAuth}};
      return {{0, "\r\nERROR\r\n"}};
    });
    CATComService com;
    g_pATService = &com;
    ASSERT_TRUE(com.Open(name.c_str())) << row.name;
    char buffer[1024] = {};
    std::uint32_t length = sizeof buffer;
    ASSERT_EQ(com.SendATCommand(row.first, buffer, &length, 1000), AT_OK) << row.name;
    EXPECT_STREQ(buffer, "") << row.name;  // timed out: no final result
    std::memset(buffer, 0, sizeof buffer);
    length = sizeof buffer;
    const std::int64_t t0 = platform::MonotonicMs();
    EXPECT_EQ(com.SendATCommand(row.next, buffer, &length, 30000), row.result) << row.name;
    EXPECT_LE(platform::MonotonicMs() - t0, platform::ScaledMs(30000) + 500) << row.name;
    EXPECT_EQ(std::string(buffer), row.answer) << row.name;
    auto lines = card.Lines();
    const bool written = std::find(lines.begin(), lines.end(), row.next) != lines.end();
    EXPECT_EQ(written, row.result == AT_OK) << row.name;
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(IsProbe(lines[3])) << row.name << ": the line was not probed";
    g_pATService = service.get();
  }
}

// A card that refuses every standard probe is proved back in step by a read it answered
// well before the time-out; one that has answered no such read is not.
TEST_F(ATComServiceTest, ARefusedProbeGivesWayToAReadTheCardAnsweredWell) {
  for (const bool read_before : {true, false}) {
    Pty line;
    std::u16string name = AnsiToWide("Korvex Card - PC UI Interface (" + names.NameFor(line.path) + ")");
    ScriptedCard card(line.master, [&](const std::string& l) -> std::vector<Reply> {
      if (l == "ate0" || l == "at+creg=0") return {{0, "\r\nOK\r\n"}};
      if (l == "AT^RESET") return {{250, "\r\nOK\r\n"}};  // past the time-out
      if (l == "AT+CGDCONT?") return {{0, kList}};
      if (l == "AT^AUTHDATA?") return {{0, kAuth}};
      return {{0, "\r\nERROR\r\n"}};  // the probes among them
    });
    CATComService com;
    g_pATService = &com;
    ASSERT_TRUE(com.Open(name.c_str()));
    char buffer[1024] = {};
    std::uint32_t length = sizeof buffer;
    if (read_before) ASSERT_EQ(com.SendATCommand("AT+CGDCONT?", buffer, &length, 30000), AT_OK);
    length = sizeof buffer;
    ASSERT_EQ(com.SendATCommand("AT^RESET", buffer, &length, 1000), AT_OK);
    EXPECT_STREQ(buffer, "");  // timed out
    length = sizeof buffer;
    EXPECT_EQ(com.SendATCommand("AT^AUTHDATA?", buffer, &length, 30000), read_before ? AT_OK : AT_NO_TRANSPORT)
        << read_before;
    EXPECT_EQ(std::string(buffer), read_before ? "^AUTHDATA: 16,1,\"tavoli\",\"user@tavoli\",\"\"\r\nOK\r\n" : "");
    const auto lines = card.Lines();
    const auto reset = std::find(lines.begin(), lines.end(), "AT^RESET");
    ASSERT_NE(reset, lines.end());
    ASSERT_NE(reset + 1, lines.end());
    EXPECT_TRUE(IsProbe(reset[1])) << "a standard probe comes first";
    const bool stood_in = std::find(reset + 1, lines.end(), "AT+CGDCONT?") != lines.end();
    EXPECT_EQ(stood_in, read_before);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AT^AUTHDATA?"), read_before ? 1 : 0);
    g_pATService = service.get();
  }
}

// A card that does not answer its set-up with OK in time is not written to any further.
TEST_F(ATComServiceTest, SetUpThatTimesOutOrFailsMakesOpenFail) {
  platform::ScopedTimeScale short_waits(kShortScale);
  struct Row {
    const char* name;
    std::vector<Reply> ate0, creg;
    std::vector<std::string> written;
    const char* problem;  // why Open failed
  } rows[] = {
      {"silent card", {}, {}, {"ate0"}, "the card did not answer \"ate0\" in time"},
      {"echo refused", {{0, "\r\nERROR\r\n"}}, {}, {"ate0"}, "the card answered \"ate0\" with \"ERROR\""},
      {"registration reports refused", {{0, "\r\nOK\r\n"}}, {{0, "\r\n+CME ERROR: 3\r\n"}}, {"ate0", "at+creg=0"},
       "the card answered \"at+creg=0\" with \"+CME ERROR: 3\""},
      {"registration reports unanswered", {{0, "\r\nOK\r\n"}}, {}, {"ate0", "at+creg=0"},
       "the card did not answer \"at+creg=0\" in time"},
  };
  for (const Row& row : rows) {
    Pty line;
    std::u16string name = AnsiToWide("Korvex Card - PC UI Interface (" + names.NameFor(line.path) + ")");
    ScriptedCard card(line.master, [&](const std::string& l) -> std::vector<Reply> {
      if (l == "ate0") return row.ate0;
      if (l == "at+creg=0") return row.creg;
      return {{0, "\r\nOK\r\n"}};
    });
    CATComService com;
    g_pATService = &com;
    EXPECT_FALSE(com.Open(name.c_str())) << row.name;
    EXPECT_EQ(com.OpenProblem(), row.problem) << row.name;
    platform::SleepMs(50);
    EXPECT_EQ(card.Lines(), row.written) << row.name;
    g_pATService = service.get();
  }
}

// Records what the port's callback hands on.
class ReceivingService : public FakeATService {
 public:
  std::vector<std::string> chunks;
  void OnReceive(const std::string& chunk) override { chunks.push_back(chunk); }
};

TEST(ATComReceiveCallback, IgnoresWhatCannotBeAChunk) {
  CATComService* none = nullptr;
  g_pATService.store(none);
  ATComReceiveCallback("OK", 2);  // no service: nothing to hand it to, and no crash

  ReceivingService service;
  ScopedATService scope{service};
  ATComReceiveCallback(nullptr, 2);
  ATComReceiveCallback("OK", 0);
  ATComReceiveCallback("OK", -5);
  // A negative count with bytes is not the hang-up: only a null chunk says that.
  ATComReceiveCallback("OK", kReceiveHungUp);
  EXPECT_TRUE(service.chunks.empty());
  EXPECT_TRUE(service.device_events.empty());

  // What can be a chunk still goes through, by its count and not up to a terminator.
  ATComReceiveCallback("OK\r\nrest", 4);
  ATComReceiveCallback(nullptr, kReceiveHungUp);
  EXPECT_EQ(service.chunks, std::vector<std::string>{"OK\r\n"});
  EXPECT_EQ(service.device_events, std::vector<int>{AT_EVENT_HUNG_UP});
}

}  // namespace
