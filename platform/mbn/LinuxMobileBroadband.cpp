// Placeholder until the libmbim implementation lands: nothing can be created.
#include "platform/MobileBroadband.h"

namespace platform::mbn {
namespace {
class Unavailable : public IMobileBroadband {
 public:
  HRESULT CreateInterfaceManager(IMbnInterfaceManager** out) override {
    if (out) *out = nullptr;
    return kE_NOTIMPL;
  }
  HRESULT CreateDeviceServicesManager(IMbnDeviceServicesManager** out) override {
    if (out) *out = nullptr;
    return kE_NOTIMPL;
  }
};
}  // namespace
}  // namespace platform::mbn

template <>
platform::mbn::IMobileBroadband& platform::Overridable<platform::mbn::IMobileBroadband>::Default() {
  static platform::mbn::Unavailable instance;
  return instance;
}
