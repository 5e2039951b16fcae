/*
 * Lists MBIM interfaces from a scan made at each call and wraps each one in a counted object that
 * holds its own scan data. An object therefore keeps its id after the card has gone, and two
 * lookups of one id give two objects.
 */
#include "platform/mbn/MbnInterfaceManager.h"

#include "platform/mbn/MbimStatus.h"
#include "platform/mbn/ServiceUuid.h"

namespace platform::mbn {

HRESULT QueryUnknownOnly(IUnknown* self, Iid iid, void** out) {
  if (!out) return kE_POINTER;
  if (iid != Iid::Unknown) {
    *out = nullptr;
    return kE_NOINTERFACE;
  }
  self->AddRef();
  *out = self;
  return kS_OK;
}

HRESULT MbnInterface::QueryInterface(Iid iid, void** out) { return QueryUnknownOnly(this, iid, out); }

HRESULT MbnInterface::get_InterfaceID(std::u16string* id) {
  if (!id) return kE_POINTER;
  *id = Widen(m_info.id);
  return kS_OK;
}

HRESULT MbnInterfaceManager::QueryInterface(Iid iid, void** out) { return QueryUnknownOnly(this, iid, out); }

HRESULT MbnInterfaceManager::GetInterfaces(std::vector<IMbnInterface*>* interfaces) {
  if (!interfaces) return kE_POINTER;
  // Pointers left from an earlier call are dropped here without Release, so the caller must
  // release them first. The new ones carry their creator's reference, which passes to the caller.
  interfaces->clear();
  for (auto& info : ScanMbimInterfaces()) interfaces->push_back(new MbnInterface(std::move(info)));
  return kS_OK;
}

HRESULT MbnInterfaceManager::GetInterface(const std::u16string& interface_id, IMbnInterface** out) {
  if (!out) return kE_POINTER;
  *out = nullptr;
  for (auto& info : ScanMbimInterfaces()) {
    if (Widen(info.id) == interface_id) {
      *out = new MbnInterface(std::move(info));
      return kS_OK;
    }
  }
  return kHrNotFound;
}

}  // namespace platform::mbn
