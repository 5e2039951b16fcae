#include "at/ATComService.h"

// Placeholder until the serial exchange is written: every exchange reports no transport.
CATComService::CATComService() = default;
CATComService::~CATComService() = default;
bool CATComService::Open(const char16_t*) { return false; }
void CATComService::Close() {}
int CATComService::SendATCommand(const char*, char*, std::uint32_t*, std::uint32_t) { return AT_NO_TRANSPORT; }
void CATComService::OnATResponse(const AtResponse*) {}
void CATComService::OnDeviceEvent(int) {}
void CATComService::OnReceive(const std::string&) {}
