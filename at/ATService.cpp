/*
 * Defines the process-wide service pointer, which constructing any service resets to null.
 */
#include "at/ATService.h"

std::atomic<CATService*> g_pATService{nullptr};

CATService::CATService() { g_pATService = nullptr; }

CATService::~CATService() = default;
