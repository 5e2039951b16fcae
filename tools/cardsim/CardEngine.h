#pragma once
// The simulated data card's AT command interpreter: bytes in, answers out, no I/O.
// It keeps the card's stored settings and every byte it received, and plays the faults
// a real card shows (SIM failure, silence, garbage, split answers, unsolicited lines,
// a refused restart, answers cut byte by byte, refused writes).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cardsim {

struct ContextEntry {
  int cid = 0;
  std::string pdp_type;
  std::string apn;
  std::string pdp_addr;
  int d_comp = 0;
  int h_comp = 0;
  bool extended = false;  // reported and written with the four further numbers
  int extra[4] = {0, 0, 0, 0};
  // The parameters after the tenth as the card prints them, quotes included (a later
  // release's NSLPI, securePCO, ..., S-NSSAI "01.010203"); only with `extended`.
  std::vector<std::string> more;
  // A line that ends after an optional parameter, as some firmware prints it: only this
  // many parameters (3 to 9, never 6) are listed and taken; 0 for the forms above.
  int printed = 0;
  bool operator==(const ContextEntry&) const = default;
};

struct AuthEntry {
  int cid = 0;
  int auth_type = 0;
  std::string password;
  std::string user_name;
  std::string plmn;
  bool operator==(const AuthEntry&) const = default;
};

struct CardSettings {
  std::vector<ContextEntry> contexts;
  std::vector<AuthEntry> auths;
  const ContextEntry* Context(int cid) const;
  const AuthEntry* Auth(int cid) const;
  bool operator==(const CardSettings&) const = default;
};

// Contexts 1 and 16 and an authentication entry for 16, as a card leaves the factory.
CardSettings FactorySettings();

// The highest context id the card knows: enough contexts that their listing runs past
// 8 KiB.
inline constexpr int kMaxContextId = 48;

// `count` contexts (1 to kMaxContextId), all in the ten-parameter form, context 16 last;
// the others carry 100-character APNs, so that with many of them the list no longer fits
// one 1024-byte answer buffer. Context 16 holds non-zero compression values and extras, so
// a write that does not carry them back shows. The factory's authentication entry.
CardSettings ManyContexts(int count);

// What cards of later releases hold: context 1 listed with an empty PDP type; context 16
// IPV4V6 with an IPv4v6 address pair of 79 characters and 13 parameters, the last a quoted
// S-NSSAI; an authentication entry whose password holds a comma and whose user name an
// escaped quote.
CardSettings LaterReleaseSettings();

enum class Fault {
  None,
  SimFailure,        // "+CME ERROR: SIM failure" to the ^AUTHDATA commands
  Silent,            // no byte at all, not even the echo
  Garbage,           // control characters and noise instead of an answer
  Split,             // the answer in two writes with a pause between
  UnsolicitedBefore, // a network report as its own write just before the answer
  UnsolicitedInside, // a network report inside the answer's bytes
  ResetFails,        // AT^RESET answers ERROR
  EchoApart,         // the echo goes out as soon as a line is in, the answer after a pause
  Bytewise,          // every byte its own write, 1 ms apart (a USB port that delivers so)
  LateOk,            // the final result as its own write, 2 ms after the information lines
  NoBlankLine,       // "OK\r\n" straight behind the information lines, no empty line
  NulInAnswer,       // a NUL byte inside the first quoted text of the information lines
  WriteFailsAuth,    // AT^AUTHDATA= answers ERROR and stores nothing
  CmeToken,          // the writes answer "+CME ERROR: TOKEN INVALID" and store nothing
  LateAnswer,        // carried out; the answer comes a second later, past a scaled time-out
  LostAnswer,        // carried out; the answer never comes
  ResetLeaves,       // AT^RESET accepted: the card restarts before its OK goes out
  SimMissingNumeric, // "+CME ERROR: 10" (SIM not inserted, numeric) to the ^AUTHDATA commands
  CallEnds,          // carried out; a data call on another port ends: NO CARRIER before the answer
  Refused,           // a bare ERROR, nothing carried out
  CmeNumber,         // the writes answer "+CME ERROR: 30" and store nothing
  Unreadable,        // a context 16 line too short to read (two parameters), then OK
  ErrorButStored,    // the writes are carried out and answered ERROR all the same
  AddressIpOnly,     // the context setter refuses the "0.0.0.0" it lists, save for type IP
};

// Parses "none", "sim-failure", "silent", "garbage", "split", "unsolicited-before",
// "unsolicited-inside", "reset-fails", "echo-apart", "bytewise", "late-ok",
// "no-blank-line", "nul-in-answer", "write-fails-auth", "cme-token", "late-answer",
// "lost-answer", "reset-leaves", "sim-missing-numeric", "call-ends", "refused",
// "cme-number", "unreadable", "error-but-stored", "address-ip-only"; false for anything else.
bool ParseFault(std::string_view name, Fault* fault);

// One stretch of bytes on the line, by direction, in the order they passed.
struct Turn {
  bool from_host = true;
  std::string bytes;
};

// One write of the card; pause_ms is how long the card waits before it.
struct Output {
  std::string bytes;
  int pause_ms = 0;
};

// What a hostile card does with one command instead of what the card would.
struct CommandOverride {
  std::string refusal;        // answered instead (its line ends included); nothing carried out
  bool error_after = false;   // carried out, then answered ERROR
};

class CardEngine {
 public:
  explicit CardEngine(CardSettings settings = FactorySettings());

  // A fault, applied to every command whose upper-cased text contains `only_for`
  // (empty: every command).
  void SetFault(Fault fault, std::string only_for = {});

  // Takes received bytes; returns the card's writes in order.
  std::vector<Output> Receive(std::string_view bytes);

  // True once after an AT^RESET was accepted: the card is about to drop off the bus.
  bool TakeResetRequest();
  // The card came back from a restart: it echoes again until told "ate0".
  void Restarted();
  // Echo on or off without a command (an AT port that never echoes, as behind MBIM).
  void SetEcho(bool on) { m_echo = on; }
  // Answer a modem manager's probing and enabling (identity, SIM, registration, signal)
  // instead of ERROR to all of it.
  void SetManaged(bool on) { m_managed = on; }
  // Asked of every complete command line (1 for the first, upper-cased) before it is
  // carried out.
  void SetOverride(std::function<CommandOverride(int command, const std::string& upper)> decide) {
    m_override = std::move(decide);
  }
  // A setter stricter than its listing: a context write that carries an address is
  // refused, though the card lists every context with "0.0.0.0" (it stores that when the
  // address is left empty).
  void SetStrictAddress(bool on) { m_strictAddress = on; }

  const CardSettings& Settings() const { return m_settings; }
  const std::string& Transcript() const { return m_transcript; }
  // The complete command lines received, without their CR.
  const std::vector<std::string>& Commands() const { return m_commands; }
  // Both directions, for people to read (the demo).
  const std::vector<Turn>& Conversation() const { return m_turns; }
  bool Echo() const { return m_echo; }
  int Resets() const { return m_resets; }

  static constexpr std::size_t kMaxLine = 4096;

 private:
  bool FaultApplies(const std::string& upper) const;
  std::vector<Output> Execute(const std::string& line);
  std::string Answer(const std::string& line, const std::string& upper);

  CardSettings m_settings;
  Fault m_fault = Fault::None;
  std::string m_faultFilter;
  std::string m_line;
  bool m_lineOverflow = false;
  bool m_echo = true;
  bool m_managed = false;
  bool m_strictAddress = false;
  std::function<CommandOverride(int, const std::string&)> m_override;
  bool m_resetRequested = false;
  int m_resets = 0;
  std::string m_transcript;
  std::vector<std::string> m_commands;
  std::vector<Turn> m_turns;
};

// Answer lines as the card prints them (without line ends).
std::string FormatContext(const ContextEntry& c);
std::string FormatAuth(const AuthEntry& a);

// Splits the arguments of a write by commas, blanks around them ignored: bare tokens and
// double-quoted texts, in which commas and blanks are text and a backslash takes the next
// character with it; a text is stored as sent, escapes not decoded. False for a quote
// that is not closed, text after a closing quote or a quote inside a bare token.
bool SplitArguments(std::string_view args, std::vector<std::string>* fields,
                    std::vector<bool>* quoted);

// The card's stored settings as text (one entry a line) and back; tests and the demo
// read the state of a card in another process through it.
std::string SerializeSettings(const CardSettings& s);
bool ParseSettings(std::string_view text, CardSettings* s);

}  // namespace cardsim
