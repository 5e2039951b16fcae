// The APN operations of a device object: each one AT exchange over the process-wide AT
// service, with the answer judged into a result code (0, 5, 7, 16).
#include <cstdint>
#include <cstring>
#include <vector>

#include "at/ATService.h"
#include "at/AtCommandTable.h"
#include "at/AtFinalResult.h"
#include "device/ATServiceSelection.h"
#include "device/ApnResult.h"
#include "device/ApnSettings.h"
#include "device/AtCommands.h"
#include "device/Device.h"

namespace {

using apn::kBadContext;
using apn::kFailed;
using apn::kOutcomeUnknown;
using apn::kSimFailure;
using apn::kSuccess;

bool InRange(std::int16_t cid) { return cid >= 1 && cid <= 16; }

// One exchange into a zero-filled buffer. `whole` tells whether the text in the buffer is
// the card's entire answer: not cut to the buffer and free of NULs (a NUL would end the
// text early and hide what followed it).
class Exchange {
 public:
  // `text` is the row's own text or what its builder made of it.
  Exchange(const atcmd::AtCommand& row, const std::string& text)
      : m_buffer(row.answer_size, '\0') {
    const std::uint32_t size = row.answer_size;
    std::uint32_t length = size;
    CATService* service = GetATService();
    m_status = service ? service->SendATCommand(text.c_str(), m_buffer.data(), &length, row.timeout_ms)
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
    return m_answered && !atjudge::FinalResultOfAnswer(m_buffer.data());
  }
  bool Whole() const { return m_whole; }
  char* Text() { return m_buffer.data(); }

 private:
  std::vector<char> m_buffer;
  int m_status = AT_NO_TRANSPORT;
  bool m_answered = false;
  bool m_whole = false;
};

// The verdict on an answer, by the row's judge. A read counts only on the whole answer
// ending in OK: a time-out's partial lines, an error, a cut list or a NUL inside would
// otherwise read as "no entry for the context", and the write that follows would blank the
// card's entry. For a write only an answer that ends in OK is success, and only an error
// answer (or a command never written) is a refusal; anything between leaves the card's
// state to be read, not guessed.
int Judge(const atcmd::AtCommand& row, Exchange& e) {
  const bool sim_failure = row.sim_failure_counts && atjudge::AnswerHasSimFailure(e.Text());
  const bool ok = atjudge::FinalResultOfAnswer(e.Text()).IsOk();
  switch (row.judge) {
    case atcmd::Judge::Read:
      if (!e.Answered()) return kFailed;
      if (sim_failure) return kSimFailure;
      return e.Whole() && ok ? kSuccess : kFailed;
    case atcmd::Judge::Restart:
      // A card may drop off the bus before its OK reaches us: its leaving is the restart.
      if (e.Gone()) return kSuccess;
      [[fallthrough]];
    case atcmd::Judge::Write:
      if (e.OutcomeUnknown()) return kOutcomeUnknown;
      if (!e.Answered()) return kFailed;
      if (sim_failure) return kSimFailure;
      return ok ? kSuccess : kFailed;
    case atcmd::Judge::Ok:
    case atcmd::Judge::ProbeAnswer:
      break;
  }
  return e.Answered() && ok ? kSuccess : kFailed;
}

}  // namespace

int CDevice::ReadSettings(ApnSettings& settings) {
  int r = ReadPdpContext(settings.context, settings.extra);
  if (r != kSuccess) return r;
  return ReadAuthData(settings.auth);
}

int CDevice::ReadPdpContext(PdpContext& context, PdpContextExtra& extra) {
  if (!InRange(context.cid)) return kBadContext;
  const atcmd::AtCommand& row = atcmd::kReadContexts;
  Exchange e(row, std::string(row.text));
  if (int r = Judge(row, e); r != kSuccess) return r;
  return ParseCgdcontResponse(e.Text(), context, extra, m_bExtendedCgdcont) ? kSuccess : kFailed;
}

int CDevice::ReadAuthData(AuthData& auth) {
  if (!InRange(auth.cid)) return kBadContext;
  const atcmd::AtCommand& row = atcmd::kReadAuthData;
  Exchange e(row, std::string(row.text));
  if (int r = Judge(row, e); r != kSuccess) return r;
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
  auto command = BuildCgdcontCommand(context, extra, m_bExtendedCgdcont);
  if (!command) return kFailed;
  Exchange e(atcmd::kWriteContext, *command);
  return Judge(atcmd::kWriteContext, e);
}

int CDevice::RemovePdpContext(std::int16_t cid) {
  if (!InRange(cid)) return kBadContext;
  Exchange e(atcmd::kWriteContext, BuildRemoveContextCommand(cid));
  return Judge(atcmd::kWriteContext, e);
}

int CDevice::WriteAuthData(const AuthData& auth) {
  if (!InRange(auth.cid)) return kBadContext;
  auto command = BuildAuthDataCommand(auth);
  if (!command) return kFailed;
  Exchange e(atcmd::kWriteAuthData, *command);
  return Judge(atcmd::kWriteAuthData, e);
}

int CDevice::Reset() {
  Exchange e(atcmd::kRestart, std::string(atcmd::kRestart.text));
  return Judge(atcmd::kRestart, e);
}
