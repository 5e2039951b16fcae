#include "platform/CommPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include "platform/PortHolders.h"
#include "platform/Timing.h"

namespace platform {

template <>
ICommPorts& Overridable<ICommPorts>::Default() {
  static LinuxCommPorts instance;
  return instance;
}

namespace {

struct BaudEntry {
  std::uint32_t rate;
  speed_t speed;
};
constexpr BaudEntry kBauds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

std::uint32_t RateOf(speed_t s) {
  for (const auto& b : kBauds)
    if (b.speed == s) return b.rate;
  return 0;
}

// A tty opened by this process. Close() may come from another thread while a read, a
// write or a comm-event wait runs: it wakes them through m_wake, waits until they have
// left, and only then closes the descriptor, so no wait ever polls a reused number.
class LinuxCommPort : public ICommPort {
 public:
  explicit LinuxCommPort(int fd) : m_fd(fd), m_wake(std::make_unique<PollEvent>()) {}
  ~LinuxCommPort() override { Close(); }

  bool SetupQueues(std::uint32_t in_bytes, std::uint32_t out_bytes) override {
    // A tty's queues have the kernel's size; asking for sane ones always succeeds.
    Use use(*this);
    return use.ok && in_bytes > 0 && out_bytes > 0;
  }

  bool GetTimeouts(CommTimeouts& timeouts) override {
    Use use(*this);
    if (!use.ok) return false;
    timeouts = m_timeouts;
    return true;
  }

  bool SetTimeouts(const CommTimeouts& timeouts) override {
    Use use(*this);
    if (!use.ok) return false;
    m_timeouts = timeouts;
    return true;
  }

  bool SetMask(std::uint32_t mask) override {
    Use use(*this);
    if (!use.ok) return false;
    m_mask = mask;
    return true;
  }

  bool GetMask(std::uint32_t& mask) override {
    Use use(*this);
    if (!use.ok) return false;
    mask = m_mask;
    return true;
  }

  bool Purge(std::uint32_t flags) override {
    Use use(*this);
    if (!use.ok) return false;
    int which = -1;
    bool rx = flags & (kPurgeRxAbort | kPurgeRxClear);
    bool tx = flags & (kPurgeTxAbort | kPurgeTxClear);
    if (rx && tx) which = TCIOFLUSH;
    else if (rx) which = TCIFLUSH;
    else if (tx) which = TCOFLUSH;
    if (which < 0) return true;
    return tcflush(m_fd, which) == 0;
  }

  bool GetState(CommState& state) override {
    Use use(*this);
    if (!use.ok) return false;
    struct termios t {};
    if (tcgetattr(m_fd, &t) != 0) return false;
    state = CommState{};
    state.baud_rate = RateOf(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
      case CS5: state.byte_size = 5; break;
      case CS6: state.byte_size = 6; break;
      case CS7: state.byte_size = 7; break;
      default: state.byte_size = 8; break;
    }
    state.parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 1 : 2) : 0;
    state.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 0;
    state.out_cts_flow = (t.c_cflag & CRTSCTS) != 0;
    state.out_x = (t.c_iflag & IXON) != 0;
    state.in_x = (t.c_iflag & IXOFF) != 0;
    return true;
  }

  bool SetState(const CommState& state) override {
    Use use(*this);
    if (!use.ok) return false;
    speed_t speed = 0;
    bool known = false;
    for (const auto& b : kBauds)
      if (b.rate == state.baud_rate) {
        speed = b.speed;
        known = true;
      }
    if (!known || state.byte_size < 5 || state.byte_size > 8 || state.parity > 2 ||
        (state.stop_bits != 0 && state.stop_bits != 2))
      return false;
    struct termios t {};
    if (tcgetattr(m_fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[state.byte_size - 5] | CREAD | CLOCAL;
    if (state.parity) t.c_cflag |= PARENB | (state.parity == 1 ? PARODD : 0);
    if (state.stop_bits == 2) t.c_cflag |= CSTOPB;
    if (state.out_cts_flow) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (state.out_x) t.c_iflag |= IXON;
    if (state.in_x) t.c_iflag |= IXOFF;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
    return tcsetattr(m_fd, TCSANOW, &t) == 0;
  }

  bool ClearError(std::uint32_t& errors, std::uint32_t& in_queue) override {
    Use use(*this);
    errors = 0;
    in_queue = 0;
    if (!use.ok) return false;
    struct pollfd p {m_fd, POLLIN, 0};
    if (poll(&p, 1, 0) < 0 || (p.revents & (POLLERR | POLLNVAL))) return false;
    int waiting = 0;
    if (ioctl(m_fd, FIONREAD, &waiting) == 0) {
      in_queue = waiting > 0 ? static_cast<std::uint32_t>(waiting) : 0;
    } else if (p.revents & POLLIN) {
      // Some nodes (emulated ones among them) do not answer FIONREAD; a readable port
      // has at least one byte, and a non-blocking read takes what is there.
      in_queue = kUnknownWaiting;
    }
    if (in_queue == 0 && (p.revents & POLLHUP)) return false;
    return true;
  }

  CommIo Read(char* buffer, std::size_t size, std::int64_t timeout_ms,
              std::size_t& done) override {
    done = 0;
    Use use(*this);
    if (!use.ok || !buffer) return CommIo::Failed;
    if (size == 0) return CommIo::Ok;
    const std::int64_t deadline = MonotonicMs() + (timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
      ssize_t n = read(m_fd, buffer, size);
      if (n > 0) {
        done = static_cast<std::size_t>(n);
        return CommIo::Ok;
      }
      // With VMIN and VTIME at 0 an empty read is also "nothing yet"; only poll tells a
      // hang-up (the card unplugged, the other end of a pty closed) from that.
      if (n == 0) return HungUp() ? CommIo::Failed : CommIo::Ok;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return CommIo::Failed;
      std::int64_t left = deadline - MonotonicMs();
      if (left <= 0) return CommIo::Ok;
      switch (PollFor(POLLIN, left)) {
        case PollOutcome::Ready: continue;
        case PollOutcome::Timeout: return CommIo::Ok;
        default: return CommIo::Failed;
      }
    }
  }

  CommIo Write(const char* bytes, std::size_t size, std::int64_t timeout_ms,
               std::size_t& done) override {
    done = 0;
    Use use(*this);
    if (!use.ok || (!bytes && size)) return CommIo::Failed;
    const std::int64_t deadline = MonotonicMs() + (timeout_ms < 0 ? 0 : timeout_ms);
    while (done < size) {
      ssize_t n = write(m_fd, bytes + done, size - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return CommIo::Failed;
      std::int64_t left = deadline - MonotonicMs();
      if (left <= 0) return CommIo::Timeout;
      switch (PollFor(POLLOUT, left)) {
        case PollOutcome::Ready: continue;
        case PollOutcome::Timeout: return CommIo::Timeout;
        default: return CommIo::Failed;
      }
    }
    return CommIo::Ok;
  }

  CommWait WaitCommEvent(const PollEvent& stop, std::uint32_t& events) override {
    events = 0;
    Use use(*this);
    if (!use.ok) return CommWait::Failed;
    for (;;) {
      struct pollfd p[3] = {{stop.Fd(), POLLIN, 0},
                            {m_wake->Fd(), POLLIN, 0},
                            {m_fd, static_cast<short>((m_mask & kEvRxChar) ? POLLIN : 0), 0}};
      int r = poll(p, 3, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return CommWait::Failed;
      }
      if (p[0].revents) return CommWait::Stopped;
      if (p[1].revents) return CommWait::Failed;
      if (p[2].revents & POLLIN) {
        events = kEvRxChar;
        return CommWait::Event;
      }
      if (p[2].revents & (POLLERR | POLLHUP | POLLNVAL)) return CommWait::Failed;
    }
  }

  bool Close() override {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closing) return true;
    m_closing = true;
    m_wake->Set();
    m_idle.wait(lock, [this] { return m_busy == 0; });
    // Exclusive mode outlives the descriptor on some ttys (ptys among them).
    ioctl(m_fd, TIOCNXCL);
    flock(m_fd, LOCK_UN);
    int r = close(m_fd);
    m_fd = -1;
    return r == 0 || errno == EINTR;
  }

  static constexpr std::uint32_t kUnknownWaiting = 4096;

 private:
  enum class PollOutcome { Ready, Timeout, Failed };

  bool HungUp() const {
    struct pollfd p {m_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
  }

  // Waits for the port within the time left; a Close() from another thread ends the wait.
  PollOutcome PollFor(short what, std::int64_t left_ms) {
    const std::int64_t deadline = MonotonicMs() + left_ms;
    for (;;) {
      std::int64_t left = deadline - MonotonicMs();
      if (left < 0) left = 0;
      struct pollfd p[2] = {{m_wake->Fd(), POLLIN, 0}, {m_fd, what, 0}};
      int r = poll(p, 2, static_cast<int>(left > 0x7fffffff ? 0x7fffffff : left));
      if (r < 0) {
        if (errno == EINTR) continue;
        return PollOutcome::Failed;
      }
      if (r == 0) return PollOutcome::Timeout;
      if (p[0].revents) return PollOutcome::Failed;
      if (p[1].revents & what) return PollOutcome::Ready;
      if (p[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return PollOutcome::Failed;
    }
  }

  // Marks one operation in progress; refused once Close() has begun.
  struct Use {
    explicit Use(LinuxCommPort& port) : port(port) {
      std::lock_guard<std::mutex> lock(port.m_mutex);
      ok = !port.m_closing;
      if (ok) ++port.m_busy;
    }
    ~Use() {
      if (!ok) return;
      std::lock_guard<std::mutex> lock(port.m_mutex);
      if (--port.m_busy == 0) port.m_idle.notify_all();
    }
    LinuxCommPort& port;
    bool ok = false;
  };

  int m_fd;
  std::unique_ptr<PollEvent> m_wake;
  std::mutex m_mutex;
  std::condition_variable m_idle;
  int m_busy = 0;
  bool m_closing = false;
  // Configuration the tty has no place for; kept so it reads back as set. The waits of
  // the port layer are passed to Read and Write explicitly.
  CommTimeouts m_timeouts;
  std::uint32_t m_mask = 0;
};

}  // namespace

namespace {
thread_local std::string t_openProblem;
thread_local PortOpenRefusal t_openRefusal;
}  // namespace

const std::string& LastPortOpenProblem() { return t_openProblem; }
const PortOpenRefusal& LastPortOpenRefusal() { return t_openRefusal; }

std::shared_ptr<ICommPort> LinuxCommPorts::Open(const std::string& node) {
  t_openProblem.clear();
  t_openRefusal = PortOpenRefusal{};
  if (node.empty()) return nullptr;
  t_openRefusal.node = node;
  int fd = open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (error == EACCES || error == EPERM) {
      t_openRefusal.kind = PortOpenRefusal::Kind::Permission;
      t_openRefusal.group = GroupOfNode(node);
      t_openProblem = PortPermissionProblem(node, t_openRefusal.group);
    } else {
      t_openRefusal.kind = PortOpenRefusal::Kind::Other;
      t_openProblem = "cannot open " + node + ": " + std::strerror(error);
    }
    return nullptr;
  }
  auto refuse = [&](std::string problem, PortOpenRefusal::Kind kind) -> std::shared_ptr<ICommPort> {
    t_openProblem = std::move(problem);
    t_openRefusal.kind = kind;
    close(fd);
    return nullptr;
  };
  if (!isatty(fd)) return refuse(node + " is not a serial port", PortOpenRefusal::Kind::Other);
  // Nobody else may have the line, whatever lock they take or not: two talkers on one AT
  // port take each other's answers.
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
    std::vector<PortHolder> holders = FindPortHoldersAfterRelease(st.st_rdev, static_cast<int>(getpid()));
    if (!holders.empty()) {
      t_openRefusal.holders = holders;
      return refuse(PortHolderProblem(node, holders), PortOpenRefusal::Kind::Held);
    }
  }
  // Another opener of this process, or one whose descriptors this user cannot see.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    return refuse(node + " is locked by another user of the port", PortOpenRefusal::Kind::Locked);
  // Also keeps out openers that do not take the lock; emulated nodes refuse the request
  // (ENOTTY), which costs only that extra protection.
  (void)ioctl(fd, TIOCEXCL);
  return std::make_shared<LinuxCommPort>(fd);
}

}  // namespace platform
