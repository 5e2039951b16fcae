#pragma once
// What a card's MBIM status means here: the HRESULT its completion carries, its
// name, and whether it is the SIM the user has to see to. One table, read both
// ways: the MBIM layer turns a status into its HRESULT, the AT service tells
// the status back from it.
#include <cstdint>
#include <string>

#include "platform/MobileBroadband.h"

namespace platform::mbn {

// The one table from an MBIM status code to the completion's HRESULT.
HRESULT HResultFromMbimStatus(std::uint32_t status);

// Read back from a completion's HRESULT by the same table: the name of the
// card's status
// ("SIM_NOT_INSERTED"; "BUSY or STK_BUSY" where two share one HRESULT), empty
// for success and for an HRESULT no status gives (the card left, the request
// timed out).
std::string MbimStatusName(HRESULT hr);

// Whether the status says the SIM is missing, broken or locked: the user has a
// SIM to see to.
bool IsSimStatus(HRESULT hr);

} // namespace platform::mbn
