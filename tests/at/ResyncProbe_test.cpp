// What proves a serial line back in step: only the probe's own information line followed
// by OK; a late final result, another command's lines or a bare OK do not.
#include "at/ResyncProbe.h"

#include <gtest/gtest.h>

namespace {

TEST(ResyncProbe, ConsecutiveAttemptsProbeDifferently) {
  for (unsigned attempt = 0; attempt < 4; ++attempt)
    EXPECT_NE(atjudge::ResyncProbe(attempt).text, atjudge::ResyncProbe(attempt + 1).text);
}

TEST(ResyncProbe, OnlyTheProbesOwnAnswerPasses) {
  struct Row {
    const char* answer;
    bool passes;
  } rows[] = {
      {"+CMEE: 1\r\nOK\r\n", true},
      {"+CMEE: 1\r\n+CMEE: 2\r\nOK\r\n", true},
      // The letter case and trailing blanks every other layer allows: a card that answers
      // so must be put back in step as well.
      {"+CMEE: 1\r\nok\r\n", true},
      {"+CMEE: 1\r\nOK \r\n", true},
      {"+cmee: 1\r\nOk\t\r\n", true},
      {"OK\r\n", false},                          // a late final result alone
      {"+CSCS: \"IRA\"\r\nOK\r\n", false},       // the other probe's late answer
      {"+CMEE: 1\r\nERROR\r\n", false},
      {"+CMEE: 1\r\n", false},                    // timed out before its final result
      {"+CMEE: 1\r\nOK\r\n+CMEE: 1\r\n", false},  // something behind the final result
      {"+CGDCONT: 16,\"IP\"\r\nOK\r\n", false},
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(atjudge::IsProbeAnswer(row.answer, "AT+CMEE?"), row.passes) << row.answer;
}

}  // namespace
