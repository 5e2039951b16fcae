#pragma once
// What a person may give for a value the tool writes to the card, from the dialog's edits
// or the command line: one rule for both, and the reason when a value is refused. Pure
// functions; values are UTF-8 (the ANSI code page).
#include <cstddef>
#include <string>
#include <string_view>

#include "apn/ApnFields.h"

enum class InputProblem {
  None,
  NotText,        // not valid text
  TooLong,        // does not fit the card's field with its terminator
  Quote,          // a double quote would end the command's string
  Backslash,      // a card may take it for the start of an escape
  Control,        // a line end would end the command and start another
  ApnCharacter,   // an APN holds only letters, digits, hyphens and the dots between labels
  ApnEmptyLabel,  // a dot at either end, or two dots in a row
  ApnLabelTooLong,
  ApnLabelEdge,   // a label starts or ends with a hyphen
  ApnTooLong,
  NotAuthType,    // not the number of an authentication type
};

struct InputRefusal {
  InputProblem problem = InputProblem::None;
  std::size_t length = 0;  // the value's length in the limit's unit, for TooLong and ApnTooLong
  std::size_t limit = 0;   // the bound that failed
  explicit operator bool() const { return problem != InputProblem::None; }
};

// An APN is at most 100 octets once encoded as length-prefixed labels (3GPP TS 23.003,
// clause 9.1): 99 characters as dotted text. Each label, as a DNS label, holds 1 to 63.
inline constexpr std::size_t kApnTextLimit = 99;
inline constexpr std::size_t kApnLabelLimit = 63;

// None when the value may be written to `field`; else the first rule it breaks (the row's
// rule, up to the bytes its width leaves beside the terminator). An empty APN is allowed:
// it asks the network for its default.
InputRefusal CheckInput(InputField field, std::string_view value);

// The command line's line for a refusal of the value of `tag` ("/APN="), in English.
std::string InputRefusalLine(const InputRefusal& refusal, const char* tag);
