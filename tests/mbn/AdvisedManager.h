#pragma once
// The platform's device-services manager with a recording sink advised on its connection
// point, given back when it goes; and the device services of a card on a known node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingSink.h"
#include "platform/mbn/MbnDeviceServicesManager.h"
#include "platform/mbn/RefCounted.h"

namespace mbntest {

struct AdvisedManager {
  AdvisedManager() {
    IMbnDeviceServicesManager* m = nullptr;
    if (platform::MobileBroadband::Get().CreateDeviceServicesManager(&m) != kS_OK) return;
    manager = platform::mbn::Ref<IMbnDeviceServicesManager>::Adopt(m);
    void* v = nullptr;
    if (manager->QueryInterface(Iid::ConnectionPointContainer, &v) != kS_OK) return;
    auto cpc = platform::mbn::Ref<IConnectionPointContainer>::Adopt(static_cast<IConnectionPointContainer*>(v));
    IConnectionPoint* p = nullptr;
    if (cpc->FindConnectionPoint(Iid::DeviceServicesEvents, &p) != kS_OK) return;
    point = platform::mbn::Ref<IConnectionPoint>::Adopt(p);
    advised = point->Advise(&sink, &cookie) == kS_OK;
  }
  ~AdvisedManager() {
    if (advised) EXPECT_EQ(point->Unadvise(cookie), kS_OK);
  }
  AdvisedManager(const AdvisedManager&) = delete;
  AdvisedManager& operator=(const AdvisedManager&) = delete;

  // The service `uuid` of the card whose control node is `node`; null when it cannot be had.
  platform::mbn::Ref<IMbnDeviceService> Service(const std::string& node, const std::u16string& uuid) {
    IMbnDeviceServicesContext* c = nullptr;
    auto* real = static_cast<platform::mbn::MbnDeviceServicesManager*>(manager.get());
    if (!real || real->ContextForControlNode(node, &c) != kS_OK) return {};
    contexts.push_back(platform::mbn::Ref<IMbnDeviceServicesContext>::Adopt(c));
    IMbnDeviceService* s = nullptr;
    if (c->GetDeviceService(uuid, &s) != kS_OK) return {};
    return platform::mbn::Ref<IMbnDeviceService>::Adopt(s);
  }

  platform::mbn::Ref<IMbnDeviceServicesManager> manager;
  platform::mbn::Ref<IConnectionPoint> point;
  RecordingSink sink;
  std::uint32_t cookie = 0;
  bool advised = false;
  std::vector<platform::mbn::Ref<IMbnDeviceServicesContext>> contexts;
};

}  // namespace mbntest
