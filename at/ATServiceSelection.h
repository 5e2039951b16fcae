#pragma once
// The process-wide AT service. It is made by the first Open of a device object, the AT
// service of that device's transport row, and kept whatever is asked later; nothing here
// asks the system's version.
#include "port/Transport.h"

class CATService;

// The service, made for `transport` when there is none yet (none for Transport::None).
CATService* GetATService(Transport transport);
// The service there is, or null: asking never makes one.
CATService* GetATService();
void ReleaseATService();
