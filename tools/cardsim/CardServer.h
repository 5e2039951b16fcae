#pragma once
// Serves a CardEngine on the master side of a pty from one thread: what the host writes
// to the slave (the card's tty) reaches the engine, the engine's answers go back with
// their pauses. The engine's state is readable at any time through the accessors.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/cardsim/CardEngine.h"
#include "tools/cardsim/HostileStream.h"
#include "tools/cardsim/LockedEngine.h"

namespace cardsim {

class CardServer : public LockedEngine {
 public:
  explicit CardServer(CardEngine engine = CardEngine());
  ~CardServer();
  CardServer(const CardServer&) = delete;
  CardServer& operator=(const CardServer&) = delete;

  // Starts serving `master_fd` (borrowed; the caller closes it after Stop). The slave's
  // line discipline is put into raw mode so nothing is echoed or translated underneath.
  bool Start(int master_fd);
  void Stop();

  // After the OK to an accepted AT^RESET has gone out, the card restarts: `restart` runs
  // on the serving thread and returns the master fd of the card's new tty (-1: keep the
  // current one). Without a handler the card restarts in place.
  void SetRestartHandler(std::function<int()> restart);
  // Runs on the serving thread whenever command lines have come in, before the card
  // answers them (the sender still waits, its port still open), with how many lines the
  // card holds now (before Start).
  void SetCommandObserver(std::function<void(std::size_t commands)> observer);

  // A hostile card (before Start): every answer goes out as the plan says. `signal` runs
  // on the serving thread when the plan's signal strikes; `hangup` when the card leaves
  // the bus, after which it reads and answers nothing more.
  // The hostile card's record of what it sent; read it after Stop.
  const HostileStream* Hostile() const { return m_hostile ? &*m_hostile : nullptr; }
  void SetHostile(HostilePlan plan, std::function<void(int)> signal, std::function<void()> hangup);

  // Waits until at least `n` command lines have arrived; false on time-out.
  bool WaitForCommands(std::size_t n, int timeout_ms);
  // Waits until the card has come back from `n` restarts; false on time-out.
  bool WaitForRestarts(int n, int timeout_ms);

 private:
  void Run();
  // False when the stop request came.
  bool Pause(int ms);
  // Feeds the engine one byte at a time, so that each command's answer is known as its
  // own; false when the stop request came.
  bool ServeHostile(const char* bytes, std::size_t n);
  // False when the stop request came first.
  bool WriteStoppable(const std::string& bytes);
  void Restart(const std::function<int()>& handler);

  std::function<int()> m_restart;
  std::function<void(std::size_t)> m_observer;
  std::optional<HostileStream> m_hostile;
  std::function<void(int)> m_signal;
  std::function<void()> m_hangup;
  bool m_gone = false;
  int m_fd = -1;
  int m_restarts = 0;
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
};

}  // namespace cardsim
