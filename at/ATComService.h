#pragma once
// The AT service over the card's "PC UI" serial port.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "at/ATService.h"
#include "at/AtAnswerAssembler.h"
#include "at/AtCommandTable.h"
#include "platform/RecursiveMutex.h"
#include "port/OSAdapt.h"

class COS_Adapt_BaseSerialPort;

// The receive callback registered with the port: hands every received byte (NULs
// included: dropping them would hide a damaged answer) to the process-wide AT service, and
// the port's hang-up as AT_EVENT_HUNG_UP.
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

  // False unless the port is open and the card answered both set-up commands with OK in
  // time: a card that does not answer its set-up is not written to.
  bool Open(const char16_t* device_name) override;
  void Close() override;
  // After a time-out the line is out of step (the card may still answer the timed-out
  // command): the next exchange first drains the line and probes it, within its own
  // time-out, and writes nothing when that fails (AT_FAILED).
  int SendATCommand(const char* command, char* answer, std::uint32_t* length,
                    std::uint32_t timeout_ms) override;
  void OnATResponse(const AtResponse* response) override;
  void OnDeviceEvent(int event) override;
  void OnReceive(const std::string& chunk) override;

  // Unscaled: the line counts as drained once it has been silent this long; each probe
  // waits at most its row's time for its answer, and a resynchronisation makes at most
  // kResyncAttempts of them.
  static constexpr std::int64_t kQuietMs = 300;
  static constexpr unsigned kResyncAttempts = 3;
  // Probes sent so far: they take turns across resynchronisations.
  unsigned m_nProbes = 0;

 private:
  // Declared first, so destroyed last: the port it owns outlives everything else here.
  COSAdapt m_osAdapt;
  enum class Outcome { Answered, TimedOut, Gone, NotWritten };
  struct Exchanged {
    Outcome outcome = Outcome::NotWritten;
    std::int32_t written = 0;
    std::string text;
    bool cut = false;
  };

  COS_Adapt_BaseSerialPort* AcquirePort();
  // One line out, its answer in; the exchange lock is held. Input that came before the
  // line goes out belongs to no command and is drained first.
  // `probe`: the resynchronising probe, whose own answer settles what is still owed.
  Exchanged Exchange(const std::string& line, std::int64_t wait_ms, bool probe = false);
  // Drain, then probe, until the line is proved in step or `timeout_ms` has passed:
  // AT_OK, AT_FAILED, AT_GONE or AT_NO_TRANSPORT.
  int Resync(std::uint32_t timeout_ms);
  // True once nothing has arrived for kQuietMs (scaled); false at the deadline or when the
  // card left.
  bool WaitQuiet(std::int64_t deadline);

  std::atomic<COS_Adapt_BaseSerialPort*> m_pPort{nullptr};
  std::atomic<std::int32_t> m_hPort{-1};
  platform::CRecursiveMutex m_lockExchange;
  std::atomic<bool> m_bOpened{false};
  // A command timed out and nothing has proved the line back in step since (exchange lock).
  bool m_bOutOfStep = false;
  // The card answered a standard probe with an error (exchange lock): the stand-ins below
  // probe in their place. Kept for the run, as the card keeps refusing them.
  bool m_bProbesRefused = false;
  // Stand-in reads the card answered whole and OK in this run (exchange lock).
  std::vector<const atcmd::AtCommand*> m_answeredWell;

  // Shared with the port's reader thread and the removal.
  std::mutex m_mutexLine;
  std::condition_variable m_cvLine;
  atjudge::CAtAnswerAssembler m_answer;
  std::uint64_t m_nReceived = 0;  // chunks received, armed or not
  bool m_bGone = false;           // the card left (hang-up or removal) since the last open

  COS_Adapt_BaseSerialPort* m_pGivenPort = nullptr;
};
