#include "at/AtAnswerAssembler.h"

#include "at/ATResponseJudge.h"

namespace atjudge {

namespace {

std::string_view WithoutTrailingBlanks(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

}  // namespace

LineKind ClassifyLine(std::string_view line, std::string_view command) {
  if (IsFinalResult(line)) return LineKind::Final;
  if (!command.empty() && EqualsIgnoringCase(WithoutTrailingBlanks(line), command))
    return LineKind::Echo;
  if (WithoutTrailingBlanks(line) == "RING") return LineKind::Unsolicited;
  if (!line.empty() && (line.front() == '+' || line.front() == '^')) {
    // Only the command's own information lines start with its prefix; every other report
    // is the network's or the card's business, wherever it stands.
    std::string prefix = ExpectedPrefix(command);
    if (command.empty() || !StartsWithIgnoringCase(line, prefix)) return LineKind::Unsolicited;
  }
  return LineKind::Information;
}

void CAtAnswerAssembler::Start(std::string_view command) {
  // The echo is compared with what went on the wire, without its line end.
  std::string_view sent = command;
  auto crlf = sent.find("\r\n");
  if (crlf != std::string_view::npos) sent = sent.substr(0, crlf);
  while (!sent.empty() && (sent.back() == '\r' || sent.back() == '\n')) sent.remove_suffix(1);
  m_command.assign(sent);
  m_line.clear();
  m_answer.clear();
  m_armed = true;
  m_complete = false;
  m_cut = false;
  m_lineTooLong = false;
}

void CAtAnswerAssembler::Stop() {
  m_armed = false;
  m_line.clear();
  m_lineTooLong = false;
}

bool CAtAnswerAssembler::Feed(std::string_view bytes) {
  for (char c : bytes) {
    // Bytes of no command, or behind the final result, are stale: they must never become
    // a later command's answer.
    if (!m_armed || m_complete) break;
    if (c == '\r' || c == '\n') {
      EndLine();
      continue;
    }
    if (m_line.size() < kMaxAnswer)
      m_line += c;
    else
      m_lineTooLong = true;
  }
  return m_complete;
}

void CAtAnswerAssembler::EndLine() {
  std::string line = std::move(m_line);
  m_line.clear();
  bool too_long = m_lineTooLong;
  m_lineTooLong = false;
  if (line.empty()) return;
  LineKind kind = too_long ? LineKind::Information : ClassifyLine(line, m_command);
  switch (kind) {
    case LineKind::Echo:
    case LineKind::Unsolicited:
      return;
    case LineKind::Information:
      if (too_long || m_answer.size() + line.size() + 2 > kMaxAnswer) {
        m_cut = true;
        return;
      }
      break;
    case LineKind::Final:
      m_complete = true;
      break;
  }
  m_answer += line;
  m_answer += "\r\n";
}

}  // namespace atjudge
