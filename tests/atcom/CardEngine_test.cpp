// The simulated card is the yardstick of the end-to-end tests: its answers and its
// parsing of the writes must be right, or those tests prove nothing.
#include "tools/cardsim/CardEngine.h"

#include <gtest/gtest.h>

using namespace cardsim;

namespace {

// Joins the pieces of an answer and drops their pauses, so a test that uses it checks what the
// card says but not how the answer was cut up or timed.
std::string AllBytes(const std::vector<Output>& out) {
  std::string s;
  for (const auto& o : out) s += o.bytes;
  return s;
}

}  // namespace

// The command that switches the echo off is still echoed itself: "ate0\r" comes back, then
// "\r\nOK\r\n". The LF behind the CR is neither echoed nor taken for an empty command. The
// transcript keeps the line ends as received, while the command list holds the bare text.
TEST(CardEngine, EchoesUntilAte0ThenAnswersPlainly) {
  CardEngine card;
  EXPECT_EQ(AllBytes(card.Receive("ate0\r\n")), "ate0\r\r\nOK\r\n");
  EXPECT_FALSE(card.Echo());
  EXPECT_EQ(AllBytes(card.Receive("at+creg=0\r\n")), "\r\nOK\r\n");
  EXPECT_EQ(card.Transcript(), "ate0\r\nat+creg=0\r\n");
  EXPECT_EQ(card.Commands(), (std::vector<std::string>{"ate0", "at+creg=0"}));
}

// The second factory context has id 16. Marking it extended makes its line carry the four extra
// values, here 1,0,0,0, while context 1 stays plain and ends after its sixth value.
TEST(CardEngine, ReadsListEveryContextAndEntry) {
  CardSettings s = FactorySettings();
  s.contexts[1].extended = true;
  s.contexts[1].extra[0] = 1;
  CardEngine card(s);
  card.Receive("ATE0\r");
  EXPECT_EQ(AllBytes(card.Receive("AT+CGDCONT?\r\n")),
            "\r\n+CGDCONT: 1,\"IP\",\"internet\",\"0.0.0.0\",0,0"
            "\r\n+CGDCONT: 16,\"IP\",\"tavoli.jp\",\"0.0.0.0\",0,0,1,0,0,0\r\n\r\nOK\r\n");
  EXPECT_EQ(AllBytes(card.Receive("AT^AUTHDATA?\r\n")),
            "\r\n^AUTHDATA: 16,1,\"tavoli\",\"user@tavoli\",\"\"\r\n\r\nOK\r\n");
}

// A context write has either the six basic values or those plus four extras, and the count decides
// the extended flag: six for context 16 leave it false, ten for context 3 set it. An
// authentication write carries the password before the user name, so "pw","me" must end up as
// password pw and user me.
TEST(CardEngine, WritesAreParsedAndStored) {
  CardEngine card;
  card.Receive("ATE0\r");
  EXPECT_EQ(AllBytes(card.Receive("AT+CGDCONT=16,\"IPV6\",\"new.apn\",\"10.0.0.1\",1,2\r\n")), "\r\nOK\r\n");
  EXPECT_EQ(AllBytes(card.Receive("AT^AUTHDATA=16,2,\"44010\",\"pw\",\"me\"\r\n")), "\r\nOK\r\n");
  // Context 3 is not in the factory settings, so this write has to create an entry rather than
  // change one. Its tenth value, 4, is the last of the extras.
  EXPECT_EQ(AllBytes(card.Receive("AT+CGDCONT=3,\"IP\",\"x\",\"\",0,0,1,2,3,4\r\n")), "\r\nOK\r\n");
  const ContextEntry* c = card.Settings().Context(16);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->pdp_type, "IPV6");
  EXPECT_EQ(c->apn, "new.apn");
  EXPECT_EQ(c->pdp_addr, "10.0.0.1");
  EXPECT_EQ(c->d_comp, 1);
  EXPECT_EQ(c->h_comp, 2);
  EXPECT_FALSE(c->extended);
  const ContextEntry* three = card.Settings().Context(3);
  ASSERT_NE(three, nullptr);
  EXPECT_TRUE(three->extended);
  EXPECT_EQ(three->extra[3], 4);
  const AuthEntry* a = card.Settings().Auth(16);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->auth_type, 2);
  EXPECT_EQ(a->plmn, "44010");
  EXPECT_EQ(a->password, "pw");
  EXPECT_EQ(a->user_name, "me");
}

TEST(CardEngine, MalformedWritesAreRefusedAndStoreNothing) {
  const char* bad[] = {
      "AT+CGDCONT=16,\"IP\",\"a\"b\",\"\",0,0",   // a quote inside a text
      "AT+CGDCONT=16,\"IP\",\"a\",\"\",0",        // five parameters
      "AT+CGDCONT=16,\"IP\",\"a\",\"\",0,0,1,2",  // eight
      "AT+CGDCONT=17,\"IP\",\"a\",\"\",0,0",      // context out of range
      "AT+CGDCONT=16,IP,\"a\",\"\",0,0",          // text without quotes
      "AT^AUTHDATA=16,65535,\"\",\"p\",\"u\"",    // no such type
      "AT^AUTHDATA=16,1,\"\",\"p\"",              // four parameters
      "AT+CGDCONT=16,\"IP\",\"a\",\"\",0,0\"",    // trailing quote
      "AT^NOSUCH",
  };
  for (const char* cmd : bad) {
    CardEngine card;
    card.Receive("ATE0\r");
    EXPECT_EQ(AllBytes(card.Receive(std::string(cmd) + "\r\n")), "\r\nERROR\r\n") << cmd;
    EXPECT_EQ(card.Settings(), FactorySettings()) << cmd;
  }
}

// The reset request is a latch that is cleared by reading it, so the caller that polls it restarts
// the card once per AT^RESET. The echo was switched off before the reset, hence finding it on
// after Restarted() shows that the session state went back to its start.
TEST(CardEngine, ResetIsRequestedOnceAndTheCardEchoesAgain) {
  CardEngine card;
  card.Receive("ATE0\r");
  EXPECT_EQ(AllBytes(card.Receive("AT^RESET\r\n")), "\r\nOK\r\n");
  EXPECT_TRUE(card.TakeResetRequest());
  EXPECT_FALSE(card.TakeResetRequest());
  card.Restarted();
  EXPECT_TRUE(card.Echo());
  EXPECT_EQ(card.Resets(), 1);
}

TEST(CardEngine, Faults) {
  struct Case {
    Fault fault;
    std::string command;
    std::vector<std::string> writes;
  } cases[] = {
      {Fault::SimFailure, "AT^AUTHDATA?", {"\r\n+CME ERROR: SIM failure\r\n"}},
      {Fault::SimFailure, "AT^RESET", {"\r\nOK\r\n"}},
      {Fault::Silent, "AT^RESET", {}},
      {Fault::ResetFails, "AT^RESET", {"\r\nERROR\r\n"}},
      {Fault::Split, "AT^RESET", {"\r\nO", "K\r\n"}},
      {Fault::UnsolicitedBefore, "AT^RESET",
       {"\r\n+CREG: 1,\"00C3\",\"0001B2F1\",7\r\n", "\r\nOK\r\n"}},
      {Fault::UnsolicitedInside, "AT^AUTHDATA?",
       {"\r\n^AUTHDATA: 16,1,\"tavoli\",\"user@tavoli\",\"\"\r\n\r\n+CREG: 1,\"00C3\",\"0001B2F1\",7\r\n\r\nOK\r\n"}},
  };
  for (const auto& c : cases) {
    CardEngine card;
    card.Receive("ATE0\r");
    card.SetFault(c.fault);
    auto out = card.Receive(c.command + "\r\n");
    std::vector<std::string> writes;
    for (const auto& o : out) writes.push_back(o.bytes);
    EXPECT_EQ(writes, c.writes) << static_cast<int>(c.fault) << " " << c.command;
  }
  CardEngine apart;
  apart.SetFault(Fault::EchoApart);
  auto echoed = apart.Receive("ate0\r\n");
  ASSERT_EQ(echoed.size(), 2u);
  EXPECT_EQ(echoed[0].bytes, "ate0\r");
  EXPECT_EQ(echoed[1].bytes, "\r\nOK\r\n");
  EXPECT_GT(echoed[1].pause_ms, 0);

  CardEngine garbage;
  garbage.Receive("ATE0\r");
  garbage.SetFault(Fault::Garbage, "CGDCONT");
  EXPECT_EQ(AllBytes(garbage.Receive("AT\r")), "\r\nOK\r\n");
  std::string g = AllBytes(garbage.Receive("AT+CGDCONT?\r"));
  ASSERT_FALSE(g.empty());
  EXPECT_LT(static_cast<unsigned char>(g[0]), 0x20);
}

// Nothing is answered while the line has no end, however long it grows. The CR then brings a
// single ERROR for the whole line, and the AT behind it shows that no rest of the long line is
// left to spoil the next command.
TEST(CardEngine, OverlongLineIsRefusedAndBounded) {
  CardEngine card;
  card.Receive("ATE0\r");
  std::string big(3 * CardEngine::kMaxLine, 'A');
  auto out = card.Receive(big);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(AllBytes(card.Receive("\r")), "\r\nERROR\r\n");
  EXPECT_EQ(AllBytes(card.Receive("AT\r")), "\r\nOK\r\n");
}

TEST(CardSettingsText, RoundTripsAndRejectsJunk) {
  // The factory settings have no extended context and no PLMN. Both are filled in here so that the
  // round trip covers them.
  CardSettings s = FactorySettings();
  s.contexts[0].extended = true;
  s.auths[0].plmn = "44010";
  CardSettings back;
  ASSERT_TRUE(ParseSettings(SerializeSettings(s), &back));
  EXPECT_EQ(back, s);
  // A known prefix is not enough: a context line with two values is rejected just like a line of
  // unknown text.
  EXPECT_FALSE(ParseSettings("+CGDCONT: 16,\"IP\"\n", &back));
  EXPECT_FALSE(ParseSettings("hello\n", &back));
}
