#include "at/ATResponseJudge.h"

namespace atjudge {

std::string BuildCommandLine(std::string_view command) {
  auto crlf = command.find("\r\n");
  if (crlf != std::string_view::npos) return std::string(command.substr(0, crlf + 1));
  std::string line(command);
  line += "\r\n";
  return line;
}

std::string ExpectedPrefix(std::string_view command) {
  if (command.empty()) return {};
  std::string_view rest = command;
  if (rest.size() >= 3 && (rest[2] == '^' || rest[2] == '+')) rest.remove_prefix(2);
  auto cut = rest.find('=');
  if (cut == std::string_view::npos) cut = rest.find('?');
  if (cut == std::string_view::npos) cut = rest.find('\r');
  std::string prefix(rest.substr(0, cut));
  prefix += ':';
  return prefix;
}

Judgement JudgeChunk(std::string_view chunk, std::string_view last_command) {
  Judgement j;
  auto start = chunk.find_first_not_of(" \r\n");
  if (start == std::string_view::npos) return j;  // Ignore
  std::string_view text = chunk.substr(start);

  auto first = static_cast<unsigned char>(text.front());
  if (first < 0x21 || first > 0x7E) {
    j.verdict = Verdict::Error;
    j.answer = "ERROR";
    return j;
  }

  // The card's echo of the command, and whatever preceded it, is not part of the answer.
  if (!last_command.empty()) {
    auto echo = text.find(last_command);
    if (echo != std::string_view::npos) {
      text.remove_prefix(echo + last_command.size());
      // The echo alone (with or without its line end): the answer is still to come.
      // Waking the caller here would hand this command's final result to the next
      // exchange.
      if (text.find_first_not_of(" \r\n") == std::string_view::npos) return j;  // Ignore
    }
  }

  if ((text.front() == '+' || text.front() == '^') &&
      text.find("+CME ERROR:") == std::string_view::npos) {
    if (text.find(ExpectedPrefix(last_command)) == std::string_view::npos) {
      j.verdict = Verdict::Unsolicited;
      return j;
    }
  }

  auto ok = text.find("\r\nOK");
  if (ok != std::string_view::npos) text = text.substr(0, ok);
  while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  j.verdict = Verdict::Answer;
  j.answer = std::string(text);
  return j;
}

}  // namespace atjudge
