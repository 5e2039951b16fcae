#pragma once
// How the card's answers and libmbim's failures become HRESULTs.
#include <glib.h>

#include <cstdint>

#include "platform/MbimStatusTable.h"
#include "platform/MobileBroadband.h"

namespace platform::mbn {

// An id or node that names no MBIM interface present (ERROR_NOT_FOUND).
constexpr HRESULT kHrNotFound = HResultFromWin32(1168);  // 0x80070490
// A command sent on a service whose command session is not open (ERROR_INVALID_STATE).
constexpr HRESULT kHrSessionNotOpen = HResultFromWin32(5023);  // 0x8007139F

// A request that got no answer: libmbim's time-out -> kHrTimeout; anything else (the
// device could not be opened, was closed or went away) -> kHrDeviceGone.
HRESULT HResultFromMbimError(const GError* error);

}  // namespace platform::mbn
