#pragma once
// The interface manager: the MBIM-capable interfaces present now, from udev.
#include <string>

#include "platform/MobileBroadband.h"
#include "platform/mbn/MbimInterfaces.h"
#include "platform/mbn/RefCounted.h"

namespace platform::mbn {

class MbnInterface final : public RefCounted<MbnInterface, IMbnInterface> {
 public:
  explicit MbnInterface(MbimInterfaceInfo info) : m_info(std::move(info)) {}
  HRESULT QueryInterface(Iid iid, void** out) override;
  HRESULT get_InterfaceID(std::u16string* id) override;
  const MbimInterfaceInfo& Info() const { return m_info; }

 private:
  MbimInterfaceInfo m_info;
};

class MbnInterfaceManager final : public RefCounted<MbnInterfaceManager, IMbnInterfaceManager> {
 public:
  HRESULT QueryInterface(Iid iid, void** out) override;
  HRESULT GetInterfaces(std::vector<IMbnInterface*>* interfaces) override;
  HRESULT GetInterface(const std::u16string& interface_id, IMbnInterface** out) override;
};

// QueryInterface of an object that answers only Iid::Unknown.
HRESULT QueryUnknownOnly(IUnknown* self, Iid iid, void** out);

}  // namespace platform::mbn
