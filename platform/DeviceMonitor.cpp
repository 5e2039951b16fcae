#include "platform/DeviceMonitor.h"

#include <libudev.h>
#include <poll.h>

#include <cerrno>

#include "platform/Timing.h"

namespace platform {

template <>
IDeviceMonitor& Overridable<IDeviceMonitor>::Default() {
  static LinuxDeviceMonitor instance;
  return instance;
}

namespace {

class UdevWatch : public IDeviceWatch {
 public:
  UdevWatch(udev* u, udev_monitor* m) : m_udev(u), m_monitor(m) {}
  ~UdevWatch() override {
    udev_monitor_unref(m_monitor);
    udev_unref(m_udev);
  }

  int Fd() const override { return udev_monitor_get_fd(m_monitor); }

  WatchResult Wait(const PollEvent& stop, std::int64_t timeout_ms) override {
    const std::int64_t deadline = timeout_ms < 0 ? -1 : MonotonicMs() + timeout_ms;
    for (;;) {
      int wait = -1;
      if (deadline >= 0) {
        std::int64_t left = deadline - MonotonicMs();
        wait = left > 0 ? static_cast<int>(left) : 0;
      }
      struct pollfd p[2] = {{stop.Fd(), POLLIN, 0}, {Fd(), POLLIN, 0}};
      int r = poll(p, 2, wait);
      if (r < 0) {
        if (errno == EINTR) continue;
        return WatchResult::Failed;
      }
      if (r == 0) return WatchResult::Timeout;
      if (p[0].revents) return WatchResult::Stopped;
      if (p[1].revents & POLLIN) return WatchResult::Changed;
      if (p[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return WatchResult::Failed;
    }
  }

  std::vector<DeviceChange> Drain() override {
    std::vector<DeviceChange> out;
    // The socket is non-blocking: receive returns null once the queue is empty. A burst
    // (a card with many interfaces) is bounded so a flood cannot keep the caller here.
    for (int i = 0; i < 4096; ++i) {
      udev_device* d = udev_monitor_receive_device(m_monitor);
      if (!d) break;
      DeviceChange c;
      auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
      c.action = text(udev_device_get_action(d));
      c.subsystem = text(udev_device_get_subsystem(d));
      c.devtype = text(udev_device_get_devtype(d));
      c.syspath = text(udev_device_get_syspath(d));
      c.devnode = text(udev_device_get_devnode(d));
      udev_device_unref(d);
      out.push_back(std::move(c));
    }
    return out;
  }

 private:
  udev* m_udev;
  udev_monitor* m_monitor;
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
  return std::make_unique<UdevWatch>(u, m);
}

}  // namespace platform
