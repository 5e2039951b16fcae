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

// Where a double-quoted string of an answer stands, scanned piece by piece: a text the
// card stores may hold a line end, and the line goes on until its string is closed. A
// backslash inside a string takes the next character with it, so an escaped quote does
// not close it (the field splitter reads strings the same way).
class QuoteScan {
 public:
  void Scan(std::string_view text) {
    for (char c : text) {
      if (m_escape) m_escape = false;
      else if (m_open && c == '\\') m_escape = true;
      else if (c == '"') m_open = !m_open;
    }
  }
  bool Open() const { return m_open; }
  void Reset() { *this = QuoteScan(); }

 private:
  bool m_open = false;
  bool m_escape = false;
};

// Where the CR LF that ends the line starting at `text` lies: the first one outside a
// quoted string, or npos.
std::size_t LineEndOutsideQuotes(std::string_view text);

}  // namespace atjudge
