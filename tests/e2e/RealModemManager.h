#pragma once
// The machine's own ModemManager, run against the simulated card: a private bus with the
// system bus's policies, polkitd on it (unless left out) and the daemon under
// libumockdev-preload, so that it sees only the testbed's card. Every process started here
// is ended by its pid when the object goes, whatever the test's outcome.
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace cardsim {
class UmockdevCard;
class CardServer;
}  // namespace cardsim

namespace e2e {

class RealModemManager {
 public:
  RealModemManager() = default;
  ~RealModemManager();
  RealModemManager(const RealModemManager&) = delete;
  RealModemManager& operator=(const RealModemManager&) = delete;

  // Why the daemon cannot be run here (not root, a program missing), or "" when it can.
  static std::string Unavailable();

  // Starts the bus, polkitd (when `polkit`) and the daemon, which finds the cards of
  // `bed`. False with the reason in Failure().
  bool Start(const cardsim::UmockdevCard& bed, bool polkit);
  const std::string& Failure() const { return m_failure; }
  const std::string& BusAddress() const { return m_address; }
  pid_t DaemonPid() const { return m_daemon; }
  // The daemon's debug log so far (and polkitd's), for a failing test to print.
  std::string Log() const;

  // The modems listed on the bus now (their object paths).
  std::vector<std::string> Modems() const;
  // Waits until a modem is listed; its path, or "" on time-out.
  std::string WaitForModem(int timeout_ms) const;
  // Waits until no modem is listed.
  bool WaitForNoModem(int timeout_ms) const;
  // Enables `modem` and waits until it is registered (or past it); false on time-out.
  bool Enable(const std::string& modem, int timeout_ms) const;
  // The modem's state as the daemon reports it ("registered", "disabled", ...).
  std::string State(const std::string& modem) const;
  // One of the modem's properties as `mmcli -K` names it ("modem.generic.device").
  std::string Property(const std::string& modem, const std::string& key) const;

  // Environment entries for the program under test: the testbed's, and this bus as the
  // system bus and ModemManager's.
  std::vector<std::string> ProgramEnvironment(const cardsim::UmockdevCard& bed) const;

 private:
  pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& log, int reserved_fds);
  std::string Mmcli(const std::vector<std::string>& args) const;
  void StopAll();

  std::string m_dir;
  std::string m_address;
  std::string m_failure;
  pid_t m_bus = -1;
  pid_t m_polkit = -1;
  pid_t m_daemon = -1;
};

// Who held the card's "PC UI" port while each command line came in: the daemon, or any
// other process (the program under test). Fed by the card's serving thread.
class PortHolders {
 public:
  struct Line {
    std::string command;
    bool daemon = false;  // the daemon had the port open
    bool other = false;   // some other process had it open
  };
  // Watches `card`: `pty` names the real pty behind its port at the time of the call (it
  // changes when the card restarts).
  void Watch(cardsim::CardServer& card, std::function<std::string()> pty, pid_t daemon);
  std::vector<Line> Lines();
  // Waits until `n` lines came from other processes; false on time-out.
  bool WaitForOthers(std::size_t n, int timeout_ms);
  // Empty when no command of the daemon's arrived between the first and the last command
  // of another process; otherwise the offending lines. Also says when no other process
  // sent anything.
  std::string Violations();
  // The commands that other processes sent, each ended with CR LF.
  std::string OthersTranscript();
  // Every line tagged D (daemon), P (program), DP (both), - (nobody), for a failure's
  // message.
  std::string Dump();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Line> m_lines;
};

}  // namespace e2e
