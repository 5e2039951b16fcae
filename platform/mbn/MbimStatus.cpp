#include "platform/mbn/MbimStatus.h"

#include <libmbim-glib.h>

namespace platform::mbn {

HRESULT HResultFromMbimError(const GError* error) {
  // Domain and code must both match, since another domain may use the same number. A null error
  // falls through to kHrDeviceGone.
  if (error && g_error_matches(error, MBIM_CORE_ERROR, MBIM_CORE_ERROR_TIMEOUT)) return kHrTimeout;
  return kHrDeviceGone;
}

}  // namespace platform::mbn
