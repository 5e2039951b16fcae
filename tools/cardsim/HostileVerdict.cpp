/*
 * Judges a finished run by comparing the card's settings before and after it with the options
 * asked and with what the program stated on standard error. Judge derives the asked state, reduces
 * before, after and asked to comparable form, then reads the error text line by line.
 * ParseHeldState turns each statement into a HeldState and StatementTrue checks it against the
 * settings really held. StateText words the actual state for the reason of a violation. Nothing is
 * kept between calls, so the verdict depends on the RunOutcome alone.
 */
#include "tools/cardsim/HostileVerdict.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/ShownText.h"

namespace cardsim {
namespace {

// Both prefixes end in a blank, so what is left after Take begins with the state itself. A line
// that matches neither to the letter is skipped as ordinary error output.
constexpr std::string_view kNowHolds = "apnora: the card now holds: ";
constexpr std::string_view kMayHold = "apnora: the card may hold: ";

// Consumes the prefix only on a match; on a mismatch s is untouched, so callers can try
// alternatives in turn. substr clamps the length, so a text shorter than the prefix simply does
// not match.
bool Take(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// Everything but context 16 and its authentication entry, which the run must leave alone.
CardSettings Others(const CardSettings& s) {
  CardSettings o = s;
  std::erase_if(o.contexts, [](const ContextEntry& e) { return e.cid == 16; });
  std::erase_if(o.auths, [](const AuthEntry& e) { return e.cid == 16; });
  return o;
}

// The password a successful run leaves: the one given, else the one already stored, else empty.
// This mirrors AskedState, where an entry made afresh starts with an empty password.
std::string AskedPassword(const CardSettings& before, const AskedOptions& asked) {
  if (asked.password) return *asked.password;
  const AuthEntry* a = before.Auth(16);
  return a ? a->password : std::string();
}

// The kinds overlap except Other, which excludes the rest. With "a" stored and "b" asked, "b" is
// Asked, "a" is Earlier and "c" is Other; with no password asked, "a" is both Asked and Earlier,
// and either word is accepted.
bool PasswordIs(HeldState::Password kind, const std::string& actual, const CardSettings& before,
                const AskedOptions& asked) {
  const AuthEntry* earlier = before.Auth(16);
  const bool is_asked = actual == AskedPassword(before, asked);
  const bool is_earlier = earlier && actual == earlier->password;
  switch (kind) {
    case HeldState::Password::Asked: return is_asked;
    case HeldState::Password::Earlier: return is_earlier;
    case HeldState::Password::Empty: return actual.empty();
    case HeldState::Password::Other: return !is_asked && !is_earlier && !actual.empty();
  }
  return false;
}

// True when the card's settings are what the statement says, and what it does not name
// is as before.
bool StatementTrue(const HeldState& h, const CardSettings& after, const CardSettings& before,
                   const AskedOptions& asked) {
  if (!(Others(after) == Others(before))) return false;
  const ContextEntry* c = after.Context(16);
  const ContextEntry* c0 = before.Context(16);
  if (h.has_context != (c != nullptr)) return false;
  if (c) {
    // The program states the card's texts in their shown form.
    if (platform::ShownText(c->pdp_type) != h.pdp_type || platform::ShownText(c->apn) != h.apn) return false;
    if (c0) {
      // Overwriting the fields that are stated or set aside with their earlier values leaves the
      // comparison to catch a change in any other field. Without an earlier context there is
      // nothing to compare with, so only type and APN count.
      ContextEntry unnamed = *c;
      unnamed.pdp_type = c0->pdp_type;
      unnamed.apn = c0->apn;
      unnamed.pdp_addr = c0->pdp_addr;  // the card's to list (AddressAside)
      if (!(unnamed == *c0)) return false;
    }
  }
  const AuthEntry* a = after.Auth(16);
  const AuthEntry* a0 = before.Auth(16);
  if (h.has_auth != (a != nullptr)) return false;
  if (a) {
    if (a->auth_type != h.auth_type || platform::ShownText(a->user_name) != h.user_name ||
        !PasswordIs(h.password, a->password, before, asked))
      return false;
    // The statement has no word for plmn, so a change to it in an entry that existed before makes
    // the statement untrue.
    if (a0 && a->plmn != a0->plmn) return false;
  }
  return true;
}

std::string SignalName(int sig) {
  // sigabbrev_np gives the name without its prefix, "SEGV" for SIGSEGV, and null for a number it
  // does not know.
  const char* n = sigabbrev_np(sig);
  return n ? std::string("SIG") + n : "signal " + std::to_string(sig);
}

bool Fail(std::string* why, const char* text) {
  *why = text;
  return false;
}

Verdict Violation(std::string reason) { return Verdict{false, std::move(reason)}; }

}  // namespace

// Reads strictly from left to right, each Take or remove_prefix eating what was recognised. The
// result is built in h and copied to *out only on success, so a failed parse leaves *out as it
// was.
bool ParseHeldState(std::string_view s, HeldState* out, std::string* why) {
  HeldState h;
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  if (Take(s, "no context 16; ")) {
    h.has_context = false;
  } else {
    if (!Take(s, "context 16 type \"")) return Fail(why, "neither \"context 16 type\" nor \"no context 16;\"");
    const auto apn_at = s.find("\" APN \"");
    if (apn_at == std::string_view::npos) return Fail(why, "no APN after the type");
    h.pdp_type = std::string(s.substr(0, apn_at));
    // 7 is the length of the separator just found, from the type's closing quote to the APN's
    // opening one; the 3 and 11 further down skip their separators likewise.
    s.remove_prefix(apn_at + 7);
    auto end = s.find("\"; ");
    if (end == std::string_view::npos) return Fail(why, "the APN's closing quote and semicolon are missing");
    h.apn = std::string(s.substr(0, end));
    s.remove_prefix(end + 3);
    h.has_context = true;
  }
  if (s == "no authentication entry") {
    *out = h;
    return true;
  }
  if (!Take(s, "authentication type ")) return Fail(why, "neither \"authentication type\" nor \"no authentication entry\"");
  const auto blank = s.find(' ');
  const auto digits = s.substr(0, blank);
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), h.auth_type);
  // from_chars stops at the first character that is no digit, so p must reach the end: "1x" parses
  // as 1 but is refused here.
  if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size())
    return Fail(why, "the authentication type is not a number");
  s.remove_prefix(digits.size());
  if (!Take(s, " user name \"")) return Fail(why, "no user name after the authentication type");
  // Searched from the end, because a user name may itself contain this separator, while the
  // password word after it is one of four fixed words.
  const auto pw = s.rfind("\" password ");
  if (pw == std::string_view::npos) return Fail(why, "no password after the user name");
  h.user_name = std::string(s.substr(0, pw));
  s.remove_prefix(pw + 11);
  static const std::pair<std::string_view, HeldState::Password> kWords[] = {
      {"asked", HeldState::Password::Asked},
      {"earlier", HeldState::Password::Earlier},
      {"empty", HeldState::Password::Empty},
      {"other", HeldState::Password::Other},
  };
  for (const auto& [word, kind] : kWords) {
    // The whole remainder must equal the word, so trailing text is refused.
    if (s == word) {
      h.password = kind;
      h.has_auth = true;
      *out = h;
      return true;
    }
  }
  return Fail(why, "the password is none of asked, earlier, empty, other");
}

namespace {

// Applied to both sides of a comparison, so that a differing address in context 16 does not count;
// other contexts keep theirs.
CardSettings AddressAside(CardSettings s) {
  for (auto& c : s.contexts)
    if (c.cid == 16) c.pdp_addr.clear();
  return s;
}

}  // namespace

CardSettings AskedState(const CardSettings& before, const AskedOptions& asked, const CardSettings& after) {
  CardSettings s = before;
  // The program writes context 16 with every change; where the card had none, a run may
  // create it (with an empty APN when none was asked) or leave it absent.
  if (asked.apn || (!before.Context(16) && after.Context(16))) {
    auto it = std::find_if(s.contexts.begin(), s.contexts.end(), [](const ContextEntry& e) { return e.cid == 16; });
    if (it == s.contexts.end()) {
      // The run chooses the rest of a context it creates.
      ContextEntry fresh;
      // Copying what the run made lets its free fields compare equal later; the lines below then
      // force the fields that are fixed. If the run made none, the defaults stay and the asked
      // state differs from after by this context.
      if (const ContextEntry* made = after.Context(16)) fresh = *made;
      fresh.cid = 16;
      fresh.pdp_type = "IP";
      fresh.apn.clear();
      s.contexts.push_back(fresh);
      // push_back may reallocate, so the iterator is taken anew.
      it = s.contexts.end() - 1;
    }
    if (asked.apn) it->apn = *asked.apn;
  }
  if (asked.user || asked.password || asked.auth_type) {
    auto it = std::find_if(s.auths.begin(), s.auths.end(), [](const AuthEntry& e) { return e.cid == 16; });
    if (it == s.auths.end()) {
      AuthEntry fresh;
      fresh.cid = 16;
      fresh.auth_type = -1;  // no card stores this: without /Auth= no entry can be made
      s.auths.push_back(fresh);
      it = s.auths.end() - 1;
    }
    if (asked.user) it->user_name = *asked.user;
    if (asked.password) it->password = *asked.password;
    if (asked.auth_type) it->auth_type = *asked.auth_type;
  }
  return s;
}

// Password words are tried in the order asked, earlier, empty, so a password that fits several
// gets the first. Only one that fits none is printed itself.
std::string StateText(const CardSettings& s, const CardSettings& before, const AskedOptions& asked) {
  std::string t;
  if (const ContextEntry* c = s.Context(16))
    t = "context 16 type \"" + c->pdp_type + "\" APN \"" + c->apn + "\"; ";
  else
    t = "no context 16; ";
  const AuthEntry* a = s.Auth(16);
  if (!a) return t + "no authentication entry";
  t += "authentication type " + std::to_string(a->auth_type) + " user name \"" + a->user_name + "\" password ";
  if (PasswordIs(HeldState::Password::Asked, a->password, before, asked)) return t + "asked";
  if (PasswordIs(HeldState::Password::Earlier, a->password, before, asked)) return t + "earlier";
  if (a->password.empty()) return t + "empty";
  return t + "other (\"" + a->password + "\")";
}

Verdict Judge(const RunOutcome& run) {
  if (run.timed_out) return Violation("the program still ran when the harness's limit was up");
  // With sent_signal 0, death by any signal is a violation. Death by the signal the harness sent
  // is allowed, but the card's state is still checked below.
  if (run.signal != 0 && run.signal != run.sent_signal)
    return Violation("the program died of " + SignalName(run.signal));
  const CardSettings asked = AskedState(run.before, run.asked, run.after);
  // Context 16's address is the card's to list: the program asks for none when it writes the
  // context, and the card may then list "0.0.0.0", "" or the address it was given.
  const CardSettings after = AddressAside(run.after);
  // Both comparisons cover the whole settings, so a change to another context makes them false as
  // well.
  const bool earlier = after == AddressAside(run.before);
  const bool as_asked = after == AddressAside(asked);
  const std::string holds = StateText(run.after, run.before, run.asked);

  bool stated_now = false;
  std::vector<HeldState> may;
  std::string_view err = run.err;
  while (!err.empty()) {
    const auto nl = err.find('\n');
    std::string_view line = err.substr(0, nl);
    err = nl == std::string_view::npos ? std::string_view() : err.substr(nl + 1);
    const bool now = Take(line, kNowHolds);
    if (!now && !Take(line, kMayHold)) continue;
    HeldState h;
    std::string why;
    if (!ParseHeldState(line, &h, &why))
      return Violation("unreadable statement \"" + std::string(line) + "\": " + why);
    if (now) {
      // Checked even when the card holds its earlier or the asked state: a false statement is a
      // violation in itself.
      if (!StatementTrue(h, run.after, run.before, run.asked))
        return Violation("the program says the card now holds: " + std::string(line) +
                         "; it holds: " + holds);
      stated_now = true;
    } else {
      may.push_back(h);
    }
  }
  const bool success = run.exit_status == 0 && run.signal == 0;
  if (success && !as_asked) return Violation("exit status 0, but the card holds: " + holds);
  if (success && run.restarts == 0 && !run.left)
    return Violation("exit status 0, but the card did not restart");
  if (run.restarts > 0 && !as_asked)
    return Violation("the card restarted holding what was not asked: " + holds);
  // One true statement among several is enough. With APN "a" before, "b" asked and "c" held,
  // statements naming "b" and "c" pass, while "a" and "b" fail.
  if (!may.empty() && !earlier && !as_asked &&
      std::none_of(may.begin(), may.end(),
                   [&](const HeldState& h) { return StatementTrue(h, run.after, run.before, run.asked); }))
    return Violation("the card holds none of what the program says it may hold: " + holds);
  // Reached with stated_now set only if each such statement proved true, so it excuses a state
  // that is neither earlier nor asked.
  if (!earlier && !as_asked && !stated_now && may.empty())
    return Violation("the card holds neither its earlier nor the asked state, and the program did not say so: " +
                     holds);
  return {};
}

}  // namespace cardsim
