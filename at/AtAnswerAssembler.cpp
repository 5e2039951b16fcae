#include "at/AtAnswerAssembler.h"

#include "at/ATResponseJudge.h"

namespace atjudge {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// "+CME ERROR: 10" and "+CME ERROR: SIM failure" end an exchange; a bare "+CME ERROR:"
// carries no result and is not taken for one.
bool IsErrorWithValue(std::string_view line, std::string_view tag) {
  if (!StartsWith(line, tag)) return false;
  return line.find_first_not_of(' ', tag.size()) != std::string_view::npos;
}

std::string_view WithoutTrailingBlanks(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

}  // namespace

bool IsFinalResult(std::string_view line) {
  line = WithoutTrailingBlanks(line);
  static constexpr std::string_view kWhole[] = {
      "OK", "ERROR", "NO CARRIER", "BUSY", "NO ANSWER", "NO DIALTONE", "CONNECT",
      "COMMAND NOT SUPPORT",
  };
  for (std::string_view word : kWhole)
    if (line == word) return true;
  if (StartsWith(line, "CONNECT ")) return true;
  return IsErrorWithValue(line, "+CME ERROR:") || IsErrorWithValue(line, "+CMS ERROR:");
}

LineKind ClassifyLine(std::string_view line, std::string_view command) {
  if (IsFinalResult(line)) return LineKind::Final;
  if (!command.empty() && EqualsIgnoringCase(WithoutTrailingBlanks(line), command))
    return LineKind::Echo;
  if (WithoutTrailingBlanks(line) == "RING") return LineKind::Unsolicited;
  if (!line.empty() && (line.front() == '+' || line.front() == '^')) {
    // Only the command's own information lines start with its prefix; every other report
    // is the network's or the card's business, wherever it stands.
    std::string prefix = ExpectedPrefix(command);
    if (command.empty() || !StartsWith(line, prefix)) return LineKind::Unsolicited;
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
