#include "device/ATServiceSelection.h"

#include "at/ATComService.h"
#include "at/ATMBNService.h"
#include "at/ATService.h"
#include "device/OSAdapt.h"

CATService* GetATService() {
  // The type is asked on every call, also once a service exists.
  OS_TYPE type = COSAdapt::GetOSType();
  if (!g_pATService) {
    CATService* service = nullptr;
    if (type == 9) {
      service = new CATMBNService();
    } else {
      service = new CATComService();
    }
    // Constructing a service clears the process-wide pointer: store it afterwards.
    g_pATService = service;
  }
  return g_pATService;
}

void ReleaseATService() {
  // The pointer is already null while the destructor runs.
  delete g_pATService.exchange(nullptr);
}
