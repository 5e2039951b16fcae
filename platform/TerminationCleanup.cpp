#include "platform/TerminationCleanup.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> g_writeFd{-1};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

std::mutex g_holdMutex;
std::condition_variable g_holdReleased;
int g_holds = 0;
// The first signal caught; later ones change nothing, however many come.
std::atomic<int> g_pending{0};
// Handlers that have begun and not yet returned, on any thread.
std::atomic<int> g_inHandler{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only use lock-free atomics");

// Only what cannot wait: a flood of signals must never fill the pipe and hold every
// thread in here, and a full pipe already wakes the watcher.
void OnSignal(int sig) {
  g_inHandler.fetch_add(1);
  int saved = errno;
  int none = 0;
  g_pending.compare_exchange_strong(none, sig);
  int fd = g_writeFd.load();
  unsigned char byte = 1;
  if (fd >= 0) (void)!write(fd, &byte, 1);
  errno = saved;
  g_inHandler.fetch_sub(1);
}

}  // namespace

CTerminationCleanup::CTerminationCleanup(std::function<void()> cleanup)
    : m_cleanup(std::move(cleanup)) {
  if (pipe2(m_pipe, O_CLOEXEC) != 0) return;
  // The watcher's read waits; the handler's write never does.
  const int flags = fcntl(m_pipe[1], F_GETFL);
  if (flags < 0 || fcntl(m_pipe[1], F_SETFL, flags | O_NONBLOCK) != 0) {
    close(m_pipe[0]);
    close(m_pipe[1]);
    m_pipe[0] = m_pipe[1] = -1;
    return;
  }
  g_writeFd.store(m_pipe[1]);
  m_watcher = std::thread([this] { Watch(); });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

CTerminationCleanup::~CTerminationCleanup() {
  if (!m_watcher.joinable()) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  // A handler still running on another thread could otherwise catch a signal the watcher
  // no longer sees, or write into a descriptor number reused after the close below.
  while (g_inHandler.load() != 0) sched_yield();
  g_writeFd.store(-1);
  m_stopping.store(true);
  unsigned char stop = 0;
  (void)!write(m_pipe[1], &stop, 1);
  m_watcher.join();
  close(m_pipe[0]);
  close(m_pipe[1]);
}

void CTerminationCleanup::Watch() {
  unsigned char bytes[64];
  while (g_pending.load() == 0) {
    ssize_t n = read(m_pipe[0], bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (g_pending.load() != 0) break;
    if (n <= 0 || m_stopping.load()) return;
  }
  Act(g_pending.load());
}

void CTerminationCleanup::Act(int sig) {
  {
    std::unique_lock<std::mutex> lock(g_holdMutex);
    g_holdReleased.wait(lock, [] { return g_holds == 0; });
  }
  if (m_cleanup) m_cleanup();
  // Ends the process of the signal itself, so its parent sees why it ended.
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);
}

CTerminationHold::CTerminationHold() {
  std::unique_lock<std::mutex> lock(g_holdMutex);
  // A signal no hold kept back is being acted on: its clean-up may already be closing the
  // card, and the process ends as soon as it is done. What the hold would guard (a write to
  // the card) must not begin beside it.
  if (g_pending.load() != 0 && g_holds == 0) {
    lock.unlock();
    for (;;) pause();
  }
  ++g_holds;
}

CTerminationHold::~CTerminationHold() {
  {
    std::lock_guard<std::mutex> lock(g_holdMutex);
    --g_holds;
    if (g_holds > 0 || g_pending.load() == 0) {
      g_holdReleased.notify_all();
      return;
    }
  }
  g_holdReleased.notify_all();
  // The watcher now cleans up and ends the process; nothing more may reach the card.
  for (;;) pause();
}

int TerminationPending() { return g_pending.load(); }

}  // namespace platform
