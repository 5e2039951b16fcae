#pragma once
// Every AT command the program sends, each defined once: its text (or the head its
// builder writes the parameters behind), how much answer it may bring, how long it may
// take, whether a SIM failure in its answer is the result, and how its answer is judged.
// The answer prefix a parser looks for is the command's own (ExpectedPrefix of its text),
// so it is not written again. A new command is a row here plus its builder or parser.
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "at/AtFinalResult.h"

namespace atcmd {

// How an answer becomes a verdict.
enum class Judge {
  Ok,           // only OK lets the caller go on (the open sequence)
  ProbeAnswer,  // the probe's own information line, then OK, nothing else (IsProbeAnswer)
  Read,         // the whole answer, ending in OK, read by the command's parser
  Write,        // OK is success, an error a refusal, no final result an unknown outcome
  Restart,      // as Write, and the card leaving under it is the restart it asked for
};

struct AtCommand {
  std::string_view text;
  std::uint32_t answer_size;  // the buffer the answer is collected into
  std::uint32_t timeout_ms;   // unscaled
  bool sim_failure_counts;    // a "+CME ERROR: SIM failure" line is the result itself
  Judge judge;
  // The final results that end its answer; any other is a report of something else.
  atjudge::FinalSet finals = atjudge::kCommandFinals;
};

// Answers to writes and the restart are a line or two. A card may list every context it
// has, and some have well over a hundred, each in the ten-parameter form with texts as
// long as the card stores them: a list is bounded only where no card's can reach, so that
// a card that never stops cannot take all memory. The list buffer holds that and its NUL.
inline constexpr std::uint32_t kLineAnswer = 1024;
inline constexpr std::uint32_t kMaxAnswerBytes = 1024 * 1024;
inline constexpr std::uint32_t kListAnswer = kMaxAnswerBytes + 1;
inline constexpr std::uint32_t kCardMs = 30000;
// A probe is only asked while the line is out of step: it must not hold the caller long.
inline constexpr std::uint32_t kProbeMs = 3000;

// The APN exchanges.
inline constexpr AtCommand kReadContexts{"AT+CGDCONT?", kListAnswer, kCardMs, false, Judge::Read};
// Behind the head: cid alone (undefine) or cid and the context's parameters.
inline constexpr AtCommand kWriteContext{"AT+CGDCONT=", kLineAnswer, kCardMs, false, Judge::Write};
inline constexpr AtCommand kReadAuthData{"AT^AUTHDATA?", kListAnswer, kCardMs, true, Judge::Read};
inline constexpr AtCommand kWriteAuthData{"AT^AUTHDATA=", kLineAnswer, kCardMs, true, Judge::Write};
inline constexpr AtCommand kRestart{"AT^RESET", kLineAnswer, kCardMs, false, Judge::Restart};

// What the serial service sends as it opens the port: echo off, so that no answer starts
// with the command, and no registration reports between the lines of an answer.
inline constexpr AtCommand kOpenSequence[] = {
    {"ate0", kLineAnswer, kCardMs, false, Judge::Ok},
    {"at+creg=0", kLineAnswer, kCardMs, false, Judge::Ok},
};

// Queries every card answers without touching its state, each with an information line
// of its own prefix ("+CMEE: 1", "+CSCS: \"IRA\"", "+CFUN: 1"). A probe's own line settles
// the answers still owed, so no probe comes again until the others have had their turn:
// a late answer to an earlier one never passes for a later one's. Their answers are judged
// where the service collects them, into no caller's buffer: no answer size.
inline constexpr AtCommand kProbes[] = {
    {"AT+CMEE?", 0, kProbeMs, false, Judge::ProbeAnswer},
    {"AT+CSCS?", 0, kProbeMs, false, Judge::ProbeAnswer},
    {"AT+CFUN?", 0, kProbeMs, false, Judge::ProbeAnswer},
};

// The final results of the command a line starts with (its row's text, in any letter
// case). A command of no row (a dial, a test's) says nothing of its own: every final
// result ends it.
inline atjudge::FinalSet FinalsOf(std::string_view line) {
  for (const AtCommand* row : {&kReadContexts, &kWriteContext, &kReadAuthData, &kWriteAuthData, &kRestart})
    if (atjudge::StartsWithIgnoringCase(line, row->text)) return row->finals;
  for (const AtCommand& row : kOpenSequence)
    if (atjudge::StartsWithIgnoringCase(line, row.text)) return row.finals;
  for (const AtCommand& row : kProbes)
    if (atjudge::StartsWithIgnoringCase(line, row.text)) return row.finals;
  return atjudge::kCommandFinals | atjudge::kDialFinals;
}

// Reads that also touch nothing: one the card has answered well in this run may stand in
// for the probes where the card refuses them.
inline constexpr const AtCommand* kStandInProbes[] = {&kReadContexts, &kReadAuthData};

}  // namespace atcmd
