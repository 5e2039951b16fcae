#pragma once
// The AT service contract: one AT exchange (command out, answer in) over whichever
// transport the process uses.
#include <atomic>
#include <cstdint>
#include <string>

struct AtResponse;

// Results of SendATCommand.
enum : int {
  AT_OK = 0,
  AT_NO_TRANSPORT = 1,  // no transport, missing argument, or the command was not written
  AT_FAILED = 5,        // the exchange failed; see each transport for whether anything went out
  AT_GONE = 6,  // the card left while the command was outstanding: it may or may not have been carried out
  // The card's one answer message goes on after its final result: which of its lines
  // answer the command cannot be told, and the command may have been carried out.
  AT_MORE_AFTER_FINAL = 7,
  // The card ended the command with a status of its transport (MBIM) in place of an AT
  // final result; the answer holds the status's name ("SIM_NOT_INSERTED").
  AT_CARD_STATUS = 8,
  AT_SIM_STATUS = 9,  // as AT_CARD_STATUS, a status saying the SIM is missing, broken or locked
};

// SendATCommand's answer: the card's information lines, then its final result line (OK,
// ERROR, +CME ERROR: ...), each ended by CR LF, with the echo and unsolicited reports
// left out; the same form over every transport. On AT_OK, *length holds the size of the
// whole answer: a size the caller's capacity minus one cannot hold, or kAnswerCut, means
// the text in the buffer is cut; a size above the text's length means the card sent a NUL
// inside it.
//
// A time-out is AT_OK with the lines collected so far and no final result line: the
// command went out and its outcome is unknown. The answer of a command is only ever its
// own: once a command has timed out its late answer must not end a later one, so a
// transport that cannot tell a late answer from a new one writes nothing more until it has
// proved the line is back in step (AT_NO_TRANSPORT when it cannot: the command is not
// written). A serial card answers in order, once each: a late final result is counted off
// against the command it is owed to, never taken for the next one's.
inline constexpr std::uint32_t kAnswerCut = 0xFFFFFFFFu;

// OnDeviceEvent's events.
enum : int {
  AT_EVENT_ARRIVED = 0,
  AT_EVENT_REMOVED = 1,  // the card was removed: the transport is closed
  AT_EVENT_HUNG_UP = 2,  // the line hung up under the service (the card left): nothing more will come on it
};

class CATService {
 public:
  CATService();
  virtual ~CATService() = 0;
  // False when the card cannot be used; OpenProblem() then tells why.
  virtual bool Open(const char16_t* device_name) = 0;
  // Why the last Open failed, as one line without a line end (the port's refusal, the
  // set-up command the card refused and its answer, the device's open status); empty after
  // an Open that succeeded. Read on the thread that opened.
  const std::string& OpenProblem() const { return m_openProblem; }
  virtual void Close() = 0;
  virtual int SendATCommand(const char* command, char* answer, std::uint32_t* length,
                            std::uint32_t timeout_ms) = 0;
  virtual void OnATResponse(const AtResponse* response) = 0;
  // AT_EVENT_...: a removal or hang-up ends a waiting exchange at once with AT_GONE.
  virtual void OnDeviceEvent(int event) = 0;
  virtual void OnReceive(const std::string& chunk) {}

 protected:
  // Kept by Open: cleared as it begins, set where it fails.
  std::string m_openProblem;
};

// The process-wide AT service (owned by GetATService/ReleaseATService).
// Read on the port's reader thread too.
extern std::atomic<CATService*> g_pATService;
