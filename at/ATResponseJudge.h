#pragma once
// The pure rules of the serial AT exchange: how a command goes on the wire, which answer
// prefix a command expects, and what one received chunk means for the exchange waiting
// on it. No I/O and no state: the service keeps the state and applies the verdicts.
#include <string>
#include <string_view>

namespace atjudge {

// The line written for a command: up to and including the CR of its first CR LF when it
// carries one, else the command followed by CR LF.
std::string BuildCommandLine(std::string_view command);

// The prefix an information answer to `command` starts with: "AT+CGDCONT?" gives
// "+CGDCONT:", "AT^AUTHDATA=..." gives "^AUTHDATA:". An empty command gives "".
std::string ExpectedPrefix(std::string_view command);

enum class Verdict {
  Ignore,       // blank chunk, or the echo with nothing but its line end: the stored
                // answer stays, the waiter sleeps on
  Error,        // starts with a control character: the answer becomes "ERROR", no wake
  Unsolicited,  // a result line for something else: the answer becomes empty, no wake
  Answer,       // the answer becomes `answer` and the waiter is woken
};

struct Judgement {
  Verdict verdict = Verdict::Ignore;
  std::string answer;  // the new stored answer (meaningless for Ignore)
  bool Wakes() const { return verdict == Verdict::Answer; }
};

// Judges one received chunk on its own against the command outstanding. Any bytes are
// accepted, NULs included; the result never grows past the chunk's size.
Judgement JudgeChunk(std::string_view chunk, std::string_view last_command);

}  // namespace atjudge
