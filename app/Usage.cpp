/*
 * Answers --help and --version and builds the complaint about an argument the program does not
 * know. The functions keep no state and print nothing: each returns a value or a text.
 * UnknownOptionLine walks the arguments and passes over the accepted ones; the first one left goes
 * through RightSpelling, which picks the part to show and a hint, and then ShownArgument, which
 * quotes and shortens it.
 */
#include "app/Usage.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string_view>

#include "app/CommandLine.h"
#include "app/ScriptOptions.h"
#include "apn/ApnFields.h"
#include "platform/ShownText.h"

#ifndef APNORA_VERSION
#error "APNORA_VERSION comes from the project version in CMakeLists.txt"
#endif

// Compares whole arguments with exact letter case, and the first match wins: "--version --help"
// gives Version.
InfoRequest FindInfoRequest(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kHelpOption) return InfoRequest::Help;
    if (args[i] == kVersionOption) return InfoRequest::Version;
  }
  return InfoRequest::None;
}

std::string UsageText() {
  return "Usage: apnora [/APN=apn] [/Username=name] [/Pwd=password | --password-stdin] "
         "[/Auth=0|1|2]\n"
         "              [--device PATH] [--dry-run] [--json]\n"
         "       apnora --show [--device PATH] [--json]\n"
         "       apnora --list [--device PATH] [--json]\n"
         "       apnora --help | --version\n"
         "Changes the APN settings of PDP context 16 of the operator's USB data card, then\n"
         "restarts the card. Without options the dialog opens.\n"
         "  /APN=apn          access point name\n"
         "  /Username=name    user name\n"
         "  /Pwd=password     password (prefer --password-stdin: a shell keeps its history)\n"
         "  --password-stdin  read the password from the first line of standard input\n"
         "  /Auth=0|1|2       authentication: 0 none, 1 PAP, 2 CHAP\n"
         "  --show            print the card's settings (the password as set or not set)\n"
         "  --list            list the operator's cards and whether their ports are free\n"
         "  --device PATH     the card: its port, control node or USB sysfs path; needed when\n"
         "                    two or more cards are present\n"
         "  --dry-run         read and check, print what would be written, write nothing\n"
         "  --json            print one JSON document instead of text\n"
         "Settings left out keep the card's values. Values: UTF-8, under 128 bytes, no double\n"
         "quote, backslash or control character. Exit status: 0 done, 1 failed (a message on\n"
         "standard output, the reason on standard error), 2 an /Auth= value other than 0, 1, 2\n"
         "or an unknown option.\n"
         "ModemManager is asked to leave the card alone while apnora works; a port another\n"
         "process holds is refused. See apnora(1).\n";
}

// The std::string comes first because two string literals cannot be joined with +.
std::string VersionText() { return std::string("apnora ") + APNORA_VERSION + "\n"; }

namespace {

// The options that stand as whole arguments.
constexpr const char* kWholeArgumentOptions[] = {kHelpOption, kVersionOption, kPasswordStdinOption,
                                                 kShowOption, kListOption,    kDeviceOption,
                                                 kJsonOption, kDryRunOption};

// An argument as a line shows it: quoted, in its shown form, at most 64 bytes of it.
std::string ShownArgument(const std::string& arg) {
  // The cut is made on the raw bytes before ShownText converts them, so the limit does not count
  // what the conversion may add. An argument of exactly 64 bytes gets no dots.
  const std::string shown = platform::ShownText(std::string_view(arg).substr(0, 64));
  return "'" + shown + (arg.size() > 64 ? "...'" : "'");
}

// The sizes are compared first because this form of std::equal reads as much of b as a is long.
// The casts are needed because tolower is undefined for negative char values, which bytes above
// 127 can be.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct Spelling {
  std::string typed;  // what of the argument is shown: a value may be a password
  std::string right;  // the program's spelling, where it differs only in letter case
};

// Tries whole options, then setting tags, then the --device= form; an empty `right` means there is
// no hint to give.
Spelling RightSpelling(const std::string& arg) {
  for (const char* whole : kWholeArgumentOptions)
    if (SameIgnoringCase(arg, whole)) return {arg, whole};
  for (const SettingField& field : kSettingFields) {
    const char* tag = field.option_tag;
    const std::size_t n = std::strlen(tag);
    // The tag is sought at every position and the shown text ends right after it, so "/pwd=secret"
    // comes back as "/pwd=" with "/Pwd=" as the hint. Adding n to `at` avoids the unsigned wrap
    // that arg.size() - n would give for an argument shorter than the tag.
    for (std::size_t at = 0; at + n <= arg.size(); ++at)
      if (SameIgnoringCase(std::string_view(arg).substr(at, n), tag)) return {arg.substr(0, at + n), tag};
  }
  const std::string device_is = std::string(kDeviceOption) + "=";
  // Needs at least one byte after the equals sign; a bare "--DEVICE=" gets no hint.
  if (arg.size() > device_is.size() && SameIgnoringCase(arg.substr(0, device_is.size()), device_is))
    return {arg, device_is};
  return {arg, {}};
}

}  // namespace

std::string UnknownOptionLine(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::size_t value_at = 0;
    if (FindOptionTag(arg, &value_at)) continue;
    if (arg == kDeviceOption) {
      // Together with the loop's own step this passes over the path, whatever it looks like; with
      // no path the index runs past the end and the loop stops.
      ++i;  // its path; a missing one is refused with its own reason
      continue;
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (arg.rfind(std::string(kDeviceOption) + "=", 0) == 0) continue;
    if (std::find_if(std::begin(kWholeArgumentOptions), std::end(kWholeArgumentOptions),
                     [&](const char* o) { return arg == o; }) != std::end(kWholeArgumentOptions))
      continue;
    const Spelling spelling = RightSpelling(arg);
    std::string line = "unknown option " + ShownArgument(spelling.typed);
    if (!spelling.right.empty()) line += " (options are case-sensitive: " + spelling.right + ")";
    return line + "; apnora --help lists the options";
  }
  return {};
}
