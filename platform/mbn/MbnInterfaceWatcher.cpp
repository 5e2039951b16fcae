/*
 * Tells connection points when MBIM interfaces come and go. AddListener registers a point under a
 * mutex, and the first one posts StartOnWorker, which opens the udev monitor and takes the
 * starting list. From then on OnUevents runs on the worker: it empties the monitor, scans again,
 * lets Compare find the differences, updates the list, drops or announces the cards and calls
 * Notify. StopOnWorker takes the watch down on the same thread, while the registry of points
 * stays.
 */
#include "platform/mbn/MbnInterfaceWatcher.h"

#include <glib-unix.h>
#include <libudev.h>

#include <algorithm>
#include <mutex>

#include "platform/mbn/MbimCard.h"
#include "platform/mbn/MbnConnectionPoint.h"
#include "platform/mbn/MbnWorker.h"
#include "platform/mbn/ServiceUuid.h"

namespace platform::mbn {
namespace {

// The registry holds plain pointers and no references, so a point must be taken out with
// RemoveListener before its memory is freed.
struct Listeners {
  std::mutex mutex;
  std::vector<MbnConnectionPoint*> points;
  bool started = false;
};
Listeners& TheListeners() {
  static auto* listeners = new Listeners;  // outlives the worker's shutdown
  return *listeners;
}

// Worker thread only.
struct Watch {
  udev* u = nullptr;
  udev_monitor* monitor = nullptr;
  GSource* source = nullptr;
  std::vector<MbimInterfaceInfo> present;
};
Watch& TheWatch() {
  static auto* watch = new Watch;  // outlives the worker's shutdown
  return *watch;
}

// True when the paths are equal or one lies under the other, by whole path components: /a/usb1/x
// is below /a/usb1, but /a/usb10 is not, because a slash must follow the root.
bool Related(const std::string& a, const std::string& b) {
  auto below = [](const std::string& x, const std::string& root) {
    return x.size() > root.size() && x.compare(0, root.size(), root) == 0 && x[root.size()] == '/';
  };
  return a == b || below(a, b) || below(b, a);
}

void Notify(const std::string& id, std::uint32_t state) {
  // The points are held while they are told (not the registry's lock: a sink may make or
  // drop managers); one already on its way out is left alone.
  std::vector<Ref<MbnConnectionPoint>> points;
  {
    auto& l = TheListeners();
    std::lock_guard<std::mutex> lock(l.mutex);
    // RemoveListener needs the same lock, so a point still in the list cannot finish removing
    // itself while it is asked for a reference.
    for (auto* point : l.points)
      if (point->TryAddRef()) points.push_back(Ref<MbnConnectionPoint>::Adopt(point));
  }
  const std::u16string wide = Widen(id);
  for (auto& point : points)
    point->Notify([&](IMbnDeviceServicesEvents* sink) { sink->OnInterfaceStateChange(wide, state); });
}

gboolean OnUevents(gint, GIOCondition, gpointer) {
  Watch& w = TheWatch();
  std::vector<std::string> removed;
  // Reading until the queue is empty lets one scan answer for the whole batch.
  while (udev_device* d = udev_monitor_receive_device(w.monitor)) {
    const char* action = udev_device_get_action(d);
    const char* syspath = udev_device_get_syspath(d);
    // Only removals need their path: arrivals show up in the scan, while a removed device may
    // still be listed in sysfs when the scan runs.
    if (action && syspath && std::string(action) == "remove") removed.emplace_back(syspath);
    udev_device_unref(d);
  }
  auto changes = MbnInterfaceWatcher::Compare(w.present, ScanMbimInterfaces(), removed);
  // The list is what the sinks will have heard once this batch is told.
  for (const auto& gone : changes.removed)
    w.present.erase(std::remove_if(w.present.begin(), w.present.end(),
                                   [&](const MbimInterfaceInfo& i) { return i.id == gone.id; }),
                    w.present.end());
  for (const auto& come : changes.arrived) w.present.push_back(come);
  // Removals go before arrivals: a new interface may take over a control node's name, and a later
  // Drop by that name would hit the new card.
  for (const auto& gone : changes.removed) {
    MbimCard::Drop(gone.control_node, kHrDeviceGone);
    Notify(gone.id, kInterfaceRemoval);
  }
  for (const auto& come : changes.arrived) {
    MbimCard::Arrived(come.control_node);
    Notify(come.id, kInterfaceArrival);
  }
  return G_SOURCE_CONTINUE;
}

void StartOnWorker() {
  Watch& w = TheWatch();
  if (w.u) return;
  w.u = udev_new();
  if (!w.u) return;
  w.monitor = udev_monitor_new_from_netlink(w.u, "udev");
  if (!w.monitor) return;
  // The filters are set before receiving is enabled, so no event of another subsystem gets queued.
  for (const char* subsystem : {"usb", "usbmisc", "net", "wwan"})
    udev_monitor_filter_add_match_subsystem_devtype(w.monitor, subsystem, nullptr);
  if (udev_monitor_enable_receiving(w.monitor) < 0) return;
  w.source = g_unix_fd_source_new(udev_monitor_get_fd(w.monitor), G_IO_IN);
  g_source_set_callback(w.source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&OnUevents)),
                        nullptr, nullptr);
  g_source_attach(w.source, MbnWorker::Instance().Context());
  // The first scan comes after receiving is enabled: an interface that appears in between is
  // either in this list or still has an event waiting. In the other order it could be missed.
  w.present = ScanMbimInterfaces();
}

}  // namespace

void MbnInterfaceWatcher::AddListener(MbnConnectionPoint* point) {
  auto& l = TheListeners();
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    l.points.push_back(point);
    // Read and set under one lock, so of several first callers just one posts the start. The flag
    // is not cleared by StopOnWorker, so a later listener does not start the watch again.
    start = !l.started;
    l.started = true;
  }
  if (start) MbnWorker::Instance().Post(&StartOnWorker);
}

void MbnInterfaceWatcher::RemoveListener(MbnConnectionPoint* point) {
  auto& l = TheListeners();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.points.erase(std::remove(l.points.begin(), l.points.end(), point), l.points.end());
}

void MbnInterfaceWatcher::StopOnWorker() {
  Watch& w = TheWatch();
  // The source polls the monitor's descriptor, so it goes before the monitor that owns it. The
  // null checks cover a start that stopped halfway or never ran.
  if (w.source) {
    g_source_destroy(w.source);
    g_source_unref(w.source);
  }
  if (w.monitor) udev_monitor_unref(w.monitor);
  if (w.u) udev_unref(w.u);
  w = Watch{};
}

// Matches by id alone, so a new control node under an unchanged id is no change. With before {A,
// B}, now {B, C} and a removed path above B's, B is struck from now, which gives removed {A, B}
// and arrived {C}.
MbnInterfaceWatcher::Changes MbnInterfaceWatcher::Compare(const std::vector<MbimInterfaceInfo>& before,
                                                          std::vector<MbimInterfaceInfo> now,
                                                          const std::vector<std::string>& removed_syspaths) {
  now.erase(std::remove_if(now.begin(), now.end(),
                           [&](const MbimInterfaceInfo& i) {
                             return std::any_of(removed_syspaths.begin(), removed_syspaths.end(),
                                                [&](const std::string& r) { return Related(i.syspath, r); });
                           }),
            now.end());
  auto has = [](const std::vector<MbimInterfaceInfo>& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const MbimInterfaceInfo& i) { return i.id == id; });
  };
  Changes c;
  for (const auto& b : before)
    if (!has(now, b.id)) c.removed.push_back(b);
  for (const auto& n : now)
    if (!has(before, n.id)) c.arrived.push_back(n);
  return c;
}

}  // namespace platform::mbn
