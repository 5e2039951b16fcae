#pragma once
// The AT service over the card's "PC UI" serial port.
#include <cstdint>
#include <string>

#include "at/ATService.h"
#include "platform/Event.h"
#include "platform/RecursiveMutex.h"

class COS_Adapt_BaseSerialPort;

class CATComService : public CATService {
 public:
  CATComService();
  ~CATComService() override;
  bool Open(const char16_t* device_name) override;
  void Close() override;
  int SendATCommand(const char* command, char* answer, std::uint32_t* length,
                    std::uint32_t timeout_ms) override;
  void OnATResponse(const AtResponse* response) override;
  void OnDeviceEvent(int event) override;
  void OnReceive(const std::string& chunk) override;

 private:
  COS_Adapt_BaseSerialPort* m_pPort = nullptr;
  std::int32_t m_hPort = -1;
  std::string m_strAnswer;
  std::string m_strLastCommand;
  platform::CEvent m_evAnswer{platform::CEvent::Reset::Auto};
  platform::CRecursiveMutex m_lockExchange;
  bool m_bOpened = false;
};
