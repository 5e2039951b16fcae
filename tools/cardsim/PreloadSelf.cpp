// Linked into a test program that holds a umockdev testbed: before main, the program
// re-executes itself under libumockdev-preload, so the testbed's device events reach
// the processes it starts.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/cardsim/UmockdevCard.h"

namespace {

__attribute__((constructor)) void PreloadSelf() {
  if (cardsim::RunningUnderPreload()) return;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string cmdline;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) cmdline.append(buf, static_cast<std::size_t>(n));
  close(fd);
  static std::vector<std::string> args;
  for (std::size_t start = 0; start < cmdline.size();) {
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  static std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  cardsim::ReexecUnderPreload(argv.data());
}

}  // namespace
