#include "at/ATComService.h"

#include <algorithm>
#include <cstring>

#include "at/ATResponseJudge.h"
#include "device/BaseSerialPort.h"
#include "platform/CodePage.h"
#include "platform/Timing.h"

namespace {

constexpr std::uint32_t kSetupTimeoutMs = 30000;
constexpr std::size_t kSetupAnswerSize = 1024;

}  // namespace

void ATComReceiveCallback(const char* bytes, std::int32_t count) {
  CATService* service = g_pATService.load();
  if (!service || !bytes || count <= 0) return;
  std::string chunk(bytes, static_cast<std::size_t>(count));
  service->OnReceive(chunk);
}

CATComService::CATComService() = default;

CATComService::CATComService(COS_Adapt_BaseSerialPort* port) : m_pGivenPort(port) {}

CATComService::~CATComService() { Close(); }

COS_Adapt_BaseSerialPort* CATComService::AcquirePort() {
  return m_pGivenPort ? m_pGivenPort : m_osAdapt.GetPort();
}

bool CATComService::Open(const char16_t* device_name) {
  m_pPort = AcquirePort();
  if (!m_pPort || !device_name) return false;
  std::string name = WideToAnsi(std::u16string(device_name));
  if (!m_bOpened) {
    if (m_pPort->OpenPort(name.c_str(), &m_hPort) != PORT_OK) {
      m_hPort = -1;
      return false;
    }
    m_bOpened = true;
  }
  m_pPort->RegisterReceiveCallback(&ATComReceiveCallback);

  // The card's answers to its set-up are not examined: only that both lines went out.
  for (const char* setup : {"ate0", "at+creg=0"}) {
    char answer[kSetupAnswerSize] = {};
    std::uint32_t length = sizeof(answer);
    if (SendATCommand(setup, answer, &length, kSetupTimeoutMs) != AT_OK) return false;
  }
  return true;
}

void CATComService::Close() {
  if (m_pPort) m_pPort->UnregisterReceiveCallback(&ATComReceiveCallback);
  if (m_pPort && m_hPort != -1) {
    if (m_pPort->ClosePort(m_hPort) == PORT_OK) {
      m_hPort = -1;
      m_pPort = nullptr;
      // A closed port has to be opened again by the next Open.
      m_bOpened = false;
    }
  }
}

int CATComService::SendATCommand(const char* command, char* answer, std::uint32_t* length,
                                 std::uint32_t timeout_ms) {
  // An exchange that cannot get its turn within its own time-out reports no transport:
  // it has written nothing.
  if (!m_lockExchange.Lock(platform::ScaledMs(timeout_ms))) return AT_NO_TRANSPORT;
  std::lock_guard<platform::CRecursiveMutex> exchange(m_lockExchange, std::adopt_lock);

  if (!m_pPort || !command || !answer || !length) return AT_NO_TRANSPORT;
  const std::uint32_t capacity = *length;
  std::string line = atjudge::BuildCommandLine(command);
  {
    std::lock_guard<std::mutex> lock(m_mutexAnswer);
    // Whatever the card said before this line goes out belongs to no command of ours.
    m_answer.Start(line);
    // Within the lock, so no completion sits between the cleared answer and the reset.
    m_evAnswer.ResetEvent();
  }

  std::int32_t written = 0;
  std::int32_t result =
      m_pPort->WritePort(m_hPort, line.data(), static_cast<std::int32_t>(line.size()), &written);
  *length = static_cast<std::uint32_t>(written);
  if (result != PORT_OK) {
    std::lock_guard<std::mutex> lock(m_mutexAnswer);
    m_answer.Stop();
    return AT_NO_TRANSPORT;
  }

  // A time-out is not an error: the caller gets the lines collected so far, without a
  // final result, and can tell.
  m_evAnswer.Wait(platform::ScaledMs(timeout_ms));

  std::lock_guard<std::mutex> lock(m_mutexAnswer);
  const std::string& text = m_answer.Answer();
  *length = m_answer.Cut() ? kAnswerCut : static_cast<std::uint32_t>(text.size());
  if (capacity > 0) {
    std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
    std::memcpy(answer, text.data(), n);
    answer[n] = '\0';  // terminated even in a buffer the caller did not clear
  }
  // A late final result must not end the next exchange.
  m_answer.Stop();
  return written > 0 ? AT_OK : AT_FAILED;
}

void CATComService::OnATResponse(const AtResponse*) {}

void CATComService::OnDeviceEvent(int event) {
  if (event != 1 || m_hPort == -1 || !m_pPort) return;
  m_pPort->ClosePort(m_hPort);
  m_bOpened = false;
  m_hPort = -1;
  m_pPort->UnregisterReceiveCallback(&ATComReceiveCallback);
}

void CATComService::OnReceive(const std::string& chunk) {
  std::lock_guard<std::mutex> lock(m_mutexAnswer);
  if (!m_answer.Armed() || m_answer.Complete()) return;
  if (m_answer.Feed(chunk)) m_evAnswer.Set();
}
