#include "at/ATServiceSelection.h"

#include "at/ATComService.h"
#include "at/ATMBNService.h"
#include "at/ATService.h"

CATService* GetATService(Transport transport) {
  if (!g_pATService) {
    CATService* service = nullptr;
    if (transport == Transport::Mbim)
      service = new CATMBNService();
    else
      service = new CATComService();
    // Constructing a service clears the process-wide pointer: store it afterwards.
    g_pATService = service;
  }
  return g_pATService;
}

CATService* GetATService() { return g_pATService.load(); }

void ReleaseATService() {
  delete g_pATService.exchange(nullptr);
}
