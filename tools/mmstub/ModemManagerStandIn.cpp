/*
 * Plays ModemManager's D-Bus service on the bus whose address it is given, answering InhibitDevice
 * and the modem properties from the options. Start sets up the bus connection, the objects and the
 * service name, then hands the connection to one thread running Serve, on which the D-Bus
 * callbacks run from then on. OnInhibit records the calls it accepts or leaves unanswered; other
 * threads read that record through Calls and WaitForCalls. The mutex guards the record and the
 * observer, while the bus, options and slots need none, being set up before the thread starts. The
 * destructor stops the thread through a pipe.
 */
#include "tools/mmstub/ModemManagerStandIn.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>

namespace mmstub {
namespace {

constexpr char kService[] = "org.freedesktop.ModemManager1";
constexpr char kPath[] = "/org/freedesktop/ModemManager1";
constexpr char kModemIface[] = "org.freedesktop.ModemManager1.Modem";

}  // namespace

// The order matters: Serve uses both the bus and the pipe, so the thread is joined before either
// is released. If Start failed before creating the thread, the join is skipped and only what was
// opened is released.
ModemManagerStandIn::~ModemManagerStandIn() {
  if (m_thread.joinable()) {
    char stop = 1;
    (void)!write(m_wake[1], &stop, 1);
    m_thread.join();
  }
  if (m_pBus) sd_bus_flush_close_unref(m_pBus);
  for (int fd : m_wake)
    if (fd >= 0) close(fd);
}

// Checks run from the configured answer to the device and then the export state, and each refusal
// returns before the call is recorded. Calls therefore holds only requests for a listed device.
int ModemManagerStandIn::OnInhibit(sd_bus_message* m, void* self, sd_bus_error* error) {
  auto* standin = static_cast<ModemManagerStandIn*>(self);
  const char* uid = nullptr;
  // An int, not a bool, because sd-bus writes a "b" argument as a full int.
  int inhibit = 0;
  int r = sd_bus_message_read(m, "sb", &uid, &inhibit);
  if (r < 0) return r;
  switch (standin->m_options.answer) {
    case Answer::Refuse:
      return sd_bus_error_set(error, "org.freedesktop.ModemManager1.Error.Core.Unauthorized",
                              "PolicyKit authorization failed: not authorized for "
                              "'org.freedesktop.ModemManager1.Control'");
    case Answer::OldVersion:
      return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD, "Unknown method InhibitDevice");
    case Answer::NoAuthority:
      return sd_bus_error_set(error, "org.freedesktop.ModemManager1.Error.Core.Failed",
                              "PolicyKit authorization error: 'authority not found'");
    case Answer::TakenByOther:
      return sd_bus_error_setf(error, "org.freedesktop.ModemManager1.Error.Core.InProgress",
                               "Device '%s' is already inhibited", uid);
    case Answer::BusPolicy:
      return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED,
                              "Rejected send message, 1 matched rules; type=\"method_call\"");
    case Answer::Accept:
    case Answer::Never:
      break;
  }
  bool known = false;
  for (const std::string& device : standin->m_options.devices) known = known || device == uid;
  if (!known)
    return sd_bus_error_setf(error, "org.freedesktop.ModemManager1.Error.Core.NotFound",
                             "No device found with uid '%s'", uid);
  if (inhibit && !standin->m_exported)
    return sd_bus_error_set(error, "org.freedesktop.ModemManager1.Error.Core.WrongState",
                            "Modem not exported in the bus");
  InhibitCall call;
  call.uid = uid;
  call.inhibit = inhibit != 0;
  const char* sender = sd_bus_message_get_sender(m);
  call.sender = sender ? sender : "";
  // The getter returns a negative number on error, which counts as not interactive.
  call.interactive = sd_bus_message_get_allow_interactive_authorization(m) > 0;
  {
    // The call is stored before the reply goes out, so a caller that has its answer will find the
    // call in the record. The observer runs with the mutex held and must not use SetObserver,
    // Calls or WaitForCalls, which would deadlock.
    std::lock_guard<std::mutex> lock(standin->m_mutex);
    if (standin->m_observer) call.seen = standin->m_observer();
    standin->m_calls.push_back(std::move(call));
  }
  standin->m_cv.notify_all();
  // Handled without a reply: the caller's only answer is its own time-out.
  if (inhibit && standin->m_options.answer == Answer::Never) return 1;
  return sd_bus_reply_method_return(m, "");
}

int ModemManagerStandIn::OnDevice(sd_bus*, const char*, const char*, const char*,
                                  sd_bus_message* reply, void* slot, sd_bus_error*) {
  auto* s = static_cast<Slot*>(slot);
  if (s->standin->m_options.device_as_number)
    return sd_bus_message_append(reply, "u", static_cast<std::uint32_t>(s->index));
  return sd_bus_message_append(reply, "s", s->standin->m_options.devices[s->index].c_str());
}

int ModemManagerStandIn::OnPrimaryPort(sd_bus*, const char*, const char*, const char*,
                                       sd_bus_message* reply, void* slot, sd_bus_error*) {
  auto* s = static_cast<Slot*>(slot);
  const auto& ports = s->standin->m_options.ports;
  return sd_bus_message_append(reply, "s",
                               s->index < ports.size() && !ports[s->index].empty() ? ports[s->index][0].c_str() : "");
}

// The first port gets type 3 and all later ones 4: ports "a", "b", "c" give ("a",3), ("b",4),
// ("c",4). A device without a port list gives an empty array, not an error.
int ModemManagerStandIn::OnPorts(sd_bus*, const char*, const char*, const char*,
                                 sd_bus_message* reply, void* slot, sd_bus_error*) {
  auto* s = static_cast<Slot*>(slot);
  const auto& ports = s->standin->m_options.ports;
  int r = sd_bus_message_open_container(reply, 'a', "(su)");
  if (s->index < ports.size())
    for (std::size_t i = 0; r >= 0 && i < ports[s->index].size(); ++i)
      r = sd_bus_message_append(reply, "(su)", ports[s->index][i].c_str(), i == 0 ? 3u : 4u);  // AT, then QCDM
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

int ModemManagerStandIn::OnOtherDevice(sd_bus*, const char*, const char*, const char*,
                                       sd_bus_message* reply, void* slot, sd_bus_error*) {
  auto* s = static_cast<Slot*>(slot);
  return sd_bus_message_append(reply, "s", s->standin->m_options.devices[s->index].c_str());
}

bool ModemManagerStandIn::Start(const std::string& address, Options options) {
  m_options = std::move(options);
  // Non-blocking and made first, so the descriptors exist before the thread that polls them.
  if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  if (sd_bus_new(&m_pBus) < 0 || sd_bus_set_address(m_pBus, address.c_str()) < 0 ||
      sd_bus_set_bus_client(m_pBus, 1) < 0 || sd_bus_start(m_pBus) < 0)
    return false;

  static const sd_bus_vtable kManager[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("InhibitDevice", "sb", "", &ModemManagerStandIn::OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  if (sd_bus_add_object_vtable(m_pBus, nullptr, kPath, kService, kManager, this) < 0) return false;
  if (sd_bus_add_object_manager(m_pBus, nullptr, kPath) < 0) return false;
  m_slots.clear();
  // Filled completely before Export, which hands sd-bus the address of each element; growing the
  // vector afterwards would leave those pointers dangling.
  for (std::size_t i = 0; i < m_options.devices.size(); ++i) m_slots.push_back({this, i});
  if (m_options.export_after_ms <= 0 && !Export()) return false;
  // Requested after an immediate export, so a client that sees the name appear already finds the
  // modems. With flags 0 the request fails if another connection owns the name.
  if (sd_bus_request_name(m_pBus, kService, 0) < 0) return false;
  m_thread = std::thread([this] { Serve(); });
  return true;
}

// Runs either in Start before the thread exists or later on the Serve thread, so m_exported needs
// no lock. The tables are static because sd-bus keeps pointers to them.
bool ModemManagerStandIn::Export() {
  static const sd_bus_vtable kModemString[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Device", "s", &ModemManagerStandIn::OnDevice, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("PrimaryPort", "s", &ModemManagerStandIn::OnPrimaryPort, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Ports", "a(su)", &ModemManagerStandIn::OnPorts, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END};
  static const sd_bus_vtable kModemNumber[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Device", "u", &ModemManagerStandIn::OnDevice, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END};
  // Other interfaces sit beside the modem's, as on the real service; this one names the
  // device as text even where the modem's own "Device" is of the wrong type.
  static const sd_bus_vtable kOther[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Device", "s", &ModemManagerStandIn::OnOtherDevice, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END};
  for (std::size_t i = 0; i < m_slots.size(); ++i) {
    const std::string path = std::string(kPath) + "/Modem/" + std::to_string(i);
    const sd_bus_vtable* table = m_options.device_as_number ? kModemNumber : kModemString;
    if (sd_bus_add_object_vtable(m_pBus, nullptr, path.c_str(), kModemIface, table, &m_slots[i]) < 0 ||
        sd_bus_add_object_vtable(m_pBus, nullptr, path.c_str(), "org.freedesktop.ModemManager1.Modem.Simple",
                                 kOther, &m_slots[i]) < 0)
      return false;
    // Only a late export needs the signal, since clients may have listed the objects already.
    if (m_options.export_after_ms > 0) (void)sd_bus_emit_object_added(m_pBus, path.c_str());
  }
  m_exported = true;
  return true;
}

void ModemManagerStandIn::Serve() {
  const auto export_at =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.export_after_ms);
  for (;;) {
    int r;
    // Drains everything queued before sleeping, because messages already read into sd-bus no
    // longer make its descriptor readable.
    while ((r = sd_bus_process(m_pBus, nullptr)) > 0) {
    }
    if (r < 0) return;
    int wait_ms = 100;
    if (!m_exported) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(export_at - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        if (!Export()) return;
        // Goes back to processing so that the signals Export queued are sent before the next poll.
        continue;
      }
      // Sleeps no longer than the export is away: 250 ms left gives a 100 ms wait, 40 ms left
      // gives 40.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), wait_ms));
    }
    pollfd fds[2] = {{m_wake[0], POLLIN, 0},
                     {sd_bus_get_fd(m_pBus), static_cast<short>(sd_bus_get_events(m_pBus)), 0}};
    if (poll(fds, 2, wait_ms) < 0 && errno != EINTR) return;
    // The stop byte is never read; any event on the pipe ends the loop. After an interrupted poll
    // revents is still 0, so the loop goes on.
    if (fds[0].revents) return;
  }
}

void ModemManagerStandIn::SetObserver(std::function<std::string()> observer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_observer = std::move(observer);
}

std::vector<InhibitCall> ModemManagerStandIn::Calls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

// Compares n with the whole record, not with new calls: after one recorded call, waiting for the
// next takes n = 2. Calls already there satisfy it at once, and false means the time ran out
// first.
bool ModemManagerStandIn::WaitForCalls(std::size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_calls.size() >= n; });
}

}  // namespace mmstub
