#include "platform/SystemServices.h"

#include "platform/MbimCardPresence.h"
#include "platform/ShownText.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace platform {

template <>
ISystemServices& Overridable<ISystemServices>::Default() {
  static LinuxSystemServices instance;
  return instance;
}

namespace {

// Six digits at most, so the value cannot overflow. Signs, blanks and trailing text fail.
bool ParseNumber(const std::string& s, unsigned& out) {
  if (s.empty() || s.size() > 6) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

// "6.1" gives platform 2, major 6, minor 1; "1.4.10" gives platform 1, major 4, minor 10. Any
// other number of parts is refused.
std::optional<WindowsVersion> ParseWindowsVersionSetting(const std::string& text) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == '.') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last part has no dot after it. For "6." it is empty, and ParseNumber then refuses the
  // whole text.
  parts.push_back(cur);
  std::vector<unsigned> nums;
  for (const auto& p : parts) {
    unsigned n = 0;
    if (!ParseNumber(p, n)) return std::nullopt;
    nums.push_back(n);
  }
  WindowsVersion v;
  if (nums.size() == 2) {
    v.platform_id = 2;
    v.major = nums[0];
    v.minor = nums[1];
  } else if (nums.size() == 3) {
    v.platform_id = static_cast<int>(nums[0]);
    v.major = nums[1];
    v.minor = nums[2];
  } else {
    return std::nullopt;
  }
  return v;
}

std::string WindowsVersionSettingProblem() {
  auto setting = SystemServices::Get().GetSetting(kWindowsVersionSetting);
  if (!setting || ParseWindowsVersionSetting(*setting)) return {};
  std::string shown = ShownText(std::string_view(*setting).substr(0, 40));
  if (setting->size() > 40) shown += "...";
  return std::string(kWindowsVersionSetting) + "=\"" + shown +
         "\" is not a version: give major.minor (6.1 for the serial port, 6.2 or later for MBIM) "
         "or platform.major.minor";
}

std::optional<std::string> LinuxSystemServices::GetSetting(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<WindowsVersion> LinuxSystemServices::QueryWindowsVersion() {
  auto setting = GetSetting(kWindowsVersionSetting);
  // The setting wins; without it, an MBIM card of the operator decides the path.
  if (!setting) return DefaultWindowsVersion(PresentUsbInterfaces());
  return ParseWindowsVersionSetting(*setting);
}

std::string LinuxSystemServices::UserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it names no limit, hence the fixed size.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result ||
      !result->pw_name)
    return {};
  // pw_name points into buf, so it must be copied into the result before buf goes.
  return result->pw_name;
}

std::string LinuxSystemServices::TempDirectory() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = (t && *t) ? t : "/tmp";
  // Callers can append a file name directly. `dir` is never empty here, so back() is valid.
  if (dir.back() != '/') dir += '/';
  return dir;
}

LocalTime LinuxSystemServices::Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Every log line asks: the calendar fields are worked out once per second and thread.
  thread_local time_t cached_secs = -1;
  thread_local LocalTime cached;
  // Testing for inequality also refreshes the fields when the clock is set back.
  if (ts.tv_sec != cached_secs) {
    struct tm tmv {};
    const time_t secs = ts.tv_sec;
    localtime_r(&secs, &tmv);
    cached.year = tmv.tm_year + 1900;
    cached.month = tmv.tm_mon + 1;
    cached.day = tmv.tm_mday;
    cached.hour = tmv.tm_hour;
    cached.minute = tmv.tm_min;
    cached.second = tmv.tm_sec;
    cached_secs = secs;
  }
  // Milliseconds go into a copy, since they change within the cached second.
  LocalTime lt = cached;
  lt.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return lt;
}

void LinuxSystemServices::DebugOutput(std::string_view text) {
  // Read once: it is asked on every log line, and it is set before the program starts.
  static const bool enabled = std::getenv("APNORA_DEBUG") != nullptr;
  if (!enabled) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool LinuxSystemServices::IsReadOnly(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  // Looks at the owner's write bit alone, not at whether this process could write. A file that
  // cannot be examined counts as writable.
  return (st.st_mode & S_IWUSR) == 0;
}

bool LinuxSystemServices::ClearReadOnly(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  // The mask drops the file type and keeps the other mode bits: 0444 becomes 0644.
  return chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

std::uint32_t LinuxSystemServices::ProcessId() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace platform
