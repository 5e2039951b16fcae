#pragma once
// A clean-up that must also run when the process is told to end (SIGINT, SIGTERM,
// SIGHUP) while it works: the signal is taken on a thread of its own, the clean-up runs
// there, and the process then ends of the same signal as if nothing had caught it.
#include <atomic>
#include <functional>
#include <thread>

namespace platform {

class CTerminationCleanup {
 public:
  // Installs the handlers; the clean-up must be safe to run beside the main thread.
  explicit CTerminationCleanup(std::function<void()> cleanup);
  // Puts the earlier handlers back; the clean-up no longer runs on a signal.
  ~CTerminationCleanup();
  CTerminationCleanup(const CTerminationCleanup&) = delete;
  CTerminationCleanup& operator=(const CTerminationCleanup&) = delete;

 private:
  void Watch();
  // Waits for the holds to end, cleans up and ends the process of `sig`: never returns.
  [[noreturn]] void Act(int sig);

  std::function<void()> m_cleanup;
  int m_pipe[2] = {-1, -1};
  std::atomic<bool> m_stopping{false};
  std::thread m_watcher;
};

}  // namespace platform

namespace platform {

// Keeps a termination signal from acting while the card is between two states (a write
// pair, the restart after it): a signal that arrives inside is held, its clean-up and the
// end of the process wait until the last hold is released. Without a CTerminationCleanup
// installed a hold changes nothing.
class CTerminationHold {
 public:
  // Once a signal is being acted on (it arrived with no hold standing), does not return:
  // nothing may start on the card while its clean-up runs.
  CTerminationHold();
  // With a signal held, does not return: the process ends of that signal.
  ~CTerminationHold();
  CTerminationHold(const CTerminationHold&) = delete;
  CTerminationHold& operator=(const CTerminationHold&) = delete;
};

// The signal that arrived and is being held (or acted on), 0 when none.
int TerminationPending();

}  // namespace platform
