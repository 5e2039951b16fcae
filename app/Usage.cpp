#include "app/Usage.h"

#ifndef APNORA_VERSION
#error "APNORA_VERSION comes from the project version in CMakeLists.txt"
#endif

InfoRequest FindInfoRequest(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help") return InfoRequest::Help;
    if (args[i] == "--version") return InfoRequest::Version;
  }
  return InfoRequest::None;
}

std::string UsageText() {
  return "Usage: apnora [/APN=apn] [/Username=name] [/Pwd=password | --password-stdin] "
         "[/Auth=0|1|2]\n"
         "       apnora --help | --version\n"
         "Reads and changes the APN settings of PDP context 16 of the operator's USB data card,\n"
         "then restarts the card. Without options the dialog opens.\n"
         "\n"
         "  /APN=apn          access point name\n"
         "  /Username=name    user name\n"
         "  /Pwd=password     password (prefer --password-stdin: a shell keeps its history)\n"
         "  --password-stdin  read the password from the first line of standard input\n"
         "  /Auth=0|1|2       authentication: 0 none, 1 PAP, 2 CHAP\n"
         "  --help            show this text and exit\n"
         "  --version         show the version and exit\n"
         "\n"
         "Settings left out keep the card's values. Values: UTF-8, under 128 bytes, no double\n"
         "quote, backslash or control character.\n"
         "Exit status: 0 done, 1 failed (a message on standard output, the reason on standard\n"
         "error), 2 an /Auth= value other than 0, 1, 2.\n"
         "The card's tty must be free: ModemManager is asked to leave the card alone while\n"
         "apnora works (waited for while it still probes the card; a card it keeps is not\n"
         "used), and a port another process holds is refused. See apnora(1).\n";
}

std::string VersionText() { return std::string("apnora ") + APNORA_VERSION + "\n"; }
