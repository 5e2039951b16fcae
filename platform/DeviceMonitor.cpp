#include "platform/DeviceMonitor.h"

#include <libudev.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/Timing.h"

namespace platform {

template <>
IDeviceMonitor& Overridable<IDeviceMonitor>::Default() {
  static LinuxDeviceMonitor instance;
  return instance;
}

namespace {

DeviceChange ToChange(udev_device* d) {
  auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
  DeviceChange c;
  c.action = text(udev_device_get_action(d));
  c.subsystem = text(udev_device_get_subsystem(d));
  c.devtype = text(udev_device_get_devtype(d));
  c.syspath = text(udev_device_get_syspath(d));
  c.devnode = text(udev_device_get_devnode(d));
  return c;
}

// The monitor's socket is read by a thread of its own: the dialog's thread blocks for up
// to a whole AT time-out in a handler, and a card's restart sends a burst of uevents in
// that time. A socket nobody reads overflows and drops them (a testbed's datagram
// socket holds only a handful; its sender gives up on a full one).
class UdevWatch : public IDeviceWatch {
 public:
  UdevWatch(udev* u, udev_monitor* m) : m_udev(u), m_monitor(m) {}
  ~UdevWatch() override {
    m_stop.Set();
    if (m_reader.joinable()) m_reader.join();
    udev_monitor_unref(m_monitor);
    udev_unref(m_udev);
  }

  bool Start() {
    try {
      m_reader = std::thread([this] { Read(); });
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  int Fd() const override { return m_ready.Fd(); }

  WatchResult Wait(const PollEvent& stop, std::int64_t timeout_ms) override {
    const std::int64_t deadline = timeout_ms < 0 ? -1 : MonotonicMs() + timeout_ms;
    for (;;) {
      if (stop.IsSet()) return WatchResult::Stopped;
      if (m_ready.IsSet()) return WatchResult::Changed;
      if (m_failed.load()) return WatchResult::Failed;
      int wait = -1;
      if (deadline >= 0) {
        std::int64_t left = deadline - MonotonicMs();
        if (left <= 0) return WatchResult::Timeout;
        wait = static_cast<int>(left);
      }
      // The flags are polled too: a descriptor may be missing when the process ran out.
      if (stop.Fd() < 0 || m_ready.Fd() < 0) wait = wait < 0 || wait > 10 ? 10 : wait;
      struct pollfd p[2] = {{stop.Fd(), POLLIN, 0}, {m_ready.Fd(), POLLIN, 0}};
      if (poll(p, 2, wait) < 0 && errno != EINTR) return WatchResult::Failed;
    }
  }

  std::vector<DeviceChange> Drain() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<DeviceChange> out(std::make_move_iterator(m_pending.begin()),
                                  std::make_move_iterator(m_pending.end()));
    m_pending.clear();
    m_ready.ResetEvent();
    return out;
  }

 private:
  // Bounds what a flood can pile up while nobody drains; the oldest go first, the newest
  // state of a device is what its owner acts on.
  static constexpr std::size_t kMaxPending = 4096;

  void Read() {
    const int fd = udev_monitor_get_fd(m_monitor);
    while (!m_stop.IsSet()) {
      struct pollfd p[2] = {{m_stop.Fd(), POLLIN, 0}, {fd, POLLIN, 0}};
      int r = poll(p, 2, m_stop.Fd() < 0 ? 10 : -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[1].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
      if (!(p[1].revents & POLLIN)) continue;
      std::vector<DeviceChange> batch;
      while (udev_device* d = udev_monitor_receive_device(m_monitor)) {
        batch.push_back(ToChange(d));
        udev_device_unref(d);
        if (batch.size() >= kMaxPending) break;
      }
      if (batch.empty()) continue;
      std::lock_guard<std::mutex> lock(m_mutex);
      for (auto& c : batch) m_pending.push_back(std::move(c));
      while (m_pending.size() > kMaxPending) m_pending.pop_front();
      m_ready.Set();
    }
    if (!m_stop.IsSet()) {
      m_failed.store(true);
      m_ready.Set();  // wakes a waiter to find the watch failed
    }
  }

  udev* m_udev;
  udev_monitor* m_monitor;
  PollEvent m_stop;
  PollEvent m_ready;
  std::atomic<bool> m_failed{false};
  std::mutex m_mutex;
  std::deque<DeviceChange> m_pending;
  std::thread m_reader;
};

}  // namespace

std::unique_ptr<IDeviceWatch> LinuxDeviceMonitor::Open() {
  udev* u = udev_new();
  if (!u) return nullptr;
  udev_monitor* m = udev_monitor_new_from_netlink(u, "udev");
  if (!m) {
    udev_unref(u);
    return nullptr;
  }
  udev_monitor_filter_add_match_subsystem_devtype(m, "tty", nullptr);
  udev_monitor_filter_add_match_subsystem_devtype(m, "net", nullptr);
  udev_monitor_filter_add_match_subsystem_devtype(m, "usb", nullptr);
  if (udev_monitor_enable_receiving(m) < 0) {
    udev_monitor_unref(m);
    udev_unref(u);
    return nullptr;
  }
  auto watch = std::make_unique<UdevWatch>(u, m);
  if (!watch->Start()) return nullptr;
  return watch;
}

}  // namespace platform
