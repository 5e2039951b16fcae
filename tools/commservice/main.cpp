// commservice: the port-sharing service's stand-in (tests, development machines).
//
//   commservice [--port TTY] [--runtime-dir DIR] [--answer-delay MS] [--answer-text TEXT]
//               [--refuse] [--answer-other-client] [--silent] [--bundle-notice]
//               [--double-answer]
//
// The socket and the pid file live in the runtime directory (APNORA_RUNTIME_DIR).
// SIGUSR1 sends an "INSERT" notice to every client, SIGUSR2 a "PULLOUT" notice; SIGTERM
// stops the service, which gives the port up.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/commservice/CommServiceDaemon.h"

namespace {

int Usage() {
  std::fputs(
      "usage: commservice [--port TTY] [--runtime-dir DIR] [--answer-delay MS] [--answer-text TEXT]\n"
      "                   [--refuse] [--answer-other-client] [--silent] [--bundle-notice] [--double-answer]\n",
      stderr);
  return 2;
}

bool ParseMs(const char* s, std::int64_t& out) {
  char* end = nullptr;
  long long v = std::strtoll(s, &end, 10);
  if (end == s || *end != '\0' || v < 0 || v > 3600000) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CommServiceOptions opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char*& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (a == "--port") {
      if (!value(v)) return Usage();
      opt.port = v;
    } else if (a == "--runtime-dir") {
      if (!value(v) || setenv("APNORA_RUNTIME_DIR", v, 1) != 0) return Usage();
    } else if (a == "--answer-delay") {
      if (!value(v) || !ParseMs(v, opt.answerDelayMs)) return Usage();
    } else if (a == "--answer-text") {
      if (!value(v) || std::strlen(v) == 0 || std::strlen(v) > 127) return Usage();
      opt.answerText = v;
    } else if (a == "--refuse") {
      opt.answerText = "REFUSED";
    } else if (a == "--answer-other-client") {
      opt.answerClientOffset = 1;
    } else if (a == "--silent") {
      opt.silent = true;
    } else if (a == "--bundle-notice") {
      opt.bundleNotice = true;
    } else if (a == "--double-answer") {
      opt.doubleAnswer = true;
    } else {
      return Usage();
    }
  }
  CCommServiceDaemon daemon(opt);
  return daemon.Run();
}
