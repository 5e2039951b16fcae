// The answer to one command assembled from what the card sends, as a hostile card sends
// it: every transcript is also fed split at every byte and byte by byte, and must give
// the same answer as when it arrives whole.
#include "at/AtAnswerAssembler.h"

#include <gtest/gtest.h>

#include <string>

using atjudge::CAtAnswerAssembler;
using atjudge::ClassifyLine;
using atjudge::LineKind;
using namespace std::string_literals;

namespace {

struct Result {
  bool complete;
  std::string answer;
  bool cut;
  bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << "{complete " << r.complete << ", cut " << r.cut << ", \"" << r.answer << "\"}";
}

Result Whole(const std::string& command, const std::string& bytes) {
  CAtAnswerAssembler a;
  a.Start(command);
  a.Feed(bytes);
  return {a.Complete(), a.Answer(), a.Cut()};
}

// Two pieces at every split point, then one byte at a time.
void ExpectSameAtEverySplit(const std::string& command, const std::string& bytes,
                            const Result& expected, const char* name) {
  for (std::size_t at = 0; at <= bytes.size(); ++at) {
    CAtAnswerAssembler a;
    a.Start(command);
    a.Feed(bytes.substr(0, at));
    a.Feed(bytes.substr(at));
    ASSERT_EQ((Result{a.Complete(), a.Answer(), a.Cut()}), expected) << name << ", split at " << at;
  }
  CAtAnswerAssembler a;
  a.Start(command);
  for (char c : bytes) a.Feed(std::string(1, c));
  ASSERT_EQ((Result{a.Complete(), a.Answer(), a.Cut()}), expected) << name << ", byte by byte";
}

const std::string kContext16 = "+CGDCONT: 16,\"IP\",\"tavoli.jp\",\"0.0.0.0\",0,0";
const std::string kAuth16 = "^AUTHDATA: 16,1,\"tavoli\",\"user@tavoli\",\"\"";

TEST(AtAnswerAssembler, TranscriptsTable) {
  struct Case {
    const char* name;
    std::string command, bytes;
    Result expected;
  } cases[] = {
      {"information line, blank line, OK", "AT+CGDCONT?",
       "\r\n" + kContext16 + "\r\n\r\nOK\r\n", {true, kContext16 + "\r\nOK\r\n", false}},
      {"OK right behind the information line", "AT+CGDCONT?",
       "\r\n" + kContext16 + "\r\nOK\r\n", {true, kContext16 + "\r\nOK\r\n", false}},
      {"bare OK", "AT^RESET", "\r\nOK\r\n", {true, "OK\r\n", false}},
      {"echo, then OK", "ate0", "ate0\r\r\nOK\r\n", {true, "OK\r\n", false}},
      {"echo in other letter case", "ate0", "ATE0\r\r\nOK\r\n", {true, "OK\r\n", false}},
      {"echo followed at once by a report", "AT+CGDCONT?",
       "AT+CGDCONT?\r+CREG: 1\r\n\r\n" + kContext16 + "\r\n\r\nOK\r\n",
       {true, kContext16 + "\r\nOK\r\n", false}},
      {"network report before the answer", "AT^AUTHDATA?",
       "\r\n+CREG: 1,\"00C3\",\"0001B2F1\",7\r\n\r\n" + kAuth16 + "\r\n\r\nOK\r\n",
       {true, kAuth16 + "\r\nOK\r\n", false}},
      {"reports inside and RING", "AT^AUTHDATA?",
       "\r\n" + kAuth16 + "\r\n^RSSI: 17\r\nRING\r\n^BOOT:1,2\r\n\r\nOK\r\n",
       {true, kAuth16 + "\r\nOK\r\n", false}},
      {"what follows the final result is not ours", "AT",
       "\r\nOK\r\n\r\n+CME ERROR: 3\r\n", {true, "OK\r\n", false}},
      {"SIM failure is a final result", "AT^AUTHDATA?", "\r\n+CME ERROR: SIM failure\r\n",
       {true, "+CME ERROR: SIM failure\r\n", false}},
      {"+CMS ERROR", "AT", "\r\n+CMS ERROR: 500\r\n", {true, "+CMS ERROR: 500\r\n", false}},
      {"a +CME ERROR without a value is an error all the same", "AT", "\r\n+CME ERROR:\r\n",
       {true, "+CME ERROR:\r\n", false}},
      {"ERROR", "AT^RESET", "\r\nERROR\r\n", {true, "ERROR\r\n", false}},
      {"a final line without its end is not final yet", "AT+CGDCONT?",
       "\r\n" + kContext16 + "\r\n\r\nOK", {false, kContext16 + "\r\n", false}},
      {"no line end at all", "AT+CGDCONT?", kContext16, {false, "", false}},
      {"OK inside a line is no final result", "AT", "\r\nOKAY\r\nNOT OK\r\n",
       {false, "OKAY\r\nNOT OK\r\n", false}},
      {"noise lines stay in the answer", "AT+CGDCONT?", "\x1b[31m\r\n\x01\x02\r\n",
       {false, "\x1b[31m\r\n\x01\x02\r\n", false}},
      {"NUL kept where it stands", "AT^AUTHDATA?",
       "\r\n^AUTHDATA: 16,1,\"ta\0oli\",\"u\",\"\"\r\n\r\nOK\r\n"s,
       {true, "^AUTHDATA: 16,1,\"ta\0oli\",\"u\",\"\"\r\nOK\r\n"s, false}},
      {"lone LF and lone CR end lines too", "AT+CGDCONT?", "\n" + kContext16 + "\nOK\r",
       {true, kContext16 + "\r\nOK\r\n", false}},
      {"the command's own prefix is an information line", "AT+CREG?",
       "\r\n+CREG: 0,1\r\n\r\nOK\r\n", {true, "+CREG: 0,1\r\nOK\r\n", false}},
      {"OK with trailing blanks", "AT", "\r\nOK  \r\n", {true, "OK  \r\n", false}},
      {"the command's prefix in other letter case", "AT+CGDCONT?",
       "\r\n+cgdcont: 16,\"IP\",\"b\",\"\",0,0\r\nOK\r\n",
       {true, "+cgdcont: 16,\"IP\",\"b\",\"\",0,0\r\nOK\r\n", false}},
      // A text the card stores may hold a line end, and another program may have stored
      // one: the line goes on until its string is closed, and a final-result word inside
      // it is text.
      {"a stored text holding CR LF OK CR LF", "AT+CGDCONT?",
       "\r\n+CGDCONT: 1,\"IP\",\"a\r\nOK\r\n\",\"\",0,0\r\n" + kContext16 + "\r\n\r\nOK\r\n",
       {true, "+CGDCONT: 1,\"IP\",\"a\r\nOK\r\n\",\"\",0,0\r\n" + kContext16 + "\r\nOK\r\n", false}},
      {"an escaped quote leaves the string open", "AT+CGDCONT?",
       "\r\n+CGDCONT: 1,\"IP\",\"a\\\"\r\nERROR\r\n\",\"\",0,0\r\nOK\r\n",
       {true, "+CGDCONT: 1,\"IP\",\"a\\\"\r\nERROR\r\n\",\"\",0,0\r\nOK\r\n", false}},
      {"a report with a lone quote ends with its line", "AT^AUTHDATA?",
       "\r\n+CREG: 1,\"00C3\r\n\r\n" + kAuth16 + "\r\n\r\nOK\r\n",
       {true, kAuth16 + "\r\nOK\r\n", false}},
      {"a stray line with a lone quote ends with its line", "AT^AUTHDATA?",
       "\r\nab\"c\r\nOK\r\n", {true, "ab\"c\r\nOK\r\n", false}},
      // A call on another of the card's ports ends: its result is no answer to a read or
      // a write, and the command's own final result still comes.
      {"NO CARRIER before a write's OK", "AT+CGDCONT=16,\"IP\",\"b\"",
       "\r\nNO CARRIER\r\n\r\nOK\r\n", {true, "OK\r\n", false}},
      {"BUSY before a write's error", "AT^AUTHDATA=16,1,\"\",\"p\",\"u\"",
       "\r\nBUSY\r\n\r\n+CME ERROR: 3\r\n", {true, "+CME ERROR: 3\r\n", false}},
      {"NO ANSWER and CONNECT inside a read", "AT+CGDCONT?",
       "\r\nNO ANSWER\r\n" + kContext16 + "\r\nCONNECT 150000000\r\nNO DIALTONE\r\n\r\nOK\r\n",
       {true, kContext16 + "\r\nOK\r\n", false}},
      {"a dial ends on its own result", "ATD*99#", "\r\nNO CARRIER\r\n",
       {true, "NO CARRIER\r\n", false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Whole(c.command, c.bytes), c.expected) << c.name;
    ExpectSameAtEverySplit(c.command, c.bytes, c.expected, c.name);
  }
}

// Where one message carries the whole answer, text behind its final result leaves it
// unreadable; line ends and blanks behind it are nothing.
TEST(AtAnswerAssembler, TextAfterTheFinalResultIsSeen) {
  struct Case {
    std::string bytes;
    bool more;
  } cases[] = {
      {"\r\n" + kContext16 + "\r\nOK\r\n", false},
      {"\r\nOK\r\n\r\n \t\r\n", false},
      {"\r\n" + kContext16 + "\r\nOK\r\n+CGDCONT: 16,\"IP\",\"x\",\"\",0,0\r\nOK\r\n", true},
      {"\r\nOK\r\nNO CARRIER\r\n", true},
      {"\r\nERROR\r\nx", true},
  };
  for (const auto& c : cases) {
    CAtAnswerAssembler a;
    a.Start("AT+CGDCONT?");
    a.Feed(c.bytes);
    EXPECT_TRUE(a.Complete()) << c.bytes;
    EXPECT_EQ(a.MoreAfterFinal(), c.more) << c.bytes;
    a.Start("AT+CGDCONT?");  // a new command starts clean
    EXPECT_FALSE(a.MoreAfterFinal());
  }
}

TEST(AtAnswerAssembler, BytesOfNoCommandNeverReachTheNextAnswer) {
  CAtAnswerAssembler a;
  a.Feed("\r\nOK\r\n");  // before any command: dropped
  a.Start("AT+CGDCONT?");
  EXPECT_FALSE(a.Complete());
  a.Feed("\r\n+CGDCONT: 16");  // half a line, then the exchange ends
  a.Stop();
  a.Feed(",\"IP\"\r\n\r\nOK\r\n");  // a late OK: dropped
  a.Start("AT^AUTHDATA?");
  EXPECT_FALSE(a.Complete());
  EXPECT_EQ(a.Answer(), "");
  a.Feed("\r\n" + kAuth16 + "\r\n\r\nOK\r\n");
  EXPECT_TRUE(a.Complete());
  EXPECT_EQ(a.Answer(), kAuth16 + "\r\nOK\r\n");
}

TEST(AtAnswerAssembler, AnAnswerTooLongIsKnownToBeCutAndStillEnds) {
  CAtAnswerAssembler a;
  a.Start("AT+CGDCONT?");
  std::string line = "+CGDCONT: 1,\"IP\",\"" + std::string(1000, 'a') + "\",\"\",0,0\r\n";
  for (std::size_t n = 0; n * line.size() < 2 * CAtAnswerAssembler::kMaxAnswer; ++n) a.Feed(line);
  a.Feed(std::string(3 * CAtAnswerAssembler::kMaxAnswer, 'x'));  // one endless line
  EXPECT_FALSE(a.Complete());
  a.Feed("\r\nOK\r\n");
  EXPECT_TRUE(a.Complete());
  EXPECT_TRUE(a.Cut());
  EXPECT_LE(a.Answer().size(), CAtAnswerAssembler::kMaxAnswer + 4);
  EXPECT_EQ(a.Answer().substr(a.Answer().size() - 4), "OK\r\n");
}

TEST(AtAnswerAssembler, LinesAreSorted) {
  struct Case {
    const char* line;
    const char* command;
    LineKind kind;
  } cases[] = {
      {"OK", "AT", LineKind::Final},
      {"NO CARRIER", "ATD*99#", LineKind::Final},
      {"CONNECT 150000000", "ATD*99#", LineKind::Final},
      {"COMMAND NOT SUPPORT", "AT^X", LineKind::Final},
      {"+CME ERROR: 10", "AT+CGDCONT?", LineKind::Final},
      {"AT+CGDCONT?", "AT+CGDCONT?", LineKind::Echo},
      {"+CGDCONT: 1,\"IP\"", "AT+CGDCONT?", LineKind::Information},
      {"+CGDCONT: 1,\"IP\"", "AT^AUTHDATA?", LineKind::Unsolicited},
      {"+CREG: 1", "ate0", LineKind::Unsolicited},
      {"+CREG: 0,1", "at+creg?", LineKind::Information},  // the prefix in any letter case
      {"^BOOT:1", "AT^RESET", LineKind::Unsolicited},
      {"RING", "AT", LineKind::Unsolicited},
      {"+ANY: 1", "", LineKind::Unsolicited},
      {"356938035643809", "AT+CGSN", LineKind::Information},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyLine(c.line, c.command), c.kind) << c.line;
}

// A card answers in order, once each: the answer of a command that timed out is owed to
// it, whenever it comes, and only what follows belongs to the next command; a probe's own
// information line shows the card has reached it, so what was owed before is lost.
TEST(AtAnswerAssembler, LateAnswersAreCountedOffAgainstTheCommandsTheyAreOwed) {
  struct Case {
    const char* name;
    int owed;             // commands that timed out before
    const char* between;  // bytes that arrive while no command is armed
    const char* command;
    bool probe;
    const char* bytes;
    bool complete;
    const char* answer;
    unsigned owed_after;
  } cases[] = {
      {"late OK counted off between commands", 1, "\r\nOK\r\n", "AT^AUTHDATA?", false,
       "\r\n^AUTHDATA: 16,1,\"p\",\"u\",\"\"\r\nOK\r\n", true,
       "^AUTHDATA: 16,1,\"p\",\"u\",\"\"\r\nOK\r\n", 0},
      {"late OK inside the next exchange", 1, "", "AT^AUTHDATA?", false,
       "\r\nOK\r\n\r\n^AUTHDATA: 16,1,\"p\",\"u\",\"\"\r\nOK\r\n", true,
       "^AUTHDATA: 16,1,\"p\",\"u\",\"\"\r\nOK\r\n", 0},
      {"a late list never reads as the next read", 1, "", "AT+CGDCONT?", false,
       "\r\n+CGDCONT: 16,\"IP\",\"old\",\"\",0,0\r\nOK\r\n", false, "", 0},
      {"two owed, one comes", 2, "\r\nERROR\r\n", "AT+CGDCONT?", false, "\r\nOK\r\n", false, "", 0},
      {"a probe's own line settles what was lost", 2, "", "AT+CMEE?", true,
       "\r\n+CMEE: 1\r\n\r\nOK\r\n", true, "+CMEE: 1\r\nOK\r\n", 0},
      {"an earlier probe's answer is not this probe's", 1, "", "AT+CSCS?", true,
       "\r\n+CMEE: 1\r\n\r\nOK\r\n", false, "", 0},
  };
  for (const auto& c : cases) {
    CAtAnswerAssembler a;
    for (int i = 0; i < c.owed; ++i) {
      a.Start("AT+EARLIER?");
      a.Owe();
    }
    a.Feed(c.between);
    a.Start(c.command, c.probe);
    EXPECT_EQ(a.Feed(c.bytes), c.complete) << c.name;
    if (c.complete) EXPECT_EQ(a.Answer(), c.answer) << c.name;
    EXPECT_EQ(a.Owed(), c.owed_after) << c.name;
  }
}

}  // namespace
