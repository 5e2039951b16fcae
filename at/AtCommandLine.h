#pragma once
// How a command goes on the wire and which prefix its information lines carry: pure
// functions of the command text, no I/O and no state.
#include <string>
#include <string_view>

namespace atjudge {

// The line written for a command: up to and including the CR of its first CR LF when it
// carries one, else the command followed by CR LF.
std::string BuildCommandLine(std::string_view command);

// The prefix an information answer to `command` starts with: "AT+CXYZ?" gives "+CXYZ:",
// "AT^NAME=..." gives "^NAME:". An empty command gives "".
std::string ExpectedPrefix(std::string_view command);

// Whether `line` starts with ExpectedPrefix(command), in any letter case; without making it.
bool StartsWithExpectedPrefix(std::string_view line, std::string_view command);

}  // namespace atjudge
