#pragma once
// The pure rules of getting a serial line back in step after a time-out: which probe to
// send and whether an answer is the probe's own. A late final result of an earlier command
// looks like any other; only an answer that carries the probe's own information line and
// then OK proves that what comes next belongs to what goes out next. No I/O.
#include <string_view>

#include "at/AtCommandTable.h"
#include "at/AtFinalResult.h"

namespace atjudge {

// The probe of an attempt (0, 1, ...), a row of the command table. Consecutive attempts
// send different probes, so a late answer to one attempt's probe never passes for the next
// one's.
const atcmd::AtCommand& ResyncProbe(unsigned attempt);

// True when `answer` (information lines, then the final result line, CR LF each, as an
// exchange hands it over) is exactly the probe's: at least one information line starting
// with the probe's prefix, then OK, and nothing else.
bool IsProbeAnswer(std::string_view answer, std::string_view probe);

}  // namespace atjudge
