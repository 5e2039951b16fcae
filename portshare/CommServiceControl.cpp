/*
 * Queries and stops one named service, and borrows and returns the card's port through a single
 * shared client. BeginPortSharing creates that client on first use and EndPortSharing destroys it,
 * so a Begin has to come before its End. The service queries do not touch the client.
 */
#include "portshare/CommServiceControl.h"

#include "platform/ServiceControl.h"
#include "portshare/ATR2SMgrPort.h"
#include "portshare/DataNode.h"
#include "portshare/PortShareLog.h"

namespace {

constexpr const char* kServiceName = "CommService";

// Used by the dialog thread only.
CATR2SMgrPort* g_pPortSharingClient = nullptr;

}  // namespace

CATR2SMgrPort* PortSharingClient() { return g_pPortSharingClient; }

bool IsCommServiceRunning() {
  auto manager = platform::ServiceControl::Get().OpenManager();
  if (!manager) {
    PortShareLog("OpenSCManager service failed.");
    return false;
  }
  auto service = manager->OpenService(kServiceName);
  if (!service) return false;
  auto state = service->QueryState();
  if (!state) return false;
  PortShareLog("The service state %d.", *state);
  // A service that is still starting or stopping counts as not running.
  if (*state != platform::SERVICE_RUNNING) return false;
  PortShareLog("The service is running.");
  return true;
}

bool StopCommService() {
  auto manager = platform::ServiceControl::Get().OpenManager();
  if (!manager) {
    PortShareLog("OpenSCManager service failed.");
    return true;
  }
  auto service = manager->OpenService(kServiceName);
  if (!service) return true;
  return service->Stop();
}

bool BeginPortSharing(std::int32_t clientId) {
  if (!g_pPortSharingClient) {
    g_pPortSharingClient = new CATR2SMgrPort();
    // A client whose Init failed is dropped, so the next call starts afresh instead of using a
    // half-started one.
    if (g_pPortSharingClient->Init() != ATR2SMGR_OK) {
      delete g_pPortSharingClient;
      g_pPortSharingClient = nullptr;
      return false;
    }
  }
  if (clientId < 0) return false;
  return g_pPortSharingClient->OccupyBegin(clientId) == ATR2SMGR_OK;
}

bool EndPortSharing(std::int32_t clientId) {
  if (clientId < 0 || !g_pPortSharingClient) return false;
  std::int32_t r = g_pPortSharingClient->OccupyEnd(clientId);
  // The client goes whatever the answer was, so a pointer obtained earlier from
  // PortSharingClient() dangles from here on.
  delete g_pPortSharingClient;
  g_pPortSharingClient = nullptr;
  return r == ATR2SMGR_OK;
}
