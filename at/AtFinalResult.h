#pragma once
// The final result that ends an AT exchange, and what it says. Every layer that asks "is
// this line the end of the answer" or "did the card say OK" asks here: the serial and MBIM
// assembly, the resynchronising probes and the APN operations judge one line the same way.
#include <cstdint>
#include <string_view>

namespace atjudge {

enum class FinalCode {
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

// Which final results end the answer of a command: one bit for each FinalCode.
using FinalSet = std::uint32_t;
constexpr FinalSet Bit(FinalCode code) { return FinalSet{1} << static_cast<unsigned>(code); }
// Those of a command that sets, reads or writes: OK and the refusals. The results of a
// call (NO CARRIER, BUSY, ...) answer a dial; to any other command they are the card
// telling of a call on another of its ports, and they end nothing.
inline constexpr FinalSet kCommandFinals = Bit(FinalCode::Ok) | Bit(FinalCode::Error) |
                                           Bit(FinalCode::CmeError) | Bit(FinalCode::CmsError) |
                                           Bit(FinalCode::CommandNotSupport);
inline constexpr FinalSet kDialFinals = Bit(FinalCode::NoCarrier) | Bit(FinalCode::Busy) |
                                        Bit(FinalCode::NoAnswer) | Bit(FinalCode::NoDialtone) |
                                        Bit(FinalCode::Connect);

// A final result line and its code. Trailing blanks (space, tab) are ignored and the
// letters of the result word are compared without regard to case; anything before the word
// or after it (save a CONNECT text and an error value) makes the line no final result.
struct FinalResult {
  FinalCode code = FinalCode::None;
  std::string_view line;  // as the card wrote it; "" for None

  // The exchange is over.
  explicit operator bool() const { return code != FinalCode::None; }
  bool IsOk() const { return code == FinalCode::Ok; }
};

// One whole line, without its line end.
FinalResult FinalResultOfLine(std::string_view line);
// The same, but only a result in `finals` counts: the others are None.
FinalResult FinalResultOfLine(std::string_view line, FinalSet finals);

// The last line of an assembled answer when it is a final result with its CR LF; None when
// the answer does not end in one (the exchange timed out). Only lines stand alone here:
// the assembler keeps a quoted text's line ends inside its line, and the final result is
// always a line of its own behind them.
FinalResult FinalResultOfAnswer(std::string_view answer);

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

// The first line of the answer, final or not, that is a SIM failure, or "" when none is;
// the last line counts even without its CR LF, so that an answer cut behind it never
// hides it.
std::string_view SimFailureLine(std::string_view answer);

}  // namespace atjudge
