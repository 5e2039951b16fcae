#pragma once
// The AT service over the card's "PC UI" serial port.
#include <cstdint>
#include <mutex>
#include <string>

#include "at/ATService.h"
#include "platform/Event.h"
#include "platform/RecursiveMutex.h"

class COS_Adapt_BaseSerialPort;

// The receive callback registered with the port: hands a chunk (up to its first zero
// byte) to the process-wide AT service, if there is one.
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
  // The answer and the last command are shared with the port's reader thread.
  std::string m_strAnswer;
  std::string m_strLastCommand;
  platform::CEvent m_evAnswer{platform::CEvent::Reset::Auto};
  platform::CRecursiveMutex m_lockExchange;
  bool m_bOpened = false;

  std::mutex m_mutexAnswer;
  // Set when a chunk has woken the current exchange: what woke the caller is what it
  // copies, whatever arrives in between.
  bool m_bAnswered = false;
  COS_Adapt_BaseSerialPort* m_pGivenPort = nullptr;
};
