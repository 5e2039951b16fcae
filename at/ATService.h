#pragma once
// The AT service contract: one AT exchange (command out, answer in) over whichever
// transport the process uses.
#include <cstdint>
#include <string>

#include "device/OSAdapt.h"

struct AtResponse;

// Results of SendATCommand.
enum : int {
  AT_OK = 0,
  AT_NO_TRANSPORT = 1,  // no transport, missing argument, or the command was not written
  AT_FAILED = 5,
};

class CATService {
 public:
  CATService();
  virtual ~CATService() = 0;
  virtual bool Open(const char16_t* device_name) = 0;
  virtual void Close() = 0;
  virtual int SendATCommand(const char* command, char* answer, std::uint32_t* length,
                            std::uint32_t timeout_ms) = 0;
  virtual void OnATResponse(const AtResponse* response) = 0;
  // 1: the device was removed.
  virtual void OnDeviceEvent(int event) = 0;
  virtual void OnReceive(const std::string& chunk) {}

 protected:
  COSAdapt m_osAdapt;
};

// The process-wide AT service (owned by GetATService/ReleaseATService).
extern CATService* g_pATService;
