// Command-line mode of the real program, end to end: the card is plugged in with
// umockdev, served by the simulated card on its "PC UI" pty, and apnora runs under
// libumockdev-preload. Each case checks what the card received, what it stored, what the
// program printed and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tools/cardsim/CardServer.h"
#include "tools/cardsim/ChildProcess.h"
#include "tools/cardsim/Latch.h"
#include "tools/cardsim/UmockdevCard.h"

using namespace cardsim;

namespace {

const std::string kFailed = "変更に失敗しました";
const std::string kNoSim = "SIMカードが挿入されていません";
const std::string kBadAuth = "Auth method must be one of the 0, 1, 2!";
// How long the card's restart waits for the program to be gone before its ttys go.
constexpr int kRestartWaitMs = 10000;
const std::string kReads = "ate0\r\nat+creg=0\r\nAT+CGDCONT?\r\nAT^AUTHDATA?\r\n";

std::string Writes(const std::string& apn, int type, const std::string& password,
                   const std::string& user, const std::string& extra = "") {
  return "AT+CGDCONT=16,\"IP\",\"" + apn + "\",\"0.0.0.0\",0,0" + extra + "\r\n" +
         "AT^AUTHDATA=16," + std::to_string(type) + ",\"\",\"" + password + "\",\"" + user +
         "\"\r\n";
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  // The card.
  bool plugged = true;
  CardIdentity identity = {};
  Fault fault = Fault::None;
  std::string fault_on;  // only for commands containing this
  bool hold_port = false;
  // Only where the card's silence runs the waits out: everywhere else the real waits
  // stand, so a loaded machine cannot turn a slow answer into a missed one.
  const char* time_scale = nullptr;
  bool ten_parameters = false;
  // What must come out. Texts are compared whole; nullopt: not checked.
  std::optional<std::string> printed = "";
  std::optional<std::string> transcript;
  // The stored APN, user, password and type of context 16 afterwards.
  std::string apn = "tavoli.jp", user = "user@tavoli", password = "tavoli";
  int auth_type = 1;
  int resets = 0;
  bool exit_zero = true;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

CardIdentity Identity(std::uint16_t vendor, std::uint16_t product, bool strings = true) {
  CardIdentity id;
  id.vendor = vendor;
  id.product = product;
  id.interface_strings = strings;
  return id;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto ok = [](const char* name, std::vector<std::string> args, std::string apn, std::string user,
               std::string pwd, int type) {
    Case c;
    c.name = name;
    c.args = std::move(args);
    c.apn = apn;
    c.user = user;
    c.password = pwd;
    c.auth_type = type;
    c.resets = 1;
    c.transcript = kReads + Writes(apn, type, pwd, user) + "AT^RESET\r\n";
    return c;
  };
  cases.push_back(ok("APN alone", {"/APN=new.apn"}, "new.apn", "user@tavoli", "tavoli", 1));
  cases.push_back(ok("user name alone", {"/Username=hanako"}, "tavoli.jp", "hanako", "tavoli", 1));
  cases.push_back(ok("password alone", {"/Pwd=s3cret"}, "tavoli.jp", "user@tavoli", "s3cret", 1));
  cases.push_back(ok("auth type alone", {"/Auth=2"}, "tavoli.jp", "user@tavoli", "tavoli", 2));
  cases.push_back(ok("all four", {"/APN=a.b", "/Username=u", "/Pwd=p", "/Auth=0"}, "a.b", "u", "p", 0));
  cases.push_back(ok("a repeated option: the last wins", {"/APN=first", "/APN=second"}, "second",
                     "user@tavoli", "tavoli", 1));
  cases.push_back(ok("tag inside an argument", {"x/APN=y"}, "y", "user@tavoli", "tavoli", 1));
  cases.push_back(ok("empty APN", {"/APN="}, "", "user@tavoli", "tavoli", 1));
  {
    Case c = ok("card of the other company, interfaces without strings", {"/APN=z"}, "z",
                "user@tavoli", "tavoli", 1);
    c.identity = Identity(0x1D50, 0x61A2, false);
    cases.push_back(c);
  }
  {
    Case c = ok("ten-parameter context is written back with ten", {"/APN=ten"}, "ten",
                "user@tavoli", "tavoli", 1);
    c.ten_parameters = true;
    c.transcript = kReads + Writes("ten", 1, "tavoli", "user@tavoli", ",1,2,3,4") + "AT^RESET\r\n";
    cases.push_back(c);
  }
  {
    Case c = ok("network report while the auth entry is read", {"/Auth=0"}, "tavoli.jp",
                "user@tavoli", "tavoli", 0);
    c.fault = Fault::UnsolicitedBefore;
    c.fault_on = "AT^AUTHDATA?";
    cases.push_back(c);
  }
  {
    Case c = ok("a card that echoes apart from its answers", {"/Pwd=apart"}, "tavoli.jp",
                "user@tavoli", "apart", 1);
    c.fault = Fault::EchoApart;
    cases.push_back(c);
  }
  {
    Case c = ok("network report inside the auth answer", {"/Username=inside"}, "tavoli.jp",
                "inside", "tavoli", 1);
    c.fault = Fault::UnsolicitedInside;
    c.fault_on = "AT^AUTHDATA?";
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "auth type 01 is refused before the card is touched";
    c.args = {"/APN=x", "/Auth=01"};
    c.printed = std::nullopt;  // the refusal, then the dialog (not part of this test)
    c.transcript = "";
    c.exit_zero = false;
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "no card";
    c.args = {"/APN=x"};
    c.plugged = false;
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "only another operator's card";
    c.args = {"/APN=x"};
    c.identity = Identity(0x1209, 0x4B99);
    c.transcript = "";
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "SIM failure";
    c.args = {"/APN=x"};
    c.fault = Fault::SimFailure;
    c.printed = kNoSim;
    c.transcript = kReads;
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "silent card";
    c.args = {"/APN=x"};
    c.fault = Fault::Silent;
    c.printed = kFailed;
    c.time_scale = "0.01";
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "port held by another process";
    c.args = {"/APN=x"};
    c.hold_port = true;
    c.printed = kFailed;
    c.transcript = "";
    cases.push_back(c);
  }
  {
    Case c = ok("reset refused: the settings are already written", {"/APN=r"}, "r",
                "user@tavoli", "tavoli", 1);
    c.fault = Fault::ResetFails;
    c.printed = kFailed;
    c.resets = 0;
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "a double quote in a value never reaches the card";
    c.args = {"/APN=a\",\"IPV6"};
    c.printed = kFailed;
    c.transcript = "";
    cases.push_back(c);
  }
  return cases;
}

class CommandLineE2E : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineE2E, Runs) {
  const Case& c = GetParam();
  CardSettings initial = FactorySettings();
  if (c.ten_parameters) {
    for (auto& ctx : initial.contexts) {
      if (ctx.cid != 16) continue;
      ctx.extended = true;
      ctx.extra[0] = 1, ctx.extra[1] = 2, ctx.extra[2] = 3, ctx.extra[3] = 4;
    }
  }
  UmockdevCard bed;
  Latch exited;
  CardEngine engine(initial);
  engine.SetFault(c.fault, c.fault_on);
  CardServer card(std::move(engine));
  int held = -1;
  if (c.plugged) {
    int index = bed.Plug(c.identity);
    ASSERT_GE(index, 0);
    card.SetRestartHandler([&bed, &exited, index] {
      exited.Wait(kRestartWaitMs);
      return bed.Replug(index);
    });
    ASSERT_TRUE(card.Start(bed.PcUiMasterFd(index)));
    if (c.hold_port) {
      held = open(bed.PcUiPtyPath(index).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    }
  }
  std::vector<std::string> argv = {APNORA_BINARY};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  std::vector<std::string> env = bed.ChildEnvironment();
  if (c.time_scale) env.push_back(std::string("APNORA_TIME_SCALE=") + c.time_scale);
  env.push_back("APNORA_WINDOWS_VERSION=6.1");
  env.push_back("DISPLAY=");
  env.push_back("WAYLAND_DISPLAY=");
  ChildResult r = RunChild(argv, env, 60000);
  exited.Open();
  if (held >= 0) close(held);
  card.Stop();

  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  if (c.exit_zero) {
    EXPECT_EQ(r.exit_status, 0) << r.err;
  }
  if (c.printed) {
    EXPECT_EQ(r.out, *c.printed);
  } else if (std::string(c.name).find("01") != std::string::npos) {
    EXPECT_EQ(r.out.rfind(kBadAuth, 0), 0u) << r.out;
  }
  const std::string transcript = card.Transcript();
  if (c.transcript) {
    EXPECT_EQ(transcript, *c.transcript);
  }
  EXPECT_EQ(transcript.find("a\",\"IPV6"), std::string::npos);
  CardSettings after = card.Settings();
  const ContextEntry* ctx = after.Context(16);
  const AuthEntry* auth = after.Auth(16);
  ASSERT_NE(ctx, nullptr);
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(ctx->apn, c.apn);
  EXPECT_EQ(ctx->pdp_type, "IP");
  EXPECT_EQ(auth->user_name, c.user);
  EXPECT_EQ(auth->password, c.password);
  EXPECT_EQ(auth->auth_type, c.auth_type);
  EXPECT_EQ(*after.Context(1), *initial.Context(1));  // other contexts untouched
  EXPECT_EQ(card.Resets(), c.resets);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string n;
  for (char ch : std::string(info.param.name))
    n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineE2E, ::testing::ValuesIn(Cases()), CaseName);

// The restart takes the card off the bus; it comes back on new ttys with what it stored,
// and the next run finds it there.
TEST(CommandLineE2ERestart, TheCardComesBackWithItsSettings) {
  UmockdevCard bed;
  CardServer card;
  int index = bed.Plug(CardIdentity{});
  ASSERT_GE(index, 0);
  const std::string first_node = bed.PcUiNode(index);
  Latch first_exited, second_exited;
  card.SetRestartHandler([&] {
    (card.Resets() == 1 ? first_exited : second_exited).Wait(kRestartWaitMs);
    return bed.Replug(index);
  });
  ASSERT_TRUE(card.Start(bed.PcUiMasterFd(index)));
  std::vector<std::string> env = bed.ChildEnvironment();
  env.push_back("APNORA_WINDOWS_VERSION=6.1");

  ChildResult first = RunChild({APNORA_BINARY, "/APN=after.restart"}, env, 60000);
  first_exited.Open();
  ASSERT_EQ(first.out, "");
  ASSERT_TRUE(card.WaitForRestarts(1, 10000));
  ChildResult second = RunChild({APNORA_BINARY, "/Username=again"}, env, 60000);
  second_exited.Open();
  card.Stop();
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_NE(bed.PcUiNode(index), first_node);
  EXPECT_EQ(card.Resets(), 2);
  const std::string transcript = card.Transcript();
  const std::string second_run = transcript.substr(transcript.find("AT^RESET\r\n") + 10);
  EXPECT_EQ(second_run, kReads + Writes("after.restart", 1, "tavoli", "again") + "AT^RESET\r\n");
  EXPECT_EQ(card.Settings().Auth(16)->user_name, "again");
}

}  // namespace

namespace {

std::string ReadAll(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

}  // namespace

// The simulated card as a program (the demo and the benchmark use it): it runs apnora
// against itself and leaves its stored settings and what it received in files.
TEST(CardsimProgram, RunsAProgramAgainstTheCardAndLeavesItsState) {
  char dir[] = "/tmp/cardsim-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string state = std::string(dir) + "/state", transcript = std::string(dir) + "/transcript";
  ChildResult r = RunChild({CARDSIM_BINARY, "--state", state, "--transcript", transcript, "--",
                            APNORA_BINARY, "/APN=from.program", "/Auth=0"},
                           {"APNORA_WINDOWS_VERSION=6.1"}, 60000);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  CardSettings stored;
  ASSERT_TRUE(ParseSettings(ReadAll(state), &stored));
  ASSERT_NE(stored.Context(16), nullptr);
  EXPECT_EQ(stored.Context(16)->apn, "from.program");
  EXPECT_EQ(stored.Auth(16)->auth_type, 0);
  EXPECT_EQ(ReadAll(transcript),
            kReads + Writes("from.program", 0, "tavoli", "user@tavoli") + "AT^RESET\r\n");
  std::remove(state.c_str());
  std::remove(transcript.c_str());
  rmdir(dir);
}

// A read of the context answered only with noise yields "ERROR" from the AT service; taken
// as "no context 16" it would blank the card's PDP type and address and report success.
TEST(CommandLineE2E, NoiseAnsweringTheContextReadNeverOverwritesIt) {
  UmockdevCard bed;
  CardEngine engine;
  engine.SetFault(Fault::Garbage, "AT+CGDCONT?");
  CardServer card(std::move(engine));
  int index = bed.Plug(CardIdentity{});
  ASSERT_GE(index, 0);
  ASSERT_TRUE(card.Start(bed.PcUiMasterFd(index)));
  std::vector<std::string> env = bed.ChildEnvironment();
  env.push_back("APNORA_WINDOWS_VERSION=6.1");
  env.push_back("APNORA_TIME_SCALE=0.01");
  ChildResult r = RunChild({APNORA_BINARY, "/APN=x"}, env, 60000);
  card.Stop();
  EXPECT_EQ(r.out, kFailed);
  EXPECT_EQ(card.Settings(), FactorySettings());
}
