/*
 * Carries bytes between a pty master and the card engine on one thread started by Start and ended
 * by Stop. The thread polls the pty together with a wake pipe, feeds what it reads to the engine
 * under m_mutex, and sends the answers after releasing the lock, so waiting callers can look at
 * the state during a slow answer. With a hostile plan set, input takes a byte-by-byte path that
 * reshapes each answer. An accepted reset is carried out last, once its answer has been written.
 */
#include "tools/cardsim/CardServer.h"

#include "tools/cardsim/PtyIo.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace cardsim {

CardServer::CardServer(CardEngine engine) : LockedEngine(std::move(engine)) {}

CardServer::~CardServer() { Stop(); }

bool CardServer::Start(int master_fd) {
  // A joinable thread marks a running server, so a second Start fails until Stop has joined the
  // first.
  if (m_thread.joinable() || master_fd < 0) return false;
  MakeRaw(master_fd);
  if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  m_fd = master_fd;
  m_thread = std::thread([this] { Run(); });
  return true;
}

void CardServer::Stop() {
  if (!m_thread.joinable()) return;
  char c = 'q';
  (void)!write(m_wake[1], &c, 1);
  // The wake byte is never read, so every later poll of the pipe sees it too. Joining comes before
  // closing because the thread polls these descriptors until it returns.
  m_thread.join();
  close(m_wake[0]);
  close(m_wake[1]);
  m_wake[0] = m_wake[1] = -1;
}

// Takes no lock, and Run reads m_observer without one, so it has to be set before the thread
// exists.
void CardServer::SetCommandObserver(std::function<void(std::size_t)> observer) {
  m_observer = std::move(observer);
}

void CardServer::SetRestartHandler(std::function<int()> restart) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_restart = std::move(restart);
}

bool CardServer::WaitForRestarts(int n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The count runs over the server's lifetime, not from this call: with two restarts already done,
  // waiting for 2 returns at once.
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_restarts >= n; });
}

bool CardServer::WaitForCommands(std::size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                       [&] { return m_engine.Commands().size() >= n; });
}

void CardServer::SetHostile(HostilePlan plan, std::function<void(int)> signal, std::function<void()> hangup) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hostile.emplace(std::move(plan));
  m_signal = std::move(signal);
  m_hangup = std::move(hangup);
}

bool CardServer::Pause(int ms) {
  pollfd wake{m_wake[0], POLLIN, 0};
  // Only a readable wake pipe cuts the pause short as a stop; a pause of 0 returns true without
  // looking at the pipe.
  return ms <= 0 || poll(&wake, 1, ms) <= 0;
}

void CardServer::Restart(const std::function<int()>& handler) {
  // Called without m_mutex held, so the handler may use methods that lock it.
  int fd = handler ? handler() : -1;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_engine.Restarted();
    if (m_hostile) m_hostile->Restarted();
    ++m_restarts;
    if (fd >= 0) {
      MakeRaw(fd);
      m_fd = fd;
    }
  }
  m_cv.notify_all();
}

bool CardServer::WriteStoppable(const std::string& bytes) {
  // A hostile answer may outgrow the tty's buffer while the program that should read it is
  // gone: wait for room byte by byte, so that the stop request still gets through.
  for (char c : bytes) {
    while (true) {
      pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_fd, POLLOUT, 0}};
      // An interrupted poll leaves revents at 0, so the tests below all fail and the loop polls
      // again.
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
      if (fds[0].revents & POLLIN) return false;
      // True means no stop was asked for, not that the bytes arrived: the rest of the answer is
      // dropped and serving goes on.
      if ((fds[1].revents & (POLLERR | POLLNVAL | POLLHUP)) && !(fds[1].revents & POLLOUT)) return true;  // lost
      if (fds[1].revents & POLLOUT) break;
    }
    if (!WriteAll(m_fd, &c, 1)) return true;
  }
  return true;
}

bool CardServer::ServeHostile(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n && !m_gone; ++i) {
    std::vector<Output> outputs;
    std::vector<HostileWrite> writes;
    bool restart = false;
    std::function<int()> restart_handler;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      const std::size_t before = m_engine.Commands().size();
      outputs = m_engine.Receive(std::string_view(bytes + i, 1));
      const int k = static_cast<int>(m_engine.Commands().size());
      // k numbers the commands from 1: when a byte completes the third line, before is 2, k is 3
      // and the plan's third answer is used. The engine's own pauses are dropped with its outputs;
      // the plan supplies the timing.
      restart = m_engine.TakeResetRequest();
      restart_handler = m_restart;
      // The echo of a line still coming in goes out as it is; a whole line's answer as
      // the plan says.
      if (static_cast<std::size_t>(k) != before) {
        std::string answer;
        for (const auto& o : outputs) answer += o.bytes;
        outputs.clear();
        writes = m_hostile->Writes(k, DecorateAnswer(m_hostile->Plan().Answer(k), answer));
      }
    }
    m_cv.notify_all();
    for (const auto& o : outputs) WriteAll(m_fd, o.bytes.data(), o.bytes.size());
    for (const auto& w : writes) {
      if (!Pause(w.pause_ms)) return false;
      if (!WriteStoppable(w.bytes)) return false;
      if (w.signal && m_signal) m_signal(w.signal);
      if (w.hangup) {
        // Unplugged: what the card stored stays, nothing more is read or answered.
        if (m_hangup) m_hangup();
        m_gone = true;
        return true;
      }
    }
    if (restart) Restart(restart_handler);
  }
  return true;
}

void CardServer::Run() {
  char buffer[4096];
  while (true) {
    // The thread stays parked here after an unplug until Stop wakes it.
    if (m_gone) {
      pollfd wake{m_wake[0], POLLIN, 0};
      if (poll(&wake, 1, -1) > 0) return;
      continue;
    }
    pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_fd, POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[0].revents & POLLIN)) return;
    if (fds[1].revents & (POLLERR | POLLNVAL)) return;
    // Input is tested ahead of the hang-up, so bytes still queued when the host closed its side
    // are read first.
    if (!(fds[1].revents & POLLIN)) {
      // No slave is open (POLLHUP): nobody talks to the card until the host opens its
      // tty again. Wait for that, or for the stop request, without spinning.
      pollfd wake{m_wake[0], POLLIN, 0};
      if (poll(&wake, 1, kNoHostPollMs) > 0) return;
      continue;
    }
    ssize_t n = read(m_fd, buffer, sizeof(buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      pollfd wake{m_wake[0], POLLIN, 0};
      if (poll(&wake, 1, kNoHostPollMs) > 0) return;
      continue;
    }
    if (m_hostile) {
      if (!ServeHostile(buffer, static_cast<std::size_t>(n))) return;
      continue;
    }
    std::vector<Output> outputs;
    bool restart = false;
    std::function<int()> restart_handler;
    std::size_t before = 0, after = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      before = m_engine.Commands().size();
      outputs = m_engine.Receive(std::string_view(buffer, static_cast<std::size_t>(n)));
      after = m_engine.Commands().size();
      restart = m_engine.TakeResetRequest();
      restart_handler = m_restart;
    }
    // Runs after the lock is released and before any output; one read may complete several lines,
    // which are then reported in a single call.
    if (m_observer && after != before) m_observer(after);
    m_cv.notify_all();
    for (const auto& o : outputs) {
      if (!Pause(o.pause_ms)) return;
      WriteAll(m_fd, o.bytes.data(), o.bytes.size());
    }
    if (restart) Restart(restart_handler);
  }
}

}  // namespace cardsim
