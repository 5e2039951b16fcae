// Every layer judges a final result line the same way: the answer assembly of the serial
// and MBIM services (is the exchange over?), the APN operations (did the card say OK, did
// it report a SIM failure?).
#include "at/AtFinalResult.h"

#include <gtest/gtest.h>

#include <string>

#include "at/AtAnswerAssembler.h"

namespace {

using atjudge::FinalCode;

TEST(AtFinalResult, OneVerdictInEveryLayer) {
  struct Case {
    const char* line;
    FinalCode kind;
    bool sim_failure;
  } cases[] = {
      {"OK", FinalCode::Ok, false},
      {"OK  \t", FinalCode::Ok, false},
      {"ok", FinalCode::Ok, false},
      {"ERROR", FinalCode::Error, false},
      {"ERROR ", FinalCode::Error, false},
      {"+CME ERROR: 3", FinalCode::CmeError, false},
      {"+CME ERROR:", FinalCode::CmeError, false},  // no value: still the end, and a failure
      {"+CME ERROR:   ", FinalCode::CmeError, false},
      {"+cme error: sim FAILURE", FinalCode::CmeError, true},
      {"+CME ERROR: SIM failure", FinalCode::CmeError, true},
      {"+CME ERROR: SIM failure  ", FinalCode::CmeError, true},
      {"+CME ERROR: SIM not inserted", FinalCode::CmeError, true},
      {"+CME ERROR: 10", FinalCode::CmeError, true},
      {"+CME ERROR:13", FinalCode::CmeError, true},
      {"+CME ERROR: 14", FinalCode::CmeError, false},   // SIM busy: it passes
      {"+CME ERROR: SIM busy", FinalCode::CmeError, false},
      {"+CME ERROR: SIM PIN required", FinalCode::CmeError, false},
      {"+CME ERROR: 130", FinalCode::CmeError, false},
      {"+CME ERROR: 99999999999", FinalCode::CmeError, false},
      {"+CME ERROR: TOKEN INVALID", FinalCode::CmeError, false},
      {"+CMS ERROR: 500", FinalCode::CmsError, false},
      {"+CMS ERROR: 13", FinalCode::CmsError, false},  // an SMS error of that number
      {"NO CARRIER", FinalCode::NoCarrier, false},
      {"BUSY", FinalCode::Busy, false},
      {"NO ANSWER", FinalCode::NoAnswer, false},
      {"NO DIALTONE", FinalCode::NoDialtone, false},
      {"CONNECT", FinalCode::Connect, false},
      {"CONNECT 150000000", FinalCode::Connect, false},
      {"COMMAND NOT SUPPORT", FinalCode::CommandNotSupport, false},
      {"OK\r", FinalCode::None, false},
      {" OK", FinalCode::None, false},
      {"OKAY", FinalCode::None, false},
      {"NOT OK", FinalCode::None, false},
      {"CONNECTED", FinalCode::None, false},
      {"+CME ERROR", FinalCode::None, false},
      {"x+CME ERROR: SIM failure", FinalCode::None, false},
      {"+CGDCONT: 16,\"IP\",\"OK\",\"\",0,0", FinalCode::None, false},
      {"", FinalCode::None, false},
  };
  for (const auto& c : cases) {
    const bool final = c.kind != FinalCode::None;
    EXPECT_EQ(atjudge::FinalResultOfLine(c.line).code, c.kind) << c.line;
    EXPECT_EQ(static_cast<bool>(atjudge::FinalResultOfLine(c.line)), final) << c.line;
    EXPECT_EQ(atjudge::IsSimFailure(c.line), c.sim_failure) << c.line;
    // A call's result answers a dial, never a read: to one it is a report of something else.
    const bool call = c.kind == FinalCode::NoCarrier || c.kind == FinalCode::Busy ||
                      c.kind == FinalCode::NoAnswer || c.kind == FinalCode::NoDialtone ||
                      c.kind == FinalCode::Connect;
    const bool ends_read = final && !call;
    EXPECT_EQ(atjudge::ClassifyLine(c.line, "AT^AUTHDATA?") == atjudge::LineKind::Final, ends_read)
        << c.line;
    EXPECT_EQ(atjudge::ClassifyLine(c.line, "ATD*99#") == atjudge::LineKind::Final, final) << c.line;
    // The assembler ends the exchange on it, and the operations judge what it handed on.
    // (A CR inside the line would end it there.)
    if (std::string(c.line).find('\r') != std::string::npos) continue;
    atjudge::CAtAnswerAssembler assembler;
    assembler.Start("AT^AUTHDATA?");
    const bool complete = assembler.Feed("\r\n" + std::string(c.line) + "\r\n");
    EXPECT_EQ(complete, ends_read && c.line[0] != '\0') << c.line;
    if (!complete) continue;
    EXPECT_EQ(atjudge::FinalResultOfAnswer(assembler.Answer()).IsOk(), c.kind == FinalCode::Ok) << c.line;
    EXPECT_EQ(atjudge::SimFailureLine(assembler.Answer()) == c.line, c.sim_failure) << c.line;
  }
}

TEST(AtFinalResult, TheAnswersFinalResultIsItsLastWholeLineWhenItIsOne) {
  struct Case {
    const char* answer;
    const char* final_result;
    bool ok;
  } cases[] = {
      {"OK\r\n", "OK", true},
      {"+CGDCONT: 16,\"IP\",\"b\",\"\",0,0\r\nOK\r\n", "OK", true},
      {"+CGDCONT: 16\r\nok \r\n", "ok ", true},
      {"+CME ERROR: TOKEN INVALID\r\n", "+CME ERROR: TOKEN INVALID", false},
      {"+CME ERROR: 3\r\n", "+CME ERROR: 3", false},
      {"OK\r\nERROR\r\n", "ERROR", false},
      {"+CGDCONT: 16\r\n", "", false},  // timed out
      {"OK", "", false},                  // the time-out's half line
      {"x\r\nOKAY\r\n", "", false},     // no final result: the lines of a time-out
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(atjudge::FinalResultOfAnswer(c.answer).line, c.final_result) << c.answer;
    EXPECT_EQ(atjudge::FinalResultOfAnswer(c.answer).IsOk(), c.ok) << c.answer;
  }
}

TEST(AtFinalResult, ASimFailureCountsOnAnyLineOfTheAnswer) {
  EXPECT_EQ(atjudge::SimFailureLine("^AUTHDATA: 16,1,\"\",\"\",\"\"\r\n+CME ERROR: 10\r\nOK\r\n"),
            "+CME ERROR: 10");
  // Even cut short behind it.
  EXPECT_EQ(atjudge::SimFailureLine("OK\r\n+CME ERROR: SIM failure"), "+CME ERROR: SIM failure");
  EXPECT_TRUE(atjudge::SimFailureLine("^AUTHDATA: 16,1,\"+CME ERROR: 10\",\"\",\"\"\r\nOK\r\n").empty());
  EXPECT_TRUE(atjudge::SimFailureLine("").empty());
}

}  // namespace
