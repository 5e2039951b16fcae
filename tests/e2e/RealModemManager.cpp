/*
 * Runs a private bus, optionally polkitd, and ModemManager for a test, and records which processes
 * held the card's port as each command came in. Start brings them up in that order and waits on
 * each before going on, because the later ones are clients of the earlier; StopAll ends them in
 * reverse. The modem queries run mmcli against m_address and parse its text, so they need a Start
 * that got as far as the bus. PortHolders is fed by a callback from the card and keeps its lines
 * under a mutex, from which its waiting and reporting calls work.
 */
#include "RealModemManager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/ModemManagerInhibitor.h"
#include "tools/cardsim/CardServer.h"
#include "tools/cardsim/ChildProcess.h"
#include "tools/cardsim/UmockdevCard.h"

// POSIX leaves it to the program to declare this.
extern char** environ;

namespace e2e {
namespace {

constexpr char kDaemon[] = "/usr/sbin/ModemManager";
constexpr char kPolkitd[] = "/usr/lib/polkit-1/polkitd";
constexpr char kMmcli[] = "/usr/bin/mmcli";
constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr char kBusctl[] = "/usr/bin/busctl";
constexpr char kBusDaemon[] = "/usr/bin/dbus-daemon";
// The daemon starts with this many descriptors taken: umockdev names a process's device
// event socket after its descriptor number and a later process of the same number takes
// the name over, so the daemon's must not be one the program under test will use.
constexpr int kReservedFds = 64;

// The system bus's policy on a socket of our own: the services' own policy files are read
// as on the machine, so the daemon and polkitd own their names only as they may there.
std::string BusConfig(const std::string& socket) {
  // The service policies are included last because a later matching rule wins in a bus policy:
  // `deny own="*"` holds for every name that no included file allows.
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <listen>unix:path=)" + socket + R"(</listen>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"
          send_member="UpdateActivationEnvironment"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
  <includedir>/etc/dbus-1/system.d</includedir>
</busconfig>
)";
}

// A file that is missing or cannot be opened gives "", so a log can be asked for before its
// process has written one.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// This process's environment without the entries named in `drop`, with `add` after it.
std::vector<std::string> Environment(const std::vector<std::string>& drop, const std::vector<std::string>& add) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& d : drop) dropped = dropped || d == name;
    // An inherited entry also goes when `add` sets the same name, so the child does not get two
    // values for it: adding "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/tmp/x" removes the inherited
    // address without naming it in `drop`.
    for (const auto& a : add) dropped = dropped || a.substr(0, a.find('=')) == name;
    if (!dropped) env.push_back(entry);
  }
  env.insert(env.end(), add.begin(), add.end());
  return env;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A true answer also reaps the child, so it is given once per child; a child still running makes
// waitpid return 0, hence false. It works only for direct children.
bool Exited(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; }

// Asks with SIGTERM, polls 500 times at 10 ms (about 5 s), then kills and waits without a limit,
// so no zombie stays behind. The pid becomes -1, which makes a second call do nothing.
void End(pid_t& pid) {
  // kill() takes 0 and negative values as process groups, and -1 as every process it may signal,
  // so an unset pid must not reach it.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (Exited(pid)) {
      pid = -1;
      return;
    }
    Sleep(10);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// The predicate is tried before the clock is looked at, so it runs at least once even with a
// time-out of 0. The deadline is checked between tries: a slow predicate can make the wait longer
// than `timeout_ms`.
template <typename Pred>
bool WaitUntil(int timeout_ms, Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(100);
  }
}

// The pids of the processes that hold `path` open, found through their descriptors.
std::vector<pid_t> Holders(const std::string& path) {
  std::vector<pid_t> pids;
  // read_symlink returns an empty path when it fails, so an empty `path` would match every
  // descriptor that could not be read.
  if (path.empty()) return pids;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename();
    // Process directories in /proc have all-digit names; the check also keeps std::stoi from
    // throwing on the others.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(fd.path(), link_ec) == path) {
        pids.push_back(std::stoi(name));
        // One match is enough: a process with several descriptors on the path is listed once.
        break;
      }
    }
  }
  return pids;
}

// The mbim-proxy processes in this process's network namespace: the daemon spawns its proxy
// detached (its parent is gone at once), and in a namespace of the test's own any proxy
// there is the daemon's.
std::vector<pid_t> ProxiesHere() {
  std::vector<pid_t> proxies;
  std::error_code ec;
  const auto own = std::filesystem::read_symlink("/proc/self/ns/net", ec);
  // Sharing the network namespace of pid 1 means the test has none of its own, and a proxy found
  // there could be the machine's. Nothing is returned then, so StopAll signals none.
  if (ec || own == std::filesystem::read_symlink("/proc/1/ns/net", ec)) return proxies;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    std::error_code link_ec;
    // Entries that are not processes have no such link and give an empty path, which differs from
    // `own`. "self" does get past this, but its exe is the test program, so the number conversion
    // below meets only pids.
    if (std::filesystem::read_symlink(proc.path() / "ns/net", link_ec) != own) continue;
    if (std::filesystem::read_symlink(proc.path() / "exe", link_ec) != "/usr/libexec/mbim-proxy") continue;
    proxies.push_back(std::stoi(proc.path().filename()));
  }
  return proxies;
}

}  // namespace

std::string RealModemManager::Unavailable() {
  if (geteuid() != 0) return "not root: the daemon and polkitd need it";
  // The first program missing is the one reported. setpriv is on the list for the test case that
  // runs the program as another user; nothing in this class starts it.
  for (const char* p : {kDaemon, kPolkitd, kMmcli, kSetpriv, kBusDaemon, kBusctl})
    if (access(p, X_OK) != 0) return std::string(p) + " is not installed";
  return "";
}

// The processes end before the directory goes, since it holds the bus socket and the logs they
// write.
RealModemManager::~RealModemManager() {
  StopAll();
  if (!m_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
}

void RealModemManager::StopAll() {
  // The daemon first: it lets go of the card and of its names while the bus still runs.
  End(m_daemon);
  // Its mbim-proxy would outlive it.
  for (pid_t child : ProxiesHere()) {
    // Not ours to wait for: asked to end, then given up to 5 s.
    kill(child, SIGTERM);
    // Signal 0 delivers nothing and only tells whether the pid still exists; waitpid cannot be
    // used on a process that is not our child.
    for (int i = 0; i < 500 && kill(child, 0) == 0; ++i) Sleep(10);
    if (kill(child, 0) == 0) kill(child, SIGKILL);
  }
  End(m_polkit);
  End(m_bus);
}

pid_t RealModemManager::Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::string& log, int reserved_fds) {
  std::vector<char*> cargv, cenv;
  // The arrays borrow the strings' own storage, so `argv` and `env` must stay unchanged until
  // posix_spawn returns.
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added: descriptor 1 must be the log before
  // it is copied to 2. Append mode keeps what an earlier process wrote to the same log.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // With 64 reserved, descriptors 3 to 66 are taken and stay open across exec, so the first one
  // the child opens itself is 67 or higher. With 0 the loop adds nothing.
  for (int fd = 3; fd < 3 + reserved_fds; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDONLY, 0);
  // Its own process group: a signal meant for the test's group does not reach it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // The error comes back as the return value, and argv[0] must be a full path because PATH is not
  // searched.
  if (posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool RealModemManager::Start(const cardsim::UmockdevCard& bed, bool polkit) {
  char tmpl[] = "/tmp/apnora-realmm-XXXXXX";
  if (!mkdtemp(tmpl)) {
    m_failure = "no temporary directory";
    return false;
  }
  m_dir = tmpl;
  // polkitd runs as its own user, and a non-root program under test must reach the socket.
  chmod(m_dir.c_str(), 0755);
  const std::string socket = m_dir + "/system_bus_socket", config = m_dir + "/bus.conf";
  // The temporary stream is closed at the end of this statement, so the configuration is written
  // out before dbus-daemon reads it.
  std::ofstream(config) << BusConfig(socket);
  // The testbed's preload and directory are kept from the bus and polkitd; the daemon alone is to
  // see the simulated devices.
  const std::vector<std::string> plain = Environment({"LD_PRELOAD", "UMOCKDEV_DIR"}, {});
  m_bus = Spawn({kBusDaemon, "--config-file=" + config, "--nofork", "--nopidfile"}, plain,
                m_dir + "/bus.log", 0);
  // The wait also stops when the process exits, so a bad configuration does not cost the full 10
  // s; the second look at the socket tells the two outcomes apart.
  if (m_bus < 0 || !WaitUntil(10000, [&] { return access(socket.c_str(), F_OK) == 0 || Exited(m_bus); }) ||
      access(socket.c_str(), F_OK) != 0) {
    m_failure = "dbus-daemon did not start: " + ReadFile(m_dir + "/bus.log");
    return false;
  }
  m_address = "unix:path=" + socket;
  const std::string system_bus = "DBUS_SYSTEM_BUS_ADDRESS=" + m_address;
  if (polkit) {
    // Started as root, it changes to its own user itself.
    m_polkit = Spawn({kPolkitd, "--no-debug"}, Environment({"LD_PRELOAD", "UMOCKDEV_DIR"}, {system_bus}),
                     m_dir + "/polkitd.log", 0);
    // A running polkitd is not enough: the daemon needs it to own its bus name. busctl prints the
    // type before the value, hence "b true".
    const std::vector<std::string> ask = {kBusctl, "--address=" + m_address, "call", "org.freedesktop.DBus",
                                          "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", "s",
                                          "org.freedesktop.PolicyKit1"};
    if (m_polkit < 0 || !WaitUntil(10000, [&] { return cardsim::RunChild(ask, {"LD_PRELOAD"}, 5000).out == "b true\n"; })) {
      m_failure = "polkitd did not come up: " + ReadFile(m_dir + "/polkitd.log");
      return false;
    }
  }
  std::vector<std::string> daemon_env = Environment({}, {system_bus, "LD_PRELOAD=libumockdev-preload.so.0"});
  // From the testbed's entries the daemon takes just the directory; its preload is set above.
  for (const std::string& e : bed.ChildEnvironment())
    if (e.rfind("UMOCKDEV_DIR=", 0) == 0) daemon_env.push_back(e);
  m_daemon = Spawn({kDaemon, "--debug", "--log-level=DEBUG", "--log-timestamps"}, daemon_env,
                   m_dir + "/ModemManager.log", kReservedFds);
  // "rror" matches both "error" and "Error" in mmcli's joined output. A reply that lists no modem
  // is good enough here, as finding the card takes longer and is left to WaitForModem.
  if (m_daemon < 0 || !WaitUntil(20000, [&] { return Exited(m_daemon) || Mmcli({"-L"}).find("rror") == std::string::npos; })) {
    m_failure = "ModemManager did not come up";
    return false;
  }
  return true;
}

std::string RealModemManager::Log() const {
  if (m_dir.empty()) return "";
  return "--- ModemManager ---\n" + ReadFile(m_dir + "/ModemManager.log") + "--- polkitd ---\n" +
         ReadFile(m_dir + "/polkitd.log") + "--- dbus-daemon ---\n" + ReadFile(m_dir + "/bus.log");
}

std::string RealModemManager::Mmcli(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {kMmcli};
  argv.insert(argv.end(), args.begin(), args.end());
  cardsim::ChildResult r = cardsim::RunChild(argv, {"LD_PRELOAD", "DBUS_SYSTEM_BUS_ADDRESS=" + m_address}, 20000);
  // Both streams are returned because callers look for error text as well as results.
  return r.out + r.err;
}

std::vector<std::string> RealModemManager::Modems() const {
  std::vector<std::string> modems;
  std::istringstream lines(Mmcli({"-L"}));
  for (std::string line; std::getline(lines, line);) {
    // Cuts the object path out of its line: "  /org/freedesktop/ModemManager1/Modem/0 [maker]
    // model" gives "/org/freedesktop/ModemManager1/Modem/0". Text without such a path gives an
    // empty list.
    std::size_t at = line.find("/org/freedesktop/ModemManager1/Modem/");
    if (at == std::string::npos) continue;
    std::size_t end = line.find(' ', at);
    modems.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return modems;
}

std::string RealModemManager::WaitForModem(int timeout_ms) const {
  std::string modem;
  WaitUntil(timeout_ms, [&] {
    auto modems = Modems();
    if (!modems.empty()) modem = modems.front();
    return !modem.empty();
  });
  return modem;
}

bool RealModemManager::WaitForNoModem(int timeout_ms) const {
  return WaitUntil(timeout_ms, [&] { return Modems().empty(); });
}

std::string RealModemManager::Property(const std::string& modem, const std::string& key) const {
  std::istringstream lines(Mmcli({"-m", modem, "-K"}));
  for (std::string line; std::getline(lines, line);) {
    // The space after the key makes the match exact: "modem.generic.state" must not take the line
    // of "modem.generic.state-failed-reason". The value starts after the first ": ", so a later ":
    // " inside it is kept. An absent key gives "".
    if (line.rfind(key + " ", 0) != 0) continue;
    std::size_t colon = line.find(": ");
    return colon == std::string::npos ? "" : line.substr(colon + 2);
  }
  return "";
}

std::string RealModemManager::State(const std::string& modem) const { return Property(modem, "modem.generic.state"); }

bool RealModemManager::Enable(const std::string& modem, int timeout_ms) const {
  // Enabling may be refused while the modem still initialises: asked again until it holds.
  return WaitUntil(timeout_ms, [&] {
    const std::string state = State(modem);
    if (state == "registered" || state == "connected" || state == "connecting") return true;
    // The request is sent only from "disabled"; in any other state, such as "enabling" or
    // "searching", the loop just looks again 100 ms later.
    if (state == "disabled") Mmcli({"-m", modem, "-e"});
    return false;
  });
}

std::vector<std::string> RealModemManager::ProgramEnvironment(const cardsim::UmockdevCard& bed) const {
  // Call this after Start succeeded: before that m_address is empty.
  std::vector<std::string> env = bed.ChildEnvironment();
  env.push_back("APNORA_WINDOWS_VERSION=6.1");
  env.push_back(std::string(platform::kModemManagerBusSetting) + "=" + m_address);
  env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + m_address);
  return env;
}

void PortHolders::Watch(cardsim::CardServer& card, std::function<std::string()> pty, pid_t daemon) {
  // The callback keeps `this` and a reference to `card`, so the card must stop serving before this
  // object is destroyed.
  card.SetCommandObserver([this, &card, pty = std::move(pty), daemon](std::size_t count) {
    bool by_daemon = false, by_other = false;
    // Sampled as the command arrives and before the lock is taken, so the walk through /proc does
    // not hold up readers. Both flags can be set when both have the port open.
    for (pid_t p : Holders(pty())) (p == daemon ? by_daemon : by_other) = true;
    const std::vector<std::string> commands = card.Commands();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Catches up from the lines already stored: with 2 stored and a count of 4, commands 2 and 3
      // are added with the same sample. A count already covered adds nothing.
      for (std::size_t i = m_lines.size(); i < count && i < commands.size(); ++i)
        m_lines.push_back({commands[i], by_daemon, by_other});
    }
    m_cv.notify_all();
  });
}

bool PortHolders::WaitForOthers(std::size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    // Lines stored before the call count too, and so do those where the daemon had the port open
    // as well.
    return static_cast<std::size_t>(std::count_if(m_lines.begin(), m_lines.end(), [](const Line& l) { return l.other; })) >= n;
  });
}

// Returns a copy made under the lock, so the reports below can walk it while new commands arrive.
// They must not hold m_mutex when they call this.
std::vector<PortHolders::Line> PortHolders::Lines() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

std::string PortHolders::Violations() {
  const std::vector<Line> lines = Lines();
  std::size_t first = lines.size(), last = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].other) continue;
    if (first == lines.size()) first = i;
    last = i;
  }
  if (first == lines.size()) return "no command came from the program";
  std::string bad;
  for (std::size_t i = first; i <= last; ++i)
    if (lines[i].daemon) bad += "line " + std::to_string(i) + " with the daemon on the port: " + lines[i].command + "\n";
  return bad;
}

std::string PortHolders::OthersTranscript() {
  std::string t;
  // A line that came while both had the port open is left out, because its sender cannot be told.
  for (const Line& l : Lines())
    if (l.other && !l.daemon) t += l.command + "\r\n";
  return t;
}

std::string PortHolders::Dump() {
  std::string d;
  for (const Line& l : Lines())
    d += std::string(l.daemon ? "D" : "") + (l.other ? "P" : "") + (!l.daemon && !l.other ? "-" : "") + " " +
         l.command + "\n";
  return d;
}

}  // namespace e2e
