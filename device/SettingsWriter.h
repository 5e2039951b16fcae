#pragma once
// Writing a card's settings so that it ends up with all of them or none: the context and
// the authentication entry are two commands, and a card that takes the first and refuses
// the second would keep a new APN with an old password.
#include "device/ApnSettings.h"

class CDevice;

// A context the card did not report comes back from a read with no PDP type.
bool ContextDefined(const PdpContext& context);

// Gives a context the card does not have yet what a new one needs: the PDP type "IP".
void PrepareNewContext(PdpContext& context);

// Writes `wanted` over `before` (what the card reported). When the authentication entry
// is refused after the context was written, the context read before is written back (or
// removed again when the card had none). Returns the first failure's code, 0 on success;
// *restore_failed tells that the card was left holding the new context.
int WriteSettingsOrRestore(CDevice& device, const ApnSettings& wanted, const ApnSettings& before,
                           bool* restore_failed);
