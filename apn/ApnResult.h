#pragma once
// The result numbers of the APN operations and of the settings writer. The same numbers
// index the message table, so a caller can show a result as it stands.
#include <string>
#include <utility>
#include "discovery/FindResult.h"

namespace apn {

enum Result : int {
  kSuccess = discovery::kFound,
  kNoCard = discovery::kNoCard,
  kNoOperatorCard = discovery::kNoOperatorCard,
  kFailed = 5,         // refused, no usable answer, or a value that cannot be sent
  kOutcomeUnknown = 6, // the command went out but no final result came back (time-out, the
                       // card left): it may or may not have been carried out
  kBadContext = 7,
  kSimFailure = 16,
};

// A result number and, unless it is success, why: the card's own words, the field that
// could not be read or sent, the command that went unanswered. The number decides what
// happens next and which message is shown; the reason is shown beside the message, the
// same on the command line and in the dialog. It reads as a code where only the number
// matters.
struct Status {
  int code = kSuccess;
  std::string reason;

  Status() = default;
  Status(int result, std::string why = {}) : code(result), reason(std::move(why)) {}
  operator int() const { return code; }
};

}  // namespace apn
