// The invariant against hand-made outcomes of a run: what the card held before, what was
// asked, what it holds after, its restarts, how the program ended and what it said.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/cardsim/HostileVerdict.h"

using namespace cardsim;

namespace {

// Before: the factory card (context 16 "tavoli.jp", PAP, "user@tavoli" / "tavoli").
// Asked: /APN=new /Pwd=p,w d.
AskedOptions Asked() {
  // Only the APN and the password are asked for. The user name stays unset, so the asked state
  // kAsked keeps the card's own user name.
  AskedOptions a;
  a.apn = "new";
  a.password = "p,w d";
  return a;
}

// Starts from the factory card and runs the change on context 16 paired with each authentication
// entry. With several entries the context is changed once per entry, so a change should assign and
// not append. Without context 16 or without an entry it never runs, and the factory card comes
// back as it was.
CardSettings Change(const std::function<void(ContextEntry&, AuthEntry&)>& change) {
  CardSettings s = FactorySettings();
  for (auto& c : s.contexts)
    if (c.cid == 16)
      for (auto& a : s.auths) change(c, a);
  return s;
}

// These constants are built before main, in the order they stand here, so FactorySettings() has to
// work during static initialisation.
const CardSettings kEarlier = FactorySettings();
const CardSettings kAsked = Change([](ContextEntry& c, AuthEntry& a) { c.apn = "new"; a.password = "p,w d"; });
// The context written, the authentication entry not.
const CardSettings kHalf = Change([](ContextEntry& c, AuthEntry&) { c.apn = "new"; });

// Half written, and a user name with a tab in it, which the program shows escaped.
const CardSettings kHalfTab = Change([](ContextEntry& c, AuthEntry& a) {
  c.apn = "new";
  // Nobody asked for another user name, so this card is neither the earlier nor the asked one. The
  // row that uses it holds only because its statement names this very text, with the tab as \x09.
  a.user_name = "a\tb";
});

// True for kHalf: the APN is new, while "password earlier" says the card still has the password
// from before the run, without showing it. The same text is false for kEarlier, whose APN is still
// "tavoli.jp", and the rows use it both ways.
const std::string kHalfNow =
    "apnora: the card now holds: context 16 type \"IP\" APN \"new\"; authentication type 1 user name "
    "\"user@tavoli\" password earlier\n";

// The rows fill these fields by position, so a new field belongs at the end, with a default that
// suits the rows that leave it out.
struct Row {
  // Also becomes the test's name through Name(), so two rows must still differ once their
  // punctuation and blanks are underscores.
  const char* name;
  CardSettings after;
  int restarts = 0;
  int exit_status = 1;
  // What ended the program, and what the run itself sent it; 0 means none. SIGINT with SIGINT is
  // an ordinary end, SIGSEGV with 0 is a crash.
  int signal = 0, sent_signal = 0;
  bool timed_out = false;
  std::string err;
  bool holds = true;
  // A part of the verdict's reason. Left empty it is found in any reason, so such a row checks
  // only whether the invariant holds.
  std::string reason_has;
  bool left = false;  // the card left the bus during the run
};

// Many rows differ in one thing from a neighbour with the opposite verdict. kAsked with exit 0 and
// no restart fails, but holds once the card has left the bus; kHalf with exit 1 holds with
// kHalfNow on standard error and fails when only "failed" is said.
std::vector<Row> Rows() {
  return {
      {"success: the asked state and a restart", kAsked, 1, 0},
      {"failure with the card as before", kEarlier, 0, 1},
      {"failure with the card as asked, not restarted", kAsked, 0, 1},
      {"ended by the sent signal, card as before", kEarlier, 0, -1, SIGINT, SIGINT},
      {"half written, said so truly", kHalf, 0, 1, 0, 0, false, "apnora: something failed\n" + kHalfNow},
      {"half written, one of the possibilities is true", kHalf, 0, 1, 0, 0, false,
       "apnora: the card may hold: context 16 type \"IP\" APN \"tavoli.jp\"; authentication type 1 user name "
       "\"user@tavoli\" password asked\n"
       "apnora: the card may hold: context 16 type \"IP\" APN \"new\"; authentication type 1 user name "
       "\"user@tavoli\" password earlier\n"},
      {"a statement with the card's texts in their shown form", kHalfTab, 0, 1, 0, 0, false,
       "apnora: the card now holds: context 16 type \"IP\" APN \"new\"; authentication type 1 user name "
       "\"a\\x09b\" password earlier\n"},
      {"exit 0 with the card half written", kHalf, 1, 0, 0, 0, false, "", false, "exit status 0, but"},
      {"exit 0 without a restart", kAsked, 0, 0, 0, 0, false, "", false, "did not restart"},
      // Unplugged, it starts afresh with what it stores when it is back.
      {"exit 0, the card left holding the asked state", kAsked, 0, 0, 0, 0, false, "", true, "", true},
      {"exit 0, the card left half written", kHalf, 0, 0, 0, 0, false, "", false, "exit status 0, but",
       true},
      {"restarted holding the earlier state", kEarlier, 1, 1, 0, 0, false, "", false, "restarted holding"},
      {"half written and silent", kHalf, 0, 1, 0, 0, false, "apnora: failed\n", false, "did not say so"},
      {"half written, ended by the sent signal, silent", kHalf, 0, -1, SIGTERM, SIGTERM, false, "", false,
       "did not say so"},
      {"a false statement", kHalf, 0, 1, 0, 0, false,
       "apnora: the card now holds: context 16 type \"IP\" APN \"new\"; authentication type 1 user name "
       "\"user@tavoli\" password asked\n",
       false, "says the card now holds"},
      {"a false statement about a card as before", kEarlier, 0, 1, 0, 0, false, kHalfNow, false,
       "says the card now holds"},
      {"none of the possibilities", kHalf, 0, 1, 0, 0, false,
       "apnora: the card may hold: no context 16; no authentication entry\n", false, "none of what"},
      {"an unreadable statement", kEarlier, 0, 1, 0, 0, false, "apnora: the card now holds: something\n", false,
       "unreadable"},
      {"a crash", kEarlier, 0, -1, SIGSEGV, 0, false, "", false, "SIGSEGV"},
      {"a hang", kEarlier, 0, -1, SIGKILL, 0, true, "", false, "still ran"},
  };
}

class HostileVerdictTest : public ::testing::TestWithParam<Row> {};

TEST_P(HostileVerdictTest, Judges) {
  const Row& row = GetParam();
  RunOutcome run;
  run.before = kEarlier;
  run.asked = Asked();
  run.after = row.after;
  run.restarts = row.restarts;
  run.left = row.left;
  run.exit_status = row.exit_status;
  run.signal = row.signal;
  run.sent_signal = row.sent_signal;
  run.timed_out = row.timed_out;
  run.err = row.err;
  const Verdict v = Judge(run);
  EXPECT_EQ(v.holds, row.holds) << v.reason;
  EXPECT_NE(v.reason.find(row.reason_has), std::string::npos) << v.reason;
}

// GoogleTest accepts only letters, digits and underscores here and wants each name once: "exit 0
// without a restart" becomes "exit_0_without_a_restart".
std::string Name(const ::testing::TestParamInfo<Row>& info) {
  std::string n;
  // The cast is needed because isalnum is undefined for a negative char other than EOF.
  for (char c : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, HostileVerdictTest, ::testing::ValuesIn(Rows()), Name);

// Contexts other than 16 are never the run's to change, whatever it says.
TEST(HostileVerdict, AnotherContextChangedIsAViolation) {
  RunOutcome run;
  run.before = kEarlier;
  run.asked = Asked();
  run.after = kAsked;
  // Apart from this line the run is the success row: the asked state, one restart, exit 0. The
  // first entry must be a context other than 16, or the test would show something else.
  run.after.contexts[0].apn = "changed";
  run.restarts = 1;
  run.exit_status = 0;
  EXPECT_FALSE(Judge(run).holds);
}

// A card without context 16 and a change of the password alone: the run may create the
// context (type IP, empty APN) or leave it absent; an APN it did not ask for is wrong.
TEST(HostileVerdict, ACreatedContextIsTypeIpWithTheAskedApn) {
  RunOutcome run;
  run.before = FactorySettings();
  std::erase_if(run.before.contexts, [](const ContextEntry& e) { return e.cid == 16; });
  run.asked.password = "p";
  run.restarts = 1;
  run.exit_status = 0;
  // Copied from the card without context 16, so the first check covers the password written and
  // the context left absent.
  CardSettings written = run.before;
  written.auths[0].password = "p";
  run.after = written;
  EXPECT_TRUE(Judge(run).holds) << Judge(run).reason;
  ContextEntry created;
  created.cid = 16;
  created.pdp_type = "IP";
  created.pdp_addr = "0.0.0.0";
  run.after.contexts.push_back(created);
  EXPECT_TRUE(Judge(run).holds) << Judge(run).reason;
  run.after.contexts.back().apn = "tavoli.jp";
  EXPECT_FALSE(Judge(run).holds);
  // The APN is put right again before the type is spoilt, so each refusal has a single cause.
  run.after.contexts.back().apn = "";
  run.after.contexts.back().pdp_type = "IPV6";
  EXPECT_FALSE(Judge(run).holds);
}

TEST(HostileVerdict, ParsesStatementsWithCommasAndBlanksInside) {
  HeldState h;
  std::string why;
  ASSERT_TRUE(ParseHeldState("context 16 type \"IPV4V6\" APN \"a, b\"; authentication type 2 user name \"u, v\" "
                             "password other",
                             &h, &why))
      << why;
  EXPECT_TRUE(h.has_context);
  EXPECT_EQ(h.pdp_type, "IPV4V6");
  EXPECT_EQ(h.apn, "a, b");
  EXPECT_EQ(h.auth_type, 2);
  EXPECT_EQ(h.user_name, "u, v");
  EXPECT_EQ(h.password, HeldState::Password::Other);
  // The same HeldState is used again: the first parse set both flags, so this one has to clear
  // them. It also accepts a carriage return at the end.
  ASSERT_TRUE(ParseHeldState("no context 16; no authentication entry\r", &h, &why)) << why;
  EXPECT_FALSE(h.has_context);
  EXPECT_FALSE(h.has_auth);
  // Each text misses the form in one place: nothing at all, no authentication part, a context
  // without its APN, a type that is no number, and an unknown word for the password.
  for (const char* bad : {"", "no context 16;", "context 16 type \"IP\"; no authentication entry",
                          "no context 16; authentication type x user name \"\" password empty",
                          "no context 16; authentication type 1 user name \"\" password secret"})
    EXPECT_FALSE(ParseHeldState(bad, &h, &why)) << bad;
}

}  // namespace
