// Every layer judges a final result line the same way: the answer assembly of the serial
// and MBIM services (is the exchange over?), the APN operations (did the card say OK, did
// it report a SIM failure?).
#include "at/AtFinalResult.h"

#include <gtest/gtest.h>

#include <string>

#include "at/AtAnswerAssembler.h"
#include "apn/AtCommands.h"

namespace {

using atjudge::FinalKind;

TEST(AtFinalResult, OneVerdictInEveryLayer) {
  struct Case {
    const char* line;
    FinalKind kind;
    bool sim_failure;
  } cases[] = {
      {"OK", FinalKind::Ok, false},
      {"OK  \t", FinalKind::Ok, false},
      {"ok", FinalKind::Ok, false},
      {"ERROR", FinalKind::Error, false},
      {"ERROR ", FinalKind::Error, false},
      {"+CME ERROR: 3", FinalKind::CmeError, false},
      {"+CME ERROR:", FinalKind::CmeError, false},  // no value: still the end, and a failure
      {"+CME ERROR:   ", FinalKind::CmeError, false},
      {"+cme error: sim FAILURE", FinalKind::CmeError, true},
      {"+CME ERROR: SIM failure", FinalKind::CmeError, true},
      {"+CME ERROR: SIM failure  ", FinalKind::CmeError, true},
      {"+CME ERROR: SIM not inserted", FinalKind::CmeError, true},
      {"+CME ERROR: 10", FinalKind::CmeError, true},
      {"+CME ERROR:13", FinalKind::CmeError, true},
      {"+CME ERROR: 14", FinalKind::CmeError, false},   // SIM busy: it passes
      {"+CME ERROR: SIM busy", FinalKind::CmeError, false},
      {"+CME ERROR: SIM PIN required", FinalKind::CmeError, false},
      {"+CME ERROR: 130", FinalKind::CmeError, false},
      {"+CME ERROR: 99999999999", FinalKind::CmeError, false},
      {"+CME ERROR: TOKEN INVALID", FinalKind::CmeError, false},
      {"+CMS ERROR: 500", FinalKind::CmsError, false},
      {"+CMS ERROR: 13", FinalKind::CmsError, false},  // an SMS error of that number
      {"NO CARRIER", FinalKind::NoCarrier, false},
      {"BUSY", FinalKind::Busy, false},
      {"NO ANSWER", FinalKind::NoAnswer, false},
      {"NO DIALTONE", FinalKind::NoDialtone, false},
      {"CONNECT", FinalKind::Connect, false},
      {"CONNECT 150000000", FinalKind::Connect, false},
      {"COMMAND NOT SUPPORT", FinalKind::CommandNotSupport, false},
      {"OK\r", FinalKind::None, false},
      {" OK", FinalKind::None, false},
      {"OKAY", FinalKind::None, false},
      {"NOT OK", FinalKind::None, false},
      {"CONNECTED", FinalKind::None, false},
      {"+CME ERROR", FinalKind::None, false},
      {"x+CME ERROR: SIM failure", FinalKind::None, false},
      {"+CGDCONT: 16,\"IP\",\"OK\",\"\",0,0", FinalKind::None, false},
      {"", FinalKind::None, false},
  };
  for (const auto& c : cases) {
    const bool final = c.kind != FinalKind::None;
    EXPECT_EQ(atjudge::ClassifyFinal(c.line), c.kind) << c.line;
    EXPECT_EQ(atjudge::IsFinalResult(c.line), final) << c.line;
    EXPECT_EQ(atjudge::IsSimFailure(c.line), c.sim_failure) << c.line;
    EXPECT_EQ(atjudge::ClassifyLine(c.line, "AT^AUTHDATA?") == atjudge::LineKind::Final, final)
        << c.line;
    // The assembler ends the exchange on it, and the operations judge what it handed on.
    // (A CR inside the line would end it there.)
    if (std::string(c.line).find('\r') != std::string::npos) continue;
    atjudge::CAtAnswerAssembler assembler;
    assembler.Start("AT^AUTHDATA?");
    const bool complete = assembler.Feed("\r\n" + std::string(c.line) + "\r\n");
    EXPECT_EQ(complete, final && c.line[0] != '\0') << c.line;
    if (!complete) continue;
    EXPECT_EQ(EndsInOk(assembler.Answer().c_str()), c.kind == FinalKind::Ok) << c.line;
    EXPECT_EQ(ContainsSimFailure(assembler.Answer().c_str()), c.sim_failure) << c.line;
  }
}

TEST(AtFinalResult, ASimFailureCountsOnAnyLineOfTheAnswer) {
  EXPECT_TRUE(ContainsSimFailure("^AUTHDATA: 16,1,\"\",\"\",\"\"\r\n+CME ERROR: 10\r\nOK\r\n"));
  EXPECT_TRUE(ContainsSimFailure("OK\r\n+CME ERROR: SIM failure"));  // even cut short
  EXPECT_FALSE(ContainsSimFailure("^AUTHDATA: 16,1,\"+CME ERROR: 10\",\"\",\"\"\r\nOK\r\n"));
  EXPECT_FALSE(ContainsSimFailure(""));
}

}  // namespace
