#include "at/AtFinalResult.h"

namespace atjudge {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

constexpr std::string_view kCme = "+CME ERROR:";
constexpr std::string_view kCms = "+CMS ERROR:";

// A plain decimal with at most a few digits, so that no value can overflow.
bool IsNumber(std::string_view text, unsigned* value) {
  if (text.empty() || text.size() > 5) return false;
  unsigned n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  *value = n;
  return true;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

namespace {

FinalCode CodeOf(std::string_view line) {
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  static constexpr struct {
    std::string_view word;
    FinalCode kind;
  } kWhole[] = {
      {"OK", FinalCode::Ok},
      {"ERROR", FinalCode::Error},
      {"NO CARRIER", FinalCode::NoCarrier},
      {"BUSY", FinalCode::Busy},
      {"NO ANSWER", FinalCode::NoAnswer},
      {"NO DIALTONE", FinalCode::NoDialtone},
      {"CONNECT", FinalCode::Connect},
      {"COMMAND NOT SUPPORT", FinalCode::CommandNotSupport},
  };
  for (const auto& w : kWhole)
    if (line.size() == w.word.size() && EqualsIgnoringCase(line, w.word)) return w.kind;
  // The connect text (a rate, a protocol) follows after a blank.
  if (StartsWithIgnoringCase(line, "CONNECT ")) return FinalCode::Connect;
  // An error without a value is still an error: waiting for more would only end in the
  // time-out, and the card has already said the command failed.
  if (StartsWithIgnoringCase(line, kCme)) return FinalCode::CmeError;
  if (StartsWithIgnoringCase(line, kCms)) return FinalCode::CmsError;
  return FinalCode::None;
}

}  // namespace

FinalResult FinalResultOfLine(std::string_view line) {
  const FinalCode code = CodeOf(line);
  return code == FinalCode::None ? FinalResult{} : FinalResult{code, line};
}

FinalResult FinalResultOfLine(std::string_view line, FinalSet finals) {
  const FinalResult result = FinalResultOfLine(line);
  return (finals & Bit(result.code)) ? result : FinalResult{};
}

bool CmeErrorValue(std::string_view line, std::string_view* value) {
  if (FinalResultOfLine(line).code != FinalCode::CmeError) return false;
  *value = Trimmed(line.substr(kCme.size()));
  return true;
}

bool IsSimFailure(std::string_view line) {
  std::string_view value;
  if (!CmeErrorValue(line, &value)) return false;
  // 27.007's numbers for the same two conditions, as cards in numeric mode (+CMEE=1) say them.
  constexpr unsigned kSimNotInserted = 10;
  constexpr unsigned kSimFailureNumber = 13;
  unsigned number = 0;
  if (IsNumber(value, &number)) return number == kSimNotInserted || number == kSimFailureNumber;
  return EqualsIgnoringCase(value, "SIM failure") || EqualsIgnoringCase(value, "SIM not inserted");
}

FinalResult FinalResultOfAnswer(std::string_view answer) {
  if (answer.size() < 2 || answer.substr(answer.size() - 2) != "\r\n") return {};
  answer.remove_suffix(2);
  auto start = answer.rfind("\r\n");
  return FinalResultOfLine(start == std::string_view::npos ? answer : answer.substr(start + 2));
}

std::string_view SimFailureLine(std::string_view answer) {
  while (true) {
    const auto end = answer.find("\r\n");
    const std::string_view line = answer.substr(0, end);
    if (IsSimFailure(line)) return line;
    if (end == std::string_view::npos) return {};
    answer.remove_prefix(end + 2);
  }
}

}  // namespace atjudge
