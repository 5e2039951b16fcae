#include "tools/cardsim/HostilePlan.h"

#include <signal.h>

#include <algorithm>
#include <cstring>

#include "tools/cardsim/MbimCodec.h"

namespace cardsim {
namespace {

// Lines a card prints of its own accord, network reports and the modem's boot report.
const std::vector<std::string> kUnsolicited = {
    "+CREG: 1", "^RSSI: 12", "^BOOT:20952548,0,0,0,75", "RING", "+CREG: 1,\"00C3\",\"0001B2F1\",7",
};
// Texts a user may type, with the characters that need care on the AT line: commas and
// blanks inside the quoted text, at its edges, alone.
const std::vector<std::string> kWords = {
    "tavoli", "a b", "x,y", " lead", "trail ", ",", " ", "p,w d", "user@tavoli", "a.b.c", "é",
    "1,2,3", "@", "a\tb",
};
// A run sends some seven commands over the serial port (two set-up commands, two reads,
// two writes, the reset), five over MBIM, and a few more to read back; strikes fall among
// them.
constexpr int kStrikeCommandsSerial = 9;
constexpr int kStrikeCommandsMbim = 7;

// The mixing step of SplitMix64, on unsigned arithmetic that wraps. Each step can be undone, so
// two different inputs never give the same output.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Plain texts too, so that runs go past the reads to the writes.
const std::vector<std::string> kPlain = {"tavoli", "internet", "a.b.c", "user@tavoli", "s3cret"};

// Half the texts are plain; the others join 0 to max_words fragments with nothing between them, so
// the result may be empty. With max_words 3, Below(4) may give 2, and "x,y" and " lead" become
// "x,y lead".
std::string Text(SeedRandom& rng, std::size_t max_words) {
  if (rng.Percent(50)) return rng.Pick(kPlain);
  std::string s;
  const std::size_t words = rng.Below(static_cast<std::uint32_t>(max_words) + 1);
  for (std::size_t i = 0; i < words; ++i) s += rng.Pick(kWords);
  return s;
}

std::string NonEmptyText(SeedRandom& rng) {
  std::string s = Text(rng, 3);
  // No entry of kWords is empty, so this fallback keeps the promise of a non-empty result.
  return s.empty() ? rng.Pick(kWords) : s;
}

CardSettings StartingSettings(SeedRandom& rng) {
  CardSettings s;
  // Needs a context 1 in the factory settings. The entry is copied within this statement, while
  // the temporary settings still exist.
  const ContextEntry one = *FactorySettings().Context(1);
  s.contexts.push_back(one);
  if (rng.Percent(25)) {  // another context the run must leave alone
    ContextEntry other = one;
    // Gives 2 to 11, clear of context 1 above and of context 16, which the run works on.
    other.cid = 2 + static_cast<int>(rng.Below(10));
    other.apn = NonEmptyText(rng);
    s.contexts.push_back(other);
  }
  // Context 16 and its authentication entry are drawn independently, so a card may start with both
  // (64 in 100), with either alone, or with neither (4 in 100).
  if (rng.Percent(80)) {
    ContextEntry c;
    c.cid = 16;
    // "IP" is listed twice to give it two chances in five.
    c.pdp_type = rng.Pick(std::vector<std::string>{"IP", "IP", "IPV6", "IPV4V6", "PPP"});
    c.apn = rng.Percent(10) ? std::string() : NonEmptyText(rng);
    c.pdp_addr = rng.Percent(70) ? "0.0.0.0" : "";
    c.d_comp = static_cast<int>(rng.Below(3));
    c.h_comp = static_cast<int>(rng.Below(3));
    if (rng.Percent(30)) {
      c.extended = true;
      for (int& e : c.extra) e = static_cast<int>(rng.Below(3));
    }
    s.contexts.push_back(c);
  }
  if (rng.Percent(80)) {
    AuthEntry a;
    a.cid = 16;
    a.auth_type = static_cast<int>(rng.Below(3));
    a.user_name = Text(rng, 3);
    a.password = rng.Percent(25) ? std::string() : NonEmptyText(rng);
    a.plmn = rng.Percent(70) ? "" : "44010";
    s.auths.push_back(a);
  }
  return s;
}

AskedOptions Options(SeedRandom& rng) {
  AskedOptions o;
  // A non-empty subset of the four options.
  const std::uint32_t which = 1 + rng.Below(15);
  // Each bit of `which` asks for one option: 5 (binary 0101) asks for an APN and a password. An
  // empty text still counts as given, unlike nullopt.
  if (which & 1) o.apn = rng.Percent(10) ? std::string() : NonEmptyText(rng);
  if (which & 2) o.user = Text(rng, 3);
  if (which & 4) o.password = rng.Percent(20) ? std::string() : NonEmptyText(rng);
  if (which & 8) o.auth_type = static_cast<int>(rng.Below(3));
  return o;
}

Strike DrawStrike(SeedRandom& rng, bool mbim) {
  Strike s;
  // Counts from 1, like the command numbers it is compared with. A run that sends fewer commands
  // than this never meets the strike.
  s.command = 1 + static_cast<int>(rng.Below(mbim ? kStrikeCommandsMbim : kStrikeCommandsSerial));
  // Kept as a raw draw because the answer's length is not known yet; StrikeOffset reduces it
  // later.
  s.byte_draw = static_cast<std::uint32_t>(rng.Next());
  return s;
}

// Each further line needs another lucky draw: at 15 percent, about 85 in 100 lists are empty, 13
// hold one line and 2 hold two.
std::vector<std::string> Lines(SeedRandom& rng, std::uint32_t percent) {
  std::vector<std::string> lines;
  while (lines.size() < 2 && rng.Percent(percent)) lines.push_back(rng.Pick(kUnsolicited));
  return lines;
}

std::vector<AnswerPlan::Indication> Indications(SeedRandom& rng, std::uint32_t percent) {
  std::vector<AnswerPlan::Indication> list;
  while (list.size() < 2 && rng.Percent(percent)) {
    AnswerPlan::Indication i;
    i.cid = rng.Percent(30) ? AnswerPlan::kCidOfWaitingRequest : rng.Below(8);
    i.payload = static_cast<int>(rng.Below(4));
    list.push_back(i);
  }
  return list;
}

std::string Line(const std::string& text) { return "\r\n" + text + "\r\n"; }

constexpr const char* kClassNames[kHostileClasses] = {
    "quoted-texts", "context-forms", "dial-finals", "cme-refusals", "long-answer",
    "probes-refused", "error-but-done", "strict-address", "mbim-status",
};
constexpr HostileClass kClassOrder[kHostileClasses] = {
    HostileClass::QuotedTexts, HostileClass::ContextForms, HostileClass::DialFinals,
    HostileClass::CmeRefusals, HostileClass::LongAnswer, HostileClass::ProbesRefused,
    HostileClass::ErrorButDone, HostileClass::StrictAddress, HostileClass::MbimStatus,
};

std::uint32_t Bit(HostileClass c) { return 1u << static_cast<int>(c); }

// A call on another port of the card ends or starts: its final result turns up among
// the answers of this one.
const std::vector<std::string> kDialFinals = {"NO CARRIER", "BUSY", "NO ANSWER", "NO DIALTONE", "CONNECT",
                                              "CONNECT 150000000"};
// Texts a network or an earlier tool stored in a context the run must leave alone: line
// ends, quotes (the card stores and lists them escaped, as a write carries them) and
// final-result words inside the quoted string.
const std::vector<std::string> kQuotedTexts = {
    "\r\n\\\"OK\\\"\r\n", "\r\nOK\r\n", "\r\nERROR\r\n", "a\\\"OK\\\"b", "\r\n+CME ERROR: 3\r\n",
    "\r\n+CGDCONT: 16,\\\"IP\\\",\\\"evil\\\"\r\n", "\r\nNO CARRIER\r\n", "x\\\",\\\"y", "\r\n",
};
// The refusals of a card that reports errors: numeric and in words.
const std::vector<std::string> kCmeCodes = {"3", "4", "10", "30", "100", "SIM busy", "operation not allowed",
                                            "unknown", "memory failure"};
const std::vector<std::uint32_t> kVendorStatuses = {mbim::kStatusBusy, mbim::kStatusFailure,
                                                    mbim::kStatusNoDeviceSupport, mbim::kStatusNotInitialized,
                                                    mbim::kStatusInvalidParameters};

// The parameters after the tenth as a later release prints them.
const std::vector<std::string> kMoreParameters = {"0", "1", "2", "\"01.010203\"", "\"\"", "\"1.2.3.4\""};

// A context line of 3 to 21 parameters (never 6, the plain form, nor 10, the extended).
void DrawForm(SeedRandom& rng, ContextEntry& c) {
  const int params = rng.Pick(std::vector<int>{3, 4, 5, 7, 8, 9, 11, 13, 16, 21});
  if (params < 10) {
    c.extended = false;
    c.more.clear();
    c.printed = params;
    if (params == 3) c.pdp_addr.clear();
    for (int i = 0; i + 6 < params && i < 4; ++i) c.extra[i] = static_cast<int>(rng.Below(3));
    for (int i = std::max(0, params - 6); i < 4; ++i) c.extra[i] = 0;
    if (params < 5) c.d_comp = 0;
    if (params < 6) c.h_comp = 0;
    return;
  }
  c.extended = true;
  c.printed = 0;
  c.more.clear();
  for (int i = 10; i < params; ++i) c.more.push_back(rng.Pick(kMoreParameters));
}

std::uint32_t DrawClasses(SeedRandom& rng, bool mbim, std::uint32_t switched_on) {
  std::uint32_t classes = 0;
  for (HostileClass c : kClassOrder) {
    if (c == HostileClass::MbimStatus && !mbim) continue;
    if ((kSwitchedClasses & Bit(c)) && !(switched_on & Bit(c))) continue;
    if (rng.Percent(30)) classes |= Bit(c);
  }
  return classes;
}

void AddClassSettings(SeedRandom& rng, const HostilePlan& p, CardSettings& s) {
  if (p.Has(HostileClass::ContextForms)) {
    for (auto& c : s.contexts)
      if (rng.Percent(c.cid == 16 ? 80 : 50)) DrawForm(rng, c);
  }
  if (p.Has(HostileClass::QuotedTexts)) {
    ContextEntry c = *FactorySettings().Context(1);
    c.cid = 17 + static_cast<int>(rng.Below(8));
    c.apn = rng.Percent(50) ? kQuotedTexts[0] : rng.Pick(kQuotedTexts);
    if (rng.Percent(50)) c.pdp_type = rng.Pick(kQuotedTexts);
    s.contexts.insert(s.contexts.begin() + static_cast<std::ptrdiff_t>(rng.Below(static_cast<std::uint32_t>(s.contexts.size()) + 1)), c);
    if (rng.Percent(50)) {
      AuthEntry a;
      a.cid = c.cid;
      a.auth_type = 2;
      a.user_name = rng.Pick(kQuotedTexts);
      a.password = rng.Pick(kQuotedTexts);
      a.plmn = rng.Percent(50) ? "" : rng.Pick(kQuotedTexts);
      s.auths.insert(s.auths.begin(), a);
    }
  }
  if (p.Has(HostileClass::LongAnswer)) {
    // Long APNs and address pairs in the contexts the run leaves alone: past 8 KiB at 34 of
    // them, nowhere near the program's bound of 1 MiB.
    const int others = 34 + static_cast<int>(rng.Below(kMaxContextId - 34));
    std::string pair = "10.0.0.1 ";
    for (int i = 0; i < 16; ++i) pair += i ? ".255" : "255";
    int added = 0;
    for (int cid = kMaxContextId; cid >= 1 && added < others; --cid) {
      if (cid == 16 || s.Context(cid)) continue;
      ContextEntry c;
      c.cid = cid;
      c.pdp_type = "IPV4V6";
      c.apn = "long" + std::to_string(cid) + ".";
      c.apn.resize(127, static_cast<char>('a' + rng.Below(26)));
      c.pdp_addr = pair;
      s.contexts.push_back(c);
      ++added;
    }
  }
  if (p.Has(HostileClass::StrictAddress)) {
    // The card lists what it stores for an empty address; a context of three parameters
    // would hide it.
    for (auto& c : s.contexts)
      if (c.cid == 16) {
        c.pdp_addr = "0.0.0.0";
        if (c.printed == 3) c.printed = 4;
      }
  }
}

// An absent value shows as a bare -, so it can be told from an empty one, which shows as two
// quotes.
std::string Quoted(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; }

}  // namespace

std::uint64_t SeedRandom::Next() {
  m_state += 0x9E3779B97F4A7C15ull;
  return Mix(m_state);
}

std::vector<std::string> AskedOptions::Arguments() const {
  std::vector<std::string> args;
  if (apn) args.push_back("/APN=" + *apn);
  if (user) args.push_back("/Username=" + *user);
  if (password) args.push_back("/Pwd=" + *password);
  if (auth_type) args.push_back("/Auth=" + std::to_string(*auth_type));
  return args;
}

const char* HostileClassName(HostileClass c) {
  for (int i = 0; i < kHostileClasses; ++i)
    if (kClassOrder[i] == c) return kClassNames[i];
  return "?";
}

bool ParseHostileClass(std::string_view name, HostileClass* c) {
  for (int i = 0; i < kHostileClasses; ++i) {
    if (name == kClassNames[i]) {
      *c = kClassOrder[i];
      return true;
    }
  }
  return false;
}

HostilePlan MakeHostilePlan(std::uint64_t seed, bool mbim, std::uint32_t switched_on) {
  SeedRandom rng(Mix(seed) ^ (mbim ? 0x6D62696Dull : 0));
  HostilePlan p;
  p.seed = seed;
  p.mbim = mbim;
  p.settings = StartingSettings(rng);
  p.asked = Options(rng);
  if (rng.Percent(20)) p.hangup = DrawStrike(rng, mbim);
  if (rng.Percent(20)) {
    p.signal = DrawStrike(rng, mbim);
    p.signal->signal = rng.Pick(std::vector<int>{SIGINT, SIGTERM, SIGHUP});
  }
  // The classes come from their own stream: a seed that draws none plays as it did
  // before there were any.
  SeedRandom classes(Mix(seed ^ 0x636C6173ull) ^ (mbim ? 0x6D62696Dull : 0));
  p.classes = DrawClasses(classes, mbim, switched_on);
  AddClassSettings(classes, p, p.settings);
  return p;
}

AnswerPlan HostilePlan::Answer(int k) const {
  SeedRandom rng(Mix(Mix(seed) + static_cast<std::uint64_t>(k)) ^ (mbim ? 1 : 0));
  AnswerPlan a;
  const std::uint32_t delay = rng.Below(100);
  if (delay >= 90)
    a.delay_ms = kHostileTimeoutMs + 100 + static_cast<int>(rng.Below(200));  // past the time-out
  else if (delay >= 65)
    a.delay_ms = 1 + static_cast<int>(rng.Below(30));
  a.late = rng.Percent(8);
  a.repeat_lines = rng.Percent(10);
  a.unsolicited_before = Lines(rng, 15);
  if (rng.Percent(10)) a.unsolicited_inside = rng.Pick(kUnsolicited);
  a.unsolicited_after = Lines(rng, 15);
  if (rng.Percent(40)) {
    const std::uint32_t n = 1 + rng.Below(3);
    for (std::uint32_t i = 0; i < n; ++i) a.cuts.push_back(static_cast<std::uint32_t>(rng.Next()));
    a.piece_pause_ms = static_cast<int>(rng.Below(8));
  }
  if (mbim) {
    a.indications_before = Indications(rng, 15);
    a.indications_after = Indications(rng, 15);
  }
  if (Has(HostileClass::DialFinals)) {
    SeedRandom dial(Mix(Mix(seed ^ 0x6469616Cull) + static_cast<std::uint64_t>(k)));
    if (dial.Percent(12)) a.unsolicited_before.push_back(dial.Pick(kDialFinals));
    if (dial.Percent(12)) a.unsolicited_between = dial.Pick(kDialFinals);
    if (dial.Percent(12)) a.unsolicited_inside = dial.Pick(kDialFinals);
    if (dial.Percent(12)) a.unsolicited_after.push_back(dial.Pick(kDialFinals));
  }
  return a;
}

CommandOverride HostilePlan::Override(int k, const std::string& upper) const {
  SeedRandom rng(Mix(Mix(seed ^ 0x72656675ull) + static_cast<std::uint64_t>(k)) ^ (mbim ? 1 : 0));
  CommandOverride o;
  const bool probe = upper == "AT+CMEE?" || upper == "AT+CSCS?" || upper == "AT+CFUN?";
  const bool settings = upper.rfind("AT+CGDCONT", 0) == 0 || upper.rfind("AT^AUTHDATA", 0) == 0;
  const bool write = settings && upper.find('=') != std::string::npos;
  const std::uint32_t draw = rng.Below(100);
  const std::string code = rng.Pick(kCmeCodes);
  if (Has(HostileClass::ProbesRefused) && probe && draw < 50) o.refusal = "\r\nERROR\r\n";
  if (Has(HostileClass::CmeRefusals) && settings && draw < 12) o.refusal = "\r\n+CME ERROR: " + code + "\r\n";
  if (Has(HostileClass::ErrorButDone) && write && draw >= 70) o.error_after = true;
  return o;
}

std::uint32_t HostilePlan::VendorStatus(int n) const {
  if (!Has(HostileClass::MbimStatus)) return 0;
  SeedRandom rng(Mix(Mix(seed ^ 0x73746174ull) + static_cast<std::uint64_t>(n)));
  return rng.Percent(10) ? rng.Pick(kVendorStatuses) : 0;
}

std::string HostilePlan::Describe() const {
  std::string s = "seed " + std::to_string(seed) + (mbim ? " mbim" : " serial") + ": options";
  for (const auto& arg : asked.Arguments()) s += " [" + arg + "]";
  const ContextEntry* c = settings.Context(16);
  const AuthEntry* a = settings.Auth(16);
  s += "; card: context 16 " + (c ? Quoted(c->apn) + " " + c->pdp_type : std::string("absent"));
  s += ", auth " + (a ? std::to_string(a->auth_type) + " " + Quoted(a->user_name) + " " + Quoted(a->password)
                      : std::string("absent"));
  if (hangup) s += "; hang-up at command " + std::to_string(hangup->command);
  if (classes) {
    s += "; classes";
    for (HostileClass c : kClassOrder)
      if (Has(c)) s += std::string(" ") + HostileClassName(c);
  }
  if (signal)
    s += "; signal " + std::string(sigabbrev_np(signal->signal) ? sigabbrev_np(signal->signal) : "?") +
         " at command " + std::to_string(signal->command);
  return s;
}

namespace {

// Where the first information line of `head` (echo, then lines) ends: at the first line
// end outside a quoted string, for a quoted text may hold line ends itself.
std::size_t FirstLineEnd(const std::string& head) {
  std::size_t i = head.find("\r\n");
  if (i == std::string::npos) return std::string::npos;
  i += 2;
  bool quoted = false;
  for (; i + 1 < head.size(); ++i) {
    if (quoted && head[i] == '\\') {
      ++i;
    } else if (head[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && head[i] == '\r' && head[i + 1] == '\n') {
      return i;
    }
  }
  return std::string::npos;
}

}  // namespace

std::string DecorateAnswer(const AnswerPlan& plan, const std::string& answer) {
  // The final result is the last line; what stands between the echo and it are the
  // information lines.
  std::size_t final_at = answer.size() >= 3 ? answer.rfind("\r\n", answer.size() - 3) : std::string::npos;
  if (final_at == std::string::npos) final_at = 0;
  const std::string head = answer.substr(0, final_at);
  std::string out;
  for (const auto& l : plan.unsolicited_before) out += Line(l);
  const std::size_t first_end = plan.unsolicited_between.empty() ? std::string::npos : FirstLineEnd(head);
  if (first_end != std::string::npos && first_end + 2 < head.size())
    out += head.substr(0, first_end) + Line(plan.unsolicited_between) + head.substr(first_end + 2);
  else
    out += head;
  if (plan.repeat_lines) {
    const std::size_t echo_end = head.find("\r\n");
    if (echo_end != std::string::npos) out += head.substr(echo_end);
  }
  if (!plan.unsolicited_inside.empty()) out += Line(plan.unsolicited_inside);
  out += answer.substr(final_at);
  for (const auto& l : plan.unsolicited_after) out += Line(l);
  return out;
}

std::vector<Output> CutIntoWrites(const AnswerPlan& plan, const std::string& bytes) {
  // Also keeps the modulo below from dividing by zero.
  if (bytes.empty()) return {};
  std::vector<std::size_t> at;
  for (std::uint32_t c : plan.cuts) {
    // For 10 bytes, the draws 23, 10 and 7 give offsets 3, 0 and 7. The 0 is dropped, as it would
    // make an empty first write, and the pieces are 3, 4 and 3 bytes long.
    const std::size_t offset = c % bytes.size();
    if (offset > 0) at.push_back(offset);
  }
  std::sort(at.begin(), at.end());
  // std::unique removes only neighbouring duplicates, hence the sort first. A repeated offset
  // would make an empty write.
  at.erase(std::unique(at.begin(), at.end()), at.end());
  at.push_back(bytes.size());
  std::vector<Output> writes;
  std::size_t from = 0;
  for (std::size_t to : at) {
    // `writes` is still empty when the first piece is built, so that piece alone gets the answer's
    // delay and the others get the pause between pieces.
    writes.push_back(Output{bytes.substr(from, to - from), writes.empty() ? plan.delay_ms : plan.piece_pause_ms});
    from = to;
  }
  return writes;
}

// The + 1 lets a strike fall anywhere from before the first byte (0) to after the last (size), and
// keeps an empty answer valid.
std::size_t StrikeOffset(const Strike& s, std::size_t size) { return s.byte_draw % (size + 1); }

}  // namespace cardsim
