#pragma once
// The result numbers of the MBIM device-service library's front (the device manager and
// what it hands out): 30000 success, 30000 + n a failure, 87 a refused argument.
#include <cstdint>

enum _MBIM_ERROR : std::int32_t {
  MBIM_ERROR_PARAM_INVALID = 87,
  MBIM_ERROR_SUCCESS = 30000,
  MBIM_ERROR_FAILED = 30001,
  MBIM_ERROR_EVENTS_UNAVAILABLE = 30004,
  MBIM_ERROR_NOT_INITIALIZED = 30007,
  MBIM_ERROR_SERVICE_UNAVAILABLE = 30018,
};
