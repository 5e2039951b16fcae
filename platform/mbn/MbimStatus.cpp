/*
 * Turns the outcome of a request into one HRESULT: a status code the card sent, or the GError
 * libmbim left when no answer came.
 */
#include "platform/mbn/MbimStatus.h"

#include <libmbim-glib.h>

namespace platform::mbn {

HRESULT HResultFromMbimStatus(std::uint32_t status) {
  static const struct {
    std::uint32_t status;
    HRESULT hr;
  } kTable[] = {
      {MBIM_STATUS_ERROR_NONE, kS_OK},
      {MBIM_STATUS_ERROR_NO_DEVICE_SUPPORT, kHrNotSupported},                    // 0x80070032
      {MBIM_STATUS_ERROR_BUSY, HResultFromWin32(170)},                           // ERROR_BUSY
      {MBIM_STATUS_ERROR_STK_BUSY, HResultFromWin32(170)},                       // ERROR_BUSY
      {MBIM_STATUS_ERROR_INVALID_PARAMETERS, kE_INVALIDARG},                     // ERROR_INVALID_PARAMETER
      {MBIM_STATUS_ERROR_PARAMETER_TOO_LONG, HResultFromWin32(206)},             // ERROR_FILENAME_EXCED_RANGE
      {MBIM_STATUS_ERROR_NOT_INITIALIZED, HResultFromWin32(21)},                 // ERROR_NOT_READY
      {MBIM_STATUS_ERROR_OPERATION_NOT_ALLOWED, HResultFromWin32(5)},            // ERROR_ACCESS_DENIED
      {MBIM_STATUS_ERROR_INVALID_DEVICE_SERVICE_OPERATION, kHrNotSupported},     // 0x80070032
      // MBIM_STATUS_ERROR_FAILURE and every other status: kHrGenFailure (below).
  };
  // A status without a row, such as MBIM_STATUS_ERROR_SIM_NOT_INSERTED, runs off the end of the
  // table and becomes a general failure.
  for (const auto& row : kTable)
    if (row.status == status) return row.hr;
  return kHrGenFailure;
}

HRESULT HResultFromMbimError(const GError* error) {
  // Domain and code must both match, since another domain may use the same number. A null error
  // falls through to kHrDeviceGone.
  if (error && g_error_matches(error, MBIM_CORE_ERROR, MBIM_CORE_ERROR_TIMEOUT)) return kHrTimeout;
  return kHrDeviceGone;
}

}  // namespace platform::mbn
