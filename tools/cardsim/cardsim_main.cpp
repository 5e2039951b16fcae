// cardsim: plugs a simulated data card in (a umockdev testbed), serves its "PC UI" tty
// (or, with --mbim, its MBIM control node /dev/cdc-wdmN) and runs a program against it
// under libumockdev-preload.
//
//   cardsim [options] [-- program args...]
//
// Without a program it serves until its standard input ends; on an MBIM card a line
// "stk" sends a proactive command of the SIM toolkit. With --hostile SEED the card, its
// settings and the program's options come from the seed, and the run is judged.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cardsim/CardServer.h"
#include "tools/cardsim/ChildProcess.h"
#include "tools/cardsim/HostileVerdict.h"
#include "tools/cardsim/Latch.h"
#include "tools/cardsim/MbimCard.h"
#include "tools/cardsim/UmockdevCard.h"

using namespace cardsim;

namespace {

// Upper limit, in milliseconds, on how long the restart handler in main waits for the program to
// end before it replugs the card under it.
constexpr int kRestartWaitMs = 2000;
// DISPLAY TEXT "Hello" to the terminal: what a "stk" line on standard input sends.
const mbim::Bytes kDisplayText = {0xD0, 0x11, 0x81, 0x03, 0x01, 0x21, 0x80, 0x82, 0x02, 0x81,
                                  0x02, 0x8D, 0x06, 0x04, 'H', 'e', 'l', 'l', 'o'};

// Prints only. Callers supply the exit status themselves, mostly as "return Usage(), 2", where the
// comma operator prints first and then yields 2.
void Usage() {
  std::fputs(
      "usage: cardsim [options] [-- program args...]\n"
      "  --vid HEX --pid HEX      USB identity of the card (default 1209 4b10)\n"
      "  --no-card                plug nothing in\n"
      "  --no-interface-strings   interfaces without string descriptors\n"
      "  --mbim                   an MBIM card (cdc_mbim, /dev/cdc-wdmN, wwanN): the AT\n"
      "                           commands travel in its vendor device service\n"
      "  --fault NAME             none, sim-failure, silent, garbage, split,\n"
      "                           unsolicited-before, unsolicited-inside, reset-fails,\n"
      "                           echo-apart, bytewise, late-ok, no-blank-line,\n"
      "                           nul-in-answer, write-fails-auth, cme-token,\n"
      "                           refused, cme-number, unreadable;\n"
      "                           with --mbim also unsupported, failure-status,\n"
      "                           cut-short, lying-length, mbim-silent, removal,\n"
      "                           split-writes, phonebook-cut-short,\n"
      "                           phonebook-bad-offsets, phonebook-failure, open-fails\n"
      "  --fault-on TEXT          only for commands containing TEXT\n"
      "  --phonebook KIND         the MBIM card's phonebook: sample (default), full, empty\n"
      "  --settings FILE          the card's stored settings to start with\n"
      "  --contexts N             N contexts (1 to 24) in the ten-parameter form, 16 last\n"
      "  --state FILE             write the stored settings here at the end\n"
      "  --transcript FILE        write every byte the card received here at the end\n"
      "  --time-scale X           APNORA_TIME_SCALE for the program\n"
      "  --hold-port              keep the card's PC UI tty open and locked\n"
      "  --show                   print the settings before and after, and the conversation\n"
      "  --measure                print the program's wall time and peak memory\n"
      "  --timeout-ms N           kill the program after N ms (default 120000)\n"
      "  --hostile SEED           a hostile card drawn from SEED: its settings, the\n"
      "                           program's options (added to its arguments), broken\n"
      "                           answers, a hang-up, a signal to the program; the run is\n"
      "                           judged (exit status 0: it held, 1: a violation)\n"
      "  --hostile-on CLASS,...    also draw these classes kept off by default\n"
      "  --describe               with --hostile: print what the seed chose, run nothing\n",
      stderr);
}

// Takes the whole string or nothing: *s refuses an empty one and *end refuses trailing characters.
// "4b10" gives 0x4B10, "12g" stops at the g, and "10000" is above 0xFFFF. On false *v is
// untouched, so the caller's default stays in place.
bool ParseHex(const char* s, std::uint16_t* v) {
  char* end = nullptr;
  unsigned long x = std::strtoul(s, &end, 16);
  if (!*s || *end || x > 0xFFFF) return false;
  *v = static_cast<std::uint16_t>(x);
  return true;
}

// False means the file could not be opened, and *text then keeps its old content. An empty file is
// a success with empty text: inserting an empty buffer sets a fail bit on ss, which does not
// affect ss.str().
bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Makes card traffic printable on one line: a carriage return becomes the two characters \r, 0x1A
// becomes \x1a. The loop variable is unsigned because a negative char would reach %02x
// sign-extended, so 0xC3 would print as ffffffc3. A backslash in the data is copied unchanged, so
// the result is for reading, not for converting back.
std::string Visible(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c == '\r') s += "\\r";
    else if (c == '\n') s += "\\n";
    else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof(b), "\\x%02x", c);
      s += b;
    } else s += static_cast<char>(c);
  }
  return s;
}

// Shows only entry 16 of the contexts and of the auth entries. A null lookup prints as "-" and as
// auth type -1, which keeps it apart from an entry whose strings are empty, printed as "".
void PrintSettings(const char* title, const CardSettings& s) {
  std::printf("--- %s\n", title);
  const ContextEntry* c = s.Context(16);
  const AuthEntry* a = s.Auth(16);
  std::printf("  context 16: APN \"%s\"  type %s  address %s\n", c ? c->apn.c_str() : "-",
              c ? c->pdp_type.c_str() : "-", c ? c->pdp_addr.c_str() : "-");
  std::printf("  auth 16:    type %d  user \"%s\"  password \"%s\"\n", a ? a->auth_type : -1,
              a ? a->user_name.c_str() : "-", a ? a->password.c_str() : "-");
}

std::string SelfPath(const char* fallback) {
  char path[4096] = {};
  // readlink adds no terminator, so the string is built from the returned length. If the link
  // cannot be read, the fallback (argv[0] in main) is used.
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : fallback;
}

// Quotes one argument for a POSIX shell. Nothing is special inside single quotes except the quote
// itself, which is written by closing, escaping and reopening: it's becomes 'it'\''s'. An empty
// argument becomes '' and so still counts as an argument when the replay line is pasted.
std::string Shell(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The judgement of a hostile run, for people; everything needed to see and replay it.
void ReportHostile(const HostilePlan& plan, const RunOutcome& run, const Verdict& verdict,
                   const std::vector<Turn>& conversation, const HostileStream* sent,
                   const std::string& replay, bool show) {
  // A run that held takes one line unless --show asks for the details; a violation goes on to the
  // full report regardless of show.
  if (verdict.holds) {
    std::printf("holds: %s => %s %d, restarts %d\n", plan.Describe().c_str(),
                run.signal ? "signal" : "exit status", run.signal ? run.signal : run.exit_status, run.restarts);
    if (!show) return;
  } else {
    std::printf("VIOLATION seed %" PRIu64 " %s: %s\n", plan.seed, plan.mbim ? "mbim" : "serial",
                verdict.reason.c_str());
  }
  std::printf("  plan: %s\n", plan.Describe().c_str());
  if (run.signal)
    std::printf("  the program ended by signal %d (sent: %d)\n", run.signal, run.sent_signal);
  else
    std::printf("  exit status %d%s\n", run.exit_status, run.timed_out ? " (killed: time limit)" : "");
  std::printf("  card before: %s\n", StateText(run.before, run.before, run.asked).c_str());
  std::printf("  card after:  %s; restarts %d\n", StateText(run.after, run.before, run.asked).c_str(),
              run.restarts);
  // The card is fed byte by byte: one line for each stretch in one direction.
  std::printf("  --- what the card received (>) and answered (<) before the hostile shaping\n");
  // The outer loop has no increment: the inner one moves i, and it advances at least once because
  // from_host was read from the same element. Host turns "A" and "T" followed by a card turn "OK"
  // print as two lines, "> AT" and "< OK".
  for (std::size_t i = 0; i < conversation.size();) {
    std::string bytes;
    const bool from_host = conversation[i].from_host;
    for (; i < conversation.size() && conversation[i].from_host == from_host; ++i) bytes += conversation[i].bytes;
    std::printf("  %c %s\n", from_host ? '>' : '<', Visible(bytes).c_str());
  }
  std::printf("  --- what the hostile card sent back: command: (pause ms) bytes ...\n");
  // Without a hostile stream the loop runs over an empty vector and prints nothing.
  for (const auto& s : sent ? sent->Log() : std::vector<HostileStream::Sent>{}) {
    std::printf("  %d%s:", s.command, s.held_back ? " (its answer held back)" : "");
    for (const auto& w : s.writes) {
      if (w.signal) std::printf(" [signal %d]", w.signal);
      else if (w.hangup) std::printf(" [hang-up]");
      else std::printf(" (%d) %s", w.pause_ms, Visible(w.bytes).c_str());
    }
    std::printf("\n");
  }
  std::printf("  --- the program's standard error\n%s", run.err.c_str());
  // Ends an unfinished last line of the program's output, so that the replay command starts on a
  // line of its own.
  if (!run.err.empty() && run.err.back() != '\n') std::printf("\n");
  std::printf("  replay: %s\n", replay.c_str());
}

}  // namespace

namespace {

// The program is started by cardsim_peak (next to this program), which writes the peak
// memory of the program alone to a file: started from here it would be charged this
// process's size (tools/cardsim/peak.c says why). The umockdev preload goes to the program
// only, under the launcher's name for it.
void MeasuredThroughLauncher(std::vector<std::string>& program, std::vector<std::string>& env,
                             std::string& peak_file) {
  // mkstemp replaces the X's and creates the file, reserving the name for the launcher to write
  // to; the descriptor itself is not needed. When it fails, peak_file stays empty, the program
  // runs without the launcher and LauncherPeak reports 0.
  char tmpl[] = "/tmp/cardsim-peak-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return;
  close(fd);
  // Set before the next step that can fail, so that LauncherPeak still removes the temporary file
  // if the launcher's path cannot be found.
  peak_file = tmpl;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  std::string launcher(self, static_cast<std::size_t>(n));
  // The + 1 keeps the slash: /opt/bin/cardsim becomes /opt/bin/cardsim_peak.
  launcher = launcher.substr(0, launcher.rfind('/') + 1) + "cardsim_peak";
  std::string preload;
  if (const char* own = std::getenv("LD_PRELOAD")) preload = own;
  for (auto it = env.begin(); it != env.end();) {
    // rfind with position 0 is a prefix test. An entry found here overrides this process's own
    // LD_PRELOAD, and it is taken out of env so that the empty one added below does not compete
    // with it. erase returns the following element, which is why only the other branch advances
    // the iterator.
    if (it->rfind("LD_PRELOAD=", 0) == 0) {
      preload = it->substr(std::strlen("LD_PRELOAD="));
      it = env.erase(it);
    } else {
      ++it;
    }
  }
  // The launcher gets an empty LD_PRELOAD instead of the one this process runs with; the real
  // value travels under the second name for the program alone.
  env.push_back("LD_PRELOAD=");
  if (!preload.empty()) env.push_back("CARDSIM_PEAK_LD_PRELOAD=" + preload);
  // The command becomes launcher, peak file, program, arguments. After this, program[0] is the
  // launcher.
  program.insert(program.begin(), {launcher, peak_file});
}

// Call it after the child has ended: it reads the number the launcher left and deletes the file. A
// missing, empty or unreadable number counts as 0.
long LauncherPeak(const std::string& peak_file) {
  long kb = 0;
  if (peak_file.empty()) return kb;
  std::ifstream in(peak_file);
  if (!(in >> kb)) kb = 0;
  unlink(peak_file.c_str());
  return kb;
}

}  // namespace

// Control runs in stages: parse the options, settle the starting settings, build the engine and
// move it into one of the two cards, plug that card into the testbed and start it, then either
// serve until standard input ends or run the program. Exit status 2 means bad options or settings,
// 1 a card or output file that failed or a hostile violation, 127 a program that could not start;
// otherwise the program's own result decides.
int main(int argc, char** argv) {
  // Has to come first: on success execv starts main again from the top with the same arguments,
  // and the second pass returns from here at once because the preload is present. Work done before
  // it would be done twice.
  ReexecUnderPreload(argv);
  CardIdentity id;
  bool no_card = false, hold = false, show = false, measure = false;
  Fault fault = Fault::None;
  MbimFault mbim_fault = MbimFault::None;
  std::string fault_name = "none";
  std::string phonebook = "sample";
  std::string fault_on, settings_file, state_file, transcript_file, time_scale;
  // 0 stands for "not given". The default is filled in after parsing, because it depends on
  // --hostile: 30000 with it, 120000 without.
  int timeout_ms = 0;
  int contexts = 0;
  std::optional<std::uint64_t> hostile_seed;
  std::uint32_t hostile_on = 0;
  bool describe = false;
  std::vector<std::string> program;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Returns the option's value and moves i past it, so the loop does not read the value as an
    // option. A missing value ends the process with status 2, which spares the callers a null
    // check.
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--") {
      for (++i; i < argc; ++i) program.push_back(argv[i]);
    } else if (a == "--vid") {
      if (!ParseHex(next(), &id.vendor)) return Usage(), 2;
    } else if (a == "--pid") {
      if (!ParseHex(next(), &id.product)) return Usage(), 2;
    } else if (a == "--no-card") {
      no_card = true;
    } else if (a == "--no-interface-strings") {
      id.interface_strings = false;
    } else if (a == "--mbim") {
      id.mbim = true;
    } else if (a == "--fault") {
      // Kept as text until the loop ends: whether an MBIM fault name is acceptable depends on
      // --mbim, which may come later on the command line.
      fault_name = next();
    } else if (a == "--phonebook") {
      phonebook = next();
      if (phonebook != "sample" && phonebook != "full" && phonebook != "empty") return Usage(), 2;
    } else if (a == "--fault-on") {
      fault_on = next();
    } else if (a == "--settings") {
      settings_file = next();
    } else if (a == "--contexts") {
      char* end = nullptr;
      const char* text = next();
      long n = std::strtol(text, &end, 10);
      if (!*text || *end || n < 1 || n > kMaxContextId) return Usage(), 2;
      contexts = static_cast<int>(n);
    } else if (a == "--state") {
      state_file = next();
    } else if (a == "--transcript") {
      transcript_file = next();
    } else if (a == "--time-scale") {
      time_scale = next();
    } else if (a == "--hold-port") {
      hold = true;
    } else if (a == "--show") {
      show = true;
    } else if (a == "--measure") {
      measure = true;
    } else if (a == "--hostile") {
      char* end = nullptr;
      const char* text = next();
      unsigned long long seed = std::strtoull(text, &end, 10);
      // strtoull accepts a minus sign and wraps the value, so "-1" would otherwise become the seed
      // 18446744073709551615.
      if (!*text || *end || *text == '-') return Usage(), 2;
      hostile_seed = seed;
    } else if (a == "--hostile-on") {
      // Comma-separated classes the plan keeps off by default.
      std::string_view list = next();
      // Each round takes the text up to the next comma and drops it from the view. With "a,b" the
      // first round leaves "b"; the second finds no comma, takes the rest and empties the list.
      // The view points into argv, so nothing is copied.
      while (!list.empty()) {
        const auto comma = list.find(',');
        HostileClass c;
        if (!ParseHostileClass(list.substr(0, comma), &c)) return Usage(), 2;
        // One bit for each class, at the position of its enum value: value 3 sets 8. Naming a
        // class twice changes nothing.
        hostile_on |= 1u << static_cast<int>(c);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    } else if (a == "--describe") {
      describe = true;
    } else if (a == "--timeout-ms") {
      timeout_ms = std::atoi(next());
    } else {
      Usage();
      return 2;
    }
  }

  // The engine's faults serve both cards; the MBIM card adds its own.
  if (!ParseFault(fault_name, &fault) && !(id.mbim && ParseMbimFault(fault_name, &mbim_fault)))
    return Usage(), 2;
  if (contexts > 0 && !settings_file.empty()) {
    std::fputs("cardsim: --contexts and --settings exclude each other\n", stderr);
    return 2;
  }
  CardSettings initial = contexts > 0 ? ManyContexts(contexts) : FactorySettings();
  if (!settings_file.empty()) {
    std::string text;
    if (!ReadFile(settings_file, &text) || !ParseSettings(text, &initial)) {
      std::fprintf(stderr, "cardsim: cannot use the settings in %s\n", settings_file.c_str());
      return 2;
    }
  }
  std::optional<HostilePlan> plan;
  // Uses the same seed, card type and class bits as the plan built for a run, and returns before a
  // program is required or a card is plugged in.
  if (hostile_seed && describe) {
    std::printf("%s\n", MakeHostilePlan(*hostile_seed, id.mbim, hostile_on).Describe().c_str());
    return 0;
  }
  if (hostile_seed) {
    // The plan brings its own settings and misbehaviour, so options that would also set them are
    // refused rather than silently dropped. "--fault none" passes, being the same as no fault.
    if (contexts > 0 || !settings_file.empty() || fault != Fault::None || mbim_fault != MbimFault::None ||
        no_card || program.empty()) {
      std::fputs("cardsim: --hostile needs a program and takes no settings, faults or --no-card\n", stderr);
      return 2;
    }
    plan = MakeHostilePlan(*hostile_seed, id.mbim, hostile_on);
    initial = plan->settings;
    // An explicit --time-scale wins over the hostile default, as an explicit --timeout-ms does
    // below.
    if (time_scale.empty()) time_scale = kHostileTimeScale;
    // Every wait of the program is scaled down: a run that takes this long hangs.
    if (timeout_ms == 0) timeout_ms = 30000;
  }
  if (timeout_ms == 0) timeout_ms = 120000;
  // Copied before the plan's arguments are appended and before the launcher is put in front. The
  // replay line uses this copy, since replaying the seed adds the plan's arguments again.
  const std::vector<std::string> program_as_given = program;
  if (plan)
    for (const auto& arg : plan->asked.Arguments()) program.push_back(arg);
  CardEngine engine(initial);
  engine.SetFault(fault, fault_on);
  if (plan) {
    // The lambda holds its own copy of the plan, because the engine is moved into a card further
    // down and should not depend on this local variable.
    engine.SetOverride([p = *plan](int k, const std::string& upper) { return p.Override(k, upper); });
    engine.SetStrictAddress(plan->Has(HostileClass::StrictAddress));
  }
  // The hostile card signals the program while it runs, never a process that took its id.
  std::mutex child_mutex;
  // 0 while there is no program to signal. child_mutex guards both this and sent_signal, as the
  // card may call signal_program while main is inside RunChild.
  int child_pid = 0;
  int sent_signal = 0;
  auto signal_program = [&](int sig) {
    std::lock_guard<std::mutex> lock(child_mutex);
    // The test for a positive id matters: kill with 0 would signal this whole process group.
    // sent_signal is recorded only when the kill succeeded, because the judgement takes it as a
    // signal the program really was sent.
    if (child_pid > 0 && kill(child_pid, sig) == 0) sent_signal = sig;
  };

  // Declared before the cards on purpose. Locals are destroyed in reverse order, so on an early
  // return the cards go first, while the testbed and the latch their handlers refer to still
  // exist.
  UmockdevCard bed;
  Latch program_done;
  // One of the two cards serves; the engine's state reads the same through either.
  std::unique_ptr<CardServer> serial;
  // Exactly one of the two pointers is set from here on, and the code below tests mbim to tell
  // which. The engine has been moved from after this, so its state is read through server.
  std::unique_ptr<MbimCard> mbim;
  if (id.mbim) {
    CardPhonebook book = phonebook == "full"    ? CardPhonebook::Full()
                         : phonebook == "empty" ? CardPhonebook()
                                                : CardPhonebook::Sample();
    mbim = std::make_unique<MbimCard>(std::move(engine), std::move(book));
    mbim->SetFault(mbim_fault, fault_on);
  } else {
    serial = std::make_unique<CardServer>(std::move(engine));
  }
  LockedEngine& server = mbim ? static_cast<LockedEngine&>(*mbim) : *serial;
  int card = -1;
  int held_fd = -1;
  if (!no_card) {
    card = bed.Plug(id);
    if (card < 0) return 1;
    // A program still running (a dialog) sees the card go and come back after a
    // moment; one that ends after the restart command is let go first.
    auto restart = [&bed, &program_done, card] {
      program_done.Wait(kRestartWaitMs);
      // Replug gives the card new node numbers and a new pty, so the handler hands back the new
      // master descriptor in place of the one passed to Start.
      return bed.Replug(card);
    };
    bool started;
    if (mbim) {
      // The handlers and the hostile plan are installed before Start, so they already apply to the
      // first command the card receives.
      mbim->SetRestartHandler(restart);
      // The card leaves the bus with the request still open: the host sees its node and
      // network interface go.
      mbim->SetRemovalHandler([&bed, card] { bed.Unplug(card); });
      if (plan) mbim->SetHostile(*plan, signal_program);
      started = mbim->Start(bed.PcUiMasterFd(card));
    } else {
      serial->SetRestartHandler(restart);
      if (plan) serial->SetHostile(*plan, signal_program, [&bed, card] { bed.Unplug(card); });
      started = serial->Start(bed.PcUiMasterFd(card));
    }
    if (!started) return 1;
    if (hold) {
      // Opens the pty behind the node. O_NOCTTY keeps it from becoming this process's controlling
      // terminal, and O_CLOEXEC keeps the started program from inheriting it. The flock belongs to
      // this open file and lasts until held_fd is closed; LOCK_NB makes a lock already taken an
      // error instead of a wait.
      held_fd = open(bed.PcUiPtyPath(card).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (held_fd < 0 || flock(held_fd, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "cardsim: cannot hold the card's port\n");
        return 1;
      }
    }
  }
  if (show) PrintSettings("card settings before", server.Settings());

  int status = 0;
  if (program.empty()) {
    std::printf("UMOCKDEV_DIR=%s\n", bed.RootDir().c_str());
    if (card >= 0)
      std::printf("card %s: %s\n", mbim ? "MBIM node" : "PC UI port", bed.PcUiNode(card).c_str());
    // Standard output is fully buffered when it is a pipe, and whoever started this process may be
    // waiting for the directory and node before connecting.
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (mbim && line == "stk") {
        const bool sent = mbim->SendProactiveCommand(MbimCard::kProactiveDisplayText, kDisplayText);
        std::printf("%s\n", sent ? "proactive command sent" : "no host has the card open");
        std::fflush(stdout);
      }
    }
    // Releases a restart handler that is still waiting for a program to end, so that finishing
    // does not take the full kRestartWaitMs.
    program_done.Open();
  } else {
    std::vector<std::string> env = bed.ChildEnvironment();
    if (!time_scale.empty()) env.push_back("APNORA_TIME_SCALE=" + time_scale);
    // The card alone decides the transport.
    if (plan) env.push_back("APNORA_WINDOWS_VERSION");
    std::string peak_file;
    // Runs once env is complete, since it looks for the LD_PRELOAD entry that ChildEnvironment put
    // there and moves it.
    if (measure) MeasuredThroughLauncher(program, env, peak_file);
    ChildResult r = RunChild(program, env, timeout_ms, {}, [&](int pid) {
      std::lock_guard<std::mutex> lock(child_mutex);
      child_pid = pid;
    });
    {
      std::lock_guard<std::mutex> lock(child_mutex);
      child_pid = 0;
    }
    program_done.Open();
    if (plan && r.started) {
      RunOutcome run;
      run.before = plan->settings;
      run.asked = plan->asked;
      run.after = server.Settings();
      run.restarts = server.Resets();
      // run.left becomes true if at least one logged write was a hang-up. Hostile() may give null,
      // in which case it keeps its initial value.
      if (const HostileStream* stream = mbim ? mbim->Hostile() : serial->Hostile())
        for (const auto& sent : stream->Log())
          for (const auto& w : sent.writes) run.left = run.left || w.hangup;
      run.timed_out = r.timed_out;
      run.exit_status = r.exit_status;
      run.signal = r.signal;
      {
        std::lock_guard<std::mutex> lock(child_mutex);
        run.sent_signal = sent_signal;
      }
      run.err = r.err;
      const Verdict verdict = Judge(run);
      std::string replay = Shell(SelfPath(argv[0])) + " --hostile " + std::to_string(*hostile_seed) +
                           (id.mbim ? " --mbim" : "") + " --";
      for (const auto& a : program_as_given) replay += " " + Shell(a);
      // The card is stopped before the report because ReportHostile walks the hostile log through
      // a pointer into the card object.
      if (mbim) mbim->Stop();
      if (serial) serial->Stop();
      ReportHostile(*plan, run, verdict, server.Conversation(), mbim ? mbim->Hostile() : serial->Hostile(),
                    replay, show);
      std::fflush(stdout);
      return verdict.holds ? 0 : 1;
    }
    if (!r.started) {
      std::fprintf(stderr, "cardsim: cannot start %s\n", program[0].c_str());
      return 127;
    }
    if (show) std::printf("--- %s printed: \"%s\" (exit status %d)\n", program[0].c_str(),
                          r.out.c_str(), r.exit_status);
    else std::fwrite(r.out.data(), 1, r.out.size(), stdout);
    std::fwrite(r.err.data(), 1, r.err.size(), stderr);
    if (measure) {
      r.max_rss_kb = LauncherPeak(peak_file);
      // The line break in front separates the figures from program output that may not end in one;
      // with --show that output already sits on a finished line. Wall time is converted from
      // microseconds, so 12345 prints as 12.345.
      std::printf("%swall_ms=%.3f max_rss_kb=%ld\n", r.out.empty() || show ? "" : "\n",
                  static_cast<double>(r.wall_us) / 1000.0, r.max_rss_kb);
    }
    // Follows shell custom: 124 for a timeout, 128 plus the number for a signal, so signal 11
    // gives 139. The timeout is tested first, so a program killed at the limit reports 124
    // whichever signal ended it.
    status = r.timed_out ? 124 : (r.signal ? 128 + r.signal : r.exit_status);
  }
  if (held_fd >= 0) close(held_fd);

  if (show) {
    std::printf("--- AT conversation (> to the card, < from the card)\n");
    for (const Turn& t : server.Conversation())
      std::printf("  %c %s\n", t.from_host ? '>' : '<', Visible(t.bytes).c_str());
    int resets = server.Resets();
    // A restart asked for near the program's end may still be replugging, so this waits up to 10
    // seconds for all of them. The node name is read only afterwards, because each replug changes
    // it.
    if (resets > 0 && (mbim ? mbim->WaitForRestarts(resets, 10000) : serial->WaitForRestarts(resets, 10000)))
      std::printf("--- the card restarted: its %s left the bus and came back (%s now %s)\n",
                  mbim ? "MBIM node" : "ttys", mbim ? "control node" : "PC UI",
                  bed.PcUiNode(card).c_str());
    PrintSettings("card settings after", server.Settings());
  }
  // A file that cannot be written makes the exit status 1, whatever the program returned.
  if (!state_file.empty() && !WriteFile(state_file, SerializeSettings(server.Settings()))) return 1;
  if (!transcript_file.empty() && !WriteFile(transcript_file, server.Transcript())) return 1;
  if (mbim) mbim->Stop();
  if (serial) serial->Stop();
  std::fflush(stdout);
  return status;
}
