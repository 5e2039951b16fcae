// The APN operations of a device object: each one AT exchange over the process-wide AT
// service, with the answer judged into a result code (0, 5, 7, 16).
#include <cstdint>
#include <cstring>
#include <vector>

#include "at/ATService.h"
#include "at/ATServiceSelection.h"
#include "apn/ApnResult.h"
#include "apn/ApnSettings.h"
#include "apn/AtCommands.h"
#include "apn/Device.h"

namespace {

using apn::kBadContext;
using apn::kFailed;
using apn::kOutcomeUnknown;
using apn::kSimFailure;
using apn::kSuccess;

// Answers to writes and the restart are a line or two.
constexpr std::uint32_t kAnswerSize = 1024;
// A card may list every context it has, each in the ten-parameter form with texts as long
// as the record holds (about 250 bytes a line): 24 of them must fit whole.
constexpr std::uint32_t kReadAnswerSize = 8192;
constexpr std::uint32_t kTimeoutMs = 30000;

bool InRange(std::int16_t cid) { return cid >= 1 && cid <= 16; }

// One exchange into a zero-filled buffer. `whole` tells whether the text in the buffer is
// the card's entire answer: not cut to the buffer and free of NULs (a NUL would end the
// text early and hide what followed it).
class Exchange {
 public:
  Exchange(const char* command, std::uint32_t size) : m_buffer(size, '\0') {
    std::uint32_t length = size;
    CATService* service = GetATService();
    m_status = service ? service->SendATCommand(command, m_buffer.data(), &length, kTimeoutMs)
                       : AT_NO_TRANSPORT;
    if (m_status != AT_OK) return;
    m_buffer.back() = '\0';
    m_answered = true;
    m_whole = length < size && std::strlen(m_buffer.data()) == length;
  }
  bool Answered() const { return m_answered; }
  // The card left while the command was out (on a restart, that is the restart).
  bool Gone() const { return m_status == AT_GONE; }
  // Whether the card may have carried the command out though no final result says so:
  // it went out and the answer ended early (time-out, the card left). Only a command
  // that was never written, or one the card answered with an error, is known undone.
  bool OutcomeUnknown() const {
    if (m_status == AT_GONE || m_status == AT_FAILED) return true;
    return m_answered && FinalResult(m_buffer.data()).empty();
  }
  bool Whole() const { return m_whole; }
  char* Text() { return m_buffer.data(); }

 private:
  std::vector<char> m_buffer;
  int m_status = AT_NO_TRANSPORT;
  bool m_answered = false;
  bool m_whole = false;
};

// The result of a write: only an answer that ends in OK is success, and only an error
// answer (or a command never written) is a refusal; anything between leaves the card's
// state to be read, not guessed.
int WriteResult(Exchange& e, bool sim_failure_counts) {
  if (e.OutcomeUnknown()) return kOutcomeUnknown;
  if (!e.Answered()) return kFailed;
  if (sim_failure_counts && ContainsSimFailure(e.Text())) return kSimFailure;
  return EndsInOk(e.Text()) ? kSuccess : kFailed;
}

}  // namespace

int CDevice::ReadSettings(ApnSettings& settings) {
  int r = ReadPdpContext(settings.context, settings.extra);
  if (r != kSuccess) return r;
  return ReadAuthData(settings.auth);
}

// A read counts only on the whole answer ending in OK: a time-out's partial lines, an
// error, a cut list or a NUL inside would otherwise read as "no entry for the context",
// and the write that follows would blank the card's entry.
int CDevice::ReadPdpContext(PdpContext& context, PdpContextExtra& extra) {
  if (!InRange(context.cid)) return kBadContext;
  Exchange e("AT+CGDCONT?", kReadAnswerSize);
  if (!e.Answered() || !e.Whole() || !EndsInOk(e.Text())) return kFailed;
  return ParseCgdcontResponse(e.Text(), context, extra) ? kSuccess : kFailed;
}

int CDevice::ReadAuthData(AuthData& auth) {
  if (!InRange(auth.cid)) return kBadContext;
  Exchange e("AT^AUTHDATA?", kReadAnswerSize);
  if (!e.Answered()) return kFailed;
  if (ContainsSimFailure(e.Text())) return kSimFailure;
  if (!e.Whole() || !EndsInOk(e.Text())) return kFailed;
  return ParseAuthDataResponse(e.Text(), auth) ? kSuccess : kFailed;
}

int CDevice::WriteSettings(const ApnSettings& settings) {
  int r = WritePdpContext(settings.context, settings.extra);
  if (r != kSuccess) return r;
  return WriteAuthData(settings.auth);
}

int CDevice::WritePdpContext(const PdpContext& context, const PdpContextExtra& extra) {
  if (!InRange(context.cid)) return kBadContext;
  // A text that could end the command is refused before anything reaches the card.
  auto command = BuildCgdcontCommand(context, extra, extended_cgdcont);
  if (!command) return kFailed;
  Exchange e(command->c_str(), kAnswerSize);
  return WriteResult(e, false);
}

int CDevice::RemovePdpContext(std::int16_t cid) {
  if (!InRange(cid)) return kBadContext;
  Exchange e(BuildRemoveContextCommand(cid).c_str(), kAnswerSize);
  return WriteResult(e, false);
}

int CDevice::WriteAuthData(const AuthData& auth) {
  if (!InRange(auth.cid)) return kBadContext;
  auto command = BuildAuthDataCommand(auth);
  if (!command) return kFailed;
  Exchange e(command->c_str(), kAnswerSize);
  return WriteResult(e, true);
}

int CDevice::Reset() {
  Exchange e("AT^RESET", kAnswerSize);
  // A card may drop off the bus before its OK reaches us: its leaving is the restart.
  if (e.Gone()) return kSuccess;
  return WriteResult(e, false);
}
