/*
 * Chooses the card for a command-line run, lists cards, reads one for display and reports how a
 * run ended. A run first chooses its card, which fills in the device's descriptor; the read or
 * change then fills a ChangeRecord, and the report is built from that record alone without
 * touching the card again. Results travel as apn codes and become messages or exit statuses at the
 * end. Reports go to `out` and explanations to `diagnostics`, so a script can parse the first
 * without meeting the second.
 */
#include "app/ScriptRun.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/MessageCode.h"
#include "app/Messages.h"
#include "app/ScriptOutput.h"
#include "apn/ApnResult.h"
#include "apn/ChangeSequence.h"
#include "discovery/DevMgr.h"
#include "apn/Device.h"
#include "apn/SettingsWriter.h"
#include "platform/AcceptedIdentities.h"
#include "platform/CodePage.h"

namespace {

// Flushed at once, so the line is not held back in a buffer while a slow card operation follows. A
// null stream drops the line.
void PrintLine(std::FILE* stream, const std::string& text) {
  if (!stream) return;
  std::fprintf(stream, "apnora: %s\n", text.c_str());
  std::fflush(stream);
}

void Print(std::FILE* stream, const std::string& text) {
  if (!stream || text.empty()) return;
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

// Joins the lines first so that they go out in one write and one flush; an empty list prints
// nothing.
void PrintLines(std::FILE* stream, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  Print(stream, text);
}

// Takes the list by value and filters that copy, so the caller's full list stays usable for
// telling "no card" from "no accepted card".
std::vector<CardInfo> Accepted(std::vector<CardInfo> cards) {
  std::erase_if(cards, [](const CardInfo& c) { return !c.accepted; });
  return cards;
}

void ListCardsTo(std::FILE* diagnostics, const std::vector<CardInfo>& cards) {
  for (const CardInfo& card : cards) PrintLine(diagnostics, "  " + CardLine(card, {}));
}

// The card --device names among `cards`: 0 with it in `named`, 3 when it names none (the
// operator's cards listed), 4 when it names another operator's card.
int FindNamedCard(const std::string& path, const std::vector<CardInfo>& cards, CardInfo& named,
                  std::FILE* diagnostics) {
  // The first match wins if the path fits several cards. The search covers cards that are not
  // accepted too, so that naming one gets its own answer, 4, instead of 3.
  auto it = std::find_if(cards.begin(), cards.end(), [&](const CardInfo& c) { return NamesCard(path, c); });
  if (it == cards.end()) {
    const std::vector<CardInfo> ours = Accepted(cards);
    PrintLine(diagnostics, "--device " + JsonString(path) + " names no card that is present" +
                               (ours.empty() ? std::string() : "; the operator's cards:"));
    ListCardsTo(diagnostics, ours);
    return apn::kNoCard;
  }
  if (!it->accepted) {
    char ids[32];
    // The mask keeps each id to four hex digits, so the text is nine characters, as in
    // "12ab:0034", and fits the buffer with its terminator.
    std::snprintf(ids, sizeof ids, "%04x:%04x", static_cast<unsigned>(it->descriptor.vendor_id & 0xFFFF),
                  static_cast<unsigned>(it->descriptor.product_id & 0xFFFF));
    PrintLine(diagnostics, "--device " + JsonString(path) + " names a card (USB id " + ids +
                               ") that is not one of the operator's");
    return apn::kNoOperatorCard;
  }
  // `named` is written on success alone; on the failures above the caller's object is left as it
  // was.
  named = *it;
  return apn::kSuccess;
}

// The MBIM layer opens a card by its name; where another card has the same name, the
// device is named by its interface id, which no other card shares.
void NameUniquely(const std::vector<CardInfo>& cards, const CardInfo& card, DeviceDescriptor& descriptor) {
  if (card.transport != Transport::Mbim || card.net_cfg_instance_id.empty()) return;
  const std::u16string_view name = card.descriptor.friendly_name;
  const auto same = [&](const CardInfo& c) {
    // The differing interface id keeps the card from counting as its own double, since `card` is
    // normally in `cards` as well.
    return c.transport == Transport::Mbim && name == std::u16string_view(c.descriptor.friendly_name) &&
           c.net_cfg_instance_id != card.net_cfg_instance_id;
  };
  if (std::none_of(cards.begin(), cards.end(), same)) return;
  std::u16string id = AnsiToWide(card.net_cfg_instance_id);
  constexpr std::size_t kUnits = sizeof descriptor.friendly_name / sizeof(char16_t);
  // An id that would fill the array leaves no room for the terminating zero, so the name is kept
  // instead. With an array of 128 units the longest usable id is 127.
  if (id.empty() || id.size() >= kUnits) return;
  // Clearing the whole array first removes the tail of a longer old name and supplies the
  // terminator after the copied id.
  std::fill(std::begin(descriptor.friendly_name), std::end(descriptor.friendly_name), u'\0');
  std::copy(id.begin(), id.end(), descriptor.friendly_name);
}

// The message a failed run is told with: a read that fails is a failed read, not a failed
// change.
int FailureMessage(const ScriptOptions& script, int result) {
  int message = CommandLineFailureMessage(result);
  return script.show && message == kMsgModifyFailed ? kMsgReadFailed : message;
}

}  // namespace

int ChooseCommandLineCard(const ScriptOptions& script, std::unique_ptr<CDevice>& device,
                          CardInfo& chosen, std::FILE* diagnostics, std::string* reason) {
  // Read before anything can replace `device`; a null device counts as having no transport.
  const Transport transport = device ? device->GetTransport() : Transport::None;
  if (transport == Transport::None) return apn::kNoCard;  // no kind of card this system can reach
  if (script.device_given) {
    const std::vector<CardInfo> cards = FindCards();
    int r = FindNamedCard(script.device, cards, chosen, diagnostics);
    if (r != apn::kSuccess) return r;
    // The device object is specific to its transport, so a card of the other kind needs a new one.
    // MakeDevice may yield null, hence the test that follows.
    if (chosen.transport != transport) device = MakeDevice(chosen.transport);
    if (!device) return apn::kNoCard;
    device->descriptor = chosen.descriptor;
    NameUniquely(cards, chosen, device->descriptor);
    // The descriptor now names another card, so the device must count as not yet opened.
    device->opened = false;
    return apn::kSuccess;
  }
  // The manager's own choice, as ever; the rest of the list only to refuse a second card
  // (a plain change, benchmarked, builds no more than that).
  std::unique_ptr<CDevMgr> manager = MakeDeviceManager(transport);
  if (!manager || manager->Enumerate() != 0) return apn::kNoCard;
  int selected = manager->SelectDevice(*device);
  // Keeps the one distinction callers report, no accepted card, and folds every other failure into
  // "no card".
  if (selected != apn::kSuccess) return selected == apn::kNoOperatorCard ? selected : apn::kNoCard;
  const std::vector<CardPlace>& places = manager->Places();
  const auto ours = [](const CardPlace& p) {
    return platform::IsAcceptedIdentity(p.descriptor.product_id, p.descriptor.vendor_id);
  };
  const auto count = std::count_if(places.begin(), places.end(), ours);
  // Checked after the selection but before the device is opened, so an ambiguous choice ends the
  // run with nothing sent. With two accepted cards the manager's pick is discarded and the user is
  // asked to name one.
  if (count > 1) {
    std::vector<CardInfo> cards;
    for (const CardPlace& place : places)
      if (ours(place)) cards.push_back(CardFromPlace(transport, place));
    const std::string why = std::to_string(count) +
                            " of the operator's cards are present: name the one to use "
                            "with --device (its port or USB path):";
    PrintLine(diagnostics, why);
    if (reason) *reason = why;
    ListCardsTo(diagnostics, cards);
    return apn::kFailed;
  }
  // What the manager chose, for a report of the run.
  if (script.Any()) chosen = CardFromPlace(transport, *std::find_if(places.begin(), places.end(), ours));
  return apn::kSuccess;
}

int RunListCommand(const ScriptOptions& script, std::FILE* out, std::FILE* diagnostics) {
  const std::vector<CardInfo> cards = FindCards();
  std::vector<CardInfo> listed;
  int result = apn::kSuccess;
  if (script.device_given) {
    CardInfo named;
    result = FindNamedCard(script.device, cards, named, diagnostics);
    if (result == apn::kSuccess) listed.push_back(named);
  } else {
    listed = Accepted(cards);
    // Nothing found at all gives 3; cards present but none accepted gives 4.
    if (listed.empty()) result = cards.empty() ? apn::kNoCard : apn::kNoOperatorCard;
  }
  if (script.json) {
    JsonWriter json;
    json.BeginObject().Key("command").String("list").Key("cards").BeginArray();
    for (const CardInfo& card : listed) {
      // Asked once per card, so "free" and "held_by" describe the same moment and cannot
      // contradict each other.
      const std::vector<platform::PortHolder> holders = CardHolders(card);
      json.BeginObject();
      json.Key("card");
      WriteCardJson(json, card);
      json.Key("free").Bool(holders.empty());
      json.Key("held_by").BeginArray();
      for (const platform::PortHolder& h : holders)
        json.BeginObject().Key("pid").Number(h.pid).Key("program").String(h.name).EndObject();
      json.EndArray().EndObject();
    }
    // The document is complete on failure too: "cards" is then an empty array and "error" holds
    // the message.
    json.EndArray().Key("error");
    if (result == apn::kSuccess)
      json.Null();
    else
      WriteMessageJson(json, CommandLineFailureMessage(result));
    Print(out, json.EndObject().Take());
  } else if (result == apn::kSuccess) {
    std::vector<std::string> lines;
    for (const CardInfo& card : listed) lines.push_back(CardLine(card, CardHolders(card)));
    PrintLines(out, lines);
  } else {
    PrintCommandLineFailure(result, out);
  }
  return CommandLineExitStatus(result);
}

// The order is open, read, then tell. A failed open returns -1 with `record.read` still false, so
// the report shows the settings as unknown.
int ReadForShow(CDevice& device, ChangeRecord& record, std::FILE* diagnostics) {
  if (!OpenCommandLineDevice(device, diagnostics, &record)) return -1;
  const ReadStep read = ReadCard(device);
  // Settings and flag are set together; ReportScriptRun trusts `before` only where `read` is true.
  if (read.result == apn::kSuccess) record.before = read.settings, record.read = true;
  return TellFailure(diagnostics, &record, read.result);
}

void ReportScriptRun(const ScriptOptions& script, const CardInfo* card, int result,
                     const ChangeRecord& record, std::FILE* out) {
  if (!script.json) {
    if (result != apn::kSuccess) {
      Print(out, WideToAnsi(GetMessageText(FailureMessage(script, result))));
      return;
    }
    // A null card simply adds no lines, and the settings follow directly.
    std::vector<std::string> lines = card ? CardTextLines(*card) : std::vector<std::string>{};
    if (script.show && record.read) {
      for (std::string& line : SettingsTextLines(record.before)) lines.push_back(std::move(line));
    } else if (script.dry_run && record.checked) {
      // The range is a temporary vector that lives until the loop ends, so its strings can be
      // moved out. Prefixes keep the two sets apart, as in "now apn: ..." and "would write apn:
      // ...".
      for (std::string& line : SettingsTextLines(record.before, "now ")) lines.push_back(std::move(line));
      for (std::string& line : SettingsTextLines(record.wanted, "would write ")) lines.push_back(std::move(line));
    } else {
      return;  // a change that succeeded says nothing, as ever
    }
    PrintLines(out, lines);
    return;
  }
  JsonWriter json;
  json.BeginObject();
  json.Key("command").String(script.show ? "show" : "change");
  json.Key("ok").Bool(result == apn::kSuccess);
  json.Key("card");
  if (card)
    WriteCardJson(json, *card);
  else
    json.Null();
  // Null stands for "not known", which differs from a settings object whose "context" or "auth" is
  // null because the card has none.
  const auto settings = [&json](bool known, const ApnSettings& s) {
    if (known)
      WriteSettingsJson(json, s);
    else
      json.Null();
  };
  if (script.show) {
    json.Key("settings");
    settings(record.read, record.before);
  } else {
    json.Key("dry_run").Bool(script.dry_run);
    json.Key("before");
    settings(record.read, record.before);
    json.Key("wanted");
    settings(record.checked, record.wanted);
    // What the card was read back holding; unknown when it could not be read back.
    json.Key("after");
    // Needs both a write and a read-back that settled what the card holds; a dry run therefore
    // gives null here.
    settings(record.written && record.report.holds != CardHolds::Unknown, record.report.now);
    // False covers both a restart that was not tried and one that failed.
    json.Key("restarted").Bool(record.reset_tried && record.reset_result == apn::kSuccess);
  }
  json.Key("error");
  if (result == apn::kSuccess)
    json.Null();
  else
    WriteMessageJson(json, FailureMessage(script, result), record.reason);
  Print(out, json.EndObject().Take());
}
