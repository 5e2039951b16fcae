#include "at/AtCommandLine.h"

#include "at/AtFinalResult.h"

namespace atjudge {

std::string BuildCommandLine(std::string_view command) {
  auto crlf = command.find("\r\n");
  if (crlf != std::string_view::npos) return std::string(command.substr(0, crlf + 1));
  std::string line(command);
  line += "\r\n";
  return line;
}

namespace {

// The prefix without its colon: the command's name from its "+" or "^" on.
std::string_view PrefixName(std::string_view command) {
  std::string_view rest = command;
  if (rest.size() >= 3 && (rest[2] == '^' || rest[2] == '+')) rest.remove_prefix(2);
  auto cut = rest.find('=');
  if (cut == std::string_view::npos) cut = rest.find('?');
  if (cut == std::string_view::npos) cut = rest.find('\r');
  return rest.substr(0, cut);
}

}  // namespace

std::string ExpectedPrefix(std::string_view command) {
  if (command.empty()) return {};
  std::string prefix(PrefixName(command));
  prefix += ':';
  return prefix;
}

bool StartsWithExpectedPrefix(std::string_view line, std::string_view command) {
  if (command.empty()) return true;  // the empty prefix
  const std::string_view name = PrefixName(command);
  return line.size() > name.size() && line[name.size()] == ':' &&
         StartsWithIgnoringCase(line, name);
}

std::size_t LineEndOutsideQuotes(std::string_view text) {
  QuoteScan quotes;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) return end;
    quotes.Scan(text.substr(at, end - at));
    if (!quotes.Open()) return end;
    quotes.Scan("\r\n");
    at = end + 2;
  }
}

}  // namespace atjudge
