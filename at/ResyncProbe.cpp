#include "at/ResyncProbe.h"

#include "at/AtCommandLine.h"
#include "at/AtAnswerAssembler.h"

namespace atjudge {

namespace {

// Queries every card answers without touching its state, each with an information line
// of its own prefix ("+CMEE: 1", "+CSCS: \"IRA\"", "+CFUN: 1"). A probe's own line settles
// the answers still owed, so no probe comes again until the others have had their turn:
// a late answer to an earlier one never passes for a later one's.
constexpr std::string_view kProbes[] = {"AT+CMEE?", "AT+CSCS?", "AT+CFUN?"};

// The next CR LF-ended line of `text`, removed from it; false when no whole line is left.
bool TakeLine(std::string_view& text, std::string_view& line) {
  auto end = text.find("\r\n");
  if (end == std::string_view::npos) return false;
  line = text.substr(0, end);
  text.remove_prefix(end + 2);
  return true;
}

}  // namespace

std::string_view ResyncProbe(unsigned attempt) { return kProbes[attempt % std::size(kProbes)]; }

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
