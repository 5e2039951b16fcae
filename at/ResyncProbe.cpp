#include "at/ResyncProbe.h"

#include <iterator>

#include "at/AtCommandLine.h"

namespace atjudge {

namespace {

// The next CR LF-ended line of `text`, removed from it; false when no whole line is left.
bool TakeLine(std::string_view& text, std::string_view& line) {
  auto end = text.find("\r\n");
  if (end == std::string_view::npos) return false;
  line = text.substr(0, end);
  text.remove_prefix(end + 2);
  return true;
}

}  // namespace

const atcmd::AtCommand& ResyncProbe(unsigned attempt) {
  return atcmd::kProbes[attempt % std::size(atcmd::kProbes)];
}

const atcmd::AtCommand& ResyncProbe(unsigned attempt, std::span<const atcmd::AtCommand* const> answered_well) {
  if (answered_well.empty()) return ResyncProbe(attempt);
  return *answered_well[attempt % answered_well.size()];
}

const atcmd::AtCommand* StandInProbe(std::string_view command) {
  for (const atcmd::AtCommand* row : atcmd::kStandInProbes)
    if (row->text == command) return row;
  return nullptr;
}

bool IsProbeRefusal(std::string_view answer) {
  const FinalResult final = FinalResultOfAnswer(answer);
  return final && !final.IsOk();
}

bool IsProbeAnswer(std::string_view answer, std::string_view probe) {
  std::size_t information = 0;
  std::string_view line;
  while (TakeLine(answer, line)) {
    // OK and the prefix as the assembler took them: any letter case, trailing blanks.
    if (const FinalResult final = FinalResultOfLine(line))
      return final.IsOk() && information > 0 && answer.empty();
    if (!StartsWithExpectedPrefix(line, probe)) return false;
    ++information;
  }
  return false;
}

}  // namespace atjudge
