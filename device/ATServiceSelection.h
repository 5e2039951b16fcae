#pragma once
// The process-wide AT service, chosen once by OS type: MBIM on type 9, serial otherwise.
class CATService;

CATService* GetATService();
void ReleaseATService();
