#pragma once
// The process-wide AT service. It is made by the first Open of a device object, for that
// device's transport (MBIM for Transport::Mbim, serial for any other), and kept whatever is
// asked later; nothing here asks the system's version.
#include "port/Transport.h"

class CATService;

// The service, made for `transport` when there is none yet.
CATService* GetATService(Transport transport);
// The service there is, or null: asking never makes one.
CATService* GetATService();
void ReleaseATService();
