#pragma once
// The AT service contract: one AT exchange (command out, answer in) over whichever
// transport the process uses.
#include <atomic>
#include <cstdint>
#include <string>

#include "device/OSAdapt.h"

struct AtResponse;

// Results of SendATCommand.
enum : int {
  AT_OK = 0,
  AT_NO_TRANSPORT = 1,  // no transport, missing argument, or the command was not written
  AT_FAILED = 5,
  AT_GONE = 6,  // the card left while the command was out: it may have been carried out
};

// SendATCommand's answer: the card's information lines, then its final result line (OK,
// ERROR, +CME ERROR: ...), each ended by CR LF, with the echo and unsolicited reports
// left out. An answer without a final result line timed out. On AT_OK, *length holds the
// size of the whole answer: a size the caller's capacity minus one cannot hold, or
// kAnswerCut, means the text in the buffer is cut; a size above the text's length means
// the card sent a NUL inside it.
inline constexpr std::uint32_t kAnswerCut = 0xFFFFFFFFu;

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
// Read on the port's reader thread too.
extern std::atomic<CATService*> g_pATService;
