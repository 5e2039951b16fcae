#include "at/ATResponseJudge.h"

#include <gtest/gtest.h>

using atjudge::BuildCommandLine;
using atjudge::ExpectedPrefix;
using atjudge::JudgeChunk;
using atjudge::Verdict;
using namespace std::string_literals;

// Only a full CR LF pair cuts the command; a lone CR still gets both bytes added, so two CRs
// result.
TEST(BuildCommandLine, TerminatesOrCutsAtTheFirstCrLf) {
  struct Case {
    std::string command, line;
  } cases[] = {
      {"AT+CGDCONT?", "AT+CGDCONT?\r\n"},
      {"ate0\r\n", "ate0\r"},
      {"AT\r\nAT^RESET\r\n", "AT\r"},
      {"AT\r", "AT\r\r\n"},
      {"", "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildCommandLine(c.command), c.line) << c.command;
}

// The name runs from + or ^ to the first =, ? or CR, in its own letter case; without + or ^ the
// whole command serves.
TEST(ExpectedPrefix, DerivedFromTheCommand) {
  struct Case {
    std::string command, prefix;
  } cases[] = {
      {"AT+CGDCONT?", "+CGDCONT:"},
      {"AT^AUTHDATA=16,1,\"\",\"p\",\"u\"", "^AUTHDATA:"},
      {"AT+CGDCONT=16,\"IP\",\"a?b\",\"\",0,0", "+CGDCONT:"},  // '=' wins over a later '?'
      {"AT^RESET", "^RESET:"},
      {"at+creg=0", "+creg:"},
      {"ate0", "ate0:"},
      {"AT+X\rY", "+X:"},
      {"", ""},
      {"AT", "AT:"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpectedPrefix(c.command), c.prefix) << c.command;
}

TEST(JudgeChunk, Table) {
  struct Case {
    const char* name;
    std::string chunk, command;
    Verdict verdict;
    std::string answer;
  } cases[] = {
      {"information line keeps its CR LF, final OK dropped",
       "\r\n+CGDCONT: 16,\"IP\",\"b\",\"0.0.0.0\",0,0\r\n\r\nOK\r\n", "AT+CGDCONT?", Verdict::Answer,
       "+CGDCONT: 16,\"IP\",\"b\",\"0.0.0.0\",0,0\r\n"},
      {"bare OK", "\r\nOK\r\n", "AT^RESET", Verdict::Answer, "OK\r\n"},
      {"error line without the expected prefix is kept", "\r\n+CME ERROR: SIM failure\r\n",
       "AT^AUTHDATA?", Verdict::Answer, "+CME ERROR: SIM failure\r\n"},
      {"echo then OK leaves nothing", "ate0\r\r\nOK\r\n", "ate0", Verdict::Answer, ""},
      {"bare echo waits for the answer", "AT^RESET", "AT^RESET", Verdict::Ignore, ""},
      {"echo with its line end waits for the answer", "ate0\r", "ate0", Verdict::Ignore, ""},
      {"echo with CR LF waits for the answer", "AT^RESET\r\n", "AT^RESET", Verdict::Ignore, ""},
      {"echo and information", "AT+CGDCONT?\r\r\n+CGDCONT: 16,\"IP\",\"x\",\"\",0,0\r\n\r\nOK\r\n",
       "AT+CGDCONT?", Verdict::Answer, "\r\r\n+CGDCONT: 16,\"IP\",\"x\",\"\",0,0\r\n"},
      {"network report while another answer is awaited", "\r\n+CREG: 1\r\n", "AT^AUTHDATA?",
       Verdict::Unsolicited, ""},
      {"report with the awaited prefix is taken", "\r\n^AUTHDATA: 16,1,\"p\",\"u\",\"\"\r\n",
       "AT^AUTHDATA?", Verdict::Answer, "^AUTHDATA: 16,1,\"p\",\"u\",\"\"\r\n"},
      {"blank chunk", " \r\n\r\n  ", "AT", Verdict::Ignore, ""},
      {"empty chunk", "", "AT", Verdict::Ignore, ""},
      {"control character first", "\x01garbage\r\nOK\r\n", "AT", Verdict::Error, "ERROR"},
      {"tab first", "\tOK", "AT", Verdict::Error, "ERROR"},
      {"high byte first", "\xff\xfeOK", "AT", Verdict::Error, "ERROR"},
      {"NUL first after blanks", "\r\n\0OK"s, "AT", Verdict::Error, "ERROR"},
      {"NUL inside is kept as a byte", "OK\0\r\n"s, "AT", Verdict::Answer, "OK\0\r\n"s},
      {"no line ends at all", "+CGDCONT: 16", "AT+CGDCONT?", Verdict::Answer, "+CGDCONT: 16"},
      {"trailing CRs removed", "OK\r\r\r", "AT", Verdict::Answer, "OK"},
      {"empty command: echo search skipped, prefix is empty", "+ANY: 1\r\n", "",
       Verdict::Answer, "+ANY: 1\r\n"},
      {"cut at the first CR LF OK", "X\r\nOKAY\r\nY\r\nOK\r\n", "AT", Verdict::Answer, "X"},
  };
  for (const auto& c : cases) {
    auto j = JudgeChunk(c.chunk, c.command);
    EXPECT_EQ(j.verdict, c.verdict) << c.name;
    if (c.verdict != Verdict::Ignore) {
      EXPECT_EQ(j.answer, c.answer) << c.name;
    }
    EXPECT_EQ(j.Wakes(), c.verdict == Verdict::Answer) << c.name;
  }
}

TEST(JudgeChunk, LongChunkIsJudgedWhole) {
  std::string chunk = "\r\n+CGDCONT: 16,\"IP\",\"" + std::string(5000, 'a') + "\",\"\",0,0\r\n\r\nOK\r\n";
  auto j = JudgeChunk(chunk, "AT+CGDCONT?");
  ASSERT_EQ(j.verdict, Verdict::Answer);
  EXPECT_EQ(j.answer.size(), chunk.size() - 2 - 6);
}
