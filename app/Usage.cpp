/*
 * Turns the two informational arguments into plain strings: one function scans the argument list
 * for a request, the other two build the texts, and printing is left to the caller. No state is
 * kept, so the calls need no order.
 */
#include "app/Usage.h"

#ifndef APNORA_VERSION
#error "APNORA_VERSION comes from the project version in CMakeLists.txt"
#endif

// Starts at 1 to skip the program's name, so an empty list gives None; {"apnora", "--version",
// "--help"} gives Version, as the scan stops at the first match.
InfoRequest FindInfoRequest(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Compares the whole argument and its case: "--Help" or "--help=1" does not match.
    if (args[i] == "--help") return InfoRequest::Help;
    if (args[i] == "--version") return InfoRequest::Version;
  }
  return InfoRequest::None;
}

std::string UsageText() {
  // Adjacent literals join into one string, so each output line needs its own \n; the limits and
  // exit codes are fixed text, to be updated by hand.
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
         "standard output, the reason on standard error), 2 an /Auth= value other than 0, 1, 2.\n"
         "ModemManager is asked to leave the card alone while apnora works; a port another\n"
         "process holds is refused. See apnora(1).\n";
}

// The std::string comes first because two literals cannot be added with +.
std::string VersionText() { return std::string("apnora ") + APNORA_VERSION + "\n"; }
