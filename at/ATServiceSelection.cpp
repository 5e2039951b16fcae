#include "at/ATServiceSelection.h"

#include "at/ATComService.h"
#include "at/ATMBNService.h"
#include "at/ATService.h"

CATService* GetATService(Transport transport) {
  if (!g_pATService) {
    CATService* service = WithTransport(transport, static_cast<CATService*>(nullptr),
                                        []<class Row>() -> CATService* { return new typename Row::ATService(); });
    // Constructing a service clears the process-wide pointer: store it afterwards.
    g_pATService = service;
  }
  return g_pATService;
}

CATService* GetATService() { return g_pATService.load(); }

void ReleaseATService() {
  delete g_pATService.exchange(nullptr);
}
