#pragma once
// Writing a card's settings so that the card ends up holding all of them or none, and the
// caller knows which. The context and the authentication entry are two commands; either
// may be refused, lost on the way back or cut off by the card leaving, so what the card
// holds afterwards is read from the card, never assumed from the answers to the writes.
#include <string>
#include <vector>

#include "apn/ApnSettings.h"

class CDevice;

// A zero-filled record for context 16, as a read wants it.
ApnSettings FreshSettings();

// Whether a read found the context on the card (a context may have an empty PDP type).
bool ContextDefined(const PdpContext& context);

// Gives a context the card does not have yet what a new one needs: the PDP type "IP".
void PrepareNewContext(PdpContext& context);

enum class CardHolds {
  Asked,    // exactly what was asked
  Earlier,  // what it held before the run
  Other,    // something else, reported in `now`
  Unknown,  // the card could not be read back: it holds the earlier state or one of may_hold
};

struct WriteReport {
  int result = 0;  // apn::Result; 0 only when the card was read back holding what was asked
  std::string reason;  // why, unless result is 0
  CardHolds holds = CardHolds::Unknown;
  ApnSettings now{};                  // the last read-back (Asked, Earlier, Other)
  std::vector<ApnSettings> may_hold;  // Unknown: the states beside the earlier one
};

// Writes `wanted` over `before` (what the card reported), reads the card back, and when
// the card took only part of it puts the earlier settings back and reads again. A context
// the change leaves as it was is not sent; the address the card listed is sent back empty.
WriteReport WriteSettingsChecked(CDevice& device, const ApnSettings& wanted,
                                 const ApnSettings& before);

// "context 16 type "IP" APN "x"; authentication type 1 user name "u" password asked": the
// password only as asked, earlier, empty or other, never its text.
std::string DescribeSettings(const ApnSettings& held, const ApnSettings& wanted,
                             const ApnSettings& before);

// The lines (without a program prefix) that tell the user what the card holds after a
// report that is neither success nor "unchanged": "the card now holds: ..." or, when it
// could not be read back, one "the card may hold: ..." line for each possibility.
std::vector<std::string> DescribeReport(const WriteReport& report, const ApnSettings& wanted,
                                        const ApnSettings& before);
