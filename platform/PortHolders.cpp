#include "platform/PortHolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/ShownText.h"
#include "platform/Timing.h"

namespace platform {
namespace {

std::atomic<int> g_releaserPid{0};
std::atomic<std::int64_t> g_releaseTimeoutMs{0};

// A pid directory's name: digits only, in range; 0 for anything else.
int PidOf(const char* name) {
  // Testing the first character keeps out forms strtol would accept, such as "+5", " 5" or "007";
  // the end check below rejects "12ab".
  if (!name || *name < '1' || *name > '9') return 0;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(name, &end, 10);
  if (errno != 0 || *end != '\0' || v <= 0 || v > INT_MAX) return 0;
  return static_cast<int>(v);
}

// /proc/<pid>/comm is at most 16 bytes, but a foreign tree may hold anything: read a
// bounded piece and keep it printable, so it can go on a terminal line.
std::string CommandName(const std::string& dir) {
  int fd = open((dir + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "?";
  char buffer[64];
  ssize_t n;
  do n = read(fd, buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return "?";
  std::string name(buffer, static_cast<std::size_t>(n));
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  return name.empty() ? "?" : ShownText(name);
}

bool HoldsDevice(const std::string& fd_dir, dev_t rdev) {
  DIR* d = opendir(fd_dir.c_str());
  // A process that has exited or whose descriptors are unreadable counts as not holding the
  // device.
  if (!d) return false;
  bool found = false;
  while (!found) {
    dirent* e = readdir(d);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    // Follows the link to the open file itself: a pty reached through another name (a
    // link in /dev, a test's fake node) is the same device.
    if (fstatat(dirfd(d), e->d_name, &st, 0) != 0) continue;
    // st_rdev names the device a node stands for, unlike st_dev, the filesystem it lies on. The
    // type check matters because a block device can carry the same number.
    found = S_ISCHR(st.st_mode) && st.st_rdev == rdev;
  }
  closedir(d);
  return found;
}

}  // namespace

std::vector<PortHolder> FindPortHolders(dev_t rdev, int self, const std::string& proc_root) {
  std::vector<PortHolder> holders;
  DIR* proc = opendir(proc_root.c_str());
  if (!proc) return holders;
  while (dirent* e = readdir(proc)) {
    int pid = PidOf(e->d_name);
    if (pid == 0 || pid == self) continue;
    const std::string dir = proc_root + "/" + e->d_name;
    if (HoldsDevice(dir + "/fd", rdev)) holders.push_back({pid, CommandName(dir)});
  }
  closedir(proc);
  // readdir promises no order, so sorting keeps the list and its message stable.
  std::sort(holders.begin(), holders.end(),
            [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  return holders;
}

bool WaitUntilReleasedBy(dev_t rdev, int pid, std::int64_t timeout_ms, const std::string& proc_root) {
  if (pid <= 0) return true;
  const std::string fd_dir = proc_root + "/" + std::to_string(pid) + "/fd";
  const std::int64_t deadline = MonotonicMs() + timeout_ms;
  // The close follows the answer within milliseconds: short steps first, then longer ones.
  std::int64_t step = 2;
  // Looking before checking the clock gives even a zero timeout one look, and counts a close
  // during the last sleep. With 10 ms the sleeps are about 2, 4 and the remaining 4, then a final
  // look.
  while (HoldsDevice(fd_dir, rdev)) {
    const std::int64_t left = deadline - MonotonicMs();
    if (left <= 0) return false;
    SleepMs(std::min(step, left));
    step = std::min<std::int64_t>(step * 2, 100);
  }
  return true;
}

void ExpectPortRelease(int pid, std::int64_t timeout_ms) {
  // The timeout is stored before the pid, and the reader loads them the other way round, so a
  // reader that sees a new pid doesn't pair it with the timeout from before it.
  g_releaseTimeoutMs.store(pid > 0 ? timeout_ms : 0);
  g_releaserPid.store(pid > 0 ? pid : 0);
}

std::vector<PortHolder> FindPortHoldersAfterRelease(dev_t rdev, int self, const std::string& proc_root) {
  std::vector<PortHolder> holders = FindPortHolders(rdev, self, proc_root);
  const int releaser = g_releaserPid.load();
  // With a second holder the port would stay taken whatever the releaser does, so waiting would
  // gain nothing.
  if (releaser <= 0 || holders.size() != 1 || holders[0].pid != releaser) return holders;
  // On a timeout the first scan's list is returned, still naming the releaser.
  if (WaitUntilReleasedBy(rdev, releaser, g_releaseTimeoutMs.load(), proc_root)) holders.clear();
  return holders;
}

std::string PortHolderProblem(const std::string& node, const std::vector<PortHolder>& holders) {
  std::string text = node + " is in use by ";
  text += holders.size() == 1 ? "process " : "processes ";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(holders[i].pid) + " (" + holders[i].name + ")";
  }
  return text + "; end it or let it release the port, then try again";
}

std::string PortPermissionProblem(const std::string& node, const std::string& group) {
  std::string text = "no permission to open " + node;
  if (group.empty()) return text + "; run as root, or as a user the port's owner lets in";
  return text + ": it belongs to group " + group + "; add yourself to it (sudo usermod -aG " +
         group + " $USER, then log in again) or run as root";
}

std::string GroupOfNode(const std::string& node) {
  struct stat st {};
  if (stat(node.c_str(), &st) != 0) return {};
  group entry {};
  group* found = nullptr;
  char buffer[4096];
  // A group without an entry gives 0 with found left null, so both checks are needed; that case
  // and a failed lookup fall through to the number. The name points into the local buffer and is
  // copied into the returned string.
  if (getgrgid_r(st.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->gr_name)
    return found->gr_name;
  return std::to_string(st.st_gid);
}

}  // namespace platform
