// The simulated card is the yardstick of the end-to-end tests: its answers and its
// parsing of the writes must be right, or those tests prove nothing.
#include "tools/cardsim/CardEngine.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace cardsim;
using namespace std::string_literals;

namespace {

// Joins the chunks in order and drops their pauses, so a comparison holds however an answer is
// cut. Tests of the cutting or the timing look at the Output list itself.
std::string AllBytes(const std::vector<Output>& out) {
  std::string s;
  for (const auto& o : out) s += o.bytes;
  return s;
}

}  // namespace

// The command that turns echo off is itself still echoed, up to its CR. The LF sent after it is
// not echoed, so "ate0\r\n" gives "ate0\r" and then "\r\nOK\r\n". The next command comes back
// without an echo.
TEST(CardEngine, EchoesUntilAte0ThenAnswersPlainly) {
  CardEngine card;
  EXPECT_EQ(AllBytes(card.Receive("ate0\r\n")), "ate0\r\r\nOK\r\n");
  EXPECT_FALSE(card.Echo());
  EXPECT_EQ(AllBytes(card.Receive("at+creg=0\r\n")), "\r\nOK\r\n");
  // The transcript keeps the received bytes with their CR and LF. The command list holds the bare
  // lines, in the letter case they were sent in.
  EXPECT_EQ(card.Transcript(), "ate0\r\nat+creg=0\r\n");
  EXPECT_EQ(card.Commands(), (std::vector<std::string>{"ate0", "at+creg=0"}));
}

// A managed card answers a modem manager's probing and enabling; its answers to the
// program's own commands stay what they were, and an unmanaged card refuses all of it.
TEST(CardEngine, AManagedCardAnswersAModemManager) {
  // The plain card is the control: it gets the same commands in the same order, so a difference in
  // the answers can come only from SetManaged.
  CardEngine managed, plain;
  managed.SetManaged(true);
  for (CardEngine* card : {&managed, &plain}) card->Receive("ATE0\r");
  const struct {
    const char* command;
    const char* managed;  // the unmanaged card answers ERROR
  } cases[] = {
      {"AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
      {"AT+CREG?", "\r\n+CREG: 0,1\r\n\r\nOK\r\n"},
      {"AT+COPS=3,2;+COPS?", "\r\n+COPS: 0,2,\"44010\",7\r\n\r\nOK\r\n"},
      {"AT+CPMS=\"ME\",\"ME\",\"ME\"", "\r\n+CPMS: 0,50,0,50,0,50\r\n\r\nOK\r\n"},
      {"AT+CMER=3,0,0,1", "\r\nOK\r\n"},
      {"AT+CMEE=1", "\r\nOK\r\n"},
      {"AT+CMER", "\r\nERROR\r\n"},  // a setting without its values
      {"AT%IPSYS?", "\r\nERROR\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The s suffix makes the terminator a std::string; a const char pointer and a plain literal
    // could not be joined with +.
    EXPECT_EQ(AllBytes(managed.Receive(c.command + "\r"s)), c.managed);
    EXPECT_EQ(AllBytes(plain.Receive(c.command + "\r"s)), "\r\nERROR\r\n");
  }
  // The two cards are compared with each other and not with a fixed text, because the point is
  // that being managed makes no difference here.
  for (const char* own : {"AT+CGDCONT?\r", "AT^AUTHDATA?\r", "at+creg=0\r", "AT+CFUN?\r", "AT+CGDCONT=?\r"})
    EXPECT_EQ(AllBytes(managed.Receive(own)), AllBytes(plain.Receive(own))) << own;
  // Both cards started with the same defaults, so a difference here would mean that a command only
  // the managed card accepts, such as the CPMS one, had changed the stored contexts or logins.
  EXPECT_EQ(managed.Settings(), plain.Settings());
}

TEST(CardEngine, ReadsListEveryContextAndEntry) {
  // Only the second context is marked extended, so one answer shows both forms: context 1 ends
  // after "0,0", while context 16 goes on with its four extra values, "1,0,0,0".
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

// Covers both kinds of context write: 16 is in the factory settings and gets replaced, while 3 is
// not and gets created. Six parameters leave a context plain; ten mark it extended and fill
// extra[0] to extra[3] with 1, 2, 3 and 4.
TEST(CardEngine, WritesAreParsedAndStored) {
  CardEngine card;
  card.Receive("ATE0\r");
  EXPECT_EQ(AllBytes(card.Receive("AT+CGDCONT=16,\"IPV6\",\"new.apn\",\"10.0.0.1\",1,2\r\n")), "\r\nOK\r\n");
  EXPECT_EQ(AllBytes(card.Receive("AT^AUTHDATA=16,2,\"44010\",\"pw\",\"me\"\r\n")), "\r\nOK\r\n");
  EXPECT_EQ(AllBytes(card.Receive("AT+CGDCONT=3,\"IP\",\"x\",\"\",0,0,1,2,3,4\r\n")), "\r\nOK\r\n");
  const ContextEntry* c = card.Settings().Context(16);
  // A context that is not defined comes back as a null pointer, so this has to be an ASSERT: an
  // EXPECT would go on to the dereferences below.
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
  // The password comes before the user name in this command: in 16,2,"44010","pw","me" the fields
  // are context, type, PLMN, password and user. Swapping the last two would still parse, so both
  // are checked.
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
      "AT+CGDCONT=16,\"IP\"",                    // two parameters: no APN
      "AT+CGDCONT=16,\"IP\",\"a\",\"\",0,0,x,2",  // eight, one no number
      "AT+CGDCONT=49,\"IP\",\"a\",\"\",0,0",      // context out of range
      "AT+CGDCONT=16,\"\",\"a\",\"\",0,0",        // no PDP type
      "AT+CGDCONT=16,\"\",\"a\",\"\",0,0,0,0,0,0",
      "AT+CGDCONT=49",                          // undefining a context out of range
      "AT+CGDCONT=16,IP,\"a\",\"\",0,0",          // text without quotes
      "AT^AUTHDATA=16,65535,\"\",\"p\",\"u\"",    // no such type
      "AT^AUTHDATA=16,1,\"\",\"p\"",              // four parameters
      "AT+CGDCONT=16,\"IP\",\"a\",\"\",0,0\"",    // trailing quote
      "AT^NOSUCH",
  };
  for (const char* cmd : bad) {
    // A new card for each row keeps the rows apart: a write that was stored by mistake fails its
    // own row and not the ones after it.
    CardEngine card;
    card.Receive("ATE0\r");
    EXPECT_EQ(AllBytes(card.Receive(std::string(cmd) + "\r\n")), "\r\nERROR\r\n") << cmd;
    // The ERROR answer alone would not show that the card parsed the whole line before storing; a
    // half-applied write shows up here.
    EXPECT_EQ(card.Settings(), FactorySettings()) << cmd;
  }
}

// A line may end after any optional parameter: the card stores and lists what it was given,
// an address asked for as none listed as "0.0.0.0", as real modules list it.
TEST(CardEngine, ShortContextFormsAreStoredAndListedAsGiven) {
  struct Case {
    const char* written;
    const char* listed;
  } cases[] = {
      {"16,\"IP\",\"a\"", "16,\"IP\",\"a\""},
      {"16,\"IP\",\"a\",\"\",0", "16,\"IP\",\"a\",\"0.0.0.0\",0"},
      {"16,\"IP\",\"a\",\"\",0,0,1,2", "16,\"IP\",\"a\",\"0.0.0.0\",0,0,1,2"},
  };
  for (const Case& c : cases) {
    CardEngine card;
    card.Receive("ATE0\r");
    EXPECT_EQ(AllBytes(card.Receive("AT+CGDCONT=" + std::string(c.written) + "\r\n")), "\r\nOK\r\n");
    // FormatContext gives the bare line; the CR LF around it in an answer is added elsewhere, so
    // none is expected here.
    EXPECT_EQ(FormatContext(*card.Settings().Context(16)), "+CGDCONT: " + std::string(c.listed));
  }
}

// AT^RESET only answers OK and leaves a request behind. The caller collects it with
// TakeResetRequest, which clears it, and then calls Restarted, which turns the echo that ATE0 had
// switched off back on.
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

// Many faults appear twice, once with a command they shape and once with one they must leave
// alone: SimFailure spoils the AUTHDATA read but not the reset. WriteFailsAuth and CmeToken appear
// here with reads, which they do not touch; their refusals are tested in
// RefusedWritesStoreNothing.
TEST(CardEngine, Faults) {
  struct Case {
    Fault fault;
    std::string command;
    // One string per Output and not the joined answer, since for Split, Bytewise and LateOk the
    // place of the cut is what is tested. The row with a NUL byte needs its s suffix, or the text
    // would end at that byte.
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
      {Fault::Bytewise, "AT^RESET", {"\r", "\n", "O", "K", "\r", "\n"}},
      {Fault::LateOk, "AT^AUTHDATA?",
       {"\r\n^AUTHDATA: 16,1,\"tavoli\",\"user@tavoli\",\"\"\r\n", "\r\nOK\r\n"}},
      {Fault::LateOk, "AT^RESET", {"\r\nOK\r\n"}},  // nothing to come before it
      {Fault::NoBlankLine, "AT+CGDCONT?",
       {"\r\n+CGDCONT: 1,\"IP\",\"internet\",\"0.0.0.0\",0,0"
        "\r\n+CGDCONT: 16,\"IP\",\"tavoli.jp\",\"0.0.0.0\",0,0\r\nOK\r\n"}},
      {Fault::NoBlankLine, "AT^RESET", {"\r\nOK\r\n"}},
      {Fault::NulInAnswer, "AT^AUTHDATA?",
       {"\r\n^AUTHDATA: 16,1,\"t\0avoli\",\"user@tavoli\",\"\"\r\n\r\nOK\r\n"s}},
      {Fault::NulInAnswer, "AT^RESET", {"\r\nOK\r\n"}},
      {Fault::WriteFailsAuth, "AT^AUTHDATA?",
       {"\r\n^AUTHDATA: 16,1,\"tavoli\",\"user@tavoli\",\"\"\r\n\r\nOK\r\n"}},
      {Fault::CmeToken, "AT+CGDCONT?",
       {"\r\n+CGDCONT: 1,\"IP\",\"internet\",\"0.0.0.0\",0,0"
        "\r\n+CGDCONT: 16,\"IP\",\"tavoli.jp\",\"0.0.0.0\",0,0\r\n\r\nOK\r\n"}},
  };
  for (const auto& c : cases) {
    CardEngine card;
    // Echo goes off before the fault is set, so this first answer is not shaped by the fault and
    // no echo turns up in the expected writes.
    card.Receive("ATE0\r");
    card.SetFault(c.fault);
    auto out = card.Receive(c.command + "\r\n");
    std::vector<std::string> writes;
    for (const auto& o : out) writes.push_back(o.bytes);
    EXPECT_EQ(writes, c.writes) << static_cast<int>(c.fault) << " " << c.command;
    // These two faults are about time as well as cutting, so each chunk after the first must wait.
    // The loop starts at 1 because the first chunk need not; for LateOk with AT^RESET there is one
    // chunk and nothing to check.
    if (c.fault == Fault::Bytewise || c.fault == Fault::LateOk) {
      for (std::size_t i = 1; i < out.size(); ++i) EXPECT_GT(out[i].pause_ms, 0) << i;
    }
  }
  // This fault needs the echo, so the card gets no ATE0 beforehand. Echo and answer must arrive as
  // two chunks with a pause between them.
  CardEngine apart;
  apart.SetFault(Fault::EchoApart);
  auto echoed = apart.Receive("ate0\r\n");
  ASSERT_EQ(echoed.size(), 2u);
  EXPECT_EQ(echoed[0].bytes, "ate0\r");
  EXPECT_EQ(echoed[1].bytes, "\r\nOK\r\n");
  EXPECT_GT(echoed[1].pause_ms, 0);

  CardEngine garbage;
  garbage.Receive("ATE0\r");
  // The second argument limits the fault to commands containing that text: "AT" is still answered
  // plainly, and "AT+CGDCONT?" is the one that gets the garbage.
  garbage.SetFault(Fault::Garbage, "CGDCONT");
  EXPECT_EQ(AllBytes(garbage.Receive("AT\r")), "\r\nOK\r\n");
  std::string g = AllBytes(garbage.Receive("AT+CGDCONT?\r"));
  ASSERT_FALSE(g.empty());
  EXPECT_LT(static_cast<unsigned char>(g[0]), 0x20);
}

// Every answer, the echoed one included, is cut into single bytes or led by a network
// report, not just the first.
TEST(CardEngine, UnfilteredFaultsShapeEveryAnswer) {
  CardEngine reported;
  reported.SetFault(Fault::UnsolicitedBefore);
  const std::string creg = "\r\n+CREG: 1,\"00C3\",\"0001B2F1\",7\r\n";
  // ate0 has to come first: it is the one command that is echoed, and it switches the echo off for
  // the five after it.
  for (const char* command : {"ate0", "at+creg=0", "AT+CGDCONT?", "AT^AUTHDATA?",
                              "AT+CGDCONT=16,\"IP\",\"x\",\"0.0.0.0\",0,0", "AT^RESET"}) {
    auto out = reported.Receive(std::string(command) + "\r\n");
    ASSERT_EQ(out.size(), 2u) << command;
    // The echo travels in the same chunk as the report and in front of it, so the first command
    // gives "ate0\r" plus the report and the later ones the report alone.
    EXPECT_EQ(out[0].bytes, std::string(command) == "ate0" ? "ate0\r" + creg : creg) << command;
    // Compares the last six bytes, the length of "\r\nOK\r\n", because the two reads have their
    // listing in front of it in the same chunk.
    EXPECT_EQ(out[1].bytes.substr(out[1].bytes.size() - 6), "\r\nOK\r\n") << command;
  }

  CardEngine bytewise;
  bytewise.SetFault(Fault::Bytewise);
  auto out = bytewise.Receive("ate0\r\n");
  EXPECT_EQ(AllBytes(out), "ate0\r\r\nOK\r\n");
  // As many chunks as bytes means one byte in each: 11 here, five for "ate0\r" and six for the OK.
  // The echo is therefore cut up too.
  EXPECT_EQ(out.size(), AllBytes(out).size());
  EXPECT_EQ(out[0].pause_ms, 0);
  EXPECT_TRUE(std::all_of(out.begin() + 1, out.end(), [](const Output& o) { return o.pause_ms == 1; }));
}

// WriteFailsAuth refuses the login write with a plain ERROR, while CmeToken refuses login and
// context writes alike with its own error text. In each case the settings must still equal the
// factory ones.
TEST(CardEngine, RefusedWritesStoreNothing) {
  struct Case {
    Fault fault;
    std::string command;
    std::string answer;
  } cases[] = {
      {Fault::WriteFailsAuth, "AT^AUTHDATA=16,2,\"\",\"pw\",\"me\"", "\r\nERROR\r\n"},
      {Fault::CmeToken, "AT^AUTHDATA=16,2,\"\",\"pw\",\"me\"", "\r\n+CME ERROR: TOKEN INVALID\r\n"},
      {Fault::CmeToken, "AT+CGDCONT=16,\"IP\",\"x\",\"0.0.0.0\",0,0",
       "\r\n+CME ERROR: TOKEN INVALID\r\n"},
  };
  for (const auto& c : cases) {
    CardEngine card;
    card.Receive("ATE0\r");
    card.SetFault(c.fault);
    EXPECT_EQ(AllBytes(card.Receive(c.command + "\r\n")), c.answer) << c.command;
    EXPECT_EQ(card.Settings(), FactorySettings()) << c.command;
  }
  // The context write before a failing auth write still lands.
  CardEngine card;
  card.Receive("ATE0\r");
  card.SetFault(Fault::WriteFailsAuth);
  EXPECT_EQ(AllBytes(card.Receive("AT+CGDCONT=16,\"IP\",\"x\",\"0.0.0.0\",0,0\r")), "\r\nOK\r\n");
  EXPECT_EQ(card.Settings().Context(16)->apn, "x");
}

// A context id with nothing after it is a request to delete, not a short form of a write. That
// differs from an id with just a PDP type, which is refused because the APN is missing.
TEST(CardEngine, ContextIdAloneUndefinesTheContext) {
  CardEngine card;
  card.Receive("ATE0\r");
  EXPECT_EQ(AllBytes(card.Receive("AT+CGDCONT=16\r")), "\r\nOK\r\n");
  EXPECT_EQ(card.Settings().Context(16), nullptr);
  EXPECT_NE(card.Settings().Context(1), nullptr);
  EXPECT_EQ(AllBytes(card.Receive("AT+CGDCONT?\r")),
            "\r\n+CGDCONT: 1,\"IP\",\"internet\",\"0.0.0.0\",0,0\r\n\r\nOK\r\n");
  // Undefining what is not there is no error either.
  EXPECT_EQ(AllBytes(card.Receive("AT+CGDCONT=16\r")), "\r\nOK\r\n");
}

TEST(CardEngine, ManyContextsOverflowOneAnswerBufferWithSixteenLast) {
  CardEngine card(ManyContexts(24));
  card.Receive("ATE0\r");
  std::string answer = AllBytes(card.Receive("AT+CGDCONT?\r"));
  // The listing must be longer than 1023 bytes, or a reader that handles just one full buffer
  // would pass the tests built on these settings.
  EXPECT_GT(answer.size(), 1023u);
  std::size_t lines = 0;
  // Counts the listed contexts by their prefix. Searching on from at + 1 steps past the match just
  // found; from at itself the loop would find it again forever.
  for (std::size_t at = answer.find("+CGDCONT: "); at != std::string::npos;
       at = answer.find("+CGDCONT: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 24u);
  const std::string tail = "\r\n+CGDCONT: 16,\"IP\",\"tavoli.jp\",\"0.0.0.0\",1,2,1,2,2,1\r\n\r\nOK\r\n";
  // Guards the subtraction below: with a shorter answer the unsigned difference would wrap and
  // substr would throw.
  ASSERT_GT(answer.size(), tail.size());
  EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail);
  EXPECT_NE(answer.find("+CGDCONT: 24,\"IPV4V6\",\"context24.xxx"), std::string::npos);

  // The number given includes context 16, which comes last: two contexts are 1 and 16, not 1 and
  // 2. The APN of context 1 has 100 characters, and such names are what makes the listing long.
  CardSettings two = ManyContexts(2);
  ASSERT_EQ(two.contexts.size(), 2u);
  EXPECT_EQ(two.contexts[0].cid, 1);
  EXPECT_EQ(two.contexts[0].apn.size(), 100u);
  EXPECT_EQ(two.contexts[1].cid, 16);

  CardSettings back;
  ASSERT_TRUE(ParseSettings(SerializeSettings(ManyContexts(kMaxContextId)), &back));
  EXPECT_EQ(back, ManyContexts(kMaxContextId));
}

// A line without its end gets no answer, however long it grows. The CR then brings one ERROR for
// the whole of it, and the next command is answered normally, so nothing of the long line may be
// left over.
TEST(CardEngine, OverlongLineIsRefusedAndBounded) {
  CardEngine card;
  card.Receive("ATE0\r");
  std::string big(3 * CardEngine::kMaxLine, 'A');
  auto out = card.Receive(big);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(AllBytes(card.Receive("\r")), "\r\nERROR\r\n");
  EXPECT_EQ(AllBytes(card.Receive("AT\r")), "\r\nOK\r\n");
}

// The extended flag and the PLMN are changed first, so the round trip also covers values that
// differ from the factory ones. A context line with two fields is refused here just as the card
// refuses it in a write.
TEST(CardSettingsText, RoundTripsAndRejectsJunk) {
  CardSettings s = FactorySettings();
  s.contexts[0].extended = true;
  s.auths[0].plmn = "44010";
  CardSettings back;
  ASSERT_TRUE(ParseSettings(SerializeSettings(s), &back));
  EXPECT_EQ(back, s);
  EXPECT_FALSE(ParseSettings("+CGDCONT: 16,\"IP\"\n", &back));
  EXPECT_FALSE(ParseSettings("hello\n", &back));
}

// The first row drops blanks around fields, keeps the comma inside "a,b", and turns the trailing
// comma into a last empty field. In the fifth row the backslash escapes the closing quote, so the
// text never ends and the split fails.
TEST(CardEngine, SplitArgumentsReadsTheStandardSyntax) {
  struct Case {
    const char* args;
    bool ok;
    std::vector<std::string> fields;
    // The flags tell a quoted empty text from a field left empty, which both come back as "", and
    // let a caller refuse a text sent without quotes.
    std::vector<bool> quoted;
  } cases[] = {
      {"16 , \"IP\" ,\"a,b\", \"\" ,0,", true, {"16", "IP", "a,b", "", "0", ""},
       {false, true, true, true, false, false}},
      {"\"a\\\"b\",\"c\\\\\"", true, {"a\\\"b", "c\\\\"}, {true, true}},  // kept as sent
      {"1,a b", true, {"1", "a b"}, {false, false}},
      {"\"open", false, {}, {}},
      {"\"a\\\"", false, {}, {}},
      {"\"a\" b", false, {}, {}},
      {"a\"b", false, {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> fields;
    std::vector<bool> quoted;
    EXPECT_EQ(SplitArguments(c.args, &fields, &quoted), c.ok) << c.args;
    // After a refusal the contents of the two vectors are not checked, so callers should not rely
    // on them.
    if (!c.ok) continue;
    EXPECT_EQ(fields, c.fields) << c.args;
    EXPECT_EQ(quoted, c.quoted) << c.args;
  }
}

TEST(CardEngine, HoldsWhatCardsOfLaterReleasesHold) {
  const CardSettings later = LaterReleaseSettings();
  CardEngine card(later);
  card.Receive("ATE0\r");
  const std::string v6 = "255.255.255.255.255.255.255.255.255.255.255.255.255.255.255.255";
  // Context 1 has an empty PDP type, which a write is not allowed to set, so settings handed to
  // the constructor are not held to the rules for writes. Context 16 has three values beyond the
  // four extra ones, and they are listed too.
  EXPECT_EQ(AllBytes(card.Receive("AT+CGDCONT?\r")),
            "\r\n+CGDCONT: 1,\"\",\"internet\",\"0.0.0.0\",0,0"
            "\r\n+CGDCONT: 16,\"IPV4V6\",\"tavoli.jp\",\"10.0.0.1 " + v6 +
                "\",0,0,0,2,0,0,0,1,\"01.010203\"\r\n\r\nOK\r\n");
  EXPECT_EQ(AllBytes(card.Receive("AT^AUTHDATA?\r")),
            "\r\n^AUTHDATA: 16,1,\"pass,word\",\"user\\\"q\\\"@tavoli\",\"\"\r\n\r\nOK\r\n");
  CardSettings back;
  ASSERT_TRUE(ParseSettings(SerializeSettings(later), &back));
  EXPECT_EQ(back, later);

  // Writes in the same shapes are stored as sent and listed as they were written.
  const std::string context =
      "16, \"IPV4V6\" ,\"a,b\",\"" + v6 + "\",0,0,0,2,0,0,,1,\"01.010203\"";
  EXPECT_EQ(AllBytes(card.Receive("AT+CGDCONT=" + context + "\r")), "\r\nOK\r\n");
  EXPECT_EQ(AllBytes(card.Receive("AT^AUTHDATA=16,2,\"\",\"p,\\\"w\",\"u s\"\r")), "\r\nOK\r\n");
  const ContextEntry* c = card.Settings().Context(16);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->apn, "a,b");
  EXPECT_EQ(c->pdp_addr, v6);
  // After the address come two compression values, the four extra ones 0,2,0,0, and then these.
  // The field left empty stays an entry of its own, and the last one keeps its quotes, unlike the
  // APN, so that it can be listed again exactly.
  EXPECT_EQ(c->more, (std::vector<std::string>{"", "1", "\"01.010203\""}));
  // The blanks around the first comma and after "IPV4V6" are gone; apart from them the line equals
  // what was written.
  EXPECT_EQ(FormatContext(*c),
            "+CGDCONT: 16,\"IPV4V6\",\"a,b\",\"" + v6 + "\",0,0,0,2,0,0,,1,\"01.010203\"");
  EXPECT_EQ(card.Settings().Auth(16)->password, "p,\\\"w");
  EXPECT_EQ(card.Settings().Auth(16)->user_name, "u s");
}
