#include "platform/SysfsClass.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace platform {
namespace {

// The whole of a file of at most `max` bytes; false when it cannot be read or is longer.
bool ReadSmallFile(const std::string& path, std::size_t max, std::string& text) {
  text.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string buffer(max + 1, '\0');
  std::size_t got = 0;
  bool ok = true;
  while (got < buffer.size()) {
    const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (!ok || got > max) return false;
  buffer.resize(got);
  text = std::move(buffer);
  return true;
}

}  // namespace

std::string JoinedPath(const std::string& folder, const char* target) {
  std::vector<std::string_view> parts;
  const std::string whole = target[0] == '/' ? std::string(target) : folder + "/" + target;
  for (std::size_t i = 0; i < whole.size();) {
    const std::size_t end = std::min(whole.find('/', i), whole.size());
    const std::string_view part(whole.data() + i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::string out;
  for (std::string_view part : parts) (out += '/') += part;
  return out;
}

bool PathBefore(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && a[i] == '/') ++i;
    while (j < b.size() && b[j] == '/') ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j != b.size();
    const std::size_t ai = std::min(a.find('/', i), a.size()), bj = std::min(b.find('/', j), b.size());
    const int c = std::string_view(a).substr(i, ai - i).compare(std::string_view(b).substr(j, bj - j));
    if (c != 0) return c < 0;
    i = ai;
    j = bj;
  }
}

// libudev's enumerator reads every entry of the class as a device first (a walk of each
// path, its uevent, its udev record): on a machine with a hundred consoles and ptys that is
// most of the cost of a search for a card. A link's target names the device's place, and
// that is all a filter by path needs.
std::vector<std::string> ClassDevicePaths(const char* subsystem, const std::function<bool(const std::string&)>& keep) {
  return LinkedDevicePaths(std::string("/sys/class/") + subsystem, keep);
}

std::vector<std::string> LinkedDevicePaths(const std::string& folder,
                                           const std::function<bool(const std::string&)>& keep) {
  std::vector<std::string> paths;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return paths;
  while (const dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    char target[PATH_MAX];
    const ssize_t n = readlinkat(dirfd(dir.get()), entry->d_name, target, sizeof target - 1);
    if (n <= 0) continue;  // not a link: no device of a class is anything else
    target[n] = '\0';
    std::string path = JoinedPath(folder, target);
    if (keep && !keep(path)) continue;
    paths.push_back(std::move(path));
  }
  std::sort(paths.begin(), paths.end(), PathBefore);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

Uevent::Uevent(const std::string& syspath) {
  // The kernel fills a uevent into one page; anything longer is not one.
  present_ = ReadSmallFile(syspath + "/uevent", 8192, text_);
}

std::optional<std::string> Uevent::Value(std::string_view key) const {
  const std::string_view text(text_);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t end = std::min(text.find('\n', i), text.size());
    const std::string_view line = text.substr(i, end - i);
    if (line.size() > key.size() && line[key.size()] == '=' && line.substr(0, key.size()) == key)
      return std::string(line.substr(key.size() + 1));
    i = end + 1;
  }
  return std::nullopt;
}

std::string LinkName(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return {};  // none, or cut short
  const std::string_view t(target, static_cast<std::size_t>(n));
  const std::size_t slash = t.rfind('/');
  return std::string(slash == std::string_view::npos ? t : t.substr(slash + 1));
}

std::string DriverName(const std::string& syspath, const Uevent& uevent) {
  std::string driver = uevent.Value("DRIVER").value_or("");
  return driver.empty() ? LinkName(syspath + "/driver") : driver;
}

std::string DeviceAbove(std::string syspath,
                        const std::function<bool(const std::string& path, const Uevent& uevent)>& wanted) {
  // Deeper than any real device tree: a bound on a walk up a path of outside names.
  constexpr int kMaxLevelsUp = 64;
  for (int level = 0; level < kMaxLevelsUp; ++level) {
    const std::size_t slash = syspath.rfind('/');
    if (slash == std::string::npos || slash <= std::string_view("/sys").size()) return {};
    syspath.resize(slash);
    const Uevent uevent(syspath);
    if (uevent.Present() && wanted(syspath, uevent)) return syspath;
  }
  return {};
}

std::string AttributeValue(const std::string& path) {
  // Attributes the callers read are a few characters; one longer than this is not one.
  std::string text;
  if (!ReadSmallFile(path, 4096, text)) return {};
  // As libudev gives it: without the line end and the blanks before it.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

std::string DevnodeFor(const Uevent& uevent) {
  const std::optional<std::string> name = uevent.Value("DEVNAME");
  if (!name || name->empty()) return {};
  return (*name)[0] == '/' ? *name : "/dev/" + *name;
}

}  // namespace platform
