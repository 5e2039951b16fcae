#include "at/ATService.h"

CATService* g_pATService = nullptr;

CATService::CATService() { g_pATService = nullptr; }

CATService::~CATService() = default;
