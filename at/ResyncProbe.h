#pragma once
// The pure rules of getting a serial line back in step after a time-out: which probe to
// send and whether an answer is the probe's own. A late final result of an earlier command
// looks like any other; only an answer that carries the probe's own information line and
// then OK proves that what comes next belongs to what goes out next. No I/O.
#include <span>
#include <string_view>

#include "at/AtCommandTable.h"
#include "at/AtFinalResult.h"

namespace atjudge {

// The probe of an attempt (0, 1, ...), a row of the command table. Consecutive attempts
// send different probes, so a late answer to one attempt's probe never passes for the next
// one's.
const atcmd::AtCommand& ResyncProbe(unsigned attempt);

// The probes of a card that refuses the standard ones: the stand-in reads it has answered
// well in this run (`answered_well`, rows of kStandInProbes), in turn; the standard probe
// while it has answered none.
const atcmd::AtCommand& ResyncProbe(unsigned attempt, std::span<const atcmd::AtCommand* const> answered_well);

// The stand-in row `command` is, or null: its text exactly, as this program sends it.
const atcmd::AtCommand* StandInProbe(std::string_view command);

// Whether a probe's answer refuses it: a final result that is an error of some kind.
// Only then may a stand-in be asked; a probe unanswered says nothing about the card.
bool IsProbeRefusal(std::string_view answer);

// True when `answer` (information lines, then the final result line, CR LF each, as an
// exchange hands it over) is exactly the probe's: at least one information line starting
// with the probe's prefix, then OK, and nothing else.
bool IsProbeAnswer(std::string_view answer, std::string_view probe);

}  // namespace atjudge
