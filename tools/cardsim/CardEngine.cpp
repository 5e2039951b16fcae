/*
 * Plays the card's end of an AT command line. Receive gathers host bytes into lines, Execute lets
 * an override or the chosen fault step in, and Answer carries out the command on the stored
 * settings. What goes back is a list of writes, some with a pause, so that faults can shape timing
 * as well as text. One formatter and one field parser serve both the wire and the saved settings,
 * so a change to either affects both. Echo mode, the half-received line and the pending reset are
 * state kept between calls.
 */
#include "tools/cardsim/CardEngine.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "tools/cardsim/ModemStatus.h"

namespace cardsim {
namespace {

// Final results open with their own CR LF. After an information line, which already ends in CR LF,
// this gives the blank line that NoBlankLine removes, and FinalResultAt relies on it to find the
// boundary.
constexpr std::string_view kOk = "\r\nOK\r\n";
constexpr std::string_view kError = "\r\nERROR\r\n";
constexpr std::string_view kSimFailure = "\r\n+CME ERROR: SIM failure\r\n";
constexpr std::string_view kTokenInvalid = "\r\n+CME ERROR: TOKEN INVALID\r\n";
constexpr std::string_view kNoNetworkService = "\r\n+CME ERROR: 30\r\n";
constexpr std::string_view kSimNotInserted = "\r\n+CME ERROR: 10\r\n";
constexpr int kLateAnswerPauseMs = 1000;
// How the card lists a context for which no address was requested, whatever its type.
constexpr std::string_view kUnsetAddress = "0.0.0.0";
constexpr std::string_view kNetworkReport = "\r\n+CREG: 1,\"00C3\",\"0001B2F1\",7\r\n";
constexpr std::string_view kGarbage = "\x01\x02\x7f\x1b[2J\xff\xfe garbage";
// These pauses go with the later write of a pair, so the host can see the first part alone.
constexpr int kSplitPauseMs = 40;
constexpr int kUnsolicitedPauseMs = 40;
constexpr int kEchoPauseMs = 40;
constexpr int kBytewisePauseMs = 1;
constexpr int kLateOkPauseMs = 2;

bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Expects upper-cased text. The trailing "=" keeps the "?" queries out, so faults built on this
// leave reads working.
bool IsWrite(const std::string& upper) {
  return StartsWith(upper, "AT+CGDCONT=") || StartsWith(upper, "AT^AUTHDATA=");
}

// Where the final result line ("\r\nOK\r\n") of an answer starts; 0 when the answer is
// nothing else.
std::size_t FinalResultAt(const std::string& answer) {
  if (answer.size() < 3) return 0;
  // The closing CR LF starts at size - 2, so a search from size - 3 steps over it and finds the
  // one that opens the result. For "\r\nOK\r\n", 6 long, the search starts at 3 and yields 0.
  auto at = answer.rfind("\r\n", answer.size() - 3);
  return at == std::string::npos ? 0 : at;
}

// The first byte keeps the pause of the first write; every later byte gets the bytewise pause, and
// the pauses of later writes are dropped.
std::vector<Output> OneWritePerByte(const std::vector<Output>& writes) {
  std::vector<Output> bytes;
  for (const auto& w : writes)
    for (char c : w.bytes)
      bytes.push_back(Output{std::string(1, c), bytes.empty() ? w.pause_ms : kBytewisePauseMs});
  return bytes;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  // The cast to unsigned char matters: toupper is undefined for negative values, which bytes above
  // 0x7F become where char is signed.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

bool ToNumber(const std::string& text, int lo, int hi, int* out) {
  // Six characters at most keep the value well inside an int. The whole text must be consumed, so
  // "12a" and " 12" fail, and out is left alone on failure.
  if (text.empty() || text.size() > 6) return false;
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Adds no escapes, because SplitArguments keeps backslashes as they were written; a stored value
// is therefore listed back exactly as it came.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// The field shapes of the two writes: which are numbers, which texts, and how long a
// text the card stores.
bool ParseContextFields(const std::vector<std::string>& f, const std::vector<bool>& quoted,
                        ContextEntry* c) {
  // A line may end after any optional parameter.
  if (f.size() < 3) return false;
  // Type, APN and address must be quoted and the other seven fields must not. Fields past the
  // tenth may be either.
  const bool text_at[10] = {false, true, true, true, false, false, false, false, false, false};
  for (std::size_t i = 0; i < 10 && i < f.size(); ++i)
    if (quoted[i] != text_at[i]) return false;
  ContextEntry e;
  if (!ToNumber(f[0], 1, kMaxContextId, &e.cid) ||
      (f.size() > 4 && !ToNumber(f[4], 0, 65535, &e.d_comp)) ||
      (f.size() > 5 && !ToNumber(f[5], 0, 65535, &e.h_comp)))
    return false;
  // The address holds an IPv4v6 pair in dot-decimal form (79 characters).
  if (f[1].size() > 31 || f[2].size() > 127 || (f.size() > 3 && f[3].size() > 127)) return false;
  e.pdp_type = f[1];
  e.apn = f[2];
  if (f.size() > 3) e.pdp_addr = f[3];
  // Six fields are the plain form and ten or more the extended one. Any other count is remembered
  // so that FormatContext lists just as many: a write of 8 fields fills extra[0] and extra[1] and
  // is printed with 8 fields again.
  if (f.size() != 6 && f.size() < 10) {
    e.printed = static_cast<int>(f.size());
    for (std::size_t i = 6; i < f.size(); ++i)
      if (!ToNumber(f[i], 0, 65535, &e.extra[i - 6])) return false;
  }
  if (f.size() >= 10) {
    e.extended = true;
    for (int i = 0; i < 4; ++i)
      if (!ToNumber(f[6 + i], 0, 65535, &e.extra[i])) return false;
    // Trailing fields are kept as text, with quotes put back on those that had them, since nothing
    // here interprets them.
    for (std::size_t i = 10; i < f.size(); ++i) e.more.push_back(quoted[i] ? Quote(f[i]) : f[i]);
  }
  *c = e;
  return true;
}

}  // namespace

// The pointer leads into the contexts vector, so adding or removing a context can invalidate it.
// Null means the id is not defined.
const ContextEntry* CardSettings::Context(int cid) const {
  for (const auto& c : contexts)
    if (c.cid == cid) return &c;
  return nullptr;
}

const AuthEntry* CardSettings::Auth(int cid) const {
  for (const auto& a : auths)
    if (a.cid == cid) return &a;
  return nullptr;
}

CardSettings FactorySettings() {
  CardSettings s;
  ContextEntry one;
  one.cid = 1;
  one.pdp_type = "IP";
  one.apn = "internet";
  one.pdp_addr = "0.0.0.0";
  ContextEntry sixteen;
  sixteen.cid = 16;
  sixteen.pdp_type = "IP";
  sixteen.apn = "tavoli.jp";
  sixteen.pdp_addr = "0.0.0.0";
  s.contexts = {one, sixteen};
  AuthEntry auth;
  auth.cid = 16;
  auth.auth_type = 1;
  auth.password = "tavoli";
  auth.user_name = "user@tavoli";
  s.auths = {auth};
  return s;
}

// Builds a long listing that still includes context 16, whatever the count. ManyContexts(3) gives
// ids 1, 2 and 16; a count of 1 or less gives 16 alone, and the id limit caps large counts.
CardSettings ManyContexts(int count) {
  CardSettings s = FactorySettings();
  s.contexts.clear();
  // The + 1 reserves a place for context 16, which is appended after the loop.
  for (int cid = 1; cid <= kMaxContextId && static_cast<int>(s.contexts.size()) + 1 < count; ++cid) {
    if (cid == 16) continue;
    ContextEntry c;
    c.cid = cid;
    c.pdp_type = "IPV4V6";
    c.apn = "context" + std::to_string(cid) + ".";
    // Pads or cuts each APN to exactly 100 characters, within the 127 that ParseContextFields
    // accepts.
    c.apn.resize(100, 'x');
    c.pdp_addr = "0.0.0.0";
    c.extended = true;
    c.extra[0] = cid % 2;
    s.contexts.push_back(c);
  }
  // Copies the entry before the temporary settings die at the end of this statement; keeping the
  // pointer instead would leave it dangling.
  ContextEntry sixteen = *FactorySettings().Context(16);
  sixteen.d_comp = 1;
  sixteen.h_comp = 2;
  sixteen.extended = true;
  sixteen.extra[0] = 1, sixteen.extra[1] = 2, sixteen.extra[2] = 2, sixteen.extra[3] = 1;
  s.contexts.push_back(sixteen);
  return s;
}

// Collects the shapes that are hard to parse: an empty type, an address pair, extra trailing
// fields, a comma inside a password and escaped quotes inside a user name. The indexes rely on
// FactorySettings listing context 1 first and 16 second.
CardSettings LaterReleaseSettings() {
  CardSettings s = FactorySettings();
  ContextEntry& one = s.contexts[0];
  one.pdp_type.clear();
  ContextEntry& sixteen = s.contexts[1];
  sixteen.pdp_type = "IPV4V6";
  sixteen.pdp_addr = "10.0.0.1";
  sixteen.pdp_addr += ' ';
  for (int i = 0; i < 16; ++i) sixteen.pdp_addr += i ? ".255" : "255";
  sixteen.extended = true;
  sixteen.extra[1] = 2;
  sixteen.more = {"0", "1", "\"01.010203\""};
  s.auths[0].password = "pass,word";
  s.auths[0].user_name = "user\\\"q\\\"@tavoli";
  return s;
}

// Names match exactly, case included. An unknown name returns false and leaves fault as it was; a
// new fault needs a row here before it can be chosen by name.
bool ParseFault(std::string_view name, Fault* fault) {
  static const std::pair<std::string_view, Fault> kNames[] = {
      {"none", Fault::None},
      {"sim-failure", Fault::SimFailure},
      {"silent", Fault::Silent},
      {"garbage", Fault::Garbage},
      {"split", Fault::Split},
      {"unsolicited-before", Fault::UnsolicitedBefore},
      {"unsolicited-inside", Fault::UnsolicitedInside},
      {"reset-fails", Fault::ResetFails},
      {"echo-apart", Fault::EchoApart},
      {"bytewise", Fault::Bytewise},
      {"late-ok", Fault::LateOk},
      {"no-blank-line", Fault::NoBlankLine},
      {"nul-in-answer", Fault::NulInAnswer},
      {"write-fails-auth", Fault::WriteFailsAuth},
      {"cme-token", Fault::CmeToken},
      {"late-answer", Fault::LateAnswer},
      {"lost-answer", Fault::LostAnswer},
      {"reset-leaves", Fault::ResetLeaves},
      {"sim-missing-numeric", Fault::SimMissingNumeric},
      {"call-ends", Fault::CallEnds},
      {"refused", Fault::Refused},
      {"cme-number", Fault::CmeNumber},
      {"unreadable", Fault::Unreadable},
      {"error-but-stored", Fault::ErrorButStored},
      {"address-ip-only", Fault::AddressIpOnly},
  };
  for (const auto& [n, f] : kNames) {
    if (n == name) {
      *fault = f;
      return true;
    }
  }
  return false;
}

std::string FormatContext(const ContextEntry& c) {
  std::vector<std::string> fields = {std::to_string(c.cid), Quote(c.pdp_type), Quote(c.apn),
                                     Quote(c.pdp_addr), std::to_string(c.d_comp),
                                     std::to_string(c.h_comp)};
  // A printed count of 7 to 9 needs the extra numbers too; the resize further down then cuts the
  // list to that count. Counts of 3 to 5 only cut the six basic fields.
  if (c.extended || c.printed > 6)
    for (int v : c.extra) fields.push_back(std::to_string(v));
  if (c.extended) fields.insert(fields.end(), c.more.begin(), c.more.end());
  if (c.printed > 0) fields.resize(static_cast<std::size_t>(c.printed));
  std::string s = "+CGDCONT: ";
  for (std::size_t i = 0; i < fields.size(); ++i) s += (i ? "," : "") + fields[i];
  return s;
}

// Listing order is password, user name, PLMN, whereas the write command takes PLMN, password, user
// name. ParseSettings follows this order and Answer the other, so they must not share field
// indexes.
std::string FormatAuth(const AuthEntry& a) {
  return "^AUTHDATA: " + std::to_string(a.cid) + "," + std::to_string(a.auth_type) + "," +
         Quote(a.password) + "," + Quote(a.user_name) + "," + Quote(a.plmn);
}

// Splits at commas outside quotes and notes which fields were quoted, so that callers can tell "1"
// from 1. Empty input yields one empty unquoted field, and a trailing comma yields one more empty
// field. On failure the vectors may hold the fields read so far.
bool SplitArguments(std::string_view args, std::vector<std::string>* fields,
                    std::vector<bool>* quoted) {
  fields->clear();
  quoted->clear();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t i = 0;
  while (true) {
    while (i < args.size() && blank(args[i])) ++i;
    std::string field;
    bool q = false;
    if (i < args.size() && args[i] == '"') {
      std::size_t close = i + 1;
      while (close < args.size() && args[close] != '"') close += args[close] == '\\' ? 2 : 1;
      // A backslash hides the character after it, so the scan can step past the end; >= catches
      // that as well as a missing closing quote.
      if (close >= args.size()) return false;
      field = std::string(args.substr(i + 1, close - i - 1));
      q = true;
      i = close + 1;
      while (i < args.size() && blank(args[i])) ++i;
      if (i < args.size() && args[i] != ',') return false;
    } else {
      auto comma = args.find(',', i);
      std::size_t end = comma == std::string_view::npos ? args.size() : comma;
      std::size_t last = end;
      while (last > i && blank(args[last - 1])) --last;
      field = std::string(args.substr(i, last - i));
      if (field.find('"') != std::string::npos) return false;
      i = end;
    }
    fields->push_back(std::move(field));
    quoted->push_back(q);
    if (i >= args.size()) return true;
    ++i;  // the comma
  }
}

CardEngine::CardEngine(CardSettings settings) : m_settings(std::move(settings)) {}

void CardEngine::SetFault(Fault fault, std::string only_for) {
  m_fault = fault;
  // Upper-cased because FaultApplies searches in upper-cased command text. An empty filter matches
  // every command.
  m_faultFilter = Upper(only_for);
}

// Reading clears the request, so each one is reported once. The caller does the restart and then
// calls Restarted.
bool CardEngine::TakeResetRequest() {
  bool r = m_resetRequested;
  m_resetRequested = false;
  return r;
}

// Drops a half-received line and turns echo back on, undoing an earlier ATE0. Settings, fault and
// recorded commands survive.
void CardEngine::Restarted() {
  m_echo = true;
  m_line.clear();
  m_lineOverflow = false;
}

// Input may arrive in pieces of any size: an unfinished line stays in m_line until a later call
// brings its CR, and one call may finish several lines.
std::vector<Output> CardEngine::Receive(std::string_view bytes) {
  m_transcript.append(bytes);
  std::vector<Output> out;
  std::string echo;
  for (char c : bytes) {
    if (c == '\n') continue;  // the LF of a CR LF terminator carries nothing
    // Decided for each character as it arrives, so ATE0 is itself still echoed, its CR included,
    // and only what follows it is not.
    if (m_echo && !(m_fault == Fault::Silent && m_faultFilter.empty())) echo += c;
    if (c != '\r') {
      if (m_line.size() < kMaxLine)
        m_line += c;
      else
        m_lineOverflow = true;
      continue;
    }
    std::string line = std::move(m_line);
    // A moved-from string has unspecified content, so it is cleared before the next line is
    // gathered.
    m_line.clear();
    bool overflow = m_lineOverflow;
    m_lineOverflow = false;
    if (line.empty()) continue;
    // Recorded before Execute runs, because the override receives the size of this list as the
    // command's number, counted from 1. Lines that are too long count too, with their text cut at
    // kMaxLine.
    m_commands.push_back(line);
    std::vector<Output> answer;
    if (overflow)
      answer.push_back({std::string(kError)});
    else
      answer = Execute(line);
    const bool bytewise = m_fault == Fault::Bytewise && FaultApplies(Upper(line));
    // The echo goes out with the answer it belongs to, as one write, unless the card
    // echoes apart.
    if (!answer.empty() && !echo.empty()) {
      if (m_fault == Fault::EchoApart) {
        out.push_back(Output{echo});
        answer.front().pause_ms = std::max(answer.front().pause_ms, kEchoPauseMs);
      } else {
        answer.front().bytes.insert(0, echo);
      }
      echo.clear();
    }
    // Runs after the echo has been joined on, so the echo goes out byte by byte as well.
    if (bytewise) answer = OneWritePerByte(answer);
    for (auto& o : answer) out.push_back(std::move(o));
  }
  // Echo that no answer carried, as from a line without its CR or a command met with silence, goes
  // out as a write of its own.
  if (!echo.empty()) out.insert(out.begin(), Output{echo});
  m_turns.push_back({true, std::string(bytes)});
  for (const auto& o : out) m_turns.push_back({false, o.bytes});
  return out;
}

// The filter may match anywhere in the command: "CGDCONT" covers the query and the write alike.
bool CardEngine::FaultApplies(const std::string& upper) const {
  return m_fault != Fault::None &&
         (m_faultFilter.empty() || upper.find(m_faultFilter) != std::string::npos);
}

std::vector<Output> CardEngine::Execute(const std::string& line) {
  std::string upper = Upper(line);
  if (m_override) {
    const CommandOverride o = m_override(static_cast<int>(m_commands.size()), upper);
    if (!o.refusal.empty()) return {Output{o.refusal}};
    // The command is carried out first and its answer thrown away, so the host sees ERROR although
    // the change was stored. A refusal, by contrast, changes nothing.
    if (o.error_after) {
      Answer(line, upper);
      return {Output{std::string(kError)}};
    }
  }
  // The order around the call to Answer matters. Faults that return before it leave settings, echo
  // mode and reset request untouched; those handled after it only alter the reply to a command
  // that has taken effect.
  bool faulty = FaultApplies(upper);
  if (faulty && m_fault == Fault::Silent) return {};
  if (faulty && m_fault == Fault::Garbage) return {Output{std::string(kGarbage)}};
  if (faulty && m_fault == Fault::SimFailure && upper.rfind("AT^AUTHDATA", 0) == 0)
    return {Output{std::string(kSimFailure)}};
  if (faulty && m_fault == Fault::ResetFails && upper == "AT^RESET")
    return {Output{std::string(kError)}};
  if (faulty && m_fault == Fault::WriteFailsAuth && StartsWith(upper, "AT^AUTHDATA="))
    return {Output{std::string(kError)}};
  if (faulty && m_fault == Fault::CmeToken && IsWrite(upper))
    return {Output{std::string(kTokenInvalid)}};
  if (faulty && m_fault == Fault::SimMissingNumeric && upper.rfind("AT^AUTHDATA", 0) == 0)
    return {Output{std::string(kSimNotInserted)}};
  if (faulty && m_fault == Fault::Refused) return {Output{std::string(kError)}};
  if (faulty && m_fault == Fault::CmeNumber && IsWrite(upper))
    return {Output{std::string(kNoNetworkService)}};
  // Strips "AT" and "?" to name the record: AT+CGDCONT? is answered with +CGDCONT: 16,"IP", two
  // fields where ParseContextFields wants at least three.
  if (faulty && m_fault == Fault::Unreadable && !upper.empty() && upper.back() == '?')
    return {Output{"\r\n" + upper.substr(2, upper.size() - 3) + ": 16,\"IP\"\r\n\r\nOK\r\n"}};

  if (faulty && m_fault == Fault::AddressIpOnly && StartsWith(upper, "AT+CGDCONT=")) {
    std::vector<std::string> f;
    std::vector<bool> q;
    if (SplitArguments(std::string_view(line).substr(11), &f, &q) && f.size() > 3 &&
        f[3] == kUnsetAddress && f[1] != "IP")
      return {Output{std::string(kError)}};
  }

  // The upper-cased text selects the command, while values are cut from the original line so that
  // APNs and passwords keep their case.
  std::string answer = Answer(line, upper);
  if (faulty && m_fault == Fault::ErrorButStored && IsWrite(upper))
    return {Output{std::string(kError)}};
  if (!faulty) return {Output{answer}};
  switch (m_fault) {
    case Fault::Split: {
      // The cut ignores line boundaries: a bare OK answer of 6 bytes goes out as "\r\nO" and
      // "K\r\n".
      std::size_t half = answer.size() / 2;
      return {Output{answer.substr(0, half)}, Output{answer.substr(half), kSplitPauseMs}};
    }
    case Fault::UnsolicitedBefore:
      return {Output{std::string(kNetworkReport)}, Output{answer, kUnsolicitedPauseMs}};
    case Fault::UnsolicitedInside:
      // Behind the information lines, before the final result.
      answer.insert(FinalResultAt(answer), std::string(kNetworkReport));
      return {Output{answer}};
    case Fault::LateOk: {
      std::size_t final_at = FinalResultAt(answer);
      // With no information lines there is nothing to send ahead of the result, so the answer
      // stays whole.
      if (final_at == 0) return {Output{answer}};
      return {Output{answer.substr(0, final_at)}, Output{answer.substr(final_at), kLateOkPauseMs}};
    }
    case Fault::LateAnswer:
      return {Output{answer, kLateAnswerPauseMs}};
    case Fault::CallEnds:
      return {Output{"\r\nNO CARRIER\r\n" + answer}};
    // Unlike Silent, the command has already run here, so a write is stored although the host
    // hears nothing.
    case Fault::LostAnswer:
      return {};
    case Fault::ResetLeaves:
      // The restart takes the card off the bus before the OK reaches the line.
      if (m_resetRequested) return {};
      return {Output{answer}};
    case Fault::NoBlankLine: {
      std::size_t final_at = FinalResultAt(answer);
      // Of the two CR LF pairs in a row before the result, one goes. When the result is the whole
      // answer nothing is erased.
      if (final_at >= 2 && answer.compare(final_at - 2, 2, "\r\n") == 0) answer.erase(final_at, 2);
      return {Output{answer}};
    }
    case Fault::NulInAnswer: {
      // One character into the first quoted text (at its start when it is empty).
      auto quote = answer.find('"');
      if (quote == std::string::npos || quote >= FinalResultAt(answer)) return {Output{answer}};
      // "IP" becomes I, NUL, P, and "" becomes a lone NUL between its quotes. The inserted byte
      // counts toward the string's length, so it is not cut off there.
      answer.insert(answer[quote + 1] == '"' ? quote + 1 : quote + 2, 1, '\0');
      return {Output{answer}};
    }
    // Reached by faults that Receive acts out, such as Bytewise, and by faults aimed at one
    // command when another one was sent.
    default:
      return {Output{answer}};
  }
}

// The card's behaviour without faults. Commands not recognised here end in ERROR, after the modem
// status answers have been tried on a managed card.
std::string CardEngine::Answer(const std::string& line, const std::string& upper) {
  const std::string ok(kOk), error(kError);
  if (upper == "AT") return ok;
  if (upper == "ATE0") {
    m_echo = false;
    return ok;
  }
  if (upper == "ATE1" || upper == "ATE") {
    m_echo = true;
    return ok;
  }
  // The queries a host sends to prove the line in step: each answered with its own line.
  if (upper == "AT+CMEE?") return "\r\n+CMEE: 1\r\n" + ok;
  if (upper == "AT+CSCS?") return "\r\n+CSCS: \"IRA\"\r\n" + ok;
  if (upper == "AT+CFUN?") return "\r\n+CFUN: 1\r\n" + ok;
  if (upper.rfind("AT+CREG=", 0) == 0) {
    int mode = 0;
    // The mode is checked for 0 to 2 but not stored.
    return ToNumber(line.substr(8), 0, 2, &mode) ? ok : error;
  }
  if (upper == "AT+CGDCONT?") {
    std::string a;
    // Each record brings its leading CR LF, and the one added before OK ends the last record. An
    // empty list gives just a blank line and OK.
    for (const auto& c : m_settings.contexts) a += "\r\n" + FormatContext(c);
    return a + "\r\n" + ok;
  }
  if (upper == "AT^AUTHDATA?") {
    std::string a;
    for (const auto& e : m_settings.auths) a += "\r\n" + FormatAuth(e);
    return a + "\r\n" + ok;
  }
  std::vector<std::string> f;
  std::vector<bool> q;
  if (upper.rfind("AT+CGDCONT=", 0) == 0) {
    if (!SplitArguments(std::string_view(line).substr(11), &f, &q)) return error;
    int cid = 0;
    // The context id alone undefines the context.
    if (f.size() == 1 && !q[0] && ToNumber(f[0], 1, kMaxContextId, &cid)) {
      // Undefining a context that does not exist is also answered with OK. Its authentication
      // entry, if there is one, stays.
      std::erase_if(m_settings.contexts, [cid](const ContextEntry& e) { return e.cid == cid; });
      return ok;
    }
    ContextEntry c;
    if (!ParseContextFields(f, q, &c)) return error;
    if (m_strictAddress) {
      if (!c.pdp_addr.empty()) return error;
      c.pdp_addr = "0.0.0.0";
    }
    auto it = std::find_if(m_settings.contexts.begin(), m_settings.contexts.end(),
                           [&](const ContextEntry& e) { return e.cid == c.cid; });
    // A new context needs a PDP type; one the card lists with an empty type (an unset
    // profile) may be written back as it is listed.
    if (c.pdp_type.empty() && (it == m_settings.contexts.end() || !it->pdp_type.empty()))
      return error;
    if (c.pdp_addr.empty()) c.pdp_addr = kUnsetAddress;
    // The entry is replaced as a whole, so optional fields left out of the write return to their
    // defaults rather than keeping old values. New contexts go to the end, which sets the listing
    // order.
    if (it != m_settings.contexts.end())
      *it = c;
    else
      m_settings.contexts.push_back(c);
    return ok;
  }
  if (upper.rfind("AT^AUTHDATA=", 0) == 0) {
    // On the wire: context, type, PLMN, password, user name.
    AuthEntry a;
    // All five fields are required, the first two unquoted and the rest quoted. The quote flags
    // are read only after the count is known to be 5.
    if (!SplitArguments(std::string_view(line).substr(12), &f, &q) || f.size() != 5 || q[0] ||
        q[1] || !q[2] || !q[3] || !q[4] || !ToNumber(f[0], 1, kMaxContextId, &a.cid) ||
        !ToNumber(f[1], 0, 2, &a.auth_type) || f[2].size() > 31 || f[3].size() > 127 ||
        f[4].size() > 127)
      return error;
    a.plmn = f[2];
    a.password = f[3];
    a.user_name = f[4];
    auto it = std::find_if(m_settings.auths.begin(), m_settings.auths.end(),
                           [&](const AuthEntry& e) { return e.cid == a.cid; });
    // Only the id's range is checked, so an entry can be stored for a context that is not defined.
    if (it != m_settings.auths.end())
      *it = a;
    else
      m_settings.auths.push_back(a);
    return ok;
  }
  if (upper == "AT^RESET") {
    // Only notes the request: nothing restarts here, and the flag stays set until TakeResetRequest
    // collects it. m_resets keeps the running count.
    m_resetRequested = true;
    ++m_resets;
    return ok;
  }
  if (m_managed)
    if (auto a = ModemStatusAnswer(upper)) return *a;
  return error;
}

// One record per line, in listing format. Values written over the line cannot break this, since
// Receive drops LF and ends a command at CR.
std::string SerializeSettings(const CardSettings& s) {
  std::string text;
  for (const auto& c : s.contexts) text += FormatContext(c) + "\n";
  for (const auto& a : s.auths) text += FormatAuth(a) + "\n";
  return text;
}

// All or nothing: a bad or unknown line returns false and leaves s untouched. Empty lines are
// skipped, and empty text succeeds with no contexts and no authentication entries.
bool ParseSettings(std::string_view text, CardSettings* s) {
  CardSettings parsed;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::vector<bool> q;
    if (line.rfind("+CGDCONT: ", 0) == 0) {
      ContextEntry c;
      if (!SplitArguments(line.substr(10), &f, &q) || !ParseContextFields(f, q, &c))
        return false;
      parsed.contexts.push_back(c);
    } else if (line.rfind("^AUTHDATA: ", 0) == 0) {
      AuthEntry a;
      if (!SplitArguments(line.substr(11), &f, &q) || f.size() != 5 ||
          !ToNumber(f[0], 1, kMaxContextId, &a.cid) || !ToNumber(f[1], 0, 2, &a.auth_type))
        return false;
      // Fields are taken in the order FormatAuth prints them, not the order of the write command.
      a.password = f[2];
      a.user_name = f[3];
      a.plmn = f[4];
      parsed.auths.push_back(a);
    } else {
      return false;
    }
  }
  *s = parsed;
  return true;
}

}  // namespace cardsim
