/*
 * Finds a service by name, reads its state and stops it, through systemd or through a pid file.
 * OpenManager builds a LinuxServiceManager from whichever of the two back ends is available, and
 * its OpenService asks systemd before the pid file. The systemd objects share one bus connection,
 * which closes when the last of them goes. The pid file service keeps only a path and a name and
 * reads the file again on each call, so it follows a service that restarts under a new pid.
 */
#include "platform/ServiceControl.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <string_view>

#include "platform/MessagePipe.h"
#include "platform/SdBusLibrary.h"

namespace platform {

namespace {

// The name becomes part of a unit name and of a file path. Without '/' and without a leading dot
// it cannot leave the pid file directory: "../x" is refused. With ".service" added, the longest
// name is 208 characters.
bool IsSafeServiceName(const std::string& name) {
  if (name.empty() || name.size() > 200) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.' || c == '@';
    if (!ok) return false;
  }
  return name[0] != '.';
}

// ---- systemd over D-Bus ------------------------------------------------------------

constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerIface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitIface = "org.freedesktop.systemd1.Unit";

// Sends what is still queued before closing. It goes through Sd(), so a BusPtr may hold a bus only
// after SdBus() has returned the table.
struct BusDeleter {
  void operator()(sd_bus* b) const { Sd().flush_close_unref(b); }
};
using BusPtr = std::shared_ptr<sd_bus>;

std::optional<std::string> UnitProperty(sd_bus* bus, const std::string& path, const char* property) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  char* value = nullptr;
  int r = Sd().get_property_string(bus, kSystemd, path.c_str(), kUnitIface, property, &err, &value);
  // Only the return code is used, so the error's strings can go at once.
  Sd().error_free(&err);
  if (r < 0 || !value) return std::nullopt;
  std::string out(value);
  // sd-bus allocates the string with malloc and leaves it to the caller, hence the copy and free.
  free(value);
  return out;
}

// Holds both names systemd has for the unit: the object path to read properties from, and the unit
// name that the manager's StopUnit takes.
class SystemdService : public IService {
 public:
  SystemdService(BusPtr bus, std::string unit, std::string path)
      : m_bus(std::move(bus)), m_unit(std::move(unit)), m_path(std::move(path)) {}

  std::optional<int> QueryState() override {
    auto state = UnitProperty(m_bus.get(), m_path, "ActiveState");
    if (!state) return std::nullopt;
    return ServiceStateFromActiveState(*state);
  }

  bool Stop() override {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // "replace" lets the stop job take the place of a conflicting one already queued. Success
    // means the job was accepted, not that the unit has stopped; QueryState shows the progress.
    int r = Sd().call_method(m_bus.get(), kSystemd, kSystemdPath, kManagerIface, "StopUnit", &err, &reply, "ss",
                               m_unit.c_str(), "replace");
    Sd().error_free(&err);
    Sd().message_unref(reply);
    return r >= 0;
  }

 private:
  BusPtr m_bus;
  std::string m_unit;
  std::string m_path;
};

class SystemdManager : public IServiceManager {
 public:
  explicit SystemdManager(BusPtr bus) : m_bus(std::move(bus)) {}

  std::unique_ptr<IService> OpenService(const std::string& name) override {
    if (!IsSafeServiceName(name)) return nullptr;
    std::string unit = name + ".service";
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // LoadUnit also finds a unit that systemd does not have in memory, such as a stopped one,
    // where GetUnit would fail.
    int r = Sd().call_method(m_bus.get(), kSystemd, kSystemdPath, kManagerIface, "LoadUnit", &err, &reply, "s",
                               unit.c_str());
    Sd().error_free(&err);
    if (r < 0) return nullptr;  // access denied, no systemd, ...
    const char* path = nullptr;
    r = Sd().message_read(reply, "o", &path);
    // The string read belongs to the reply, so it is copied before the reply is released.
    std::string unit_path = (r >= 0 && path) ? path : "";
    Sd().message_unref(reply);
    if (unit_path.empty()) return nullptr;
    // LoadUnit returns an object even for a unit with no file, so only LoadState tells whether the
    // service is really there.
    auto load = UnitProperty(m_bus.get(), unit_path, "LoadState");
    if (!load || *load == "not-found" || *load == "masked" || *load == "bad-setting" || *load == "error")
      return nullptr;
    return std::make_unique<SystemdService>(m_bus, unit, unit_path);
  }

 private:
  BusPtr m_bus;
};

// ---- pid file of the service ---------------------------------------------------------

struct PidFileEntry {
  int pid = 0;
  // Owner of the pid file; Probe requires the process to belong to the same user.
  uid_t owner = 0;
};

// The checks use the open descriptor, so they apply to the very file that is read, even if the
// path is replaced meanwhile. A link as the last path component, a file that group or others may
// write, and one of 64 bytes or more are all refused.
std::optional<PidFileEntry> ReadPidFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  char buf[64];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && IsTrustedPeerUid(st.st_uid) &&
      !(st.st_mode & (S_IWGRP | S_IWOTH)) && st.st_size < static_cast<off_t>(sizeof(buf)))
    n = ::read(fd, buf, sizeof(buf));
  ::close(fd);
  if (n <= 0) return std::nullopt;
  auto pid = ParsePidFile(std::string(buf, static_cast<size_t>(n)));
  if (!pid) return std::nullopt;
  return PidFileEntry{*pid, st.st_uid};
}

// The process behind the pid, if it is alive, runs as the user who wrote the pid file and
// is the service's program: a stale pid file whose pid was reused by another process, even
// one of the same user, does not name the service.
enum class Liveness { Alive, Gone, NoRight };
Liveness Probe(const PidFileEntry& e, const std::string& name) {
  // Signal 0 delivers nothing and only tests existence and permission. EPERM means the process
  // exists but may not be signalled.
  if (::kill(e.pid, 0) != 0) return errno == EPERM ? Liveness::NoRight : Liveness::Gone;
  std::string proc = "/proc/" + std::to_string(e.pid);
  struct stat st {};
  if (stat(proc.c_str(), &st) != 0 || st.st_uid != e.owner) return Liveness::Gone;
  char target[PATH_MAX];
  ssize_t n = ::readlink((proc + "/exe").c_str(), target, sizeof target);
  // An executable we cannot name is not known to be the service.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return Liveness::Gone;
  return IsServiceExecutable(std::string(target, static_cast<size_t>(n)), name) ? Liveness::Alive
                                                                                : Liveness::Gone;
}

// A descriptor that pins the process behind a pid, so that a signal sent after the check
// cannot reach a process that took the pid over in between; -1 where the kernel has none.
int PinProcess(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Prefers the pinned descriptor; the pid serves only where PinProcess gave -1.
bool SendSigterm(int pidfd, int pid) {
  if (pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0;
  return ::kill(pid, SIGTERM) == 0;
}

class PidFileService : public IService {
 public:
  PidFileService(std::string path, std::string name) : m_path(std::move(path)), m_name(std::move(name)) {}

  std::optional<int> QueryState() override {
    auto e = ReadPidFile(m_path);
    // A missing or refused pid file counts as stopped, while a process that may not be signalled
    // gives no state at all.
    if (!e) return SERVICE_STOPPED;
    switch (Probe(*e, m_name)) {
      case Liveness::Alive: return SERVICE_RUNNING;
      case Liveness::Gone: return SERVICE_STOPPED;
      case Liveness::NoRight: return std::nullopt;
    }
    return std::nullopt;
  }

  bool Stop() override {
    auto e = ReadPidFile(m_path);
    if (!e) return false;
    // Pin first, then probe: the signal then goes to the pinned process or fails. In the other
    // order the pid could change hands between the check and the pin.
    int pidfd = PinProcess(e->pid);
    bool sent = Probe(*e, m_name) == Liveness::Alive && SendSigterm(pidfd, e->pid);
    if (pidfd >= 0) ::close(pidfd);
    return sent;
  }

 private:
  std::string m_path;
  std::string m_name;
};

class PidFileManager : public IServiceManager {
 public:
  explicit PidFileManager(std::string dir) : m_dir(std::move(dir)) {}

  std::unique_ptr<IService> OpenService(const std::string& name) override {
    if (!IsSafeServiceName(name)) return nullptr;
    std::string path = m_dir + "/" + name + ".pid";
    auto e = ReadPidFile(path);
    // No pid file: the service is not installed as far as this machine shows.
    if (!e) return nullptr;
    // A stale pid file (Gone) still opens: the service is known and reports SERVICE_STOPPED.
    if (Probe(*e, name) == Liveness::NoRight) return nullptr;
    return std::make_unique<PidFileService>(path, name);
  }

 private:
  std::string m_dir;
};

// systemd first; a service systemd does not know may still be one that keeps a pid file
// (the stand-in service in tests, a service started by hand).
class LinuxServiceManager : public IServiceManager {
 public:
  LinuxServiceManager(std::unique_ptr<SystemdManager> systemd, std::unique_ptr<PidFileManager> pidfile)
      : m_systemd(std::move(systemd)), m_pidfile(std::move(pidfile)) {}

  // Any null from systemd, for a masked unit as well as an unknown one, leads on to the pid file.
  std::unique_ptr<IService> OpenService(const std::string& name) override {
    if (m_systemd)
      if (auto s = m_systemd->OpenService(name)) return s;
    if (m_pidfile) return m_pidfile->OpenService(name);
    return nullptr;
  }

 private:
  std::unique_ptr<SystemdManager> m_systemd;
  std::unique_ptr<PidFileManager> m_pidfile;
};

class LinuxServiceControl : public IServiceControl {
 public:
  // The order of the conditions matters: SdBus() must have succeeded before Sd() is used, and the
  // library is not loaded when there is no bus. The result is null only when there is neither a
  // bus nor a runtime directory.
  std::unique_ptr<IServiceManager> OpenManager() override {
    std::unique_ptr<SystemdManager> systemd;
    sd_bus* bus = nullptr;
    // Without a system bus or libsystemd there is no systemd to ask: the pid files still tell.
    if (SystemBusAbsent() == 0 && SdBus() && Sd().open_system(&bus) >= 0 && bus)
      systemd = std::make_unique<SystemdManager>(BusPtr(bus, BusDeleter()));
    else if (bus)
      Sd().unref(bus);
    std::unique_ptr<PidFileManager> pidfile;
    if (auto dir = RuntimeDirectory()) pidfile = std::make_unique<PidFileManager>(*dir);
    if (!systemd && !pidfile) return nullptr;
    return std::make_unique<LinuxServiceManager>(std::move(systemd), std::move(pidfile));
  }
};

}  // namespace

template <>
IServiceControl& Overridable<IServiceControl>::Default() {
  static LinuxServiceControl instance;
  return instance;
}

// "reloading" counts as running because the unit stays active meanwhile; "inactive" and "failed"
// end up as stopped.
int ServiceStateFromActiveState(const std::string& s) {
  if (s == "active" || s == "reloading") return SERVICE_RUNNING;
  if (s == "activating") return SERVICE_START_PENDING;
  if (s == "deactivating") return SERVICE_STOP_PENDING;
  return SERVICE_STOPPED;
}

// "1234\n" gives 1234; "12 " and "+12" fail because the whole text must be digits. Ten characters
// fit the largest int, 2147483647, and from_chars reports anything above it. A minus sign parses,
// but the pid <= 1 test refuses it: kill() takes zero and negative numbers as process groups, and
// 1 is init.
std::optional<int> ParsePidFile(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  if (t.empty() || t.size() > 10) return std::nullopt;
  int pid = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), pid);
  if (ec != std::errc() || p != t.data() + t.size() || pid <= 1) return std::nullopt;
  return pid;
}

// "/usr/sbin/commservice (deleted)" loses the mark, then the folders, and "commservice" matches
// "CommService". The sizes are compared first because strncasecmp looks only at the given length
// and would accept a mere prefix.
bool IsServiceExecutable(const std::string& exe_target, const std::string& name) {
  // The kernel marks an executable replaced on disk while it runs (an upgrade): still ours.
  static constexpr std::string_view kDeleted = " (deleted)";
  std::string_view path = exe_target;
  if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted)
    path.remove_suffix(kDeleted.size());
  std::size_t slash = path.rfind('/');
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return !file.empty() && file.size() == name.size() &&
         strncasecmp(file.data(), name.data(), file.size()) == 0;
}

}  // namespace platform
