#include "at/AtCommandLine.h"

#include <gtest/gtest.h>

using atjudge::BuildCommandLine;
using atjudge::ExpectedPrefix;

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
