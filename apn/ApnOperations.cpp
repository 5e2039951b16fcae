// The APN operations of a device object: each one AT exchange over the process-wide AT
// service, with the answer judged by its row of the command table into a result code
// (0, 5, 6, 7, 16) and the reason for it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "at/ATService.h"
#include "at/AtCommandTable.h"
#include "at/AtFinalResult.h"
#include "at/ATServiceSelection.h"
#include "apn/ApnResult.h"
#include "apn/ApnSettings.h"
#include "apn/AtCommands.h"
#include "apn/Device.h"
#include "platform/ShownText.h"
#include "platform/ZeroedBuffer.h"

namespace {

using apn::kBadContext;
using apn::kFailed;
using apn::kOutcomeUnknown;
using apn::kSimFailure;
using apn::kSuccess;
using apn::Status;

bool InRange(std::int16_t cid) { return cid >= 1 && cid <= 16; }

Status OutsideRange(std::int16_t cid) {
  return {kBadContext, "context " + std::to_string(cid) + " lies outside 1 to 16: nothing was sent"};
}

std::string Quoted(std::string_view text) { return "\"" + platform::ShownText(text) + "\""; }

// One exchange into a buffer of the row's answer size. `whole` tells whether the text in
// the buffer is the card's entire answer: not cut to the buffer and free of NULs (a NUL
// would end the text early and hide what followed it). The buffer is zeroed, a list's room
// of a megabyte as fresh pages (platform::CZeroedBuffer); the answer is terminated where
// it ends all the same.
class Exchange {
 public:
  // `text` is the row's own text or what its builder made of it; reasons name the row's
  // text only, which never holds a value (a password) the builder put behind it.
  Exchange(const atcmd::AtCommand& row, const std::string& text)
      : m_row(row), m_buffer(row.answer_size) {
    const std::uint32_t size = row.answer_size;
    std::uint32_t length = size;
    CATService* service = GetATService();
    m_status = service ? service->SendATCommand(text.c_str(), m_buffer.data(), &length, row.timeout_ms)
                       : AT_NO_TRANSPORT;
    // Whatever the service wrote, the text ends within the buffer.
    const auto end = [&] { m_buffer.data()[length < size ? length : size - 1] = '\0'; };
    if (m_status == AT_CARD_STATUS || m_status == AT_SIM_STATUS) {
      end();
      m_card_status = m_buffer.data();
      return;
    }
    if (m_status != AT_OK) return;
    end();
    m_answered = true;
    m_cut = length >= size;
    m_whole = !m_cut && std::strlen(m_buffer.data()) == length;
  }
  bool Answered() const { return m_answered; }
  // The card left while the command was out (on a restart, that is the restart).
  bool Gone() const { return m_status == AT_GONE; }
  // The card's transport status says the SIM is missing, broken or locked.
  bool SimStatus() const { return m_status == AT_SIM_STATUS; }
  // Whether the card may have carried the command out though no final result says so:
  // it went out and the answer ended early (time-out, the card left). An error answer is
  // a refusal, yet some cards carry a write out and answer ERROR all the same: the writer
  // reads the card back after either.
  bool OutcomeUnknown() const {
    if (m_status == AT_GONE || m_status == AT_FAILED || m_status == AT_MORE_AFTER_FINAL) return true;
    return m_answered && !atjudge::FinalResultOfAnswer(m_buffer.data());
  }
  bool Whole() const { return m_whole; }
  char* Text() { return m_buffer.data(); }

  // Why the answer is not the OK it needed to be.
  std::string WhyNot() const {
    const std::string command = Quoted(m_row.text);
    if (m_status == AT_GONE) return "the card left while " + command + " was outstanding";
    if (m_status == AT_FAILED) return "the exchange of " + command + " failed";
    if (m_status == AT_MORE_AFTER_FINAL)
      return "the card's answer to " + command + " goes on after its final result";
    if (!m_card_status.empty())
      return "the card answered " + command + " with MBIM status " + platform::ShownText(m_card_status);
    if (!m_answered)
      return command + " was not sent: the AT channel to the card is not open or not in step";
    if (m_cut)
      return "the answer to " + command + " did not fit " +
             std::to_string(m_row.answer_size - 1) + " bytes";
    if (!m_whole) return "the answer to " + command + " holds a NUL byte";
    const atjudge::FinalResult final = atjudge::FinalResultOfAnswer(m_buffer.data());
    if (!final) return "the card did not finish its answer to " + command + " in time";
    return "the card answered " + command + " with " + Quoted(final.line);
  }

 private:
  const atcmd::AtCommand& m_row;
  platform::CZeroedBuffer m_buffer;
  int m_status = AT_NO_TRANSPORT;
  bool m_answered = false;
  bool m_cut = false;
  bool m_whole = false;
  std::string m_card_status;  // the name of the MBIM status that ended the command
};

// The verdict on an answer, by the row's judge. A read counts only on the whole answer
// ending in OK: a time-out's partial lines, an error, a cut list or a NUL inside would
// otherwise read as "no entry for the context", and the write that follows would blank the
// card's entry. For a write only an answer that ends in OK is success, and only an error
// answer (or a command never written) is a refusal; anything between leaves the card's
// state to be read, not guessed.
Status Judge(const atcmd::AtCommand& row, Exchange& e) {
  const std::string_view sim_line = row.sim_failure_counts ? atjudge::SimFailureLine(e.Text())
                                                           : std::string_view();
  const bool sim_failure = !sim_line.empty();
  const std::string sim_reason = "the card reports a SIM failure: " + Quoted(sim_line);
  const bool ok = atjudge::FinalResultOfAnswer(e.Text()).IsOk();
  // A status, unlike a line of text, cannot be a piece of some other answer.
  if (e.SimStatus()) return {kSimFailure, e.WhyNot()};
  switch (row.judge) {
    case atcmd::Judge::Read:
      if (!e.Answered()) return {kFailed, e.WhyNot()};
      if (sim_failure) return {kSimFailure, sim_reason};
      if (e.Whole() && ok) return kSuccess;
      return {kFailed, e.WhyNot()};
    case atcmd::Judge::Restart:
      // A card may drop off the bus before its OK reaches us: its leaving is the restart.
      if (e.Gone()) return kSuccess;
      [[fallthrough]];
    case atcmd::Judge::Write:
      if (e.OutcomeUnknown()) return {kOutcomeUnknown, e.WhyNot()};
      if (!e.Answered()) return {kFailed, e.WhyNot()};
      if (sim_failure) return {kSimFailure, sim_reason};
      if (ok) return kSuccess;
      return {kFailed, e.WhyNot()};
    case atcmd::Judge::Ok:
    case atcmd::Judge::ProbeAnswer:
      break;
  }
  if (e.Answered() && ok) return kSuccess;
  return {kFailed, e.WhyNot()};
}

// A parse refusal: the parser's reason, which may quote the card's bytes, in shown form.
Status Unreadable(const atcmd::AtCommand& row, const std::string& problem) {
  return {kFailed, "the answer to " + Quoted(row.text) + " cannot be read: " +
                       platform::ShownText(problem)};
}

}  // namespace

Status CDevice::ReadSettings(ApnSettings& settings) {
  Status r = ReadPdpContext(settings.context, settings.extra);
  if (r != kSuccess) return r;
  return ReadAuthData(settings.auth);
}

Status CDevice::ReadPdpContext(PdpContext& context, PdpContextExtra& extra) {
  if (!InRange(context.cid)) return OutsideRange(context.cid);
  const atcmd::AtCommand& row = atcmd::kReadContexts;
  Exchange e(row, std::string(row.text));
  if (Status r = Judge(row, e); r != kSuccess) return r;
  std::string problem;
  if (!ParseCgdcontResponse(e.Text(), context, extra, m_bExtendedCgdcont, &problem))
    return Unreadable(row, problem);
  return kSuccess;
}

Status CDevice::ReadAuthData(AuthData& auth) {
  if (!InRange(auth.cid)) return OutsideRange(auth.cid);
  const atcmd::AtCommand& row = atcmd::kReadAuthData;
  Exchange e(row, std::string(row.text));
  if (Status r = Judge(row, e); r != kSuccess) return r;
  std::string problem;
  if (!ParseAuthDataResponse(e.Text(), auth, &problem)) return Unreadable(row, problem);
  return kSuccess;
}

Status CDevice::WriteSettings(const ApnSettings& settings) {
  Status r = WritePdpContext(settings.context, settings.extra);
  if (r != kSuccess) return r;
  return WriteAuthData(settings.auth);
}

Status CDevice::WritePdpContext(const PdpContext& context, const PdpContextExtra& extra) {
  if (!InRange(context.cid)) return OutsideRange(context.cid);
  // A text that could end the command is refused before anything reaches the card.
  auto command = BuildCgdcontCommand(context, extra, m_bExtendedCgdcont);
  if (!command) {
    const char* field = FindUnsendableField(context);
    return {kFailed, CannotBeWrittenBack(field ? field : FindUnsendableField(extra))};
  }
  Exchange e(atcmd::kWriteContext, *command);
  return Judge(atcmd::kWriteContext, e);
}

Status CDevice::RemovePdpContext(std::int16_t cid) {
  if (!InRange(cid)) return OutsideRange(cid);
  Exchange e(atcmd::kWriteContext, BuildRemoveContextCommand(cid));
  return Judge(atcmd::kWriteContext, e);
}

Status CDevice::WriteAuthData(const AuthData& auth) {
  if (!InRange(auth.cid)) return OutsideRange(auth.cid);
  auto command = BuildAuthDataCommand(auth);
  if (!command) return {kFailed, CannotBeWrittenBack(FindUnsendableField(auth))};
  Exchange e(atcmd::kWriteAuthData, *command);
  return Judge(atcmd::kWriteAuthData, e);
}

Status CDevice::Reset() {
  Exchange e(atcmd::kRestart, std::string(atcmd::kRestart.text));
  return Judge(atcmd::kRestart, e);
}
