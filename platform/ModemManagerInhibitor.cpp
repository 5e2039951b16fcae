#include "platform/ModemManagerInhibitor.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

constexpr char kService[] = "org.freedesktop.ModemManager1";
constexpr char kPath[] = "/org/freedesktop/ModemManager1";
constexpr char kManagerIface[] = "org.freedesktop.ModemManager1";
constexpr char kModemIface[] = "org.freedesktop.ModemManager1.Modem";
constexpr char kObjectManagerIface[] = "org.freedesktop.DBus.ObjectManager";
constexpr char kBusService[] = "org.freedesktop.DBus";
// Inhibiting makes ModemManager tear the modem down first, which takes a moment; the
// other calls are answered at once by a live service.
constexpr std::uint64_t kQueryTimeoutUs = 5'000'000;
constexpr std::uint64_t kInhibitTimeoutUs = 20'000'000;
constexpr std::uint64_t kReleaseTimeoutUs = 5'000'000;

std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

struct Reply {
  ~Reply() {
    sd_bus_message_unref(message);
    sd_bus_error_free(&error);
  }
  sd_bus_message* message = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
};

// A method call whose answer must come from `sender` (the bus itself, or ModemManager's
// unique name): any other answer is a bad reply.
int Call(sd_bus* bus, const char* destination, const char* sender, const char* path,
         const char* iface, const char* member, std::uint64_t timeout_us, Reply& reply,
         const char* types = nullptr, ...) {
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, destination, path, iface, member);
  if (r >= 0 && types) {
    va_list ap;
    va_start(ap, types);
    r = sd_bus_message_appendv(call, types, ap);
    va_end(ap);
  }
  if (r >= 0) r = sd_bus_call(bus, call, timeout_us, &reply.error, &reply.message);
  sd_bus_message_unref(call);
  if (r < 0) return r;
  const char* from = sd_bus_message_get_sender(reply.message);
  if (!from || std::strcmp(from, sender) != 0) return -EBADMSG;
  return 0;
}

// Reads one a{sv} of properties and keeps the string "Device", if there.
int ReadDeviceProperty(sd_bus_message* m, std::string& device) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* name = nullptr;
    if ((r = sd_bus_message_read(m, "s", &name)) < 0) return r;
    char type = 0;
    const char* contents = nullptr;
    if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return r;
    if (std::strcmp(name, "Device") == 0 && contents && std::strcmp(contents, "s") == 0) {
      const char* value = nullptr;
      if ((r = sd_bus_message_enter_container(m, 'v', "s")) < 0) return r;
      if ((r = sd_bus_message_read(m, "s", &value)) < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
      device = value;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Walks GetManagedObjects' a{oa{sa{sv}}} for a modem whose Device is `wanted`; 1 and its
// Device in `uid` when found, 0 when not, negative for a reply of another shape.
int FindModem(sd_bus_message* m, const std::string& wanted, std::string& uid) {
  int r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
  if (r < 0) return r;
  int found = 0;
  while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
    const char* object = nullptr;
    if ((r = sd_bus_message_read(m, "o", &object)) < 0) return r;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
      const char* iface = nullptr;
      if ((r = sd_bus_message_read(m, "s", &iface)) < 0) return r;
      if (std::strcmp(iface, kModemIface) == 0) {
        std::string device;
        if ((r = ReadDeviceProperty(m, device)) < 0) return r;
        if (!found && !device.empty() && Trimmed(device) == wanted) {
          uid = device;
          found = 1;
        }
      } else if ((r = sd_bus_message_skip(m, "a{sv}")) < 0) {
        return r;
      }
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  return found;
}

std::string ErrorText(const Reply& reply, int r) {
  if (reply.error.name)
    return PrintableBusText(reply.error.name) +
           (reply.error.message ? ": " + PrintableBusText(reply.error.message) : "");
  return std::strerror(r < 0 ? -r : r);
}

}  // namespace

std::string PrintableBusText(const char* text, std::size_t limit) {
  std::string out;
  for (const char* p = text; p && *p && out.size() < limit; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  }
  return out;
}

CModemManagerInhibitor::~CModemManagerInhibitor() { End(); }

int CModemManagerInhibitor::Fail(int code, std::string problem) {
  m_problem = std::move(problem);
  Disconnect();
  return code;
}

void CModemManagerInhibitor::Disconnect() {
  if (m_pBus) sd_bus_flush_close_unref(m_pBus);
  m_pBus = nullptr;
  m_owner.clear();
  m_uid.clear();
}

int CModemManagerInhibitor::Begin(const std::string& device_path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pBus && !m_uid.empty()) return MM_INHIBITED;
  m_problem.clear();
  const std::string wanted = Trimmed(device_path);
  if (wanted.empty()) return MM_NO_DEVICE;

  const char* address =
      m_address.empty() ? std::getenv(kModemManagerBusSetting) : m_address.c_str();
  int r;
  if (address && *address) {
    r = sd_bus_new(&m_pBus);
    if (r >= 0) r = sd_bus_set_address(m_pBus, address);
    if (r >= 0) r = sd_bus_set_bus_client(m_pBus, 1);
    if (r >= 0) r = sd_bus_start(m_pBus);
  } else {
    r = sd_bus_open_system(&m_pBus);
  }
  if (r < 0)
    return Fail(MM_NOT_RUNNING, std::string("ModemManager could not be asked to leave the card "
                                            "alone: no system bus (") +
                                    std::strerror(-r) + ")");

  Reply owner;
  r = Call(m_pBus, kBusService, kBusService, "/org/freedesktop/DBus", kBusService, "GetNameOwner",
           kQueryTimeoutUs, owner, "s", kService);
  const char* unique = nullptr;
  if (r >= 0) r = sd_bus_message_read(owner.message, "s", &unique);
  if (r < 0 || !unique || unique[0] != ':') {
    if (sd_bus_error_has_name(&owner.error, "org.freedesktop.DBus.Error.NameHasNoOwner"))
      return Fail(MM_NOT_RUNNING, "ModemManager is not running: nothing keeps it off the card");
    return Fail(MM_BAD_REPLY, "the bus did not say who runs ModemManager (" + ErrorText(owner, r) + ")");
  }
  m_owner = unique;

  Reply objects;
  r = Call(m_pBus, m_owner.c_str(), m_owner.c_str(), kPath, kObjectManagerIface,
           "GetManagedObjects", kQueryTimeoutUs, objects);
  if (r < 0) {
    int code = objects.error.name ? MM_REFUSED : MM_BAD_REPLY;
    return Fail(code, "ModemManager did not list its modems (" + ErrorText(objects, r) + ")");
  }
  std::string uid;
  r = FindModem(objects.message, wanted, uid);
  if (r < 0) return Fail(MM_BAD_REPLY, "ModemManager's list of modems could not be read");
  if (r == 0) {
    Disconnect();
    return MM_NOT_MANAGED;
  }

  Reply inhibit;
  r = Call(m_pBus, m_owner.c_str(), m_owner.c_str(), kPath, kManagerIface, "InhibitDevice",
           kInhibitTimeoutUs, inhibit, "sb", uid.c_str(), 1);
  if (r < 0) {
    int code = inhibit.error.name ? MM_REFUSED : MM_BAD_REPLY;
    return Fail(code, "ModemManager refused to leave the card alone (" + ErrorText(inhibit, r) +
                          "); the card is used beside it");
  }
  // The connection stays open: ModemManager ties the inhibition to it, so even a death
  // that runs no clean-up lifts it.
  m_uid = uid;
  return MM_INHIBITED;
}

void CModemManagerInhibitor::End() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_pBus) return;
  if (!m_uid.empty()) {
    Reply reply;
    (void)Call(m_pBus, m_owner.c_str(), m_owner.c_str(), kPath, kManagerIface, "InhibitDevice",
               kReleaseTimeoutUs, reply, "sb", m_uid.c_str(), 0);
  }
  Disconnect();
}

bool CModemManagerInhibitor::Inhibited() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pBus && !m_uid.empty();
}

std::string CModemManagerInhibitor::Problem() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_problem;
}

}  // namespace platform
