// The options for scripts (--show, --list, --device, --json, --dry-run) of the real
// program, end to end: one or two simulated cards, serial or MBIM, plugged in with
// umockdev. Each row checks the exit status, what was printed (a --json document parsed by
// python3's json module and checked field by field), and what each card received: nothing
// written where nothing may be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardChange.h"
#include "tools/cardsim/CardServer.h"
#include "tools/cardsim/ChildProcess.h"
#include "tools/cardsim/Latch.h"
#include "tools/cardsim/MbimCard.h"
#include "tools/cardsim/UmockdevCard.h"

using namespace cardsim;

// Rows name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Expected where no card is plugged in, and also where --device names a path that belongs to no
// card.
const std::string kNoCard = "デバイスが見つかりません";
// Expected when cards are present but the one in question is not the operator's: a card of
// Kind::Other alone, or one picked with --device while a usable card sits beside it.
const std::string kNoOperatorCard = "Tavoliのデバイスが見つかりません";
const std::string kReadFailed = "読み込みが失敗しました";
// Bounds two waits: the simulated card's wait for the program to exit before it replugs, and the
// test's wait for that restart to be done.
constexpr int kRestartWaitMs = 10000;

enum class Kind { Serial, Mbim, Other };  // Other: a serial card of another company

struct Case {
  const char* name;
  std::vector<Kind> cards = {Kind::Serial};
  // "{node1}" and "{usb1}" stand for card 1's node and USB path.
  std::vector<std::string> args;
  Fault fault = Fault::None;  // of every card
  bool held = false;          // card 0's node is held open by this process
  int exit_status = 0;
  std::optional<std::string> printed;  // the whole standard output
  std::vector<std::string> out_has;    // lines of standard output
  std::string err_has;
  // Fields of the --json document, flattened ("card.node", "cards.1.free"); values as
  // JSON writes them, with the same placeholders.
  std::map<std::string, std::string> json;
  int changed = -1;  // the card whose APN becomes "new.apn" (and restarts); -1: none
  // What every card is given instead of the testbed's defaults: its product string (empty:
  // the default), its interface strings, and a change to its factory settings.
  std::string product_name;
  std::vector<std::string> interface_names;
  std::function<void(CardSettings&)> stored;
  std::vector<std::string> out_lacks;  // texts standard output must not hold
};

// googletest finds this by argument-dependent lookup and shows the row's name in messages instead
// of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The document as "path=value" lines: a JSON parser of the test's own choosing, not the
// program's writer, reads it, and checks it against the documented schema where the
// jsonschema module is installed.
std::map<std::string, std::string> Flatten(const std::string& doc, bool* parsed) {
  // mkstemp overwrites the X's in place, so this has to be a writable array. The document travels
  // as a file because the -c option already takes up the script's place on the command line.
  char path[] = "/tmp/apnora-json-XXXXXX";
  int fd = mkstemp(path);
  std::map<std::string, std::string> fields;
  *parsed = false;
  if (fd < 0) return fields;
  (void)!write(fd, doc.data(), doc.size());
  close(fd);
  // Objects add their key to the path; a list adds one "length" line and then its index for each
  // element. {"cards":[{"free":true}]} gives cards.length=1 and cards.0.free=true. An empty object
  // yields no line. Leaves go through json.dumps, so strings keep their quotes, null stays null,
  // and ensure_ascii=False leaves Japanese text readable for comparison. json.loads rejects
  // anything after the document, and a schema violation raises, so both end in a nonzero exit
  // status.
  const char* script =
      "import json,sys\n"
      "def walk(p,v):\n"
      "  if isinstance(v,dict):\n"
      "    for k in v: walk(p+[k],v[k])\n"
      "  elif isinstance(v,list):\n"
      "    print('.'.join(p+['length'])+'='+str(len(v)))\n"
      "    for i,e in enumerate(v): walk(p+[str(i)],e)\n"
      "  else: print('.'.join(p)+'='+json.dumps(v,ensure_ascii=False))\n"
      "doc=json.loads(open(sys.argv[1],encoding='utf-8').read())\n"
      "try:\n"
      "  import jsonschema\n"
      "except ImportError:\n"
      "  jsonschema=None\n"
      "if jsonschema: jsonschema.validate(doc,json.load(open(sys.argv[2])))\n"
      "walk([],doc)\n";
  // With -c, sys.argv[0] is "-c" itself, which makes the document argv[1] and the schema argv[2].
  ChildResult r = RunChild({"/usr/bin/env", "python3", "-c", script, path, OUTPUT_SCHEMA}, {}, 30000);
  // Removed before the exit status is looked at, so a document that fails to parse leaves no file
  // behind.
  std::remove(path);
  if (r.exit_status != 0) {
    // ADD_FAILURE rather than a fatal assertion, since those need a function that returns void.
    // The parsed flag stays false and tells the caller to stop.
    ADD_FAILURE() << r.err;
    return fields;
  }
  *parsed = true;
  std::size_t at = 0;
  while (at < r.out.size()) {
    std::size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(at, end - at);
    std::size_t eq = line.find('=');
    // Splitting at the first '=' keeps values whole that contain one: a="x=y" becomes key a and
    // value "x=y". json.dumps escapes line breaks inside strings, so one field is one line.
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return fields;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const auto row = [&](Case c) { cases.push_back(std::move(c)); };
  const std::string kCard0 = "\"Korvex LTE Data Card - PC UI Interface (COM";
  // One serial card.
  row({.name = "show",
       .args = {"--show"},
       .out_has = {"transport: serial", "port: {node0}", "usb: {usb0}", "apn: \"tavoli.jp\"",
                   "pdp type: \"IP\"", "user name: \"user@tavoli\"", "auth type: 1 (PAP)", "password: set"}});
  // Texts from the card and the device reach the terminal escaped, never raw: ESC, the C1
  // CSI (UTF-8 C2 9B), DEL and a byte that is not UTF-8, and a product string that names
  // "PC UI" (which every port of the card carries) lists the card once.
  const std::string kHostile = "\x1b]0;x\x07\xC2\x9B" "31m\x7f\xFF";
  const std::string kHostileShown = "\\x1b]0;x\\x07\\u009b31m\\x7f\\xff";
  // As the test's JSON reader prints the parsed string: C0 escaped, C1 and DEL as they are.
  const std::string kHostileJson = "\\u001b]0;x\\u0007\xC2\x9B" "31m\x7f\uFFFD";
  const auto hostile_card = [kHostile](CardSettings& s) {
    for (auto& ctx : s.contexts)
      if (ctx.cid == 16) ctx.apn = "a" + kHostile;
    for (auto& auth : s.auths)
      if (auth.cid == 16) auth.user_name = "u" + kHostile;
  };
  row({.name = "hostile stored texts shown escaped",
       .args = {"--show"},
       .out_has = {"apn: \"a" + kHostileShown + "\"", "user name: \"u" + kHostileShown + "\""},
       .stored = hostile_card});
  row({.name = "hostile stored texts in JSON",
       .args = {"--show", "--json"},
       .json = {{"settings.context.apn", "\"a" + kHostileJson + "\""},
                {"settings.auth.user_name", "\"u" + kHostileJson + "\""}},
       .stored = hostile_card});
  // A user name a Japanese Windows program left in Shift_JIS: shown decoded, and written
  // back byte for byte by a change of the APN alone.
  const auto sjis_user = [](CardSettings& s) {
    for (auto& auth : s.auths)
      if (auth.cid == 16) auth.user_name = "\x83\x65\x83\x58\x83\x67";
  };
  row({.name = "Shift_JIS user name shown decoded",
       .args = {"--show"},
       .out_has = {"user name: \"テスト\""},
       .stored = sjis_user});
  row({.name = "Shift_JIS user name kept by a change of the APN",
       .args = {"/APN=new.apn"},
       .printed = "",
       .changed = 0,
       .stored = sjis_user});
  row({.name = "hostile product string listed once and escaped",
       .args = {"--list"},
       .out_has = {"serial\t{node0}\t{usb0}\tfree\t\"PC UI " + kHostileShown + " - PC UI Interface (COM"},
       .product_name = "PC UI " + kHostile,
       .out_lacks = {" - Modem", " - Diagnostics"}});
  row({.name = "hostile product string in --show",
       .args = {"--show"},
       .out_has = {"name: \"PC UI " + kHostileShown + " - PC UI Interface (COM", "port: {node0}"},
       .product_name = "PC UI " + kHostile});
  row({.name = "hostile product string in JSON",
       .args = {"--list", "--json"},
       .json = {{"cards.length", "1"}, {"cards.0.card.node", "\"{node0}\""}},
       .product_name = "PC UI " + kHostile});
  row({.name = "hostile product and interface strings of an MBIM card",
       .cards = {Kind::Mbim},
       .args = {"--show"},
       .out_has = {"name: \"" + kHostileShown + " - i" + kHostileShown + "\"", "transport: mbim"},
       .product_name = kHostile,
       .interface_names = {"i" + kHostile}});
  row({.name = "show as JSON",
       .args = {"--show", "--json"},
       .json = {{"command", "\"show\""}, {"ok", "true"}, {"card.transport", "\"serial\""},
                {"card.node", "\"{node0}\""}, {"card.usb_path", "\"{usb0}\""},
                {"settings.context.apn", "\"tavoli.jp\""}, {"settings.context.pdp_type", "\"IP\""},
                {"settings.auth.type", "1"}, {"settings.auth.type_name", "\"PAP\""},
                {"settings.auth.user_name", "\"user@tavoli\""}, {"settings.auth.password_set", "true"},
                {"error", "null"}}});
  row({.name = "show by USB path", .args = {"--show", "--device", "{usb0}"}, .out_has = {"port: {node0}"}});
  row({.name = "list", .args = {"--list"}, .out_has = {"serial\t{node0}\t{usb0}\tfree\t" + kCard0}});
  row({.name = "list as JSON",
       .args = {"--list", "--json"},
       .json = {{"command", "\"list\""}, {"cards.length", "1"}, {"cards.0.card.node", "\"{node0}\""},
                {"cards.0.card.usb_path", "\"{usb0}\""}, {"cards.0.free", "true"},
                {"cards.0.held_by.length", "0"}, {"error", "null"}}});
  row({.name = "list names who holds the port",
       .args = {"--list", "--json"},
       .held = true,
       .json = {{"cards.0.free", "false"}, {"cards.0.held_by.length", "1"}, {"cards.0.held_by.0.pid", "{pid}"}}});
  row({.name = "dry run",
       .args = {"/APN=new.apn", "/Pwd=hidden", "--dry-run"},
       .out_has = {"port: {node0}", "now apn: \"tavoli.jp\"", "would write apn: \"new.apn\"",
                   "would write password: set"}});
  row({.name = "dry run as JSON with --device",
       .args = {"--dry-run", "--json", "/APN=new.apn", "--device", "{node0}"},
       .json = {{"command", "\"change\""}, {"ok", "true"}, {"dry_run", "true"},
                {"before.context.apn", "\"tavoli.jp\""}, {"wanted.context.apn", "\"new.apn\""},
                {"wanted.auth.user_name", "\"user@tavoli\""}, {"after", "null"}, {"restarted", "false"},
                {"error", "null"}}});
  row({.name = "a change as JSON",
       .args = {"/APN=new.apn", "--json"},
       .json = {{"ok", "true"}, {"dry_run", "false"}, {"before.context.apn", "\"tavoli.jp\""},
                {"after.context.apn", "\"new.apn\""}, {"after.auth.password_set", "true"},
                {"restarted", "true"}, {"error", "null"}},
       .changed = 0});
  // The original options print what they always did: nothing on success.
  row({.name = "a change with --device prints nothing", .args = {"--device", "{node0}", "/APN=new.apn"},
       .printed = "", .changed = 0});
  row({.name = "show: SIM failure", .args = {"--show"}, .fault = Fault::SimFailure, .exit_status = 1,
       .printed = e2e::kNoSim});
  row({.name = "a change as JSON: SIM failure",
       .args = {"/APN=new.apn", "--json"},
       .fault = Fault::SimFailure,
       .exit_status = 1,
       .json = {{"ok", "false"}, {"error.message", "16"}, {"error.text", "\"" + e2e::kNoSim + "\""},
                {"before", "null"}, {"restarted", "false"}}});
  row({.name = "show: no card", .cards = {}, .args = {"--show"}, .exit_status = 1, .printed = kNoCard});
  row({.name = "list: no card", .cards = {}, .args = {"--list"}, .exit_status = 1, .printed = kNoCard});
  row({.name = "show: another operator's card", .cards = {Kind::Other}, .args = {"--show"},
       .exit_status = 1, .printed = kNoOperatorCard});
  row({.name = "a device that names nothing",
       .args = {"--show", "--device", "/dev/ttyUSB99"},
       .exit_status = 1,
       .printed = kNoCard,
       .err_has = "names no card"});
  row({.name = "a device that names another operator's card",
       .cards = {Kind::Other, Kind::Serial},
       .args = {"/APN=new.apn", "--device", "{node0}"},
       .exit_status = 1,
       .printed = kNoOperatorCard,
       .err_has = "not one of the operator's"});
  row({.name = "show with a setting is refused", .args = {"--show", "/APN=x"}, .exit_status = 1,
       .printed = "", .err_has = "--show"});
  // Two serial cards.
  row({.name = "two cards: a change without --device is refused",
       .cards = {Kind::Serial, Kind::Serial},
       .args = {"/APN=new.apn"},
       .exit_status = 1,
       .printed = e2e::kFailed,
       .err_has = "--device"});
  row({.name = "two cards: show without --device is refused",
       .cards = {Kind::Serial, Kind::Serial},
       .args = {"--show", "--json"},
       .exit_status = 1,
       .err_has = "{node1}",
       .json = {{"ok", "false"}, {"card", "null"}, {"error.message", "13"}}});
  row({.name = "two cards: the second changed by its port",
       .cards = {Kind::Serial, Kind::Serial},
       .args = {"/APN=new.apn", "--device", "{node1}"},
       .printed = "",
       .changed = 1});
  row({.name = "two cards: the second shown by its USB path",
       .cards = {Kind::Serial, Kind::Serial},
       .args = {"--show", "--json", "--device={usb1}"},
       .json = {{"card.node", "\"{node1}\""}, {"settings.context.apn", "\"tavoli.jp\""}}});
  row({.name = "two cards: listed",
       .cards = {Kind::Serial, Kind::Serial},
       .args = {"--list", "--json"},
       .json = {{"cards.length", "2"}, {"cards.0.card.node", "\"{node0}\""}, {"cards.1.card.node", "\"{node1}\""},
                {"cards.1.card.usb_path", "\"{usb1}\""}}});
  // MBIM cards.
  row({.name = "MBIM: show as JSON",
       .cards = {Kind::Mbim},
       .args = {"--show", "--json"},
       .json = {{"card.transport", "\"mbim\""}, {"card.node", "\"{node0}\""}, {"card.usb_path", "\"{usb0}\""},
                {"settings.context.apn", "\"tavoli.jp\""}, {"settings.auth.password_set", "true"}}});
  row({.name = "MBIM: dry run", .cards = {Kind::Mbim}, .args = {"/APN=new.apn", "--dry-run"},
       .out_has = {"control node: {node0}", "would write apn: \"new.apn\""}});
  row({.name = "MBIM: a change as JSON",
       .cards = {Kind::Mbim},
       .args = {"/APN=new.apn", "--json"},
       .json = {{"after.context.apn", "\"new.apn\""}, {"restarted", "true"}},
       .changed = 0});
  row({.name = "MBIM: two cards without --device are refused",
       .cards = {Kind::Mbim, Kind::Mbim},
       .args = {"/APN=new.apn"},
       .exit_status = 1,
       .printed = e2e::kFailed,
       .err_has = "{node1}"});
  // Both have the same name: only their interface ids tell them apart.
  row({.name = "MBIM: two cards, the second changed by its control node",
       .cards = {Kind::Mbim, Kind::Mbim},
       .args = {"/APN=new.apn", "--device", "{node1}"},
       .printed = "",
       .changed = 1});
  row({.name = "a serial and an MBIM card listed",
       .cards = {Kind::Serial, Kind::Mbim},
       .args = {"--list", "--json"},
       .json = {{"cards.length", "2"}, {"cards.0.card.transport", "\"serial\""},
                {"cards.1.card.transport", "\"mbim\""}, {"cards.1.card.node", "\"{node1}\""}}});
  row({.name = "beside an MBIM card, the serial card changed by its port",
       .cards = {Kind::Mbim, Kind::Serial},
       .args = {"/APN=new.apn", "--device", "{node1}", "--json"},
       .json = {{"card.transport", "\"serial\""}, {"after.context.apn", "\"new.apn\""}},
       .changed = 1});
  return cases;
}

std::string Fill(std::string text, const UmockdevCard& bed, std::size_t cards) {
  const auto replace = [&text](const std::string& from, const std::string& to) {
    // Each search starts again from the beginning, so a replacement must not contain its own
    // placeholder or the loop would never end.
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  };
  for (std::size_t i = 0; i < cards; ++i) {
    // The closing brace is part of the placeholder, which keeps {node1} from matching inside
    // {node10}. Placeholders for cards that are not plugged in stay as they are.
    replace("{node" + std::to_string(i) + "}", bed.PcUiNode(static_cast<int>(i)));
    replace("{usb" + std::to_string(i) + "}", bed.UsbDeviceSysPath(static_cast<int>(i)));
  }
  replace("{pid}", std::to_string(getpid()));
  return text;
}

class ScriptCommandLineE2E : public ::testing::TestWithParam<Case> {};

TEST_P(ScriptCommandLineE2E, Runs) {
  const Case& c = GetParam();
  UmockdevCard bed;
  Latch exited;
  std::vector<std::unique_ptr<MbimCard>> mbim_cards;
  std::vector<std::unique_ptr<CardServer>> serial_cards;
  std::vector<LockedEngine*> engines;
  std::vector<std::function<void()>> stops;
  std::vector<std::function<bool(int)>> restarted;
  bool any_mbim = false;
  for (std::size_t i = 0; i < c.cards.size(); ++i) {
    const Kind kind = c.cards[i];
    CardIdentity id;
    if (kind == Kind::Other) id.product = 0x4B99;
    if (!c.product_name.empty()) id.product_name = c.product_name;
    id.interface_names = c.interface_names;
    id.mbim = kind == Kind::Mbim;
    any_mbim = any_mbim || id.mbim;
    const int index = bed.Plug(id);
    ASSERT_GE(index, 0);
    CardSettings stored = FactorySettings();
    if (c.stored) c.stored(stored);
    CardEngine engine(stored);
    engine.SetFault(c.fault, "AT^AUTHDATA");
    auto restart = [&bed, &exited, index] {
      exited.Wait(kRestartWaitMs);
      return bed.Replug(index);
    };
    if (id.mbim) {
      auto card = std::make_unique<MbimCard>(std::move(engine));
      card->SetRestartHandler(restart);
      ASSERT_TRUE(card->Start(bed.PcUiMasterFd(index)));
      stops.push_back([p = card.get()] { p->Stop(); });
      restarted.push_back([p = card.get()](int n) { return p->WaitForRestarts(n, kRestartWaitMs); });
      engines.push_back(card.get());
      mbim_cards.push_back(std::move(card));
    } else {
      auto card = std::make_unique<CardServer>(std::move(engine));
      card->SetRestartHandler(restart);
      ASSERT_TRUE(card->Start(bed.PcUiMasterFd(index)));
      stops.push_back([p = card.get()] { p->Stop(); });
      restarted.push_back([p = card.get()](int n) { return p->WaitForRestarts(n, kRestartWaitMs); });
      engines.push_back(card.get());
      serial_cards.push_back(std::move(card));
    }
  }
  int held = -1;
  if (c.held) {
    held = open(bed.PcUiPtyPath(0).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
  }
  std::vector<std::string> argv = {APNORA_BINARY};
  for (const std::string& a : c.args) argv.push_back(Fill(a, bed, c.cards.size()));
  std::vector<std::string> env = bed.ChildEnvironment();
  // With an MBIM card the program picks the transport itself.
  env.push_back(any_mbim ? "APNORA_WINDOWS_VERSION" : "APNORA_WINDOWS_VERSION=6.1");
  env.push_back("DISPLAY=");
  env.push_back("WAYLAND_DISPLAY=");
  ChildResult r = RunChild(argv, env, 60000);
  exited.Open();
  if (c.changed >= 0) {
    EXPECT_TRUE(restarted[static_cast<std::size_t>(c.changed)](1));
  }
  if (held >= 0) close(held);
  for (auto& stop : stops) stop();

  EXPECT_EQ(r.signal, 0) << r.err;
  ASSERT_NO_FATAL_FAILURE(e2e::ExpectRun(
      r, c.exit_status, c.printed ? std::optional<std::string>(Fill(*c.printed, bed, c.cards.size())) : std::nullopt,
      Fill(c.err_has, bed, c.cards.size())));
  // No control character and no byte that is not UTF-8 from a card or device reaches the
  // terminal raw, whatever the row.
  for (const std::string* stream : {&r.out, &r.err}) {
    for (std::size_t i = 0; i < stream->size(); ++i) {
      const auto b = static_cast<unsigned char>((*stream)[i]);
      const bool c1 = b == 0xC2 && i + 1 < stream->size() && static_cast<unsigned char>((*stream)[i + 1]) <= 0x9F;
      ASSERT_FALSE((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F || b == 0xFF || c1)
          << "raw byte " << int(b) << " at " << i << " in:\n" << *stream;
    }
  }
  for (const std::string& text : c.out_lacks)
    EXPECT_EQ(("\n" + r.out).find(Fill(text, bed, c.cards.size())), std::string::npos) << text << "\nin:\n" << r.out;
  for (const std::string& line : c.out_has) {
    const std::string want = Fill(line, bed, c.cards.size());
    EXPECT_NE(("\n" + r.out).find("\n" + want), std::string::npos) << want << "\nin:\n" << r.out;
  }
  if (!c.json.empty()) {
    bool parsed = false;
    const std::map<std::string, std::string> fields = Flatten(r.out, &parsed);
    ASSERT_TRUE(parsed) << "not one JSON document:\n" << r.out;
    for (const auto& [key, value] : c.json) {
      auto it = fields.find(key);
      ASSERT_NE(it, fields.end()) << key << " missing in\n" << r.out;
      EXPECT_EQ(it->second, Fill(value, bed, c.cards.size())) << key;
    }
    EXPECT_EQ(r.out.find("\"tavoli\""), std::string::npos) << "a password's text in\n" << r.out;
  }
  for (std::size_t i = 0; i < engines.size(); ++i) {
    SCOPED_TRACE("card " + std::to_string(i));
    const CardSettings after = engines[i]->Settings();
    if (static_cast<int>(i) == c.changed) {
      ASSERT_NE(after.Context(16), nullptr);
      EXPECT_EQ(after.Context(16)->apn, "new.apn");
      // Everything but the APN goes back as the card held it, byte for byte.
      CardSettings before = FactorySettings();
      if (c.stored) c.stored(before);
      ASSERT_NE(after.Auth(16), nullptr);
      ASSERT_NE(before.Auth(16), nullptr);
      EXPECT_EQ(after.Auth(16)->user_name, before.Auth(16)->user_name);
      EXPECT_EQ(after.Auth(16)->password, before.Auth(16)->password);
      EXPECT_EQ(engines[i]->Resets(), 1);
    } else {
      // --show, --list, --dry-run and every refusal leave the card as it was.
      e2e::ExpectNothingWritten(engines[i]->Transcript());
      CardSettings before = FactorySettings();
      if (c.stored) c.stored(before);
      EXPECT_EQ(after, before);
      EXPECT_EQ(engines[i]->Resets(), 0);
    }
  }
}

// googletest allows only letters, digits and underscores in a test's name, and the rows' names
// have spaces and colons, so the names come from a generator.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptCommandLineE2E, ::testing::ValuesIn(Cases()), e2e::RowName<Case>);

// Something another user planted where the MBIM log is kept, or where it used to be kept
// ("<tmp>/MBIM_<user>.log"), as the program runs as root: the change is made, its --json
// document is still one document, what was planted is left as it was, and standard error
// says in one line that there is no log. The run has a mount namespace of its own with a
// tmpfs as its temporary directory, so nothing on the real /tmp or /run is touched.
class PlantedLogE2E : public ::testing::TestWithParam<const char*> {};

TEST_P(PlantedLogE2E, TheChangeIsMadeAndItsDocumentStaysWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, as the fault does";
  char temp[] = "/tmp/apnora-e2e-log-XXXXXX";
  ASSERT_NE(mkdtemp(temp), nullptr);
  UmockdevCard bed;
  Latch exited;
  const int index = bed.Plug(CardIdentity{.mbim = true});
  ASSERT_GE(index, 0);
  MbimCard card;
  card.SetRestartHandler([&] {
    exited.Wait(kRestartWaitMs);
    return bed.Replug(index);
  });
  ASSERT_TRUE(card.Start(bed.PcUiMasterFd(index)));
  // $1 the temporary directory, $2 what is planted, then the program and its arguments;
  // exit 98 when anything planted was changed.
  const char* script =
      "set -u\n"
      "d=$1 kind=$2; shift 2\n"
      "mount -t tmpfs -o mode=0755 apnora-e2e \"$d\" || exit 97\n"
      "log=MBIM_$(id -un).log private=$d/apnora-$(id -u)\n"
      "mkdir -m 0700 \"$private\" && echo keep >\"$d/victim\" || exit 97\n"
      "for p in \"$d/$log\" \"$private/$log\"; do\n"
      "  case $kind in\n"
      "    link) ln -s \"$d/victim\" \"$p\";;\n"
      "    fifo) mkfifo \"$p\";;\n"
      "    hard-link) ln \"$d/victim\" \"$p\";;\n"
      "    foreign) echo keep >\"$p\" && chown 65534:65534 \"$p\";;\n"
      "  esac || exit 97\n"
      "done\n"
      "\"$@\"; status=$?\n"
      "for p in \"$d/$log\" \"$private/$log\"; do\n"
      "  case $kind in\n"
      "    link) test -L \"$p\";;\n"
      "    fifo) test -p \"$p\";;\n"
      "    hard-link) test \"$(stat -c %h \"$p\")\" = 3 && test \"$(cat \"$p\")\" = keep;;\n"
      "    foreign) test \"$(stat -c %u \"$p\")\" = 65534 && test \"$(cat \"$p\")\" = keep;;\n"
      "  esac || { echo \"changed: $p\" >&2; exit 98; }\n"
      "done\n"
      "test \"$(cat \"$d/victim\")\" = keep || { echo \"written: $d/victim\" >&2; exit 98; }\n"
      "exit $status\n";
  std::vector<std::string> env = bed.ChildEnvironment();
  env.insert(env.end(), {"APNORA_WINDOWS_VERSION", "XDG_RUNTIME_DIR", std::string("TMPDIR=") + temp, "DISPLAY=",
                         "WAYLAND_DISPLAY="});
  ChildResult r = RunChild({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh", temp, GetParam(),
                            APNORA_BINARY, "/APN=new.apn", "--json"},
                           env, 60000);
  exited.Open();
  EXPECT_TRUE(card.WaitForRestarts(1, kRestartWaitMs));
  card.Stop();
  const bool untouched = rmdir(temp) == 0;  // the real directory stayed empty

  ASSERT_NO_FATAL_FAILURE(e2e::ExpectRun(r, 0, std::nullopt, ""));
  EXPECT_TRUE(untouched);
  bool parsed = false;
  const std::map<std::string, std::string> fields = Flatten(r.out, &parsed);
  ASSERT_TRUE(parsed) << "not one JSON document:\n" << r.out;
  EXPECT_EQ(fields.count("after.context.apn") ? fields.at("after.context.apn") : "", "\"new.apn\"");
  const std::string said = "apnora: the MBIM log is not kept: " + std::string(temp) + "/apnora-0/MBIM_root.log: ";
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("MBIM log", r.err.find(said) + said.size()), std::string::npos) << r.err;
  EXPECT_EQ(card.Settings().Context(16)->apn, "new.apn");
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedLogE2E, ::testing::Values("link", "fifo", "hard-link", "foreign"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
