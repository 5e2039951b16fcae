#pragma once
// What a device manager's Enumerate and SelectDevice return. The numbers are message codes,
// and the first of the APN operations' results (apn/ApnResult.h), which a caller shows alike.
namespace discovery {

enum FindResult : int {
  kFound = 0,
  kNoCard = 3,
  kNoOperatorCard = 4,
};

}  // namespace discovery
