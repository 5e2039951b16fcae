#pragma once
// A hostile card drawn from a seed: the settings it starts with, the options the program
// is run with, and for every command it receives what happens to the answer on its way
// back (pauses, pieces, unsolicited lines, lateness, a hang-up, a signal to the program).
// Pure: the same seed gives the same plan on every machine. The card it describes stays
// a card: it carries out each command once its whole line is in, answers each command at
// most once and in order, never sends a final result twice and never invents settings; a
// lost or late answer does not undo what the command did.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cardsim/CardEngine.h"

namespace cardsim {

// Deterministic across machines (no std:: distribution, whose results the library picks).
class SeedRandom {
 public:
  explicit SeedRandom(std::uint64_t seed) : m_state(seed) {}
  std::uint64_t Next();
  // 0 to n-1 (n > 0).
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
  bool Percent(std::uint32_t p) { return Below(100) < p; }
  template <class T>
  const T& Pick(const std::vector<T>& from) { return from[Below(static_cast<std::uint32_t>(from.size()))]; }

 private:
  std::uint64_t m_state;
};

// The command-line options of one run (nullopt: not given).
struct AskedOptions {
  std::optional<std::string> apn, user, password;
  std::optional<int> auth_type;
  // As the program takes them: /APN=, /Username=, /Pwd=, /Auth=.
  std::vector<std::string> Arguments() const;
};

// Classes of hostility a seed draws a few of, on top of what every seed may draw.
enum class HostileClass {
  QuotedTexts,     // another context's texts hold line ends, quotes, final-result words
  DialFinals,      // NO CARRIER, BUSY, NO ANSWER, NO DIALTONE, CONNECT as unsolicited lines
  CmeRefusals,     // reads and writes refused with +CME ERROR: <code>, nothing carried out
  LongAnswer,      // so many contexts that their listing runs past 8 KiB
  ContextForms,    // context lines of 3 to 21 parameters
  ProbesRefused,   // AT+CMEE?, AT+CSCS?, AT+CFUN? answered ERROR
  ErrorButDone,    // writes answered ERROR, yet carried out
  StrictAddress,   // context writes carrying an address refused; "0.0.0.0" listed
  MbimStatus,      // vendor-service answers with an MBIM error status (MBIM only)
};
inline constexpr int kHostileClasses = 9;
// "quoted-texts", "dial-finals", ...: the names the options and descriptions use.
const char* HostileClassName(HostileClass c);
bool ParseHostileClass(std::string_view name, HostileClass* c);

// Classes kept off unless switched on: the program does not hold the invariant against
// them yet.
inline constexpr std::uint32_t kSwitchedClasses = 0;

// What happens to the answer of one command.
struct AnswerPlan {
  int delay_ms = 0;              // before the first byte
  bool late = false;             // held back until the next command has come in
  bool repeat_lines = false;     // the information lines twice (never the final result)
  std::vector<std::string> unsolicited_before, unsolicited_after;
  std::string unsolicited_inside;  // between the information lines and the final result
  std::string unsolicited_between;  // after the first information line, before the next
  // Where the bytes are cut into separate writes: draws taken modulo the answer's length.
  std::vector<std::uint32_t> cuts;
  int piece_pause_ms = 0;
  // MBIM: indications of the vendor service before and after the answer; a cid of
  // kCidOfWaitingRequest stands for the transaction id of the command being answered.
  struct Indication {
    std::uint32_t cid = 0;
    int payload = 0;  // 0 empty, 1 noise, 2 an AT network report, 3 an AT "OK"
  };
  std::vector<Indication> indications_before, indications_after;
  static constexpr std::uint32_t kCidOfWaitingRequest = 0xFFFFFFFF;
};

// Something that strikes once, at the answer of the `command`-th command (1 for the
// first), after `byte_draw` modulo (answer length + 1) of its bytes went out.
struct Strike {
  int command = 0;
  std::uint32_t byte_draw = 0;
  int signal = 0;  // for a signal: SIGINT, SIGTERM or SIGHUP
};

struct HostilePlan {
  std::uint64_t seed = 0;
  bool mbim = false;
  CardSettings settings;
  AskedOptions asked;
  std::optional<Strike> hangup;  // the card leaves the bus (its settings stay)
  std::optional<Strike> signal;  // the program is sent a termination signal
  std::uint32_t classes = 0;     // bit 1 << HostileClass: the classes this seed draws
  bool Has(HostileClass c) const { return classes & (1u << static_cast<int>(c)); }
  // What the card does with the k-th command line instead (refused, or carried out and
  // answered ERROR); `upper` is its upper-cased text.
  CommandOverride Override(int k, const std::string& upper) const;
  // The status of the vendor service's n-th AT request (1 for the first): 0, or an error
  // status answered in place of carrying the command to the AT port.
  std::uint32_t VendorStatus(int n) const;
  // The answer of the k-th command (1 for the first).
  AnswerPlan Answer(int k) const;
  // A line for people: what the seed chose.
  std::string Describe() const;
};

// The program's time-outs are scaled by this for hostile runs (30 s become 300 ms).
inline constexpr const char* kHostileTimeScale = "0.01";
inline constexpr int kHostileTimeoutMs = 300;

// `switched_on`: bits of kSwitchedClasses a seed may draw too.
HostilePlan MakeHostilePlan(std::uint64_t seed, bool mbim, std::uint32_t switched_on = 0);

// The text of an answer as the hostile card sends it: unsolicited lines before, inside
// and after, the information lines repeated. `answer` is what the card's AT port sent
// (its echo first, when it echoes).
std::string DecorateAnswer(const AnswerPlan& plan, const std::string& answer);
// The writes that carry `bytes`: cut where the plan says, the first after its delay.
std::vector<Output> CutIntoWrites(const AnswerPlan& plan, const std::string& bytes);
// How many bytes of an answer of `size` bytes go out before the strike.
std::size_t StrikeOffset(const Strike& s, std::size_t size);

}  // namespace cardsim
