#include "device/ATServiceSelection.h"

#include "at/ATComService.h"
#include "at/ATService.h"
#include "device/OSAdapt.h"

CATService* GetATService() {
  OS_TYPE type = COSAdapt::GetOSType();
  if (!g_pATService) {
    // The MBIM transport is not available yet; the serial service stands in for every type.
    (void)type;
    CATService* service = new CATComService();
    g_pATService = service;
  }
  return g_pATService;
}

void ReleaseATService() {
  if (!g_pATService) return;
  CATService* service = g_pATService;
  g_pATService = nullptr;
  delete service;
}
