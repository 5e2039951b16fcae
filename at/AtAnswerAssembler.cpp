#include "at/AtAnswerAssembler.h"

#include <algorithm>
#include <cstring>

#include "at/AtCommandLine.h"

namespace atjudge {

namespace {

// Where the next CR or LF is, or npos.
std::size_t LineEnd(std::string_view bytes) {
  const char* cr = static_cast<const char*>(std::memchr(bytes.data(), '\r', bytes.size()));
  const std::size_t before_cr = cr ? static_cast<std::size_t>(cr - bytes.data()) : bytes.size();
  const char* lf = static_cast<const char*>(std::memchr(bytes.data(), '\n', before_cr));
  if (lf) return static_cast<std::size_t>(lf - bytes.data());
  return cr ? before_cr : std::string_view::npos;
}

std::string_view WithoutTrailingBlanks(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

}  // namespace

LineKind ClassifyLine(std::string_view line, std::string_view command) {
  return ClassifyLine(line, command, atcmd::FinalsOf(command));
}

LineKind ClassifyLine(std::string_view line, std::string_view command, atjudge::FinalSet finals) {
  if (FinalResultOfLine(line, finals)) return LineKind::Final;
  if (FinalResultOfLine(line)) return LineKind::Unsolicited;
  if (!command.empty() && EqualsIgnoringCase(WithoutTrailingBlanks(line), command))
    return LineKind::Echo;
  if (WithoutTrailingBlanks(line) == "RING") return LineKind::Unsolicited;
  if (!line.empty() && (line.front() == '+' || line.front() == '^')) {
    // Only the command's own information lines start with its prefix; every other report
    // is the network's or the card's business, wherever it stands.
    if (command.empty() || !StartsWithExpectedPrefix(line, command)) return LineKind::Unsolicited;
  }
  return LineKind::Information;
}

namespace {

// Past this many answers owed, the card is not answering in order: a probe must settle it.
constexpr unsigned kMaxOwed = 16;

}  // namespace

void CAtAnswerAssembler::Start(std::string_view command, bool own_prefix_settles) {
  // The echo is compared with what went on the wire, without its line end.
  std::string_view sent = command;
  auto crlf = sent.find("\r\n");
  if (crlf != std::string_view::npos) sent = sent.substr(0, crlf);
  while (!sent.empty() && (sent.back() == '\r' || sent.back() == '\n')) sent.remove_suffix(1);
  m_command.assign(sent);
  m_finals = atcmd::FinalsOf(m_command);
  m_line.clear();
  m_answer.clear();
  m_armed = true;
  m_ownPrefixSettles = own_prefix_settles;
  m_complete = false;
  m_cut = false;
  m_lineTooLong = false;
  m_moreAfterFinal = false;
  m_quotes.Reset();
}

void CAtAnswerAssembler::Stop() {
  m_armed = false;
  m_complete = false;
  m_line.clear();
  m_lineTooLong = false;
  m_quotes.Reset();
}

void CAtAnswerAssembler::Owe() {
  bool owes = m_armed && !m_complete;
  Stop();
  if (owes && m_owed < kMaxOwed) ++m_owed;
}

namespace {

bool OnlyLineEnds(std::string_view bytes) {
  return bytes.find_first_not_of("\r\n \t") == std::string_view::npos;
}

}  // namespace

bool CAtAnswerAssembler::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    // Bytes behind the final result, or of no command when nothing is owed, are stale:
    // they must never become a later command's answer.
    if (m_complete) {
      if (!OnlyLineEnds(bytes)) m_moreAfterFinal = true;
      break;
    }
    if (!m_armed && m_owed == 0) break;
    const std::size_t end = LineEnd(bytes);
    const std::string_view piece = bytes.substr(0, end);
    if (end == std::string_view::npos) {
      Append(piece);
      m_quotes.Scan(piece);
      break;
    }
    m_quotes.Scan(piece);
    if (m_quotes.Open() && !m_command.empty()) {
      // Only the command's own lines carry its quoted texts; a report or a stray line
      // with a lone quote ends where its line does.
      // The line's start may have come in an earlier piece: enough of it for the prefix.
      constexpr std::size_t kHead = 64;
      const std::string head = m_line.substr(0, kHead) + std::string(piece.substr(0, kHead));
      if (StartsWithExpectedPrefix(head, m_command)) {
        Append(bytes.substr(0, end + 1));
        m_quotes.Scan(bytes.substr(end, 1));
        bytes.remove_prefix(end + 1);
        continue;
      }
    }
    m_quotes.Reset();
    if (m_line.empty()) {
      // A whole line in one piece, the common case, is judged where it lies.
      EndLine(piece.substr(0, kMaxAnswer), piece.size() > kMaxAnswer);
    } else {
      Append(piece);
      EndLine(m_line, m_lineTooLong);
      m_line.clear();
    }
    m_lineTooLong = false;
    bytes.remove_prefix(end + 1);
  }
  return m_complete;
}

void CAtAnswerAssembler::Append(std::string_view piece) {
  const std::size_t room = kMaxAnswer - std::min(m_line.size(), kMaxAnswer);
  if (piece.size() > room) m_lineTooLong = true;
  m_line.append(piece.substr(0, room));
}

void CAtAnswerAssembler::EndLine(std::string_view line, bool too_long) {
  if (line.empty()) return;
  if (!m_armed) {
    // Between commands only the answers owed are counted off.
    if (!too_long && FinalResultOfLine(line, m_finals) && m_owed > 0) --m_owed;
    return;
  }
  LineKind kind = too_long ? LineKind::Information : ClassifyLine(line, m_command, m_finals);
  if (kind == LineKind::Information && m_owed > 0 && m_ownPrefixSettles &&
      StartsWithExpectedPrefix(line, m_command)) {
    // The card has reached this command: what it owed before is lost.
    m_owed = 0;
    m_answer.clear();
    m_cut = false;
  }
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
      if (m_owed > 0) {
        // An earlier command's late answer ends here, with what came before it.
        --m_owed;
        m_answer.clear();
        m_cut = false;
        return;
      }
      m_complete = true;
      break;
  }
  m_answer += line;
  m_answer += "\r\n";
}

}  // namespace atjudge
