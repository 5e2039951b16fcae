#include "platform/MbimStatusTable.h"

namespace platform::mbn {
namespace {

// The errors of the mobile-broadband facility, for the statuses no Win32 error
// names.
constexpr HRESULT MbnError(std::uint32_t code) {
  return static_cast<HRESULT>(0x80548200u | code);
}

struct StatusRow {
  std::uint32_t status; // as MBIM numbers it
  HRESULT hr;
  const char *name;
  bool sim; // the SIM is missing, broken or locked
};

constexpr StatusRow kTable[] = {
    {0, kS_OK, "", false},
    {9, kHrNotSupported, "NO_DEVICE_SUPPORT", false}, // 0x80070032
    {1, HResultFromWin32(170), "BUSY", false},        // ERROR_BUSY
    {27, HResultFromWin32(170), "STK_BUSY", false},   // ERROR_BUSY
    {21, kE_INVALIDARG, "INVALID_PARAMETERS", false},
    {26, HResultFromWin32(206), "PARAMETER_TOO_LONG", false},
    {14, HResultFromWin32(21), "NOT_INITIALIZED", false}, // ERROR_NOT_READY
    {28, HResultFromWin32(5), "OPERATION_NOT_ALLOWED", false},
    {34, kHrNotSupported, "INVALID_DEVICE_SERVICE_OPERATION", false},
    {3, MbnError(0x0A), "SIM_NOT_INSERTED", true},
    {4, MbnError(0x02), "BAD_SIM", true},
    {5, MbnError(0x10), "PIN_REQUIRED", true},
    {6, MbnError(0x11), "PIN_DISABLED", false},
    {7, MbnError(0x0D), "NOT_REGISTERED", false},
    // Every status not above comes as FAILURE's.
    {2, kHrGenFailure, "FAILURE", false},
};

} // namespace

HRESULT HResultFromMbimStatus(std::uint32_t status) {
  for (const auto &row : kTable)
    if (row.status == status)
      return row.hr;
  return kHrGenFailure;
}

std::string MbimStatusName(HRESULT hr) {
  std::string name;
  for (const auto &row : kTable)
    if (row.hr == hr && row.hr != kS_OK)
      name += (name.empty() ? "" : " or ") + std::string(row.name);
  return name;
}

bool IsSimStatus(HRESULT hr) {
  for (const auto &row : kTable)
    if (row.hr == hr)
      return row.sim;
  return false;
}

} // namespace platform::mbn
