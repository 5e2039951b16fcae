// The pieces of the script options that need no card: the JSON writer's escaping, the
// options' parse and combinations, the USB path of a sysfs path, and how settings print.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/CardList.h"
#include "app/JsonWriter.h"
#include "app/ScriptOptions.h"
#include "app/ScriptOutput.h"
#include "apn/SettingsWriter.h"

namespace {

TEST(JsonString, Table) {
  struct Case {
    const char* name;
    // A std::string, since the rows with a NUL inside need an explicit length: as a plain literal
    // "a\0b" would end after the "a".
    std::string in;
    // Includes the surrounding quotes, which JsonString adds itself.
    std::string out;
  } cases[] = {
      {"plain", "tavoli.jp", "\"tavoli.jp\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"short escapes", "\n\r\t", "\"\\n\\r\\t\""},
      {"other control characters and DEL", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {"a NUL inside", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"C1 controls", "\xC2\x9B" "2J\xC2\x80\xC2\x9F", "\"\\u009b2J\\u0080\\u009f\""},
      {"non-ASCII passes through", "ユーザー€é\xC2\xA0", "\"ユーザー€é\xC2\xA0\""},
      {"four-byte sequence", "\xF0\x9F\x93\xB6", "\"\xF0\x9F\x93\xB6\""},
      {"stray continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"cut sequence at the end", "a\xE3\x81", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"cut sequence before ASCII", "\xE3\x81z", "\"\xEF\xBF\xBD\xEF\xBF\xBDz\""},
      {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong three-byte", "\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"Latin-1 byte", "caf\xE9", "\"caf\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.name;
}

// The caller names only keys, values and nesting; the writer decides where a comma belongs. The
// chain is split over several statements to show that this state lives in the writer and not in
// the expression.
TEST(JsonWriter, CommasKeysAndNesting) {
  JsonWriter json;
  json.BeginObject().Key("a").Number(-1).Key("b").BeginArray().Bool(true).Null().String("x");
  // An empty object and an empty array as neighbours: a comma is due between them, but none inside
  // either. The last EndArray closes "b".
  json.BeginObject().EndObject().BeginArray().EndArray().EndArray();
  // The comma before "c" has to come back after the nested array has closed, so the writer must
  // remember for each level whether something was already written there.
  json.Key("c").BeginObject().Key("d").Bool(false).EndObject().EndObject();
  // Take ends the document with a line feed, which every expected JSON text in these tests
  // therefore carries.
  EXPECT_EQ(json.Take(), "{\"a\":-1,\"b\":[true,null,\"x\",{},[]],\"c\":{\"d\":false}}\n");
  // Taken, the writer starts a new document.
  EXPECT_EQ(json.BeginArray().Number(1).EndArray().Take(), "[1]\n");
}

// Parsing only collects options. An argument it does not know, such as "--SHOW", is passed over
// without a problem, and --show beside --list parses well; whether options fit together is left to
// CheckScriptOptions. What fails here is a --device whose path is absent, empty, given twice or
// really a setting.
TEST(ParseScriptOptions, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    bool show, list, json, dry_run;
    const char* device;  // nullptr: none
  } cases[] = {
      {"none", {"apnora", "/APN=x"}, true, false, false, false, false, nullptr},
      {"each flag", {"apnora", "--show", "--list", "--json", "--dry-run"}, true, true, true, true, true, nullptr},
      {"device as the next argument", {"apnora", "--device", "/dev/ttyUSB2"}, true, false, false, false, false, "/dev/ttyUSB2"},
      {"device after =", {"apnora", "--device=/dev/cdc-wdm0"}, true, false, false, false, false, "/dev/cdc-wdm0"},
      {"a tag's value is no option", {"apnora", "/APN=--show"}, true, false, false, false, false, nullptr},
      {"other letter case", {"apnora", "--SHOW"}, true, false, false, false, false, nullptr},
      {"device without a path", {"apnora", "--device"}, false, false, false, false, false, nullptr},
      {"device with an empty path", {"apnora", "--device="}, false, false, false, false, false, nullptr},
      {"device twice", {"apnora", "--device", "a", "--device=b"}, false, false, false, false, false, nullptr},
      {"a setting taken for a path", {"apnora", "--device", "/APN=x"}, false, false, false, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so that a flag set by one row cannot satisfy the next.
    ScriptOptions o;
    std::string problem;
    ASSERT_EQ(ParseScriptOptions(c.args, o, problem), c.ok) << problem;
    if (!c.ok) {
      // The failing rows are all about --device, so one check on the message serves them. A row
      // that fails for another option would need its own expected text.
      EXPECT_NE(problem.find("--device"), std::string::npos);
      continue;
    }
    EXPECT_EQ(o.show, c.show);
    EXPECT_EQ(o.list, c.list);
    EXPECT_EQ(o.json, c.json);
    EXPECT_EQ(o.dry_run, c.dry_run);
    // Checked apart from the path because CheckScriptOptions is tested with this flag alone,
    // without any path set.
    EXPECT_EQ(o.device_given, c.device != nullptr);
    if (c.device) EXPECT_EQ(o.device, c.device);
  }
}

// The rows fix these rules: one run does one job, which is show, list or a change; --dry-run goes
// only with a change; --json and --device need a job to act on and may accompany any of the three.
TEST(CheckScriptOptions, Combinations) {
  // The bools are positional: show, list, json, dry_run, device. In the row "a change", (false,
  // false, true, true, true) means json, dry_run and device.
  auto options = [](bool show, bool list, bool json, bool dry_run, bool device) {
    ScriptOptions o;
    o.show = show, o.list = list, o.json = json, o.dry_run = dry_run, o.device_given = device;
    return o;
  };
  struct Case {
    const char* name;
    ScriptOptions o;
    // Whether a setting such as /APN= was given. It is passed beside the options because
    // ScriptOptions is not where the check looks for it.
    bool change;
    bool ok;
  } cases[] = {
      {"show", options(true, false, true, false, true), false, true},
      {"list", options(false, true, true, false, true), false, true},
      {"a change", options(false, false, true, true, true), true, true},
      {"list with show", options(true, true, false, false, false), false, false},
      {"list with a setting", options(false, true, false, false, false), true, false},
      {"show with a setting", options(true, false, false, false, false), true, false},
      {"dry run without a setting", options(false, false, false, true, false), false, false},
      {"dry run with show", options(true, false, false, true, false), false, false},
      {"json alone", options(false, false, true, false, false), false, false},
      {"device alone", options(false, false, false, false, true), false, false},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_EQ(CheckScriptOptions(c.o, c.change, problem), c.ok) << c.name;
    // The problem text is filled exactly when the combination is refused.
    EXPECT_EQ(problem.empty(), c.ok) << c.name;
  }
}

// The USB device is the directory above the interface component, whose name is the device's own
// name plus a colon part: above "2-1.4:1.12" stands "2-1.4", and the path is cut after it. A bare
// "1-1:1.0" has no such directory above it and gives an empty result, as does a path without any
// interface.
TEST(UsbDevicePath, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.2/ttyUSB2/tty/ttyUSB2",
       "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1"},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.4/2-1.4:1.12/net/wwan0",
       "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.4"},
      {"/sys/devices/usb1/1-3/1-3:1.4", "/sys/devices/usb1/1-3"},
      // No USB interface: the PCI components' colons do not count.
      {"/sys/devices/pci0000:00/0000:00:1f.3/tty/ttyS0", ""},
      {"", ""},
      {"1-1:1.0", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UsbDevicePath(c.in), c.out) << c.in;
}

// A name must match the whole node or the whole USB path. A trailing slash and a missing "/sys" in
// front are tolerated for the USB path.
TEST(NamesCard, ByNodeOrUsbPath) {
  CardInfo card;
  card.node = "/dev/ttyUSB2";
  card.usb_path = "/sys/devices/usb1/1-1";
  for (const char* yes : {"/dev/ttyUSB2", "/sys/devices/usb1/1-1", "/sys/devices/usb1/1-1/", "/devices/usb1/1-1"})
    EXPECT_TRUE(NamesCard(yes, card)) << yes;
  // Near misses: "/dev/ttyUSB20" merely starts with the node, "/dev/ttyUSB" is only its beginning,
  // and the interface below the device or the bus above it is not the card. An empty name matches
  // nothing.
  for (const char* no : {"", "/dev/ttyUSB20", "/dev/ttyUSB", "/sys/devices/usb1/1-1/1-1:1.2", "/sys/devices/usb1"})
    EXPECT_FALSE(NamesCard(no, card)) << no;
}

// As /sys/bus/usb/devices/1-1 and /dev/serial/by-id/... are: links, relative or not, and
// links to links.
TEST(NamesCard, ThroughLinks) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/apnora-links-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  // symlink does not ask whether its target exists, so the test needs no such device on the
  // machine. The name has to be resolved without relying on the target being there.
  ASSERT_EQ(symlink("/dev/ttyUSB2", (d + "/by-id").c_str()), 0);
  ASSERT_EQ(symlink("by-id", (d + "/chain").c_str()), 0);
  // Relative to the link's own directory: two levels up from /tmp/apnora-links-... is the root,
  // which gives /sys/devices/usb1/1-1.
  ASSERT_EQ(symlink("../../sys/devices/usb1/1-1", (d + "/usb").c_str()), 0);
  ASSERT_EQ(symlink("/dev/ttyUSB3", (d + "/other").c_str()), 0);
  CardInfo card;
  card.node = "/dev/ttyUSB2";
  card.usb_path = "/sys/devices/usb1/1-1";
  EXPECT_TRUE(NamesCard(d + "/by-id", card));
  EXPECT_TRUE(NamesCard(d + "/chain", card));
  EXPECT_TRUE(NamesCard(d + "/usb", card));
  EXPECT_FALSE(NamesCard(d + "/other", card));
  // The links go first, since rmdir removes only an empty directory.
  for (const char* name : {"/by-id", "/chain", "/usb", "/other"}) unlink((d + name).c_str());
  rmdir(dir);
}

// Builds settings as if read from a card. A null apn leaves the context undefined, and auth_type
// -1 stands for a card without an authentication entry. The texts are copied with strcpy, so each
// must fit its field together with the final NUL.
ApnSettings Settings(const char* apn, int auth_type, const char* user, const char* password) {
  ApnSettings s = FreshSettings();
  if (apn) {
    s.context.defined = true;
    std::strcpy(s.context.pdp_type, "IP");
    std::strcpy(s.context.apn, apn);
  }
  s.auth.auth_type = static_cast<std::int16_t>(auth_type);
  std::strcpy(s.auth.user_name, user);
  std::strcpy(s.auth.password, password);
  return s;
}

// The password is told as set or not set, never as its text; what the card lacks is
// said, not filled in.
TEST(SettingsOutput, TextAndJson) {
  struct Case {
    const char* name;
    ApnSettings s;
    std::vector<std::string> lines;
    std::string json;
  } cases[] = {
      {"whole", Settings("tavoli.jp", 2, "u\x01", "secretpw"),
       {"> apn: \"tavoli.jp\"", "> pdp type: \"IP\"", "> user name: \"u\\x01\"", "> auth type: 2 (CHAP)",
        "> password: set"},
       "{\"context\":{\"pdp_type\":\"IP\",\"apn\":\"tavoli.jp\"},\"auth\":{\"type\":2,\"type_name\":\"CHAP\","
       "\"user_name\":\"u\\u0001\",\"password_set\":true}}\n"},
      // Neither UTF-8 nor the Japanese Windows code page (80 is unassigned in both).
      {"escapes and bytes that are not UTF-8", Settings("a\x1b[2J\xC2\x9B\x7f\xFF", 1, "\x80\xAF", ""),
       {"> apn: \"a\\x1b[2J\\u009b\\x7f\\xff\"", "> pdp type: \"IP\"", "> user name: \"\\x80\\xaf\"",
        "> auth type: 1 (PAP)", "> password: not set"},
       "{\"context\":{\"pdp_type\":\"IP\",\"apn\":\"a\\u001b[2J\\u009b\\u007f\xEF\xBF\xBD\"},\"auth\":{\"type\":1,"
       "\"type_name\":\"PAP\",\"user_name\":\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"password_set\":false}}\n"},
      // Shift_JIS as a Japanese Windows program leaves it: the text shows it decoded, the JSON
      // keeps its documented replacement of what is not UTF-8.
      {"Shift_JIS user name", Settings("a", 1, "\x83\x65\x83\x58\x83\x67\xB1", ""),
       {"> apn: \"a\"", "> pdp type: \"IP\"", "> user name: \"テストｱ\"", "> auth type: 1 (PAP)",
        "> password: not set"},
       "{\"context\":{\"pdp_type\":\"IP\",\"apn\":\"a\"},\"auth\":{\"type\":1,\"type_name\":\"PAP\","
       "\"user_name\":\"\xEF\xBF\xBD" "e\xEF\xBF\xBDX\xEF\xBF\xBDg\xEF\xBF\xBD\",\"password_set\":false}}\n"},
      {"empty password, odd type", Settings("a", 7, "", ""),
       {"> apn: \"a\"", "> pdp type: \"IP\"", "> user name: \"\"", "> auth type: 7 (unknown)", "> password: not set"},
       "{\"context\":{\"pdp_type\":\"IP\",\"apn\":\"a\"},\"auth\":{\"type\":7,\"type_name\":\"unknown\","
       "\"user_name\":\"\",\"password_set\":false}}\n"},
      {"no context, no auth entry", Settings(nullptr, -1, "", ""),
       {"> apn: none (the card has no context 16)",
        "> auth type: none (the card has no authentication entry for context 16)"},
       "{\"context\":null,\"auth\":null}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument is put in front of each line.
    EXPECT_EQ(SettingsTextLines(c.s, "> "), c.lines);
    JsonWriter json;
    WriteSettingsJson(json, c.s);
    const std::string doc = json.Take();
    EXPECT_EQ(doc, c.json);
    // Only the row "whole" has a password, so that is where this check bites.
    EXPECT_EQ(doc.find("secretpw"), std::string::npos);
  }
}

// The line is split at tabs, so a tab inside the name must appear as \x09 or it would add a field.
// Quotes inside the name stay as they are.
TEST(CardLine, FreeOrHeld) {
  CardInfo card;
  card.transport = Transport::Mbim;
  const std::u16string name = u"Card\t\"X\"";
  // Copies the characters alone, without a terminating zero.
  std::copy(name.begin(), name.end(), card.descriptor.friendly_name);
  card.node = "/dev/cdc-wdm0";
  EXPECT_EQ(CardLine(card, {}), "mbim\t/dev/cdc-wdm0\t-\tfree\t\"Card\\x09\"X\"\"");
  // Any holder turns "free" into "held:", followed by pid(name) entries joined by commas. A name
  // of "?" is printed as it stands.
  EXPECT_EQ(CardLine(card, {{12, "ModemManager"}, {34, "?"}}),
            "mbim\t/dev/cdc-wdm0\t-\theld:12(ModemManager),34(?)\t\"Card\\x09\"X\"\"");
}

}  // namespace
