#include "platform/MobileBroadband.h"

namespace platform::mbn {
namespace {

// The apartment is a property of the thread, as on the platform the library was written for.
struct ThreadApartment {
  bool entered = false;
  Apartment kind = Apartment::MultiThreaded;
  int depth = 0;
};
thread_local ThreadApartment t_apartment;

}  // namespace

HRESULT CoInitializeEx(Apartment kind) {
  ThreadApartment& a = t_apartment;
  if (a.entered) {
    if (a.kind != kind) return kRPC_E_CHANGED_MODE;
    ++a.depth;
    return kS_FALSE;
  }
  a.entered = true;
  a.kind = kind;
  a.depth = 1;
  return kS_OK;
}

void CoUninitialize() {
  ThreadApartment& a = t_apartment;
  if (!a.entered) return;
  if (--a.depth == 0) a.entered = false;
}

}  // namespace platform::mbn
