#pragma once
// The final result codes that end an AT exchange, and what they say. Every layer that asks
// "is this line the end of the answer" or "did the card say OK" asks here, so the serial
// and MBIM assembly and the APN operations can never disagree about a line.
#include <string_view>

namespace atjudge {

enum class FinalKind {
  None,  // not a final result: an information line, a report, a half line
  Ok,
  Error,
  CmeError,  // "+CME ERROR:" with a number, a text or nothing
  CmsError,
  NoCarrier,
  Busy,
  NoAnswer,
  NoDialtone,
  Connect,  // "CONNECT" alone or with its text
  CommandNotSupport,
};

// Sorts one whole line, without its line end. Trailing blanks (space, tab) are ignored, the
// letters of the result word are compared without regard to case; anything before the word
// or after it (save a CONNECT text and an error value) makes the line no final result.
FinalKind ClassifyFinal(std::string_view line);

// True for every final result line above: the exchange is over.
bool IsFinalResult(std::string_view line);

// The last line of an assembled answer when it is a final result; "" when the answer does
// not end in a final result line with its CR LF (the exchange timed out).
std::string_view FinalLine(std::string_view answer);

// The value of a "+CME ERROR:" line with blanks around it removed ("10", "SIM failure",
// "" for a bare tag); false when the line is not one.
bool CmeErrorValue(std::string_view line, std::string_view* value);

// Words of the AT syntax (result codes, command names, answer prefixes) in ASCII, compared
// without regard to letter case as V.250 lets a card write them.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

// The card reports that the SIM is missing or broken: "+CME ERROR:" with "SIM failure" or
// "SIM not inserted" (any letter case) or their numbers 13 and 10. "SIM busy" and the PIN
// states are passing conditions or something the user must do, not a SIM failure.
bool IsSimFailure(std::string_view line);

}  // namespace atjudge
