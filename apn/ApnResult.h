#pragma once
// The result numbers of the APN operations and of the settings writer. The same numbers
// index the message table, so a caller can show a result as it stands.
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

}  // namespace apn
