#pragma once
// The AT service over the card's "PC UI" serial port.
#include <cstdint>
#include <mutex>
#include <string>

#include "at/ATService.h"
#include "at/AtAnswerAssembler.h"
#include "platform/Event.h"
#include "platform/RecursiveMutex.h"

class COS_Adapt_BaseSerialPort;

// The receive callback registered with the port: hands every received byte (NULs
// included: dropping them would hide a damaged answer) to the process-wide AT service.
void ATComReceiveCallback(const char* bytes, std::int32_t count);

class CATComService : public CATService {
 public:
  CATComService();
  // Runs over `port` (borrowed) instead of the OS adapter's port: in-process tests and
  // tools that bring their own port.
  explicit CATComService(COS_Adapt_BaseSerialPort* port);
  ~CATComService() override;
  CATComService(const CATComService&) = delete;
  CATComService& operator=(const CATComService&) = delete;

  bool Open(const char16_t* device_name) override;
  void Close() override;
  int SendATCommand(const char* command, char* answer, std::uint32_t* length,
                    std::uint32_t timeout_ms) override;
  void OnATResponse(const AtResponse* response) override;
  void OnDeviceEvent(int event) override;
  void OnReceive(const std::string& chunk) override;

 private:
  COS_Adapt_BaseSerialPort* AcquirePort();

  COS_Adapt_BaseSerialPort* m_pPort = nullptr;
  std::int32_t m_hPort = -1;
  // The answer being collected is shared with the port's reader thread.
  atjudge::CAtAnswerAssembler m_answer;
  platform::CEvent m_evAnswer{platform::CEvent::Reset::Auto};
  platform::CRecursiveMutex m_lockExchange;
  bool m_bOpened = false;

  std::mutex m_mutexAnswer;
  COS_Adapt_BaseSerialPort* m_pGivenPort = nullptr;
};
