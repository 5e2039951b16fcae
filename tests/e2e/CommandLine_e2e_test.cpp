// Command-line mode of the real program, end to end: the card is plugged in with
// umockdev, served by the simulated card on its "PC UI" pty or, for the table's MBIM runs,
// on its cdc-wdm node, and apnora runs under libumockdev-preload. Each case checks what
// the card received, what it stored, what the program printed and its exit status.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "CardChange.h"
#include "tools/cardsim/CardServer.h"
#include "tools/cardsim/ChildProcess.h"
#include "tools/cardsim/Latch.h"
#include "tools/cardsim/MbimCard.h"
#include "tools/cardsim/UmockdevCard.h"
#include "tools/mmstub/ModemManagerStandIn.h"
#include "tools/mmstub/PrivateBus.h"
#include "platform/ModemManagerInhibitor.h"
#include "platform/PortHolders.h"

using namespace cardsim;
using e2e::ContextWrite;
using e2e::kFailed;
using e2e::kNoSim;

namespace {

// The table's MBIM rows find their transport with the serial one set in this process.
const auto* const kSetting = ::testing::AddGlobalTestEnvironment(new e2e::SerialSettingEnvironment);

const std::string kNoCard = "デバイスが見つかりません";
const std::string kNoOperatorCard = "Tavoliのデバイスが見つかりません";
const std::string kBadAuth = "Auth method must be one of the 0, 1, 2!";
// How long the card's restart waits for the program to be gone before its ttys go.
constexpr int kRestartWaitMs = 10000;
// The harness gives a run 60 s; a card that vanishes must end it long before.
constexpr int kRemovalLimitMs = 15000;
const std::string kReads = "ate0\r\nat+creg=0\r\nAT+CGDCONT?\r\nAT^AUTHDATA?\r\n";
// After the writes the card is read again: its answer, not the writes' OK, decides.
const std::string kReadBack = "AT+CGDCONT?\r\nAT^AUTHDATA?\r\n";

std::string Writes(const std::string& apn, int type, const std::string& password,
                   const std::string& user, const std::string& numbers = ",0,0") {
  return ContextWrite(apn, numbers) + e2e::AuthWrite(type, password, user);
}

// How the card receives the program's commands over one transport: the serial port gets
// each with CR LF after the echo and report set-up, the MBIM card's AT port each with a
// lone CR and no set-up. `setting` is the transport entry of the program's environment:
// the serial one names it; over MBIM the name alone takes the test process's own setting
// out, so that nothing tells the program the transport.
struct Wire {
  bool mbim;
  const char* label;
  std::string end, setup, setting;
  std::string Reads() const { return "AT+CGDCONT?" + end + "AT^AUTHDATA?" + end; }
  std::string Reset() const { return "AT^RESET" + end; }
  std::string ContextWrite(const std::string& apn, const std::string& numbers = ",0,0") const {
    return e2e::ContextWrite(apn, numbers, end);
  }
  std::string AuthWrite(int type, const std::string& password, const std::string& user) const {
    return e2e::AuthWrite(type, password, user, end);
  }
  std::string Writes(const std::string& apn, int type, const std::string& password,
                     const std::string& user, const std::string& numbers = ",0,0") const {
    return ContextWrite(apn, numbers) + AuthWrite(type, password, user);
  }
  // The reads, the writes, the read-back (its answer, not the writes' OK, decides), the
  // restart. A change that leaves the factory card's context as it is sends no context line.
  std::string Changed(const std::string& apn, int type, const std::string& password,
                      const std::string& user, const std::string& numbers = ",0,0") const {
    const bool context_kept = apn == cardsim::FactorySettings().Context(16)->apn && numbers == ",0,0";
    return setup + Reads() +
           (context_kept ? AuthWrite(type, password, user) : Writes(apn, type, password, user, numbers)) +
           Reads() + Reset();
  }
};
const Wire kSerialWire{false, "serial", "\r\n", "ate0\r\nat+creg=0\r\n", "APNORA_WINDOWS_VERSION=6.1"};
const Wire kMbimWire{true, "MBIM", "\r", "", "APNORA_WINDOWS_VERSION"};

// The transports a row runs over: both, unless it is about one of them alone (the serial
// port's set-up, byte stream, holders and identities; MBIM's own faults and removals).
enum class Over { Both, Serial, Mbim };

struct Case : e2e::CardChange {
  const char* name;
  Over over = Over::Both;
  std::vector<std::string> args;
  std::string input;  // the program's standard input
  // The card.
  bool plugged = true;
  CardIdentity identity = {};
  // A fault of its AT interpreter and one of its MBIM side, on commands containing fault_on.
  Fault fault = Fault::None;
  MbimFault mbim_fault = MbimFault::None;
  std::string fault_on;
  // Another process keeps the "PC UI" tty open, with a lock or without.
  enum class Holder { None, Locking, Plain } holder = Holder::None;
  // Only where the card's silence runs the waits out: everywhere else the real waits
  // stand, so a loaded machine cannot turn a slow answer into a missed one.
  const char* time_scale = nullptr;
  std::function<void(CardSettings&)> card;  // changes to the factory settings
  // What must come out. Texts are compared whole; nullopt (or no function): not checked.
  std::optional<std::string> printed = "";
  std::function<std::optional<std::string>(const Wire&)> transcript;
  bool nothing_written = false;  // no write and no restart reached the card
  std::string err_has;           // a part of standard error
  int exit_status = 0;
  int resets = 0;
  // The card restarts as soon as it takes AT^RESET, the program still running.
  bool restart_at_once = false;
  bool removed = false;  // the card left the bus during the run
  // Set for each transport the row runs over.
  const Wire* wire = &kSerialWire;
  std::string row_name;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.row_name; }

CardIdentity Identity(std::uint16_t vendor, std::uint16_t product, bool strings = true) {
  CardIdentity id;
  id.vendor = vendor;
  id.product = product;
  id.interface_strings = strings;
  return id;
}

Case Failure(const char* name, std::vector<std::string> args, std::string printed = kFailed) {
  Case c;
  c.name = name;
  c.args = std::move(args);
  c.printed = std::move(printed);
  c.exit_status = 1;
  return c;
}

// A fault of the MBIM side: what the card does not support, or fails, never reaches its
// AT port, so the transcripts hold only what it executed.
Case MbimFailure(const char* name, MbimFault fault, const char* on,
                 std::function<std::string(const Wire&)> transcript) {
  Case c = Failure(name, {"/APN=new", "/Pwd=new"});
  c.over = Over::Mbim;
  c.mbim_fault = fault;
  c.fault_on = on;
  c.transcript = std::move(transcript);
  return c;
}

// The transcript of a run that stops after the two reads.
std::optional<std::string> ReadsOnly(const Wire& w) { return w.setup + w.Reads(); }
std::optional<std::string> NothingReceived(const Wire&) { return ""; }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto ok = [](const char* name, std::vector<std::string> args, std::string apn, std::string user,
               std::string pwd, int type) {
    Case c;
    c.name = name;
    c.args = std::move(args);
    c.apn = apn;
    c.user = user;
    c.password = pwd;
    c.auth_type = type;
    c.resets = 1;
    c.transcript = [=](const Wire& w) { return w.Changed(apn, type, pwd, user); };
    return c;
  };
  auto serial = [](Case c) {
    c.over = Over::Serial;
    return c;
  };
  cases.push_back(ok("APN alone", {"/APN=new.apn"}, "new.apn", "user@tavoli", "tavoli", 1));
  cases.push_back(ok("user name alone", {"/Username=hanako"}, "tavoli.jp", "hanako", "tavoli", 1));
  cases.push_back(ok("password alone", {"/Pwd=s3cret"}, "tavoli.jp", "user@tavoli", "s3cret", 1));
  cases.push_back(ok("auth type alone", {"/Auth=2"}, "tavoli.jp", "user@tavoli", "tavoli", 2));
  cases.push_back(ok("all four", {"/APN=a.b", "/Username=u", "/Pwd=p", "/Auth=0"}, "a.b", "u", "p", 0));
  cases.push_back(ok("a repeated option: the last wins", {"/APN=first", "/APN=second"},
                     "second", "user@tavoli", "tavoli", 1));
  cases.push_back(ok("tag inside an argument", {"x/APN=y"}, "y", "user@tavoli", "tavoli", 1));
  cases.push_back(ok("empty APN", {"/APN="}, "", "user@tavoli", "tavoli", 1));
  {
    Case c = serial(ok("card of the other company, interfaces without strings", {"/APN=z"}, "z",
                       "user@tavoli", "tavoli", 1));
    c.identity = Identity(0x1D50, 0x61A2, false);
    cases.push_back(c);
  }
  {
    Case c = ok("ten-parameter context is written back with ten", {"/APN=ten"}, "ten",
                "user@tavoli", "tavoli", 1);
    c.card = [](CardSettings& s) {
      for (auto& ctx : s.contexts) {
        if (ctx.cid != 16) continue;
        ctx.extended = true;
        ctx.extra[0] = 1, ctx.extra[1] = 2, ctx.extra[2] = 3, ctx.extra[3] = 4;
      }
    };
    c.transcript = [](const Wire& w) { return w.Changed("ten", 1, "tavoli", "user@tavoli", ",0,0,1,2,3,4"); };
    cases.push_back(c);
  }
  {
    Case c = ok("24 contexts, context 16 last", {"/APN=x"}, "x", "user@tavoli", "tavoli", 1);
    c.card = [](CardSettings& s) { s = ManyContexts(24); };
    c.transcript = [](const Wire& w) { return w.Changed("x", 1, "tavoli", "user@tavoli", ",1,2,1,2,2,1"); };
    cases.push_back(c);
  }
  // Answers as real cards give them, read as the AT syntax writes them.
  {
    // Another program stored a line end and a final-result word in context 1's APN.
    Case c = ok("context 1's APN holds CR LF OK CR LF", {"/APN=after"}, "after", "user@tavoli",
                "tavoli", 1);
    c.card = [](CardSettings& s) { s.contexts[0].apn = "internet\r\nOK\r\n"; };
    cases.push_back(c);
  }
  {
    Case c = ok("a data call ends on another port before each write's OK", {"/Pwd=call"},
                "tavoli.jp", "user@tavoli", "call", 1);
    c.fault = Fault::CallEnds;
    c.fault_on = "=16";
    cases.push_back(c);
  }
  {
    Case c = ok("a list of more than 8 KiB", {"/APN=x"}, "x", "user@tavoli", "tavoli", 1);
    c.card = [](CardSettings& s) {
      s = ManyContexts(24);
      for (auto& e : s.contexts)
        if (e.cid != 16) e.apn = std::string(600, 'a');
    };
    c.transcript = [](const Wire& w) { return w.Changed("x", 1, "tavoli", "user@tavoli", ",1,2,1,2,2,1"); };
    cases.push_back(c);
  }
  {
    // 27.007 lets a line end after any optional parameter: what was not printed is not sent.
    Case c = ok("context 16 listed with 3 parameters", {"/APN=three"}, "three", "user@tavoli",
                "tavoli", 1);
    c.card = [](CardSettings& s) {
      s.contexts[1].printed = 3;
      s.contexts[1].pdp_addr.clear();
    };
    c.transcript = [](const Wire& w) {
      return w.setup + w.Reads() + "AT+CGDCONT=16,\"IP\",\"three\"" + w.end +
             w.AuthWrite(1, "tavoli", "user@tavoli") + w.Reads() + w.Reset();
    };
    cases.push_back(c);
  }
  {
    Case c = ok("context 16 listed with 8 parameters", {"/APN=eight"}, "eight", "user@tavoli",
                "tavoli", 1);
    c.card = [](CardSettings& s) {
      s.contexts[1].printed = 8;
      s.contexts[1].extra[0] = 1, s.contexts[1].extra[1] = 2;
    };
    c.transcript = [](const Wire& w) { return w.Changed("eight", 1, "tavoli", "user@tavoli", ",0,0,1,2"); };
    cases.push_back(c);
  }
  {
    Case c = serial(ok("network report while the auth entry is read", {"/Auth=0"}, "tavoli.jp",
                       "user@tavoli", "tavoli", 0));
    c.fault = Fault::UnsolicitedBefore;
    c.fault_on = "AT^AUTHDATA?";
    cases.push_back(c);
  }
  {
    Case c = serial(ok("a network report before every answer", {"/Pwd=q"}, "tavoli.jp",
                       "user@tavoli", "q", 1));
    c.fault = Fault::UnsolicitedBefore;
    cases.push_back(c);
  }
  {
    Case c = serial(ok("a card that echoes apart from its answers", {"/Pwd=apart"}, "tavoli.jp",
                       "user@tavoli", "apart", 1));
    c.fault = Fault::EchoApart;
    cases.push_back(c);
  }
  {
    Case c = serial(ok("network report inside the auth answer", {"/Username=inside"}, "tavoli.jp",
                       "inside", "tavoli", 1));
    c.fault = Fault::UnsolicitedInside;
    c.fault_on = "AT^AUTHDATA?";
    cases.push_back(c);
  }
  {
    Case c = serial(ok("answers that arrive byte by byte", {"/Username=b"}, "tavoli.jp", "b", "tavoli", 1));
    c.fault = Fault::Bytewise;
    cases.push_back(c);
  }
  {
    // Taken as complete before its OK, the auth read would wipe the user name and password.
    Case c = serial(ok("the OK arrives late", {"/Pwd=late"}, "tavoli.jp", "user@tavoli", "late", 1));
    c.fault = Fault::LateOk;
    cases.push_back(c);
  }
  {
    Case c = serial(ok("no empty line before OK", {"/APN=nb"}, "nb", "user@tavoli", "tavoli", 1));
    c.fault = Fault::NoBlankLine;
    cases.push_back(c);
  }
  {
    Case c = ok("password from standard input", {"--password-stdin", "/APN=s"}, "s",
                "user@tavoli", "fromstdin", 1);
    c.input = "fromstdin\n";
    cases.push_back(c);
  }
  {
    Case c = ok("a card without context 16 gets one", {"/APN=fresh", "/Auth=1"}, "fresh",
                "user@tavoli", "tavoli", 1);
    c.card = [](CardSettings& s) { std::erase_if(s.contexts, [](auto& e) { return e.cid == 16; }); };
    c.transcript = nullptr;
    c.new_context = true;
    cases.push_back(c);
  }
  {
    Case c = Failure("auth type 01 is refused before the card is touched",
                     {"/APN=x", "/Auth=01"}, kBadAuth);
    c.transcript = NothingReceived;
    c.exit_status = 2;
    cases.push_back(c);
  }
  {
    Case c = serial(Failure("no card", {"/APN=x"}, kNoCard));
    c.plugged = false;
    cases.push_back(c);
  }
  {
    Case c = serial(Failure("only another operator's card", {"/APN=x"}, kNoOperatorCard));
    c.identity = Identity(0x1209, 0x4B99);
    c.transcript = NothingReceived;
    cases.push_back(c);
  }
  // A SIM failure, as text and as a number, on every command and on the auth read alone.
  for (Fault fault : {Fault::SimFailure, Fault::SimMissingNumeric}) {
    const bool numeric = fault == Fault::SimMissingNumeric;
    Case c = Failure(numeric ? "a numeric SIM failure" : "SIM failure", {"/APN=x"}, kNoSim);
    c.fault = fault;
    c.transcript = ReadsOnly;
    cases.push_back(c);
    c.name = numeric ? "a numeric SIM failure on the auth read" : "SIM failure on the auth read";
    c.args = {"/APN=new", "/Pwd=new"};
    c.fault_on = "AT^AUTHDATA";
    cases.push_back(c);
  }
  {
    // A context answered ERROR and stored all the same goes back before anything follows.
    Case c = Failure("a context write answered ERROR but stored is put back", {"/APN=new", "/Pwd=new"});
    c.fault = Fault::ErrorButStored;
    c.fault_on = "AT+CGDCONT=";
    c.transcript = [](const Wire& w) {
      return w.setup + w.Reads() + w.ContextWrite("new") + w.Reads() + w.ContextWrite("tavoli.jp") +
             w.Reads();
    };
    cases.push_back(c);
  }
  // A setter that refuses the "0.0.0.0" its read lists for an IPV6 context.
  for (bool apn : {false, true}) {
    Case c = apn ? ok("a new APN where the setter refuses the address it lists", {"/APN=v6.apn"},
                      "v6.apn", "user@tavoli", "tavoli", 1)
                 : ok("a password alone where the setter refuses the address it lists", {"/Pwd=new"},
                      "tavoli.jp", "user@tavoli", "new", 1);
    c.card = [](CardSettings& s) { s.contexts[1].pdp_type = "IPV6"; };
    c.fault = Fault::AddressIpOnly;
    if (apn) c.transcript = nullptr;  // the context line carries the card's type
    cases.push_back(c);
  }
  {
    Case c = serial(Failure("silent card", {"/APN=x"}));
    c.fault = Fault::Silent;
    c.time_scale = "0.01";
    c.err_has = "the card did not answer \"ate0\" in time";
    cases.push_back(c);
  }
  // Each refusal below the read, with the card's own words.
  {
    struct Refusal {
      const char* name;
      Over over;
      Fault fault;
      const char* on;
      bool before_writes;
      const char* reason;
    };
    for (const Refusal& r : {
             Refusal{"ate0 refused", Over::Serial, Fault::Refused, "ATE0", true,
                     "the card answered \"ate0\" with \"ERROR\""},
             Refusal{"at+creg=0 refused", Over::Serial, Fault::Refused, "AT+CREG=0", true,
                     "the card answered \"at+creg=0\" with \"ERROR\""},
             Refusal{"the context read refused", Over::Both, Fault::Refused, "AT+CGDCONT?", true,
                     "the card answered \"AT+CGDCONT?\" with \"ERROR\""},
             Refusal{"the context read cannot be read", Over::Both, Fault::Unreadable, "AT+CGDCONT?", true,
                     "the answer to \"AT+CGDCONT?\" cannot be read"},
             Refusal{"the context write refused", Over::Both, Fault::Refused, "AT+CGDCONT=", false,
                     "the card answered \"AT+CGDCONT=\" with \"ERROR\""},
             Refusal{"the writes refused with a CME error number", Over::Both, Fault::CmeNumber, "", false,
                     "with \"+CME ERROR: 30\""},
         }) {
      Case c = Failure(r.name, {"/APN=x"});
      c.over = r.over;
      c.fault = r.fault;
      c.fault_on = r.on;
      c.nothing_written = r.before_writes;
      c.err_has = r.reason;
      cases.push_back(c);
    }
  }
  {
    Case c = serial(Failure("port held by another process", {"/APN=x"}));
    c.holder = Case::Holder::Locking;
    c.transcript = NothingReceived;
    cases.push_back(c);
    // As a terminal program or root's ModemManager would: no lock, no exclusive mode.
    c.name = "port held open without a lock";
    c.holder = Case::Holder::Plain;
    cases.push_back(c);
  }
  {
    Case c = serial(ok("reset refused: the settings are already written", {"/APN=r"}, "r",
                       "user@tavoli", "tavoli", 1));
    c.fault = Fault::ResetFails;
    c.err_has = "the card answered \"AT^RESET\" with \"ERROR\"";
    c.printed = kFailed;
    c.exit_status = 1;
    c.resets = 0;
    cases.push_back(c);
  }
  {
    Case c = Failure("a double quote in a value never reaches the card", {"/APN=a\",\"IPV6"});
    c.transcript = NothingReceived;
    cases.push_back(c);
  }
  {
    Case c = Failure("a backslash in a value never reaches the card", {"/APN=a\\b"});
    c.transcript = NothingReceived;
    cases.push_back(c);
  }
  {
    Case c = Failure("a NUL inside the auth answer", {"/APN=x"});
    c.fault = Fault::NulInAnswer;
    c.fault_on = "AT^AUTHDATA?";
    c.transcript = ReadsOnly;
    cases.push_back(c);
  }
  {
    // The context went in; the program puts back the one it read.
    Case c = Failure("the auth write fails after the context write", {"/APN=new", "/Pwd=new"});
    c.fault = Fault::WriteFailsAuth;
    c.transcript = [](const Wire& w) {
      return w.setup + w.Reads() + w.Writes("new", 1, "new", "user@tavoli") + w.Reads() +
             w.ContextWrite("tavoli.jp") + w.Reads();
    };
    cases.push_back(c);
  }
  {
    Case c = Failure("writes answered with a CME error", {"/APN=t"});
    c.fault = Fault::CmeToken;
    c.err_has = "with \"+CME ERROR: TOKEN INVALID\"";
    cases.push_back(c);
  }
  {
    // 70000 does not fit the 16-bit field: written back it would become another number.
    Case c = Failure("a compression value out of range", {"/APN=x"});
    c.card = [](CardSettings& s) {
      for (auto& ctx : s.contexts)
        if (ctx.cid == 16) ctx.d_comp = 70000;
    };
    c.nothing_written = true;
    cases.push_back(c);
  }
  {
    // Written without a type, the entry would go back as 65535; a password given does not
    // make one.
    Case c = Failure("no auth entry and no /Auth=", {"/APN=x"});
    c.card = [](CardSettings& s) { s.auths.clear(); };
    c.nothing_written = true;
    c.err_has = "/Auth=0 (none), /Auth=1 (PAP) or /Auth=2 (CHAP)";
    cases.push_back(c);
    c.name = "no auth entry, a password and no /Auth=";
    c.args = {"/APN=new", "/Pwd=new"};
    cases.push_back(c);
  }
  // Cards as they are met in the field: answers that come late or never, texts that hold
  // the separators, and contexts as later releases of the standard write them.
  {
    // The late OK to the set-up would otherwise answer the context read.
    Case c = serial(Failure("a late answer to ate0: nothing is written", {"/APN=x"}));
    c.fault = Fault::LateAnswer;
    c.fault_on = "ATE0";
    c.time_scale = "0.01";
    c.nothing_written = true;
    cases.push_back(c);
    c.name = "a late answer to at+creg=0: nothing is written";
    c.fault_on = "AT+CREG=0";
    cases.push_back(c);
    c.name = "a late answer to the context read: nothing is written";
    c.fault_on = "AT+CGDCONT?";
    cases.push_back(c);
  }
  {
    Case c = ok("a password with a comma goes back whole", {"/APN=comma"}, "comma", "user@tavoli",
                "pa,ss", 1);
    c.card = [](CardSettings& s) { s.auths[0].password = "pa,ss"; };
    cases.push_back(c);
  }
  {
    // Only the read-back can tell whether the card took it. Over the serial port the
    // time-out is followed by the port's resynchronising probe, not fixed here.
    Case c = ok("the context write's answer never comes", {"/APN=lost", "/Pwd=lost"}, "lost",
                "user@tavoli", "lost", 1);
    c.fault = Fault::LostAnswer;
    c.fault_on = "AT+CGDCONT=";
    c.time_scale = "0.01";
    // The context is read before its password may follow.
    c.transcript = [](const Wire& w) -> std::optional<std::string> {
      if (!w.mbim) return std::nullopt;
      return w.Reads() + w.ContextWrite("lost") + w.Reads() + w.AuthWrite(1, "lost", "user@tavoli") +
             w.Reads() + w.Reset();
    };
    cases.push_back(c);
    c.name = "the auth write's answer never comes";
    c.fault_on = "AT^AUTHDATA=";
    c.transcript = [](const Wire& w) -> std::optional<std::string> {
      if (!w.mbim) return std::nullopt;
      return w.Changed("lost", 1, "lost", "user@tavoli");
    };
    cases.push_back(c);
  }
  {
    Case c = serial(ok("the card restarts before its OK to AT^RESET", {"/APN=gone"}, "gone",
                       "user@tavoli", "tavoli", 1));
    c.fault = Fault::ResetLeaves;
    c.fault_on = "AT^RESET";
    c.restart_at_once = true;
    cases.push_back(c);
  }
  {
    // The card leaves with AT^RESET unanswered: that is its restart.
    Case c = ok("the card leaves before its answer to AT^RESET", {"/APN=gone"}, "gone",
                "user@tavoli", "tavoli", 1);
    c.over = Over::Mbim;
    c.mbim_fault = MbimFault::RemovalMidRequest;
    c.fault_on = "AT^RESET";
    c.transcript = [](const Wire& w) {
      return w.Reads() + w.Writes("gone", 1, "tavoli", "user@tavoli") + w.Reads();
    };
    c.resets = 0;  // the removal stands for it
    c.removed = true;
    cases.push_back(c);
  }
  {
    Case c = ok("a context with an empty PDP type keeps it", {"/APN=notype"}, "notype",
                "user@tavoli", "tavoli", 1);
    c.card = [](CardSettings& s) {
      for (auto& ctx : s.contexts)
        if (ctx.cid == 16) ctx.pdp_type = "";
    };
    c.transcript = [](const Wire& w) {
      return w.setup + w.Reads() + "AT+CGDCONT=16,\"\",\"notype\",\"\",0,0" + w.end +
             w.AuthWrite(1, "tavoli", "user@tavoli") + w.Reads() + w.Reset();
    };
    cases.push_back(c);
  }
  {
    // IPV4V6 with a long address and thirteen parameters, a password with a comma and a
    // user name with escaped quotes: only the APN changes.
    Case c = ok("a later release's context keeps every field", {"/APN=later"}, "later", "", "", 1);
    c.card = [](CardSettings& s) { s = LaterReleaseSettings(); };
    c.user = std::nullopt;
    c.password = std::nullopt;
    c.auth_type = std::nullopt;
    c.transcript = nullptr;
    cases.push_back(c);
  }
  // The MBIM side's own faults.
  cases.push_back(MbimFailure("the context read is not supported", MbimFault::Unsupported,
                              "AT+CGDCONT?", [](const Wire&) { return std::string(); }));
  // The context went in; the program puts back the one it read.
  auto put_back = [](const Wire& w) {
    return w.Reads() + w.ContextWrite("new") + w.Reads() + w.ContextWrite("tavoli.jp") + w.Reads();
  };
  auto context_read_only = [](const Wire& w) { return "AT+CGDCONT?" + w.end; };
  cases.push_back(MbimFailure("the auth write is not supported: the context is written back",
                              MbimFault::Unsupported, "AT^AUTHDATA=", put_back));
  cases.push_back(MbimFailure("the auth read ends with a failure status", MbimFault::FailureStatus,
                              "AT^AUTHDATA?", context_read_only));
  cases.push_back(MbimFailure("the context answer is cut short", MbimFault::CutShort, "AT+CGDCONT?",
                              context_read_only));
  cases.push_back(MbimFailure("the auth answer's length lies", MbimFault::LyingLength,
                              "AT^AUTHDATA?", [](const Wire& w) { return w.Reads(); }));
  {
    // The device service opens it at its first request: that request's failure says so.
    Case c = MbimFailure("the device's open answered with a failure status", MbimFault::OpenFails, "",
                         [](const Wire&) { return std::string(); });
    c.err_has = "the exchange of \"AT+CGDCONT?\" failed";
    cases.push_back(c);
  }
  {
    Case c = MbimFailure("the card is silent", MbimFault::Silent, "AT+CGDCONT?",
                         [](const Wire&) { return std::string(); });
    c.time_scale = "0.01";
    cases.push_back(c);
  }
  {
    Case c = MbimFailure("silent to the auth write: the context is written back", MbimFault::Silent,
                         "AT^AUTHDATA=", put_back);
    c.time_scale = "0.01";
    cases.push_back(c);
  }
  {
    Case c = MbimFailure("removed while the auth is read", MbimFault::RemovalMidRequest,
                         "AT^AUTHDATA?", context_read_only);
    c.removed = true;
    cases.push_back(c);
  }
  {
    // The card's SIM status is the SIM message, as "+CME ERROR: 10" is on the serial port.
    Case c = MbimFailure("status SIM_NOT_INSERTED to the auth read", MbimFault::SimNotInserted,
                         "AT^AUTHDATA?", context_read_only);
    c.printed = kNoSim;
    cases.push_back(c);
  }
  {
    // Gone after the context write: nothing can be put back, and the run says it failed.
    Case c = MbimFailure("removed while the auth is written", MbimFault::RemovalMidRequest,
                         "AT^AUTHDATA=", [](const Wire& w) { return w.Reads() + w.ContextWrite("new"); });
    c.removed = true;
    c.apn = "new";
    cases.push_back(c);
  }
  return cases;
}

// Each row once for each transport it runs over.
std::vector<Case> Rows() {
  std::vector<Case> rows;
  for (const Case& c : Cases()) {
    for (const Wire* w : {&kSerialWire, &kMbimWire}) {
      if (c.over != Over::Both && (c.over == Over::Mbim) != w->mbim) continue;
      Case row = c;
      row.wire = w;
      row.row_name = std::string(c.name) + " over " + w->label;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::string RowName(const ::testing::TestParamInfo<Case>& info) {
  std::string n;
  for (char ch : info.param.row_name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
}

// The row against a card of its transport: CardServer on the serial port, MbimCard on
// the cdc-wdm node.
template <class Card>
void RunRow(const Case& c) {
  const Wire& w = *c.wire;
  const CardSettings initial = e2e::StartingSettings(c.card);
  UmockdevCard bed;
  Latch exited;
  CardEngine engine = e2e::FaultyEngine(initial, c.fault, c.fault_on);
  Card card(std::move(engine));
  if constexpr (std::is_same_v<Card, MbimCard>) card.SetFault(c.mbim_fault, c.fault_on);
  int held = -1;
  if (c.plugged) {
    CardIdentity identity = c.identity;
    identity.mbim = w.mbim;
    int index = bed.Plug(identity);
    ASSERT_GE(index, 0);
    card.SetRestartHandler([&bed, &exited, index, at_once = c.restart_at_once] {
      if (!at_once) exited.Wait(kRestartWaitMs);
      return bed.Replug(index);
    });
    if constexpr (std::is_same_v<Card, MbimCard>)
      card.SetRemovalHandler([&bed, index] { bed.Unplug(index); });
    ASSERT_TRUE(card.Start(bed.PcUiMasterFd(index)));
    if (c.holder != Case::Holder::None) {
      held = open(bed.PcUiPtyPath(index).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(held, 0);
      if (c.holder == Case::Holder::Locking) {
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
      }
    }
  }
  std::vector<std::string> argv = {APNORA_BINARY};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  std::vector<std::string> env = bed.ChildEnvironment();
  if (c.time_scale) env.push_back(std::string("APNORA_TIME_SCALE=") + c.time_scale);
  env.push_back(w.setting);
  env.push_back("DISPLAY=");
  env.push_back("WAYLAND_DISPLAY=");
  const auto start = std::chrono::steady_clock::now();
  ChildResult r = RunChild(argv, env, 60000, c.input);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start).count();
  exited.Open();
  if (held >= 0) close(held);
  if (c.resets > 0) {
    EXPECT_TRUE(card.WaitForRestarts(c.resets, kRestartWaitMs));
  }
  card.Stop();

  ASSERT_NO_FATAL_FAILURE(e2e::ExpectRun(r, c.exit_status, c.printed, c.err_has));
  // Every failed change says why, on a line of its own; a missing card or SIM is its own
  // reason.
  if (c.printed == kFailed) {
    EXPECT_NE(r.err.find("apnora: "), std::string::npos) << "no reason for a failure";
  }
  if (c.holder != Case::Holder::None) {
    // The holder is this test process, named on one line.
    EXPECT_NE(r.err.find(" in use by process " + std::to_string(getpid()) + " ("), std::string::npos)
        << r.err;
  }
  const std::string transcript = card.Transcript();
  if (c.transcript) {
    if (std::optional<std::string> expected = c.transcript(w)) {
      EXPECT_EQ(transcript, *expected);
    }
  }
  if (c.nothing_written) e2e::ExpectNothingWritten(transcript);
  if (c.new_context) {
    EXPECT_NE(transcript.find("AT+CGDCONT=16,\"IP\",\"fresh\""), std::string::npos) << transcript;
  }
  EXPECT_EQ(transcript.find("a\",\"IPV6"), std::string::npos);
  CardSettings after = card.Settings();
  EXPECT_EQ(after, e2e::Expected(c, initial, after));
  EXPECT_EQ(card.Resets(), c.resets);
  if constexpr (std::is_same_v<Card, MbimCard>) {
    EXPECT_EQ(card.WaitForRemovals(1, 0), c.removed);
    if (c.removed) {
      EXPECT_LT(ms, kRemovalLimitMs);
      ::testing::Test::RecordProperty("run_ms", static_cast<int>(ms));
    }
  }
}

class CommandLineE2E : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineE2E, Runs) {
  const Case& c = GetParam();
  if (c.wire->mbim)
    RunRow<MbimCard>(c);
  else
    RunRow<CardServer>(c);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineE2E, ::testing::ValuesIn(Rows()), RowName);

// A factory card, plugged in and served, with a fault on one command; the program's
// environment with the waits scaled.
class FaultyCardE2E : public ::testing::Test {
 protected:
  void Serve(Fault fault, const char* command, const char* time_scale) {
    CardEngine engine;
    engine.SetFault(fault, command);
    card = std::make_unique<CardServer>(std::move(engine));
    int index = bed.Plug(CardIdentity{});
    ASSERT_GE(index, 0);
    ASSERT_TRUE(card->Start(bed.PcUiMasterFd(index)));
    env = bed.ChildEnvironment();
    env.push_back("APNORA_WINDOWS_VERSION=6.1");
    env.push_back(std::string("APNORA_TIME_SCALE=") + time_scale);
  }
  void TearDown() override {
    if (card) card->Stop();
  }

  UmockdevCard bed;
  std::unique_ptr<CardServer> card;
  std::vector<std::string> env;
};

// The program this test started and that still runs: its pid and its arguments as
// /proc/<pid>/cmdline shows them to everyone; {0, ""} when there is none.
std::pair<pid_t, std::string> RunningProgram() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    char state;
    int ppid = 0;
    fields >> state >> ppid;
    if (ppid != getpid()) continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (args.rfind(APNORA_BINARY, 0) == 0)
      return {static_cast<pid_t>(std::atoi(entry.path().filename().c_str())), args};
  }
  return {0, ""};
}

// Another user's `ps` reads /proc/<pid>/cmdline: while the program waits on the card, the
// password given with /Pwd= is no longer there.
TEST_F(FaultyCardE2E, ThePasswordLeavesTheProcessArguments) {
  ASSERT_NO_FATAL_FAILURE(Serve(Fault::Silent, "AT+CGDCONT?", "0.1"));
  ChildResult r;
  std::thread run([&] { r = RunChild({APNORA_BINARY, "/Pwd=s3cretpw", "/APN=x"}, env, 60000); });
  std::string seen;
  if (card->WaitForCommands(3, 20000)) seen = RunningProgram().second;
  run.join();
  ASSERT_NE(seen, "") << "the program was not found while it waited";
  EXPECT_NE(seen.find("/Pwd="), std::string::npos);
  EXPECT_EQ(seen.find("s3cret"), std::string::npos);
  EXPECT_EQ(r.exit_status, 1);
}

// Every run that reads the card holds its stored password: none may leave a core dump, also
// one that was given no password (--show) in a shell that allows core files.
TEST_F(FaultyCardE2E, ARunThatReadsTheCardMakesNoCoreDump) {
  ASSERT_NO_FATAL_FAILURE(Serve(Fault::Silent, "AT+CGDCONT?", "0.1"));
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &before), 0);
  rlimit allowed = before;
  allowed.rlim_cur = allowed.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &allowed), 0);
  std::atomic<pid_t> pid{0};
  ChildResult r;
  std::thread run([&] { r = RunChild({APNORA_BINARY, "--show"}, env, 60000, {}, [&](int p) { pid = p; }); });
  std::string limits, cwd;
  if (card->WaitForCommands(3, 20000) && pid > 0) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Max core file size", 0) == 0) limits = line;
    std::error_code ec;
    cwd = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec).string();
    kill(pid, SIGABRT);
  }
  run.join();
  setrlimit(RLIMIT_CORE, &before);
  ASSERT_NE(limits, "") << "the program was not found while it read the card";
  std::istringstream fields(limits.substr(std::strlen("Max core file size")));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0") << limits;
  EXPECT_EQ(r.signal, SIGABRT);
  for (const std::string& name : std::vector<std::string>{"core", "core." + std::to_string(pid.load())}) {
    const std::string path = cwd + "/" + name;
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
    std::filesystem::remove(path);
  }
}

// The program on a terminal of its own, as a person runs it: what it wrote there (the
// screen, with the terminal's echo of what was typed) and its exit status. `typed` is typed
// once `prompt` is on the screen.
struct TerminalRun {
  std::string screen;
  int exit_status = -1;
};
TerminalRun RunOnTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& prompt, const std::string& typed) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const std::string& entry : env) {
    const std::string name = entry.substr(0, entry.find('='));
    std::erase_if(environment, [&](const std::string& old) { return old.rfind(name + "=", 0) == 0; });
    environment.push_back(entry);
  }
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  TerminalRun run;
  if (pid < 0) return run;
  bool typed_yet = false;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;  // the bound: a program that never ends fails here
    char buf[512];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program and its terminal are gone
    run.screen.append(buf, static_cast<std::size_t>(n));
    if (!typed_yet && run.screen.find(prompt) != std::string::npos) {
      typed_yet = true;
      (void)!write(master, typed.data(), typed.size());
    }
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  return run;
}

// --password-stdin typed at a terminal: asked for, as sudo asks, and never shown.
TEST_F(FaultyCardE2E, APasswordTypedAtATerminalIsAskedForAndNotShown) {
  ASSERT_NO_FATAL_FAILURE(Serve(Fault::None, "", "1"));
  TerminalRun run = RunOnTerminal({APNORA_BINARY, "--password-stdin", "/APN=typed.apn"}, env,
                                  "Password: ", "typ3d-secret\r");
  EXPECT_NE(run.screen.find("Password: "), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("typ3d"), std::string::npos) << run.screen;
  EXPECT_EQ(run.exit_status, 0) << run.screen;
  const CardSettings after = card->Settings();
  ASSERT_NE(after.Auth(16), nullptr);
  EXPECT_EQ(after.Auth(16)->password, "typ3d-secret");
  EXPECT_EQ(after.Context(16)->apn, "typed.apn");
}

// Told to stop between the context write and the auth write, the program finishes the
// pair, says what the card holds, does not restart it, and ends of that signal: the card
// never keeps the new APN with the old password.
TEST(CommandLineE2ESignal, ASignalBetweenTheTwoWritesWaitsForThePair) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    UmockdevCard bed;
    // Byte by byte, the context write's answer takes long enough for the signal to land
    // inside the pair.
    CardEngine engine;
    engine.SetFault(Fault::Bytewise, "");
    CardServer card(std::move(engine));
    int index = bed.Plug(CardIdentity{});
    ASSERT_GE(index, 0);
    ASSERT_TRUE(card.Start(bed.PcUiMasterFd(index)));
    std::vector<std::string> env = bed.ChildEnvironment();
    env.push_back("APNORA_WINDOWS_VERSION=6.1");
    ChildResult r;
    std::thread run([&] { r = RunChild({APNORA_BINARY, "/APN=sig.apn", "/Pwd=sig"}, env, 60000); });
    // ate0, at+creg=0, the two reads, then the context write.
    bool written = card.WaitForCommands(5, 20000);
    pid_t pid = written ? RunningProgram().first : 0;
    if (pid > 0) kill(pid, sig);
    run.join();
    card.Stop();
    ASSERT_GT(pid, 0) << "the program was not found inside its writes";
    EXPECT_EQ(r.signal, sig) << r.err;
    EXPECT_NE(r.err.find("stopped by a signal"), std::string::npos) << r.err;
    const CardSettings after = card.Settings();
    ASSERT_NE(after.Context(16), nullptr);
    EXPECT_EQ(after.Context(16)->apn, "sig.apn");
    ASSERT_NE(after.Auth(16), nullptr);
    EXPECT_EQ(after.Auth(16)->password, "sig");
    EXPECT_EQ(card.Resets(), 0);
  }
}

// A flood of signals inside the pair ends as one signal does: the handler never waits on
// anything, so the pair still finishes, one line says what the card holds, and the
// program ends of the first signal. The card is silent on the context write, so the
// whole flood lands while the pair is held open.
TEST_F(FaultyCardE2E, AFloodOfSignalsInsideThePairEndsAsOneDoes) {
  ASSERT_NO_FATAL_FAILURE(Serve(Fault::Silent, "AT+CGDCONT=", "0.1"));
  std::atomic<pid_t> child{0};
  ChildResult r;
  std::thread run([&] {
    r = RunChild({APNORA_BINARY, "/APN=flood.apn", "/Pwd=flood"}, env, 60000, {},
                 [&child](int pid) { child = pid; });
  });
  bool written = card->WaitForCommands(5, 20000);  // the reads, then the context write
  long sent = 0;
  // As fast as they go, far more than a pipe holds, so one byte a signal into a pipe that
  // blocks when full would stop every thread; until the program has gone or has sent its
  // read-back, which the flood would otherwise starve of the processor on a loaded machine.
  for (; written && child > 0 && sent < 400000; ++sent) {
    if (kill(child, sent == 2500 ? SIGTERM : SIGHUP) != 0) break;
    if (sent > 100000 && sent % 1024 == 0 && card->WaitForCommands(6, 0)) break;
  }
  run.join();
  ASSERT_TRUE(written) << r.err;
  EXPECT_GE(sent, 5000);
  EXPECT_FALSE(r.timed_out) << "the program hung under " << sent << " signals";
  EXPECT_EQ(r.signal, SIGHUP) << r.err;
  EXPECT_EQ(card->Resets(), 0);
  const CardSettings after = card->Settings();
  ASSERT_NE(after.Context(16), nullptr);
  ASSERT_NE(after.Auth(16), nullptr);
  // The write the card never answered was not carried out: the earlier state, whole.
  EXPECT_EQ(after.Context(16)->apn, FactorySettings().Context(16)->apn);
  EXPECT_EQ(after.Auth(16)->password, FactorySettings().Auth(16)->password);
  // Why the write failed (its answer never came), then what the card holds.
  EXPECT_EQ(r.err, "apnora: the card did not finish its answer to \"AT+CGDCONT=\" in time\n"
                   "apnora: stopped by a signal: the card holds its earlier settings\n");
}

// The restart takes the card off the bus; it comes back on new ttys with what it stored,
// and the next run finds it there.
TEST(CommandLineE2ERestart, TheCardComesBackWithItsSettings) {
  UmockdevCard bed;
  CardServer card;
  int index = bed.Plug(CardIdentity{});
  ASSERT_GE(index, 0);
  const std::string first_node = bed.PcUiNode(index);
  Latch first_exited, second_exited;
  card.SetRestartHandler([&] {
    (card.Resets() == 1 ? first_exited : second_exited).Wait(kRestartWaitMs);
    return bed.Replug(index);
  });
  ASSERT_TRUE(card.Start(bed.PcUiMasterFd(index)));
  std::vector<std::string> env = bed.ChildEnvironment();
  env.push_back("APNORA_WINDOWS_VERSION=6.1");

  ChildResult first = RunChild({APNORA_BINARY, "/APN=after.restart"}, env, 60000);
  first_exited.Open();
  ASSERT_EQ(first.out, "");
  ASSERT_TRUE(card.WaitForRestarts(1, 10000));
  ChildResult second = RunChild({APNORA_BINARY, "/Username=again"}, env, 60000);
  second_exited.Open();
  card.Stop();
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_NE(bed.PcUiNode(index), first_node);
  EXPECT_EQ(card.Resets(), 2);
  const std::string transcript = card.Transcript();
  const std::string second_run = transcript.substr(transcript.find("AT^RESET\r\n") + 10);
  // A user name alone leaves the context as the card holds it: no context line goes.
  EXPECT_EQ(second_run, kReads + e2e::AuthWrite(1, "tavoli", "again") + kReadBack + "AT^RESET\r\n");
  EXPECT_EQ(card.Settings().Auth(16)->user_name, "again");
}

}  // namespace

namespace {

std::string ReadAll(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

}  // namespace

// The simulated card as a program (the demo and the benchmark use it): it runs apnora
// against itself and leaves its stored settings and what it received in files.
TEST(CardsimProgram, RunsAProgramAgainstTheCardAndLeavesItsState) {
  char dir[] = "/tmp/cardsim-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string state = std::string(dir) + "/state", transcript = std::string(dir) + "/transcript";
  ChildResult r = RunChild({CARDSIM_BINARY, "--state", state, "--transcript", transcript, "--",
                            APNORA_BINARY, "/APN=from.program", "/Auth=0"},
                           {"APNORA_WINDOWS_VERSION=6.1"}, 60000);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  CardSettings stored;
  ASSERT_TRUE(ParseSettings(ReadAll(state), &stored));
  ASSERT_NE(stored.Context(16), nullptr);
  EXPECT_EQ(stored.Context(16)->apn, "from.program");
  EXPECT_EQ(stored.Auth(16)->auth_type, 0);
  EXPECT_EQ(ReadAll(transcript),
            kReads + Writes("from.program", 0, "tavoli", "user@tavoli") + kReadBack + "AT^RESET\r\n");
  std::remove(state.c_str());
  std::remove(transcript.c_str());
  rmdir(dir);
}

// A read of the context answered only with noise yields "ERROR" from the AT service; taken
// as "no context 16" it would blank the card's PDP type and address and report success.
TEST_F(FaultyCardE2E, NoiseAnsweringTheContextReadNeverOverwritesIt) {
  ASSERT_NO_FATAL_FAILURE(Serve(Fault::Garbage, "AT+CGDCONT?", "0.01"));
  ChildResult r = RunChild({APNORA_BINARY, "/APN=x"}, env, 60000);
  EXPECT_EQ(r.out, kFailed);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(card->Settings(), FactorySettings());
}

namespace {

using mmstub::ModemManagerStandIn;

// ModemManager's stand-in on a private bus that the test starts, beside the card: each
// InhibitDevice call records what the card had received by then.
struct ModemManagerBed {
  void Serve(std::vector<std::string> devices, ModemManagerStandIn::Answer answer, Fault fault,
             const char* fault_on, bool standin = true) {
    ASSERT_TRUE(bus.Start());
    CardEngine engine;
    engine.SetFault(fault, fault_on);
    card = std::make_unique<CardServer>(std::move(engine));
    int index = bed.Plug(CardIdentity{});
    ASSERT_GE(index, 0);
    card->SetRestartHandler([this, index] {
      exited.Wait(kRestartWaitMs);
      return bed.Replug(index);
    });
    ASSERT_TRUE(card->Start(bed.PcUiMasterFd(index)));
    device = bed.UsbDeviceSysPath(index);
    for (std::string& d : devices)
      if (d == "card") d = device;
    if (standin) {
      ASSERT_TRUE(mm.Start(bus.Address(), {devices, answer}));
      mm.SetObserver([this] { return card->Transcript(); });
    }
    env = bed.ChildEnvironment();
    env.push_back("APNORA_WINDOWS_VERSION=6.1");
    env.push_back(std::string(platform::kModemManagerBusSetting) + "=" + bus.Address());
  }
  ~ModemManagerBed() {
    exited.Open();
    if (card) card->Stop();
  }

  mmstub::PrivateBus bus;
  ModemManagerStandIn mm;
  UmockdevCard bed;
  Latch exited;
  std::unique_ptr<CardServer> card;
  std::string device;
  std::vector<std::string> env;
};

TEST(ModemManagerE2E, InhibitedBeforeTheFirstCommandAndLiftedAfterTheLast) {
  struct Case {
    const char* name;
    std::vector<std::string> modems;
    ModemManagerStandIn::Answer answer = ModemManagerStandIn::Answer::Accept;
    Fault fault = Fault::None;
    bool standin = true;
    int exit_status = 0;
    bool inhibited = true;
    // Each a part of its own line of standard error, in this order; none: nothing about
    // ModemManager there.
    std::vector<std::string> err_has = {};
    const char* time_scale = nullptr;
  } cases[] = {
      {"success", {"/sys/devices/other", "card"}, ModemManagerStandIn::Answer::Accept, Fault::None,
       true, 0, true},
      {"the card fails", {"card"}, ModemManagerStandIn::Answer::Accept, Fault::SimFailure, true, 1,
       true, {"the card reports a SIM failure: \"+CME ERROR: SIM failure\""}},
      // It keeps the card: using it beside ModemManager would mix both conversations.
      {"refused: one line, the card is left alone", {"card"}, ModemManagerStandIn::Answer::Refuse,
       Fault::None, true, 1, false, {"run apnora as an administrator"}},
      {"no polkit: one line, the card is left alone", {"card"},
       ModemManagerStandIn::Answer::NoAuthority, Fault::None, true, 1, false, {"polkitd"}},
      {"another card only: nothing asked, nothing said", {"/sys/devices/other"},
       ModemManagerStandIn::Answer::Accept, Fault::None, true, 0, false},
      {"not running: one line, the run goes on", {}, ModemManagerStandIn::Answer::Accept,
       Fault::None, false, 0, false, {"not running"}},
      // 120 s scaled to 2.4: the wait is told at once, its end with the reason.
      {"never answers: the wait is told, then why the card is left alone", {"card"},
       ModemManagerStandIn::Answer::Never, Fault::None, true, 1, false,
       {"has not yet answered the request to leave the card alone: waiting up to 3 s for its answer",
        "did not answer the request to leave the card alone within 3 s"},
       "0.02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModemManagerBed run;  // a fresh bus, card and stand-in for each case
    ASSERT_NO_FATAL_FAILURE(run.Serve(c.modems, c.answer, c.fault, "", c.standin));
    if (c.time_scale) run.env.push_back(std::string("APNORA_TIME_SCALE=") + c.time_scale);
    ChildResult r = RunChild({APNORA_BINARY, "/APN=mm"}, run.env, 60000);
    run.exited.Open();
    EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
    const std::string transcript = run.card->Transcript();
    auto calls = run.mm.Calls();
    if (c.inhibited) {
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[0].uid, run.device);
      EXPECT_TRUE(calls[0].inhibit);
      EXPECT_EQ(calls[0].seen, "");  // before the first AT command
      EXPECT_EQ(calls[1].uid, run.device);
      EXPECT_FALSE(calls[1].inhibit);
      EXPECT_EQ(calls[1].seen, transcript);  // after the last
      EXPECT_NE(transcript, "");
    } else {
      // Only a request that was never answered arrived.
      EXPECT_EQ(calls.size(), c.answer == ModemManagerStandIn::Answer::Never ? 1u : 0u);
    }
    if (c.answer != ModemManagerStandIn::Answer::Accept) {
      EXPECT_EQ(transcript, "");
    }
    if (c.err_has.empty()) {
      EXPECT_EQ(r.err.find("ModemManager"), std::string::npos) << r.err;
    }
    std::istringstream lines(r.err);
    std::string line;
    for (const std::string& part : c.err_has)
      EXPECT_TRUE(std::getline(lines, line) && line.find(part) != std::string::npos)
          << part << " in:\n" << r.err;
    EXPECT_FALSE(std::getline(lines, line)) << r.err;
  }
}

// Told to stop while it waits on the card, the program still lifts the inhibition, then
// ends of that signal.
TEST(ModemManagerE2E, LiftedWhenTheRunIsInterrupted) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ModemManagerBed run;
    ASSERT_NO_FATAL_FAILURE(
        run.Serve({"card"}, ModemManagerStandIn::Answer::Accept, Fault::Silent, "AT+CGDCONT?"));
    struct stat pty {};
    ASSERT_EQ(stat(run.bed.PcUiPtyPath(0).c_str(), &pty), 0);
    run.mm.SetObserver([rdev = pty.st_rdev] {
      return platform::FindPortHolders(rdev, static_cast<int>(getpid())).empty() ? "port free" : "port held";
    });
    ChildResult r;
    std::thread program([&] { r = RunChild({APNORA_BINARY, "/APN=x"}, run.env, 60000); });
    bool waiting = run.card->WaitForCommands(3, 20000);
    pid_t pid = waiting ? RunningProgram().first : 0;
    if (pid > 0) kill(pid, sig);
    program.join();
    ASSERT_GT(pid, 0) << "the program was not found while it waited";
    EXPECT_EQ(r.signal, sig);
    auto calls = run.mm.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].inhibit);
    EXPECT_FALSE(calls[1].inhibit);
    EXPECT_EQ(calls[1].uid, calls[0].uid);
    // The port was closed before ModemManager was given the card back.
    EXPECT_EQ(calls[1].seen, "port free");
  }
}

}  // namespace
