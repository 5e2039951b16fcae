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

}  // namespace atjudge
