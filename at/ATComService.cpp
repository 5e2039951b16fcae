#include "at/ATComService.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "at/AtCommandLine.h"
#include "at/ResyncProbe.h"
#include "port/BaseSerialPort.h"
#include "port/Transport.h"
#include "platform/CodePage.h"
#include "platform/ShownText.h"
#include "platform/Timing.h"

void ATComReceiveCallback(const char* bytes, std::int32_t count) {
  CATService* service = g_pATService.load();
  if (!service) return;
  if (!bytes && count == kReceiveHungUp) {
    service->OnDeviceEvent(AT_EVENT_HUNG_UP);
    return;
  }
  if (!bytes || count <= 0) return;
  std::string chunk(bytes, static_cast<std::size_t>(count));
  service->OnReceive(chunk);
}

CATComService::CATComService() = default;

CATComService::CATComService(COS_Adapt_BaseSerialPort* port) : m_pGivenPort(port) {}

CATComService::~CATComService() { Close(); }

COS_Adapt_BaseSerialPort* CATComService::AcquirePort() {
  // This service is the serial transport's, whatever the version says by now.
  return m_pGivenPort ? m_pGivenPort : m_osAdapt.GetPort(SerialTransport::kId);
}

bool CATComService::Open(const char16_t* device_name) {
  m_openProblem.clear();
  // Under the exchange lock: an exchange of another thread never sees the port half open.
  if (!m_lockExchange.Lock(platform::ScaledMs(atcmd::kOpenSequence[0].timeout_ms))) {
    m_openProblem = "the serial port stayed busy with another exchange";
    return false;
  }
  std::lock_guard<platform::CRecursiveMutex> exchange(m_lockExchange, std::adopt_lock);

  COS_Adapt_BaseSerialPort* port = AcquirePort();
  m_pPort = port;
  if (!port || !device_name) {
    m_openProblem = "no serial port is available";
    return false;
  }
  std::string name = WideToAnsi(std::u16string(device_name));
  bool gone;
  {
    std::lock_guard<std::mutex> lock(m_mutexLine);
    gone = m_bGone;
  }
  // A port whose line hung up is dead: the card that comes back is opened anew.
  if (m_bOpened && gone) {
    port->UnregisterReceiveCallback(&ATComReceiveCallback);
    port->ClosePort(m_hPort.exchange(-1));
    m_bOpened = false;
  }
  if (!m_bOpened) {
    std::int32_t handle = -1;
    if (port->OpenPort(name.c_str(), &handle) != PORT_OK) {
      m_hPort = -1;
      m_openProblem = port->OpenProblem();
      if (m_openProblem.empty()) m_openProblem = "cannot open the serial port " + platform::ShownQuoted(name);
      return false;
    }
    m_hPort = handle;
    m_bOpened = true;
    std::lock_guard<std::mutex> lock(m_mutexLine);
    m_bGone = false;
  }
  port->RegisterReceiveCallback(&ATComReceiveCallback);

  // Each set-up command must be answered OK in time; after a silent or refusing card
  // nothing more is written.
  for (const atcmd::AtCommand& setup : atcmd::kOpenSequence) {
    std::string answer(setup.answer_size, '\0');
    std::uint32_t length = setup.answer_size;
    const std::string command(setup.text);
    const int sent = SendATCommand(command.c_str(), answer.data(), &length, setup.timeout_ms);
    const atjudge::FinalResult final = atjudge::FinalResultOfAnswer(answer.c_str());
    if (sent == AT_OK && final.IsOk()) continue;
    const std::string quoted = platform::ShownQuoted(command);
    if (sent == AT_GONE)
      m_openProblem = "the card left while " + quoted + " was outstanding";
    else if (sent != AT_OK)
      m_openProblem = quoted + " was not sent: the serial port is gone or out of step";
    else if (!final)
      m_openProblem = "the card did not answer " + quoted + " in time";
    else
      m_openProblem = "the card answered " + quoted + " with " + platform::ShownQuoted(final.line);
    return false;
  }
  return true;
}

void CATComService::Close() {
  COS_Adapt_BaseSerialPort* port = m_pPort;
  if (port) port->UnregisterReceiveCallback(&ATComReceiveCallback);
  const std::int32_t handle = m_hPort;
  if (port && handle != -1) {
    if (port->ClosePort(handle) == PORT_OK) {
      m_hPort = -1;
      m_pPort = nullptr;
      // A closed port has to be opened again by the next Open.
      m_bOpened = false;
    }
  }
}

CATComService::Exchanged CATComService::Exchange(const std::string& line, std::int64_t wait_ms,
                                                 bool probe) {
  Exchanged result;
  COS_Adapt_BaseSerialPort* port = m_pPort;
  const std::int32_t handle = m_hPort;
  // What the card said before this line goes out belongs to no command of ours, including
  // bytes still on their way through the port (PORT_NOT_OFFERED: the disarmed assembler
  // has dropped what the reader delivered).
  port->DrainInput(handle);
  {
    std::lock_guard<std::mutex> lock(m_mutexLine);
    // Gone before the line went out: nothing was written.
    if (m_bGone) {
      result.outcome = Outcome::NotWritten;
      return result;
    }
    m_answer.Start(line, probe);
  }

  const std::int32_t code =
      port->WritePort(handle, line.data(), static_cast<std::int32_t>(line.size()), &result.written);

  std::unique_lock<std::mutex> lock(m_mutexLine);
  if (code != PORT_OK) {
    m_answer.Stop();
    result.outcome = Outcome::NotWritten;
    return result;
  }
  const bool ended = m_cvLine.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(wait_ms, 0)),
                                       [this] { return m_answer.Complete() || m_bGone; });
  if (m_answer.Complete())
    result.outcome = Outcome::Answered;
  else
    result.outcome = ended ? Outcome::Gone : Outcome::TimedOut;
  result.text = m_answer.Answer();
  result.cut = m_answer.Cut();
  // A late final result must not end the next exchange: it is owed to this one.
  if (result.outcome == Outcome::TimedOut)
    m_answer.Owe();
  else
    m_answer.Stop();
  return result;
}

bool CATComService::WaitQuiet(std::int64_t deadline) {
  const std::int64_t quiet = platform::ScaledMs(kQuietMs);
  std::unique_lock<std::mutex> lock(m_mutexLine);
  for (;;) {
    if (m_bGone || deadline - platform::MonotonicMs() < quiet) return false;
    const std::uint64_t seen = m_nReceived;
    if (!m_cvLine.wait_for(lock, std::chrono::milliseconds(quiet),
                           [&] { return m_nReceived != seen || m_bGone; }))
      return true;
  }
}

int CATComService::Resync(std::uint32_t timeout_ms) {
  const std::int64_t deadline = platform::MonotonicMs() + platform::ScaledMs(timeout_ms);
  for (unsigned attempt = 0; attempt < kResyncAttempts; ++attempt) {
    if (!WaitQuiet(deadline)) break;
    const std::int64_t left = deadline - platform::MonotonicMs();
    if (left <= 0) break;
    const atcmd::AtCommand& probe =
        m_bProbesRefused ? atjudge::ResyncProbe(m_nProbes++, m_answeredWell) : atjudge::ResyncProbe(m_nProbes++);
    Exchanged e = Exchange(atjudge::BuildCommandLine(probe.text),
                           std::min(left, platform::ScaledMs(probe.timeout_ms)), true);
    // The command itself has not gone out.
    if (e.outcome == Outcome::Gone || e.outcome == Outcome::NotWritten) return AT_NO_TRANSPORT;
    if (e.outcome == Outcome::Answered && atjudge::IsProbeAnswer(e.text, probe.text)) {
      m_bOutOfStep = false;
      return AT_OK;
    }
    if (e.outcome == Outcome::Answered && probe.judge == atcmd::Judge::ProbeAnswer && atjudge::IsProbeRefusal(e.text))
      m_bProbesRefused = true;
  }
  // Out of step still: the command is not written.
  return AT_NO_TRANSPORT;
}

int CATComService::SendATCommand(const char* command, char* answer, std::uint32_t* length,
                                 std::uint32_t timeout_ms) {
  // An exchange that cannot get its turn within its own time-out reports no transport:
  // it has written nothing.
  if (!m_lockExchange.Lock(platform::ScaledMs(timeout_ms))) return AT_NO_TRANSPORT;
  std::lock_guard<platform::CRecursiveMutex> exchange(m_lockExchange, std::adopt_lock);

  if (!m_pPort.load() || m_hPort == -1 || !command || !answer || !length) return AT_NO_TRANSPORT;
  {
    // The card left before this command: it was never written.
    std::lock_guard<std::mutex> lock(m_mutexLine);
    if (m_bGone) return AT_NO_TRANSPORT;
  }
  const std::uint32_t capacity = *length;
  if (m_bOutOfStep) {
    const int resync = Resync(timeout_ms);
    if (resync != AT_OK) return resync;
  }

  Exchanged e = Exchange(atjudge::BuildCommandLine(command), platform::ScaledMs(timeout_ms));
  *length = static_cast<std::uint32_t>(e.written);
  if (e.outcome == Outcome::NotWritten) return AT_NO_TRANSPORT;
  // A time-out is not an error: the caller gets the lines collected so far, without a
  // final result, and can tell. The line is out of step until proved otherwise.
  if (e.outcome == Outcome::TimedOut) m_bOutOfStep = true;
  // A read answered whole and OK can later prove the line in step in a probe's place.
  if (e.outcome == Outcome::Answered && !e.cut && atjudge::FinalResultOfAnswer(e.text).IsOk())
    if (const atcmd::AtCommand* row = atjudge::StandInProbe(command);
        row && std::find(m_answeredWell.begin(), m_answeredWell.end(), row) == m_answeredWell.end())
      m_answeredWell.push_back(row);

  *length = e.cut ? kAnswerCut : static_cast<std::uint32_t>(e.text.size());
  if (capacity > 0) {
    std::size_t n = std::min<std::size_t>(e.text.size(), capacity - 1);
    std::memcpy(answer, e.text.data(), n);
    answer[n] = '\0';  // terminated even in a buffer the caller did not clear
  }
  if (e.outcome == Outcome::Gone) return AT_GONE;
  return e.written > 0 ? AT_OK : AT_FAILED;
}

void CATComService::OnATResponse(const AtResponse*) {}

void CATComService::OnDeviceEvent(int event) {
  if (event != AT_EVENT_REMOVED && event != AT_EVENT_HUNG_UP) return;
  {
    // A waiting exchange ends now: the card left under it.
    std::lock_guard<std::mutex> lock(m_mutexLine);
    m_bGone = true;
  }
  m_cvLine.notify_all();
  // A hang-up comes on the port's reader thread: the port is closed by the removal, a new
  // Open or Close, never from under the reader.
  if (event != AT_EVENT_REMOVED) return;
  COS_Adapt_BaseSerialPort* port = m_pPort;
  const std::int32_t handle = m_hPort.exchange(-1);
  if (handle == -1 || !port) return;
  port->ClosePort(handle);
  m_bOpened = false;
  port->UnregisterReceiveCallback(&ATComReceiveCallback);
}

void CATComService::OnReceive(const std::string& chunk) {
  {
    std::lock_guard<std::mutex> lock(m_mutexLine);
    ++m_nReceived;
    // Also between commands: a late answer owed to one that timed out is counted off.
    if (!m_answer.Complete()) m_answer.Feed(chunk);
  }
  m_cvLine.notify_all();
}
