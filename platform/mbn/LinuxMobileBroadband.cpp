// The Linux Mobile Broadband stand-in: the interface manager reads udev, the device-services
// manager drives libmbim on the worker thread (platform/mbn/MbnWorker.h).
#include "platform/MobileBroadband.h"
#include "platform/mbn/MbnDeviceServicesManager.h"
#include "platform/mbn/MbnInterfaceManager.h"
#include "platform/mbn/MbnWorker.h"

namespace platform::mbn {
namespace {

class LinuxMobileBroadband : public IMobileBroadband {
 public:
  HRESULT CreateInterfaceManager(IMbnInterfaceManager** out) override {
    if (!out) return kE_POINTER;
    *out = new MbnInterfaceManager;
    return kS_OK;
  }
  HRESULT CreateDeviceServicesManager(IMbnDeviceServicesManager** out) override {
    if (!out) return kE_POINTER;
    *out = new MbnDeviceServicesManager;
    // Everything it does runs on the worker: started now, the worker makes its start-up
    // work while the caller is still looking for the card.
    MbnWorker::Instance();
    return kS_OK;
  }
};

}  // namespace
}  // namespace platform::mbn

template <>
platform::mbn::IMobileBroadband& platform::Overridable<platform::mbn::IMobileBroadband>::Default() {
  static platform::mbn::LinuxMobileBroadband instance;
  return instance;
}
