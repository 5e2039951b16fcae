#pragma once
// Port-sharing service control: whether the port-sharing service runs, stopping it, and
// asking it for the card's port and giving the port back through the one process-wide
// port-sharing client.
#include <cstdint>

bool IsCommServiceRunning();
bool StopCommService();
// clientId 0 stands for this process. True exactly when the service granted the port.
bool BeginPortSharing(std::int32_t clientId);
// True exactly when the service confirmed taking the port back. Destroys the client.
bool EndPortSharing(std::int32_t clientId);

class CATR2SMgrPort;
// The process-wide client, or nullptr (tests).
CATR2SMgrPort* PortSharingClient();
