/*
 * Drives the command-line path stage by stage: arguments are parsed into CommandLineOptions,
 * completed from a stream when the password is asked for there, checked, and applied to a card,
 * and a failing result becomes a text and an exit status. The parse and read tests compare tables
 * of inputs and outcomes without a card. The apply tests put a simulated AT service in place, let
 * a CComDev talk to it, and compare the service's command log with the expected sequence. A canned
 * entry in the service's replies stands in for one command's answer, which is how a failure is
 * placed at a chosen step.
 */
#include "app/CommandLine.h"
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "CapturedStream.h"
#include "EngineATService.h"
#include "apn/ApnSettings.h"
#include "apn/ChangeSequence.h"
#include "apn/Device.h"

namespace {

using Commands = std::vector<std::string>;
using Args = std::vector<std::u16string>;

// The rows fix how an argument is matched: a tag may stand anywhere in it, /APN= is looked for
// before the others, and the value runs from the tag to the end of the argument. So
// "/Username=u/APN=v" sets the APN to "v" and leaves the user name not given, while "/Pwd=a/Pwd=b"
// gives the password "a/Pwd=b". Across arguments the later value replaces the earlier.
TEST(ParseCommandLine, Table) {
  struct Case {
    const char* name;
    Args args;
    // 0 as soon as an option is recognised, even one whose value is not valid text; -1 when
    // nothing is recognised or the auth type is refused.
    int result;
    // Compared exactly. Just the refused auth types print; an unknown argument returns -1 in
    // silence.
    std::string printed;
    // Empty and not given are different outcomes: "/APN=" yields "" with apn_missing false, and
    // the apply step then writes an empty APN instead of keeping the card's.
    const char* apn;  // nullptr: not given
    const char* user_name;
    const char* password;
    const char* auth_type;
    const char* invalid = "";  // the option whose value is not valid text
    bool password_stdin = false;
  } cases[] = {
      {"no arguments at all", {}, -1, "", nullptr, nullptr, nullptr, nullptr},
      {"only the program", {u"apnora"}, -1, "", nullptr, nullptr, nullptr, nullptr},
      {"other letter case", {u"apnora", u"/apn=x"}, -1, "", nullptr, nullptr, nullptr, nullptr},
      {"unknown argument", {u"apnora", u"APN=x"}, -1, "", nullptr, nullptr, nullptr, nullptr},
      {"empty APN", {u"apnora", u"/APN="}, 0, "", "", nullptr, nullptr, nullptr},
      {"tag inside", {u"apnora", u"x/APN=y"}, 0, "", "y", nullptr, nullptr, nullptr},
      {"later wins", {u"apnora", u"/APN=a", u"/APN=b"}, 0, "", "b", nullptr, nullptr, nullptr},
      {"APN tested first", {u"apnora", u"/Username=u/APN=v"}, 0, "", "v", nullptr, nullptr, nullptr},
      {"APN before Auth", {u"apnora", u"/Auth=1/APN=x"}, 0, "", "x", nullptr, nullptr, nullptr},
      {"all four", {u"apnora", u"/Pwd=p w", u"/Username=ユーザー", u"/Auth=2", u"/APN=web"}, 0, "",
       "web", "ユーザー", "p w", "2"},
      {"value keeps later tags", {u"apnora", u"/Pwd=a/Pwd=b"}, 0, "", nullptr, nullptr, "a/Pwd=b", nullptr},
      {"auth alone", {u"apnora", u"/Auth=1"}, 0, "", nullptr, nullptr, nullptr, "1"},
      {"auth 01", {u"apnora", u"/APN=a", u"/Auth=01"}, -1, kAuthMethodMessage, nullptr, nullptr, nullptr, nullptr},
      {"auth empty", {u"apnora", u"/Auth="}, -1, kAuthMethodMessage, nullptr, nullptr, nullptr, nullptr},
      {"auth 3 stops the scan", {u"apnora", u"/Auth=3", u"/Auth=4"}, -1, kAuthMethodMessage, nullptr,
       nullptr, nullptr, nullptr},
      {"unconvertible value is an option, reported", {u"apnora", std::u16string(u"/APN=") + char16_t(0xD800)},
       0, "", nullptr, nullptr, nullptr, nullptr, "/APN="},
      {"the first unconvertible value is named",
       {u"apnora", u"/Username=u", std::u16string(u"/Pwd=") + char16_t(0xDC00), u"x/APN=\xD800"}, 0,
       "", nullptr, "u", nullptr, nullptr, "/Pwd="},
      {"unconvertible auth type is a usage error", {u"apnora", std::u16string(u"/Auth=") + char16_t(0xD800)},
       -1, kAuthMethodMessage, nullptr, nullptr, nullptr, nullptr},
      {"password from standard input", {u"apnora", u"--password-stdin"}, 0, "", nullptr, nullptr,
       nullptr, nullptr, "", true},
      {"password from standard input beside /Pwd=", {u"apnora", u"/Pwd=p", u"--password-stdin"}, 0, "",
       nullptr, nullptr, "p", nullptr, "", true},
      {"only the whole argument asks for standard input", {u"apnora", u"x--password-stdin"}, -1, "",
       nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    CommandLineOptions options;
    std::string printed;
    // ASSERT ends the whole test at the first wrong result, so the rows after it are not run.
    ASSERT_EQ(ParseCommandLine(c.args, options, printed), c.result) << c.name;
    EXPECT_EQ(printed, c.printed) << c.name;
    // After -1 the options are left unchecked. The row with "/APN=a" before "/Auth=01" lists
    // nullptr for the APN, which says nothing about what the parse had stored by then.
    if (c.result != 0) continue;
    EXPECT_EQ(options.invalid_option, c.invalid) << c.name;
    EXPECT_EQ(options.password_stdin, c.password_stdin) << c.name;
    auto check = [&](bool missing, const std::string& value, const char* expected, const char* what) {
      EXPECT_EQ(missing, expected == nullptr) << c.name << ": " << what;
      // A null pointer must not reach the comparison with a std::string, so the value is compared
      // just when one is expected.
      if (expected) {
        EXPECT_EQ(value, expected) << c.name << ": " << what;
      }
    };
    check(options.apn_missing, options.apn, c.apn, "apn");
    check(options.user_name_missing, options.user_name, c.user_name, "user name");
    check(options.password_missing, options.password, c.password, "password");
    check(options.auth_type_missing, options.auth_type, c.auth_type, "auth type");
  }
}

// The overload for byte strings must give the same UTF-8 values as the one for UTF-16 arguments.
TEST(ParseCommandLine, NarrowArguments) {
  CommandLineOptions options;
  std::string printed;
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"apnora", "/APN=あ"}, options, printed), 0);
  EXPECT_EQ(options.apn, "あ");
  // Not valid text in the code page: the tag is still found, the value is not taken.
  CommandLineOptions other;
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"apnora", "/APN=ok", "\xfe/APN=\xff"}, other, printed), 0);
  EXPECT_EQ(other.invalid_option, "/APN=");
  // The bad value does not clear the good one from the earlier argument. A caller that looked at
  // apn alone would miss the error; invalid_option is what reports it.
  EXPECT_EQ(other.apn, "ok");
}

// Completion sits between parsing and applying. It turns what the parse merely recorded, an
// invalid value or a wish for standard input, into a refusal or a password. Input is left out of
// account unless --password-stdin was given: the first row has "ignored" waiting and still ends
// with "p".
TEST(CompleteCommandLineOptions, RefusesWhatTheParseLeftOpen) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    bool ok;
    const char* password;  // when ok
    const char* problem;   // a part of the reason otherwise
  } cases[] = {
      {"nothing to settle", {"apnora", "/Pwd=p"}, "ignored\n", true, "p", ""},
      {"invalid text", {"apnora", "/Username=\xc3"}, "", false, nullptr, "/Username="},
      {"password from standard input", {"apnora", "--password-stdin"}, "fromstdin\nmore\n", true,
       "fromstdin", ""},
      {"both ways at once", {"apnora", "--password-stdin", "/Pwd=p"}, "x\n", false, nullptr, "/Pwd="},
      {"nothing on standard input", {"apnora", "--password-stdin"}, "", false, nullptr, "no password"},
  };
  for (const auto& c : cases) {
    CommandLineOptions options;
    std::string printed, problem;
    // The parse must accept the rows that are refused later too, since invalid text and a doubly
    // given password are not parse errors.
    ASSERT_EQ(ParseCommandLine(c.args, options, printed), 0) << c.name;
    CapturedStream in(c.input);
    EXPECT_EQ(CompleteCommandLineOptions(options, in.get(), problem), c.ok) << c.name;
    if (c.ok) {
      // For --password-stdin the parse leaves password_missing set, so completion has to clear it
      // as well as fill the password; a field still marked missing would be taken from the card.
      EXPECT_FALSE(options.password_missing) << c.name;
      EXPECT_EQ(options.password, c.password) << c.name;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
      // The reason has to fit on one line of output.
      EXPECT_EQ(problem.find('\n'), std::string::npos) << c.name;
    }
  }
}

// A line may hold 127 bytes without its line end. The reader gives up after 129 bytes, just enough
// for 127 bytes with CR and LF: 128 letters and a newline fail at 129, and 5000 letters stop at
// the same place. Limits count bytes, not characters, so "パス" and its newline take 3 + 3 + 1 = 7.
TEST(ReadPasswordLine, FirstLineOnlyAndNeverMoreThanAFieldHolds) {
  struct Case {
    std::string input;
    bool ok;
    std::string line;
    long consumed;  // bytes taken from the stream
  } cases[] = {
      {"pw\n", true, "pw", 3},
      {"pw\r\nnext\n", true, "pw", 4},
      {"pw", true, "pw", 2},
      {"\n", true, "", 1},
      {"", false, "", 0},
      {std::string(127, 'a') + "\r\n", true, std::string(127, 'a'), 129},
      {std::string(128, 'a') + "\n", false, "", 129},
      {std::string(128, 'a') + "\r\n", false, "", 129},
      {std::string(5000, 'a'), false, "", 129},
      {"p\xffw\n", false, "", 4},
      {"パス\n", true, "パス", 7},
  };
  for (const auto& c : cases) {
    CapturedStream in(c.input);
    // The old content shows that success replaces the string: for the input "\n" the line must
    // become empty.
    std::string line = "old", problem;
    EXPECT_EQ(ReadPasswordLine(in.get(), line, problem), c.ok) << c.input.substr(0, 20);
    if (c.ok) EXPECT_EQ(line, c.line);
    else EXPECT_FALSE(problem.empty());
    // The offset is asked of the descriptor, not of the stdio stream, so read-ahead into a buffer
    // would show up here. With "pw\r\nnext\n" it must be 4, which leaves "next" for whoever reads
    // the input afterwards.
    EXPECT_EQ(lseek(fileno(in.get()), 0, SEEK_CUR), c.consumed) << c.input.substr(0, 20);
  }
}

// Context 16 with APN "old", CHAP with user "user" and password "pw".
cardsim::CardSettings OldCard() { return CardWithContext16("old", 2, "pw", "user"); }

// After the writes the card is read again.
const Commands kReadBack = {"AT+CGDCONT?", "AT^AUTHDATA?"};

// Runs ApplyCommandLine against a simulated card that starts as OldCard. Tests that need a fresh
// card per row build their own service and scope inside the loop, which take the place of the
// fixture's until the row ends.
class ApplyCommandLineTest : public ::testing::Test {
 protected:
  CommandLineOptions Parse(const Args& args) {
    CommandLineOptions options;
    std::string printed;
    // EXPECT, because ASSERT can be used only in functions that return void.
    EXPECT_EQ(ParseCommandLine(args, options, printed), 0);
    return options;
  }
  int Apply(const Args& args) {
    CommandLineOptions options = Parse(args);
    return ApplyCommandLine(&device, options, diagnostics.get());
  }

  // The order of these members matters: the service must exist before the scope that refers to it,
  // and the scope is in place before the device is made. Destruction runs the other way round.
  EngineATService at{OldCard()};
  ScopedATService scope{at};
  CComDev device;
  CapturedStream diagnostics;
};

// A full change is seven commands: two reads, two writes, two reads to verify, and the reset. An
// option that was not given keeps the card's value, so the auth entry is sent again with type 2,
// "pw" and "user" although just the APN changed.
TEST_F(ApplyCommandLineTest, EmptyApnIsWrittenAndTheRestGoesBackAsRead) {
  EXPECT_EQ(Apply({u"apnora", u"/APN="}), 0);
  EXPECT_EQ(at.commands, (Commands{"AT+CGDCONT?", "AT^AUTHDATA?",
                                   "AT+CGDCONT=16,\"IP\",\"\",\"\",0,0",
                                   "AT^AUTHDATA=16,2,\"\",\"pw\",\"user\"", "AT+CGDCONT?",
                                   "AT^AUTHDATA?", "AT^RESET"}));
  EXPECT_EQ(diagnostics.Text(), "");
}

TEST_F(ApplyCommandLineTest, EveryOptionLandsInItsField) {
  EXPECT_EQ(Apply({u"apnora", u"/Auth=1", u"/Pwd=ぱす", u"/Username=u2", u"/APN=web.example"}), 0);
  // Asserted before the log is indexed; a shorter log would otherwise be read past its end.
  ASSERT_EQ(at.commands.size(), 7u);
  EXPECT_EQ(at.commands[2], "AT+CGDCONT=16,\"IP\",\"web.example\",\"\",0,0");
  // In this write the password comes before the user name, after an empty field. The arguments are
  // given in another order on purpose, so a mix-up of fields would show.
  EXPECT_EQ(at.commands[3], "AT^AUTHDATA=16,1,\"\",\"ぱす\",\"u2\"");
}

// Without an auth entry on the card there is no type to keep: writing one nobody chose
// (65535) is refused, and the user is told to give /Auth=.
TEST_F(ApplyCommandLineTest, MissingAuthEntryNeedsAnAuthOption) {
  // The first auth entry is moved to cid 1, so a lookup for context 16 finds none while the
  // context itself stays.
  at.engine = cardsim::CardEngine([] {
    cardsim::CardSettings s = OldCard();
    s.auths[0].cid = 1;
    return s;
  }());
  // The assignment replaced the whole engine and its echo setting with it, so echo is switched off
  // again.
  at.engine.SetEcho(false);
  EXPECT_EQ(Apply({u"apnora", u"/APN=x"}), 5);
  EXPECT_EQ(at.commands, (Commands{"AT+CGDCONT?", "AT^AUTHDATA?"}));
  EXPECT_NE(diagnostics.Text().find("/Auth="), std::string::npos);
  // The log is emptied so that the second run's commands are counted from zero.
  at.commands.clear();
  EXPECT_EQ(Apply({u"apnora", u"/APN=x", u"/Auth=1"}), 0);
  ASSERT_EQ(at.commands.size(), 7u);
  // With no stored entry to keep, the password and user name that were not given are written as
  // empty strings.
  EXPECT_EQ(at.commands[3], "AT^AUTHDATA=16,1,\"\",\"\",\"\"");
}

// A card without context 16 gets one of type IP, never one of an empty type.
TEST_F(ApplyCommandLineTest, MissingContextIsCreatedAsIp) {
  at.engine = cardsim::CardEngine([] {
    cardsim::CardSettings s = OldCard();
    s.contexts[0].cid = 1;
    return s;
  }());
  at.engine.SetEcho(false);
  // No APN option is given, yet the context is written too, because the auth entry for 16 needs a
  // context 16 beside it.
  EXPECT_EQ(Apply({u"apnora", u"/Pwd=q"}), 0);
  ASSERT_EQ(at.commands.size(), 7u);
  EXPECT_EQ(at.commands[2], "AT+CGDCONT=16,\"IP\",\"\",\"\",0,0");
}

// The card takes the context and refuses the auth entry: what it held before goes back,
// so it never keeps a new APN with an old password.
TEST_F(ApplyCommandLineTest, RefusedAuthEntryTakesTheContextBack) {
  // Replies are looked up by the full command text. This one command is refused; the others get
  // the simulated card's own answer.
  const std::string refused = "AT^AUTHDATA=16,2,\"\",\"new\",\"user\"";
  struct Case {
    const char* name;
    bool card_has_context;
    // Undoing depends on what was there before: a context that existed is written back with its
    // old APN, and one the change created is removed by sending its number alone.
    std::string restore_command;
    bool restore_refused;
  } cases[] = {
      {"context written back", true, "AT+CGDCONT=16,\"IP\",\"old\",\"\",0,0", false},
      {"created context removed", false, "AT+CGDCONT=16", false},
      {"restore refused too", true, "AT+CGDCONT=16,\"IP\",\"old\",\"\",0,0", true},
  };
  for (const auto& c : cases) {
    cardsim::CardSettings card = OldCard();
    if (!c.card_has_context) card.contexts.clear();
    EngineATService fake(card);
    fake.replies[refused] = {0, "\r\nERROR\r\n"};
    if (c.restore_refused) fake.replies[c.restore_command] = {0, "ERROR\r\n"};
    ScopedATService use(fake);
    CComDev fresh;
    CapturedStream err;
    EXPECT_EQ(ApplyCommandLine(&fresh, Parse({u"apnora", u"/APN=new", u"/Pwd=new"}), err.get()), 5)
        << c.name;
    // The reads, both writes, the read-back, the restore and its read-back; no AT^RESET.
    ASSERT_EQ(fake.commands.size(), 9u) << c.name;
    // Positions in the log: 0 and 1 are the first reads, 2 and 3 the writes, 4 and 5 the
    // read-back, 6 the restore, 7 and 8 the last reads.
    EXPECT_EQ(fake.commands[3], refused) << c.name;
    EXPECT_EQ(fake.commands[6], c.restore_command) << c.name;
    EXPECT_EQ(Commands(fake.commands.begin() + 7, fake.commands.end()), kReadBack) << c.name;
    // Only a card left with the new APN beside the old password is described.
    EXPECT_EQ(err.Text().find("the card now holds: context 16 type \"IP\" APN \"new\"; "
                              "authentication type 2 user name \"user\" password earlier") !=
                  std::string::npos,
              c.restore_refused)
        << c.name << ": " << err.Text();
    // The stored password must not reach the output, even when the card's state is described. The
    // word "password" in the message does not match this search.
    EXPECT_EQ(err.Text().find("pw"), std::string::npos) << err.Text();
  }
}

// The statement line names what the card holds in the shown form: a user name with a C1
// CSI and a byte that is not UTF-8 reaches the terminal escaped.
TEST_F(ApplyCommandLineTest, TheStatementLineShowsTheCardsTextsEscaped) {
  // The literal is split because a hex escape takes as many hex digits as follow; unsplit, "31"
  // would be read as part of \x9B.
  const std::string user = "u\xC2\x9B" "31m\xFF";
  EngineATService fake(CardWithContext16("old", 2, "pw", user));
  // Both the auth write and the restore must be refused, since the statement line appears only
  // when the card is left with mixed values.
  fake.replies["AT^AUTHDATA=16,2,\"\",\"new\",\"" + user + "\""] = {0, "\r\nERROR\r\n"};
  fake.replies["AT+CGDCONT=16,\"IP\",\"old\",\"\",0,0"] = {0, "ERROR\r\n"};
  ScopedATService use(fake);
  CComDev fresh;
  CapturedStream err;
  EXPECT_EQ(ApplyCommandLine(&fresh, Parse({u"apnora", u"/APN=new", u"/Pwd=new"}), err.get()), 5);
  EXPECT_NE(err.Text().find("the card now holds: context 16 type \"IP\" APN \"new\"; authentication type 2 "
                            "user name \"u\\u009b31m\\xff\""),
            std::string::npos)
      << err.Text();
  // Finding the escaped form is not enough; the raw bytes must be absent from the whole output as
  // well.
  EXPECT_EQ(err.Text().find("\xC2\x9B"), std::string::npos);
  EXPECT_EQ(err.Text().find('\xFF'), std::string::npos);
}

// One command per row fails, and the number of commands sent shows how far the change got. In the
// AT^AUTHDATA? answer the password is the first text field, whereas the write puts an empty field
// there and the password second.
TEST_F(ApplyCommandLineTest, FailuresStopWhereTheyHappen) {
  struct Case {
    const char* name;
    std::string command;
    // A nonzero first member means the command did not get through, as in {1, ""}; with 0 the text
    // is the card's answer, which may still be an error.
    FakeATService::Reply reply;
    int result;
    // A refused first write gives 5: two reads, the write, two reads to verify. A refused second
    // write gives 9, as the restore and its read-back follow. A failed reset gives 7, with nothing
    // taken back.
    std::size_t commands_sent;
    const char* reason;  // the line that says why, as the dialog logs it
  } cases[] = {
      {"read fails", "AT+CGDCONT?", {1, ""}, 5, 1,
       "\"AT+CGDCONT?\" was not sent: the AT channel to the card is not open or not in step"},
      {"SIM failure on read", "AT^AUTHDATA?", {0, "+CME ERROR: SIM failure\r\n"}, 16, 2,
       "the card reports a SIM failure: \"+CME ERROR: SIM failure\""},
      {"an entry the record cannot hold", "AT^AUTHDATA?",
       {0, "^AUTHDATA: 16,2,\"" + std::string(128, 'p') + "\",\"u\",\"\"\r\nOK\r\n"}, 5, 2,
       "the answer to \"AT^AUTHDATA?\" cannot be read: password is 128 bytes, the record holds 127"},
      // The card is read again to be sure the refusal left it as it was.
      {"write refused", "AT+CGDCONT=16,\"IP\",\"x\",\"\",0,0", {0, "ERROR\r\n"}, 5, 5,
       "the card answered \"AT+CGDCONT=\" with \"ERROR\""},
      {"SIM failure on write: the context goes back", "AT^AUTHDATA=16,2,\"\",\"pw\",\"user\"",
       {0, "+CME ERROR: SIM failure\r\n"}, 16, 9,
       "the card reports a SIM failure: \"+CME ERROR: SIM failure\""},
      {"reset fails", "AT^RESET", {0, "ERROR\r\n"}, 5, 7,
       "the card answered \"AT^RESET\" with \"ERROR\""},
  };
  for (const auto& c : cases) {
    EngineATService fake(OldCard());
    fake.replies[c.command] = c.reply;
    ScopedATService use(fake);
    CComDev fresh;
    CapturedStream err;
    CommandLineOptions options = Parse({u"apnora", u"/APN=x"});
    EXPECT_EQ(ApplyCommandLine(&fresh, options, err.get()), c.result) << c.name;
    EXPECT_EQ(fake.commands.size(), c.commands_sent) << c.name;
    // The prefix and the newline are part of the search, so the reason must fill its line to the
    // end; other lines may stand beside it.
    EXPECT_NE(err.Text().find("apnora: " + std::string(c.reason) + "\n"), std::string::npos)
        << c.name << ": " << err.Text();
  }
}

// A device that cannot be opened and a null device both give -1, apart from the 5 of a change that
// was refused.
TEST_F(ApplyCommandLineTest, DeviceThatCannotBeOpened) {
  at.open_result = false;
  EXPECT_EQ(Apply({u"apnora", u"/APN=x"}), -1);
  EXPECT_TRUE(at.commands.empty());
  EXPECT_EQ(ApplyCommandLine(nullptr, Parse({u"apnora", u"/APN=x"}), diagnostics.get()), -1);
}

TEST_F(ApplyCommandLineTest, UnsafeOrOversizedValuesAreRefusedBeforeTheCardIsTouched) {
  struct Case {
    // A std::u16string, not a pointer, so that the value with a NUL inside keeps the text after
    // it.
    std::u16string arg;
    const char* named;
  } cases[] = {
      {u"/APN=x\",0,0\rAT^RESET", "/APN="},
      {u"/APN=a\nb", "/APN="},
      {u"/Username=a\"b", "/Username="},
      {u"/Pwd=p\tw", "/Pwd="},
      {std::u16string(u"/Pwd=p") + char16_t(0) + u"w", "/Pwd="},
      {u"/Pwd=\x7f", "/Pwd="},
      {u"/APN=" + std::u16string(128, u'a'), "/APN="},
      {u"/Username=" + std::u16string(43, u'あ'), "/Username="},  // 129 bytes in UTF-8
      {u"/Pwd=" + std::u16string(128, u'a'), "/Pwd="},
      // Not an APN name: each says which rule it breaks.
      {u"/APN=インターネット", "/APN= is not an APN: only letters"},
      {u"/APN=a_b", "/APN= is not an APN: only letters"},
      {u"/APN=a..b", "/APN= is not an APN: it has an empty label"},
      {u"/APN=.a", "/APN= is not an APN: it has an empty label"},
      {u"/APN=-a.b", "/APN= is not an APN: a label starts or ends with a hyphen"},
      {u"/APN=" + std::u16string(64, u'a'), "/APN= is not an APN: a label is 64 characters long, at most 63"},
      {u"/APN=" + std::u16string(63, u'a') + u"." + std::u16string(36, u'b'), "/APN= is 100 characters long"},
  };
  for (const auto& c : cases) {
    EngineATService fake(OldCard());
    ScopedATService use(fake);
    CapturedStream err;
    CComDev fresh;
    CommandLineOptions options = Parse({u"apnora", c.arg});
    EXPECT_EQ(ApplyCommandLine(&fresh, options, err.get()), 5) << c.named;
    // The refusal comes before the device is opened, not merely before the first write.
    EXPECT_TRUE(fake.opened_names.empty()) << c.named;
    EXPECT_TRUE(fake.commands.empty()) << c.named;
    std::string text = err.Text();
    EXPECT_NE(text.find(c.named), std::string::npos) << text;
    // Exactly one newline, also for the value "a\nb": the refused text must not break the message
    // into further lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  // The longest values still fit: 127 bytes of a user name, an APN of 99 characters in
  // labels of 63 and fewer, with digits and inner hyphens.
  const std::string apn = std::string(63, 'a') + ".b-2." + std::string(31, '9');
  // The scopes made in the loop have ended, so the commands reach the fixture's own service again.
  EXPECT_EQ(Apply({u"apnora", u"/APN=" + AnsiToWide(apn), u"/Username=" + std::u16string(127, u'u')}), 0);
  EXPECT_EQ(at.commands[2], "AT+CGDCONT=16,\"IP\",\"" + apn + "\",\"\",0,0");
}

TEST_F(ApplyCommandLineTest, CardValueThatCannotGoBackIsNamed) {
  // The tab sits in the address, which no option can set. It would have to be sent back with the
  // new APN, so the change stops after the two reads.
  at.replies["AT+CGDCONT?"] = {0, "+CGDCONT: 16,\"IP\",\"old\",\"0.0\t0\",0,0\r\nOK\r\n"};
  EXPECT_EQ(Apply({u"apnora", u"/APN=new"}), 5);
  EXPECT_EQ(at.commands, (Commands{"AT+CGDCONT?", "AT^AUTHDATA?"}));
  EXPECT_NE(diagnostics.Text().find("pdp_addr"), std::string::npos);
}

// A card may read a backslash in a quoted text as the start of an escape and store
// something else than was given.
TEST(CheckCommandLineOptions, ABackslashInAnyTextValueIsRefused) {
  for (const char* arg : {"/APN=a\\b", "/Username=\\", "/Pwd=p\\"}) {
    CommandLineOptions options;
    std::string printed, problem;
    ASSERT_EQ(ParseCommandLine(std::vector<std::string>{"apnora", arg}, options, printed), 0);
    EXPECT_FALSE(CheckCommandLineOptions(options, problem)) << arg;
    // Cuts the argument after its "=", so "/Pwd=p\" must be named as "/Pwd=" in the reason.
    EXPECT_NE(problem.find(std::string(arg).substr(0, std::string(arg).find('=') + 1)), std::string::npos)
        << problem;
  }
}

// Results without a text of their own, such as -1 and 7, share the text of 5. The exit status
// tells just success from failure: 0 stays 0 and the other results tested give 1. The text is
// printed without a newline.
TEST(CommandLineFailureText, SimFailureNoCardOrChangeFailed) {
  struct Case {
    int result;
    std::string text;
    int status;
  } cases[] = {{0, "", 0},
               {16, "SIMカードが挿入されていません", 1},
               {3, "デバイスが見つかりません", 1},
               {4, "Tavoliのデバイスが見つかりません", 1},
               {5, "変更に失敗しました", 1},
               {-1, "変更に失敗しました", 1},
               {7, "変更に失敗しました", 1}};
  for (const auto& c : cases) {
    CapturedStream out;
    PrintCommandLineFailure(c.result, out.get());
    EXPECT_EQ(out.Text(), c.text) << c.result;
    EXPECT_EQ(CommandLineExitStatus(c.result), c.status) << c.result;
  }
}


// A stored value the card reported but that cannot go back to it (a control character in
// its address, a field neither front-end shows) refuses the change before anything is written,
// with the reason the dialog tells too (TavoliAPNDlg_test).
TEST_F(ApplyCommandLineTest, AStoredValueThatCannotBeWrittenBackIsRefusedWithItsReason) {
  at.replies["AT+CGDCONT?"] = {0, "+CGDCONT: 16,\"IP\",\"old\",\"0.0.0.\x01\",0,0\r\nOK\r\n"};
  EXPECT_EQ(Apply({u"apnora", u"/APN=new"}), 5);
  EXPECT_EQ(at.commands, (Commands{"AT+CGDCONT?", "AT^AUTHDATA?"}));
  ChangeRefusal refusal;
  // The refusal is built by hand to show that the command line prints the shared RefusalLine text
  // behind its own prefix.
  refusal.problem = ChangeProblem::UnsendableStored;
  refusal.stored = "pdp_addr";
  EXPECT_EQ(diagnostics.Text(), "apnora: " + RefusalLine(refusal) + "\n");
  // The literal pins the wording itself; the comparison above would still hold if RefusalLine
  // changed.
  EXPECT_EQ(diagnostics.Text(), "apnora: the card's pdp_addr holds a double quote, a backslash or a control "
                                "character and cannot be written back\n");
}

}  // namespace
