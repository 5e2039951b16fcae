#pragma once
// The invariant a run of the command line must hold, whatever the card did to it: the
// card ends with what it held before, or with exactly what was asked, or the program
// says on standard error what the card holds and is right; it never reports success
// unless the card holds the asked state and restarted; and the card restarts only
// holding the asked state. Pure: the outcome of a run in, a verdict out.
//
// The program's statements, one a line on standard error:
//   apnora: the card now holds: <state>
//   apnora: the card may hold: <state>        (one or more, when it could not read back)
// <state> is
//   context 16 type "<pdp_type>" APN "<apn>"; authentication type <n> user name "<user>" password <asked|earlier|empty|other>
// with "no context 16" before the semicolon, or "no authentication entry" after it, for
// an entry the card does not have.
#include <string>
#include <string_view>
#include <vector>

#include "tools/cardsim/CardEngine.h"
#include "tools/cardsim/HostilePlan.h"

namespace cardsim {

struct HeldState {
  bool has_context = false;
  std::string pdp_type, apn;
  bool has_auth = false;
  int auth_type = 0;
  std::string user_name;
  enum class Password { Asked, Earlier, Empty, Other } password = Password::Empty;
};

// One <state> text; false (with the field that failed in *why) when it does not read.
bool ParseHeldState(std::string_view text, HeldState* state, std::string* why);

// What the card must hold after a successful run: what it held before with the options
// over it. A context the run creates is fixed only in its type "IP" and its APN (empty
// when none was asked: the card had no context 16, so the run may create it or not); an
// authentication entry it creates starts empty (and with no /Auth= it has no valid type).
CardSettings AskedState(const CardSettings& before, const AskedOptions& asked, const CardSettings& after);

// The card's state in the statement's words, for people.
std::string StateText(const CardSettings& s, const CardSettings& before, const AskedOptions& asked);

struct RunOutcome {
  CardSettings before;
  AskedOptions asked;
  CardSettings after;
  int restarts = 0;
  // The card left the bus during the run (hung up, removed): plugged in again it starts
  // afresh with what it stores, so it counts as restarted, and a program that saw it leave
  // on its restart command rightly took that for the restart.
  bool left = false;
  bool timed_out = false;  // the harness had to kill the program
  int exit_status = -1;    // -1: ended by a signal
  int signal = 0;          // the signal that ended it
  int sent_signal = 0;     // the termination signal the harness sent (0: none)
  std::string err;         // standard error
};

struct Verdict {
  bool holds = true;
  std::string reason;  // why not
};

Verdict Judge(const RunOutcome& run);

}  // namespace cardsim
