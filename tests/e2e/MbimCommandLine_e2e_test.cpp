// Command-line mode of the real program against the simulated MBIM card, end to end: the
// card is plugged in with umockdev (a cdc_mbim interface, its cdc-wdm node and network
// interface), libmbim in the program opens the node through libumockdev-preload, and the
// AT commands travel in the card's vendor device service. Nothing tells the program which
// transport to use: the transport setting is taken out of its environment, and this test
// process sets it to the serial one, so that a child that inherited it would show.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CardChange.h"
#include "tools/cardsim/CardServer.h"
#include "tools/cardsim/ChildProcess.h"
#include "tools/cardsim/Latch.h"
#include "tools/cardsim/MbimCard.h"
#include "tools/cardsim/UmockdevCard.h"

using namespace cardsim;
using e2e::kFailed;
using e2e::kNoSim;

namespace {

// The setting's name alone: RunChild leaves it out of the child's environment.
const std::string kUnsetTransport = "APNORA_WINDOWS_VERSION";

class SerialSettingEnvironment : public ::testing::Environment {
 public:
  // Before the first test, while this process has no other thread.
  void SetUp() override { setenv("APNORA_WINDOWS_VERSION", "6.1", 1); }
};
const auto* const kSetting = ::testing::AddGlobalTestEnvironment(new SerialSettingEnvironment);

// How long the card's restart waits for the program to be gone before its node goes.
constexpr int kRestartWaitMs = 10000;
// The harness gives a run 60 s; a card that vanishes must end it long before.
constexpr int kRemovalLimitMs = 15000;

// The MBIM card's AT port gets each command with a lone CR and no echo or report set-up.
const std::string kEnd = "\r";
const std::string kReads = "AT+CGDCONT?\rAT^AUTHDATA?\r";
const std::string kReset = "AT^RESET\r";

std::string ContextWrite(const std::string& apn) { return e2e::ContextWrite(apn, ",0,0", kEnd); }
std::string Writes(const std::string& apn, int type, const std::string& password, const std::string& user) {
  return ContextWrite(apn) + e2e::AuthWrite(type, password, user, kEnd);
}

struct Case : e2e::CardChange {
  const char* name;
  std::vector<std::string> args;
  // The card: a fault of its AT port, one of its MBIM side, on commands containing fault_on.
  Fault fault = Fault::None;
  MbimFault mbim_fault = MbimFault::None;
  std::string fault_on;
  // Only where the card's silence runs the waits out.
  const char* time_scale = nullptr;
  std::function<void(CardSettings&)> card;  // changes to the factory settings
  std::string printed;
  std::optional<std::string> transcript;
  bool nothing_written = false;  // no write and no restart reached the card
  std::string err_has;           // a part of standard error
  int exit_status = 0;
  int resets = 0;
  bool removed = false;  // the card left the bus during the run
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Case Ok(const char* name, std::vector<std::string> args, std::string apn, std::string user,
        std::string pwd, int type) {
  Case c;
  c.name = name;
  c.args = std::move(args);
  c.apn = apn;
  c.user = user;
  c.password = pwd;
  c.auth_type = type;
  c.resets = 1;
  // After the writes the card is read again: its answer, not the writes' OK, decides.
  c.transcript = kReads + Writes(apn, type, pwd, user) + kReads + kReset;
  return c;
}

Case Failure(const char* name, std::string printed = kFailed) {
  Case c;
  c.name = name;
  c.args = {"/APN=new", "/Pwd=new"};
  c.printed = std::move(printed);
  c.exit_status = 1;
  return c;
}

Case MbimFailure(const char* name, MbimFault fault, const char* on, std::string transcript) {
  Case c = Failure(name);
  c.mbim_fault = fault;
  c.fault_on = on;
  c.transcript = std::move(transcript);
  return c;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back(Ok("all four", {"/APN=a.b", "/Username=u", "/Pwd=p", "/Auth=0"}, "a.b", "u", "p", 0));
  cases.push_back(Ok("APN alone", {"/APN=new.apn"}, "new.apn", "user@tavoli", "tavoli", 1));
  cases.push_back(Ok("user name alone", {"/Username=hanako"}, "tavoli.jp", "hanako", "tavoli", 1));
  cases.push_back(Ok("password alone", {"/Pwd=s3cret"}, "tavoli.jp", "user@tavoli", "s3cret", 1));
  cases.push_back(Ok("auth type alone", {"/Auth=2"}, "tavoli.jp", "user@tavoli", "tavoli", 2));
  {
    Case c = Failure("SIM failure", kNoSim);
    c.fault = Fault::SimFailure;
    c.fault_on = "AT^AUTHDATA";
    c.transcript = kReads;
    cases.push_back(c);
  }
  // What the card does not support, or fails, never reaches its AT port: the transcripts
  // hold only what it executed.
  cases.push_back(MbimFailure("the context read is not supported", MbimFault::Unsupported,
                              "AT+CGDCONT?", ""));
  // The context went in; the program puts back the one it read.
  cases.push_back(MbimFailure("the auth write is not supported: the context is written back",
                              MbimFault::Unsupported, "AT^AUTHDATA=",
                              kReads + ContextWrite("new") + kReads + ContextWrite("tavoli.jp") + kReads));
  cases.push_back(MbimFailure("the auth read ends with a failure status", MbimFault::FailureStatus,
                              "AT^AUTHDATA?", "AT+CGDCONT?\r"));
  cases.push_back(MbimFailure("the context answer is cut short", MbimFault::CutShort, "AT+CGDCONT?",
                              "AT+CGDCONT?\r"));
  cases.push_back(MbimFailure("the auth answer's length lies", MbimFault::LyingLength,
                              "AT^AUTHDATA?", kReads));
  {
    Case c = MbimFailure("the card is silent", MbimFault::Silent, "AT+CGDCONT?", "");
    c.time_scale = "0.01";
    cases.push_back(c);
  }
  {
    Case c = MbimFailure("silent to the auth write: the context is written back", MbimFault::Silent,
                         "AT^AUTHDATA=", kReads + ContextWrite("new") + kReads + ContextWrite("tavoli.jp") + kReads);
    c.time_scale = "0.01";
    cases.push_back(c);
  }
  {
    Case c = MbimFailure("removed while the auth is read", MbimFault::RemovalMidRequest,
                         "AT^AUTHDATA?", "AT+CGDCONT?\r");
    c.removed = true;
    cases.push_back(c);
  }
  {
    // Gone after the context write: nothing can be put back, and the run says it failed.
    Case c = MbimFailure("removed while the auth is written", MbimFault::RemovalMidRequest,
                         "AT^AUTHDATA=", kReads + ContextWrite("new"));
    c.removed = true;
    c.apn = "new";
    cases.push_back(c);
  }
  {
    Case c = Failure("the auth write fails after the context write");
    c.fault = Fault::WriteFailsAuth;
    c.transcript = kReads + Writes("new", 1, "new", "user@tavoli") + kReads + ContextWrite("tavoli.jp") + kReads;
    cases.push_back(c);
  }
  {
    Case c = Ok("a card without context 16 gets one", {"/APN=fresh", "/Auth=1"}, "fresh",
                "user@tavoli", "tavoli", 1);
    c.card = [](CardSettings& s) { std::erase_if(s.contexts, [](auto& e) { return e.cid == 16; }); };
    c.transcript = std::nullopt;
    c.new_context = true;
    cases.push_back(c);
  }
  // Cards as they are met in the field, the same rows as over the serial port.
  {
    Case c = Ok("a password with a comma goes back whole", {"/APN=comma"}, "comma", "user@tavoli",
                "pa,ss", 1);
    c.card = [](CardSettings& s) { s.auths[0].password = "pa,ss"; };
    cases.push_back(c);
  }
  {
    // Only the read-back can tell whether the card took it.
    Case c = Ok("the context write's answer never comes", {"/APN=lost", "/Pwd=lost"}, "lost",
                "user@tavoli", "lost", 1);
    c.fault = Fault::LostAnswer;
    c.fault_on = "AT+CGDCONT=";
    c.time_scale = "0.01";
    // The context is read before its password may follow.
    c.transcript = kReads + ContextWrite("lost") + kReads +
                   e2e::AuthWrite(1, "lost", "user@tavoli", kEnd) + kReads + kReset;
    cases.push_back(c);
    c.name = "the auth write's answer never comes";
    c.fault_on = "AT^AUTHDATA=";
    c.transcript = kReads + Writes("lost", 1, "lost", "user@tavoli") + kReads + kReset;
    cases.push_back(c);
  }
  {
    // The card leaves with AT^RESET unanswered: that is its restart.
    Case c = Ok("the card leaves before its answer to AT^RESET", {"/APN=gone"}, "gone",
                "user@tavoli", "tavoli", 1);
    c.mbim_fault = MbimFault::RemovalMidRequest;
    c.fault_on = "AT^RESET";
    c.transcript = kReads + Writes("gone", 1, "tavoli", "user@tavoli") + kReads;
    c.resets = 0;  // the removal stands for it
    c.removed = true;
    cases.push_back(c);
  }
  {
    Case c = Failure("a numeric SIM failure", kNoSim);
    c.fault = Fault::SimMissingNumeric;
    c.fault_on = "AT^AUTHDATA";
    c.transcript = kReads;
    cases.push_back(c);
  }
  {
    Case c = Ok("a context with an empty PDP type keeps it", {"/APN=notype"}, "notype",
                "user@tavoli", "tavoli", 1);
    c.card = [](CardSettings& s) {
      for (auto& ctx : s.contexts)
        if (ctx.cid == 16) ctx.pdp_type = "";
    };
    c.transcript = kReads + "AT+CGDCONT=16,\"\",\"notype\",\"0.0.0.0\",0,0\r" +
                   e2e::AuthWrite(1, "tavoli", "user@tavoli", kEnd) + kReads + kReset;
    cases.push_back(c);
  }
  {
    Case c = Ok("a later release's context keeps every field", {"/APN=later"}, "later", "", "", 1);
    c.card = [](CardSettings& s) { s = LaterReleaseSettings(); };
    c.user = std::nullopt;
    c.password = std::nullopt;
    c.auth_type = std::nullopt;
    c.transcript = std::nullopt;
    cases.push_back(c);
  }
  {
    Case c = Failure("no auth entry and no /Auth=");
    c.card = [](CardSettings& s) { s.auths.clear(); };
    c.nothing_written = true;
    c.err_has = "/Auth=0 (none), /Auth=1 (PAP) or /Auth=2 (CHAP)";
    cases.push_back(c);
  }
  return cases;
}

std::vector<std::string> ProgramEnvironment(const UmockdevCard& bed, const char* time_scale = nullptr) {
  std::vector<std::string> env = bed.ChildEnvironment();
  env.push_back(kUnsetTransport);
  if (time_scale) env.push_back(std::string("APNORA_TIME_SCALE=") + time_scale);
  env.push_back("DISPLAY=");
  env.push_back("WAYLAND_DISPLAY=");
  return env;
}

CardIdentity MbimIdentity() {
  CardIdentity id;
  id.mbim = true;
  return id;
}

class MbimCommandLineE2E : public ::testing::TestWithParam<Case> {};

TEST_P(MbimCommandLineE2E, Runs) {
  const Case& c = GetParam();
  const CardSettings initial = e2e::StartingSettings(c.card);
  UmockdevCard bed;
  Latch exited;
  CardEngine engine = e2e::FaultyEngine(initial, c.fault, c.fault_on);
  MbimCard card(std::move(engine));
  card.SetFault(c.mbim_fault, c.fault_on);
  const int index = bed.Plug(MbimIdentity());
  ASSERT_GE(index, 0);
  card.SetRestartHandler([&bed, &exited, index] {
    exited.Wait(kRestartWaitMs);
    return bed.Replug(index);
  });
  card.SetRemovalHandler([&bed, index] { bed.Unplug(index); });
  ASSERT_TRUE(card.Start(bed.PcUiMasterFd(index)));

  std::vector<std::string> argv = {APNORA_BINARY};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const auto start = std::chrono::steady_clock::now();
  ChildResult r = RunChild(argv, ProgramEnvironment(bed, c.time_scale), 60000);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start).count();
  exited.Open();
  if (c.resets > 0) {
    EXPECT_TRUE(card.WaitForRestarts(c.resets, kRestartWaitMs));
  }
  card.Stop();

  ASSERT_NO_FATAL_FAILURE(e2e::ExpectRun(r, c.exit_status, c.printed, c.err_has));
  const std::string transcript = card.Transcript();
  if (c.transcript) {
    EXPECT_EQ(transcript, *c.transcript);
  }
  if (c.nothing_written) e2e::ExpectNothingWritten(transcript);
  if (c.new_context) {
    EXPECT_NE(transcript.find("AT+CGDCONT=16,\"IP\",\"fresh\""), std::string::npos) << transcript;
  }
  CardSettings after = card.Settings();
  EXPECT_EQ(after, e2e::Expected(c, initial, after));
  EXPECT_EQ(card.Resets(), c.resets);
  EXPECT_EQ(card.WaitForRemovals(1, 0), c.removed);
  if (c.removed) {
    EXPECT_LT(ms, kRemovalLimitMs);
    RecordProperty("run_ms", static_cast<int>(ms));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MbimCommandLineE2E, ::testing::ValuesIn(Cases()), e2e::RowName<Case>);

// The restart takes the card off the bus; it comes back on a new node with what it
// stored, and the next run finds it there.
TEST(MbimCommandLineE2ERestart, TheCardComesBackWithItsSettings) {
  UmockdevCard bed;
  MbimCard card;
  const int index = bed.Plug(MbimIdentity());
  ASSERT_GE(index, 0);
  const std::string first_node = bed.PcUiNode(index);
  Latch first_exited, second_exited;
  card.SetRestartHandler([&] {
    (card.Resets() == 1 ? first_exited : second_exited).Wait(kRestartWaitMs);
    return bed.Replug(index);
  });
  ASSERT_TRUE(card.Start(bed.PcUiMasterFd(index)));

  ChildResult first = RunChild({APNORA_BINARY, "/APN=after.restart"}, ProgramEnvironment(bed), 60000);
  first_exited.Open();
  ASSERT_EQ(first.exit_status, 0) << first.err;
  ASSERT_TRUE(card.WaitForRestarts(1, kRestartWaitMs));
  EXPECT_NE(bed.PcUiNode(index), first_node);
  ChildResult second = RunChild({APNORA_BINARY, "/Username=again"}, ProgramEnvironment(bed), 60000);
  second_exited.Open();
  EXPECT_TRUE(card.WaitForRestarts(2, kRestartWaitMs));
  card.Stop();
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(card.Resets(), 2);
  const std::string transcript = card.Transcript();
  const std::string second_run = transcript.substr(transcript.find(kReset) + kReset.size());
  EXPECT_EQ(second_run, kReads + Writes("after.restart", 1, "tavoli", "again") + kReads + kReset);
  EXPECT_EQ(card.Settings().Context(16)->apn, "after.restart");
  EXPECT_EQ(card.Settings().Auth(16)->user_name, "again");
}

// With no MBIM card present, a serial card of an accepted identity still gets the serial
// transport when nothing names one.
TEST(MbimCommandLineE2ESerial, ASerialCardAloneIsReachedOverItsPort) {
  UmockdevCard bed;
  CardServer card;
  Latch exited;
  const int index = bed.Plug(CardIdentity{});
  ASSERT_GE(index, 0);
  card.SetRestartHandler([&] {
    exited.Wait(kRestartWaitMs);
    return bed.Replug(index);
  });
  ASSERT_TRUE(card.Start(bed.PcUiMasterFd(index)));
  ChildResult r = RunChild({APNORA_BINARY, "/APN=serial"}, ProgramEnvironment(bed), 60000);
  exited.Open();
  card.Stop();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(card.Transcript(), "ate0\r\nat+creg=0\r\nAT+CGDCONT?\r\nAT^AUTHDATA?\r\n" +
                                   e2e::ContextWrite("serial") + e2e::AuthWrite(1, "tavoli", "user@tavoli") +
                                   "AT+CGDCONT?\r\nAT^AUTHDATA?\r\nAT^RESET\r\n");
  EXPECT_EQ(card.Settings().Context(16)->apn, "serial");
}

}  // namespace
