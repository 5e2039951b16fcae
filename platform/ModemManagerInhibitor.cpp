#include "platform/ModemManagerInhibitor.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/ShownText.h"
#include "platform/SdBusLibrary.h"
#include "platform/Timing.h"

namespace platform {
namespace {

constexpr char kService[] = "org.freedesktop.ModemManager1";
constexpr char kPath[] = "/org/freedesktop/ModemManager1";
constexpr char kManagerIface[] = "org.freedesktop.ModemManager1";
constexpr char kModemIface[] = "org.freedesktop.ModemManager1.Modem";
constexpr char kObjectManagerIface[] = "org.freedesktop.DBus.ObjectManager";
constexpr char kBusService[] = "org.freedesktop.DBus";
// Ends in a dot because IsCoreError compares it as a prefix and expects the bare error name right
// behind it.
constexpr char kCoreError[] = "org.freedesktop.ModemManager1.Error.Core.";
constexpr char kStopModemManager[] = "stop ModemManager for the run (sudo systemctl stop ModemManager)";
// A live service answers these at once.
constexpr std::uint64_t kQueryTimeoutUs = 5'000'000;
// Bounds how long End can wait for an answer when it releases the card.
constexpr std::uint64_t kReleaseTimeoutUs = 5'000'000;

// Owns the answer and the error of one call, so each early return frees both. Strings read from
// the message point into it and must be copied before the Reply goes.
struct Reply {
  ~Reply() {
    Sd().message_unref(message);
    Sd().error_free(&error);
  }
  sd_bus_message* message = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
};

// Dropping the slot removes the signal match or cancels the pending call behind it. Declare it
// after the variable its callback writes to: it is then destroyed first, and no callback can reach
// a variable that is gone.
struct Slot {
  ~Slot() { Sd().slot_unref(slot); }
  sd_bus_slot* slot = nullptr;
};

// A method call whose answer must come from `sender` (the bus itself, or ModemManager's
// unique name): any other answer is a bad reply.
int Call(sd_bus* bus, const char* destination, const char* sender, const char* path,
         const char* iface, const char* member, std::uint64_t timeout_us, Reply& reply,
         const char* types = nullptr, ...) {
  // Each step runs only while r is not negative, so the first failure is the one returned, and the
  // request is released on both outcomes. An error answer from the peer also gives a negative r,
  // with its name in reply.error.
  sd_bus_message* call = nullptr;
  int r = Sd().message_new_method_call(bus, &call, destination, path, iface, member);
  if (r >= 0 && types) {
    va_list ap;
    va_start(ap, types);
    r = Sd().message_appendv(call, types, ap);
    va_end(ap);
  }
  if (r >= 0) r = Sd().call(bus, call, timeout_us, &reply.error, &reply.message);
  Sd().message_unref(call);
  if (r < 0) return r;
  const char* from = Sd().message_get_sender(reply.message);
  if (!from || std::strcmp(from, sender) != 0) return -EBADMSG;
  return 0;
}

// A bound as the lines name it: whole seconds, rounded up.
int SecondsOf(std::int64_t ms) { return static_cast<int>((ms + 999) / 1000); }

// sd-bus states its time-outs as absolute microseconds of CLOCK_MONOTONIC, so RunBus must compare
// them with this same clock.
std::uint64_t MonotonicUs() {
  timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// Dispatches the bus until `done` holds (1), the deadline passes (0), `stop` is set
// (-ECANCELED) or the connection fails (negative).
template <typename Done>
int RunBus(sd_bus* bus, const PollEvent& stop, std::int64_t deadline_ms, Done done) {
  for (;;) {
    int r;
    // A positive result means some work was done and more may be queued. The condition is tested
    // after each step, so the loop returns as soon as it holds and leaves later messages for the
    // next run.
    while ((r = Sd().process(bus, nullptr)) > 0)
      if (done()) return 1;
    if (r < 0) return r;
    // The order decides ties: a condition that already holds wins over a stop, and a stop wins
    // over a passed deadline.
    if (done()) return 1;
    if (stop.IsSet()) return -ECANCELED;
    std::int64_t left = deadline_ms - MonotonicMs();
    if (left <= 0) return 0;
    std::uint64_t until = 0;  // the bus's own next time-out, absolute
    // UINT64_MAX means the bus has no time-out pending. Otherwise poll must wake for it too, or
    // sd-bus could not expire a pending call on time.
    if (Sd().get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
      const std::uint64_t now = MonotonicUs();
      // Rounded up to whole milliseconds: 1500 us left gives (1500 + 999) / 1000 = 2 ms. Rounding
      // down would turn the last fraction into 0 and make the loop spin. A time already past gives
      // 0, so the bus is processed again at once.
      left = std::min<std::int64_t>(left, until > now ? static_cast<std::int64_t>((until - now + 999) / 1000) : 0);
    }
    int events = Sd().get_events(bus);
    if (events < 0) return events;
    // The stop event's descriptor sits beside the bus's, so setting the event ends the poll early
    // instead of at the deadline.
    pollfd p[2] = {{Sd().get_fd(bus), static_cast<short>(events), 0}, {stop.Fd(), POLLIN, 0}};
    // An interrupted poll is no failure: the loop goes round and works out the remaining time
    // afresh. The cap keeps a long wait within poll's int argument.
    if (poll(p, 2, static_cast<int>(std::min<std::int64_t>(left, INT_MAX))) < 0 && errno != EINTR)
      return -errno;
  }
}

// The modem interface's a{sv}: whether it names the card, by port or by device.
int ModemNamesCard(sd_bus_message* m, const ModemManagerCard& card, std::string& device, bool& names) {
  // Expects the read position at the start of the property dictionary and on success leaves it
  // just behind, where FindModem closes the surrounding entry.
  names = false;
  int r = Sd().message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = Sd().message_enter_container(m, 'e', "sv")) > 0) {
    const char* name = nullptr;
    if ((r = Sd().message_read(m, "s", &name)) < 0) return r;
    char type = 0;
    const char* contents = nullptr;
    // Looks at the variant's signature without consuming it, so a property of an unexpected type
    // is skipped rather than making the whole list unreadable.
    if ((r = Sd().message_peek_type(m, &type, &contents)) < 0) return r;
    const bool is_text = contents && std::strcmp(contents, "s") == 0;
    if (is_text && (std::strcmp(name, "Device") == 0 || std::strcmp(name, "PrimaryPort") == 0)) {
      const char* value = nullptr;
      if ((r = Sd().message_enter_container(m, 'v', "s")) < 0) return r;
      if ((r = Sd().message_read(m, "s", &value)) < 0) return r;
      if ((r = Sd().message_exit_container(m)) < 0) return r;
      // Only "Device" and "PrimaryPort" get here, so the first letter tells them apart.
      if (name[0] == 'D') {
        // Kept even when it does not match the card: a match by port still needs this Device as
        // the uid to name in the request.
        device = value;
        if (!device.empty() && ((!card.uid.empty() && SameDeviceUid(device, card.uid)) ||
                                (!card.device_path.empty() && SameDeviceUid(device, card.device_path))))
          names = true;
      } else if (!card.port.empty() && card.port == value) {
        names = true;
      }
    } else if (std::strcmp(name, "Ports") == 0 && contents && std::strcmp(contents, "a(su)") == 0) {
      if ((r = Sd().message_enter_container(m, 'v', "a(su)")) < 0) return r;
      if ((r = Sd().message_enter_container(m, 'a', "(su)")) < 0) return r;
      const char* port = nullptr;
      std::uint32_t kind = 0;
      // Reads one (port, type) pair at a time and gets 0 at the end of the array. The loop runs on
      // after a match because a container can only be left once it has been read to its end.
      while ((r = Sd().message_read(m, "(su)", &port, &kind)) > 0)
        if (!card.port.empty() && card.port == port) names = true;
      if (r < 0) return r;
      if ((r = Sd().message_exit_container(m)) < 0) return r;
      if ((r = Sd().message_exit_container(m)) < 0) return r;
    } else if ((r = Sd().message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = Sd().message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return Sd().message_exit_container(m);
}

// Walks GetManagedObjects' a{oa{sa{sv}}} for the card's modem; 1 and its Device in `uid`
// when found, 0 when not, negative for a reply of another shape.
int FindModem(sd_bus_message* m, const ModemManagerCard& card, std::string& uid) {
  // The walk goes on after a match, so the first matching modem wins and a malformed remainder
  // still makes the whole reply an error. Each container entered must be left again in reverse
  // order, or the next read would start in the wrong place.
  int r = Sd().message_enter_container(m, 'a', "{oa{sa{sv}}}");
  if (r < 0) return r;
  int found = 0;
  while ((r = Sd().message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
    const char* object = nullptr;
    if ((r = Sd().message_read(m, "o", &object)) < 0) return r;
    if ((r = Sd().message_enter_container(m, 'a', "{sa{sv}}")) < 0) return r;
    while ((r = Sd().message_enter_container(m, 'e', "sa{sv}")) > 0) {
      const char* iface = nullptr;
      if ((r = Sd().message_read(m, "s", &iface)) < 0) return r;
      if (std::strcmp(iface, kModemIface) == 0) {
        std::string device;
        bool names = false;
        if ((r = ModemNamesCard(m, card, device, names)) < 0) return r;
        // Without its Device there is nothing to name in the request.
        if (!found && names && !device.empty()) {
          // A copy, since the uid is used after the reply has been freed.
          uid = device;
          found = 1;
        }
      } else if ((r = Sd().message_skip(m, "a{sv}")) < 0) {
        return r;
      }
      if ((r = Sd().message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    if ((r = Sd().message_exit_container(m)) < 0) return r;
    if ((r = Sd().message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  if ((r = Sd().message_exit_container(m)) < 0) return r;
  return found;
}

// A bus error's name as a line shows it, bounded: any peer on the bus can send one.
std::string BusText(const char* text) { return ShownText(std::string_view(text).substr(0, 160)); }

std::string ErrorText(const sd_bus_error& error, int r) {
  if (error.name) return BusText(error.name);
  return std::strerror(r < 0 ? -r : r);
}

// sizeof counts the terminating zero, hence the - 1. For
// "org.freedesktop.ModemManager1.Error.Core.NotFound" the prefix matches and "NotFound" is left,
// which must equal `which` completely.
bool IsCoreError(const sd_bus_error& error, const char* which) {
  return error.name && std::strncmp(error.name, kCoreError, sizeof kCoreError - 1) == 0 &&
         std::strcmp(error.name + sizeof kCoreError - 1, which) == 0;
}

}  // namespace

// True when the inhibition is held or when ModemManager was found to have no part in the card.
// MM_NOT_RUNNING also covers a bus that could not be reached. A refusal, a bad reply and a stopped
// attempt give false.
bool MayUseCardAfter(int result) {
  return result == MM_INHIBITED || result == MM_NOT_MANAGED || result == MM_NO_DEVICE ||
         result == MM_NOT_RUNNING;
}

// Releases a held card, so destruction may block for up to the release time-out.
CModemManagerInhibitor::~CModemManagerInhibitor() { End(); }

int CModemManagerInhibitor::Fail(int code, ModemManagerRefusal why, std::string problem) {
  // Begin leaves the bus once the watches and calls of this attempt are gone.
  m_problem = std::move(problem);
  // The code is handed back unchanged, so a caller can record the reason and return in one
  // statement. Callers that use positive results for "found" negate it.
  m_why = why;
  return code;
}

// Call with m_mutex held. Clearing m_uid along with the bus keeps the two parts of the held state
// in step, while m_problem and m_why stay readable after a failed attempt.
void CModemManagerInhibitor::Disconnect() {
  if (m_pBus) Sd().flush_close_unref(m_pBus);
  m_pBus = nullptr;
  m_owner.clear();
  m_ownerPid = 0;
  m_uid.clear();
}

// MM_INHIBITED as the result here means only that the bus is open and ModemManager's owner is
// known; nothing is inhibited yet. On failure m_pBus may stay set, and Begin closes it.
int CModemManagerInhibitor::Connect() {
  const char* address =
      m_address.empty() ? std::getenv(kModemManagerBusSetting) : m_address.c_str();
  // The configured address comes before the environment setting, and an empty string counts as no
  // address.
  const bool own_address = address && *address;
  // Without a system bus no ModemManager can run: nothing to ask, nothing to say, and
  // libsystemd need not be loaded to find that out.
  if (!own_address && SystemBusAbsent() != 0) return MM_NOT_RUNNING;
  std::string why;
  if (!SdBus(&why))  // as good as no bus: nothing can be asked
    return Fail(MM_NOT_RUNNING, ModemManagerRefusal::kNone,
                "ModemManager could not be asked to leave the card alone: " + why);
  int r = 0;
  if (own_address) {
    r = Sd().new_bus(&m_pBus);
    if (r >= 0) r = Sd().set_address(m_pBus, address);
    // Makes sd-bus register with the bus daemon and get a unique name; without it the connection
    // would be taken for a direct link to one peer.
    if (r >= 0) r = Sd().set_bus_client(m_pBus, 1);
    if (r >= 0) r = Sd().start(m_pBus);
  } else {
    r = Sd().open_system(&m_pBus);
  }
  if (r < 0)
    return Fail(MM_NOT_RUNNING, ModemManagerRefusal::kNone,
                std::string("ModemManager could not be asked to leave the card alone: no system "
                            "bus (") + std::strerror(-r) + ")");

  Reply owner;
  // Asks the bus daemon itself, which answers without starting ModemManager when it is not
  // running.
  r = Call(m_pBus, kBusService, kBusService, "/org/freedesktop/DBus", kBusService, "GetNameOwner",
           kQueryTimeoutUs, owner, "s", kService);
  const char* unique = nullptr;
  if (r >= 0) r = Sd().message_read(owner.message, "s", &unique);
  // Unique names begin with ':'. Anything else cannot be matched against the sender of later
  // answers, so it counts as a bad reply.
  if (r < 0 || !unique || unique[0] != ':') {
    if (Sd().error_has_name(&owner.error, "org.freedesktop.DBus.Error.NameHasNoOwner"))
      return Fail(MM_NOT_RUNNING, ModemManagerRefusal::kNone,
                  "ModemManager is not running: nothing keeps it off the card");
    return Fail(MM_BAD_REPLY, ModemManagerRefusal::kOther,
                "the bus did not say whether ModemManager runs (" + ErrorText(owner.error, r) +
                    "): " + kStopModemManager + ", then try again");
  }
  // All later calls go to this unique name. If ModemManager restarts, its successor has another
  // name, so calls fail instead of reaching an instance that knows nothing of this attempt.
  m_owner = unique;
  Reply pid;
  std::uint32_t value = 0;
  // The process id is a courtesy: if it cannot be had, the attempt goes on and m_ownerPid is left
  // alone. The range check keeps the cast to int from overflowing.
  if (Call(m_pBus, kBusService, kBusService, "/org/freedesktop/DBus", kBusService,
           "GetConnectionUnixProcessID", kQueryTimeoutUs, pid, "s", unique) >= 0 &&
      Sd().message_read(pid.message, "u", &value) >= 0 && value <= INT_MAX)
    m_ownerPid = static_cast<int>(value);
  return MM_INHIBITED;
}

// 1 and the modem's Device in `uid` when ModemManager lists the card's modem, 0 when not,
// negative (the result code, negated) when the list could not be had.
int CModemManagerInhibitor::ListModems(const ModemManagerCard& card, std::string& uid) {
  // Must outlive FindModem, which reads straight from this message.
  Reply objects;
  int r = Call(m_pBus, m_owner.c_str(), m_owner.c_str(), kPath, kObjectManagerIface,
               "GetManagedObjects", kQueryTimeoutUs, objects);
  if (r < 0)
    return -Fail(MM_BAD_REPLY, ModemManagerRefusal::kOther,
                 "ModemManager did not list its modems (" + ErrorText(objects.error, r) + "): " +
                     kStopModemManager + ", then try again");
  r = FindModem(objects.message, card, uid);
  if (r < 0)
    return -Fail(MM_BAD_REPLY, ModemManagerRefusal::kOther,
                 std::string("ModemManager's list of modems could not be read: ") +
                     kStopModemManager + ", then try again");
  return r;
}

int CModemManagerInhibitor::WaitForModem(const ModemManagerCard& card, const WaitNotice& waiting,
                                         std::string& uid) {
  // Watched before the first look, so a modem exported in between is not missed.
  bool added = false;
  Slot watch;
  int r = Sd().match_signal(
      m_pBus, &watch.slot, m_owner.c_str(), nullptr, kObjectManagerIface, "InterfacesAdded",
      [](sd_bus_message*, void* flag, sd_bus_error*) {
        *static_cast<bool*>(flag) = true;
        return 0;
      },
      &added);
  if (r < 0)
    return -Fail(MM_BAD_REPLY, ModemManagerRefusal::kOther,
                 std::string("the bus would not pass on ModemManager's new modems (") +
                     std::strerror(-r) + "): " + kStopModemManager + ", then try again");
  if ((r = ListModems(card, uid)) != 0) return r;
  // A port ModemManager's rules leave alone is never opened by it.
  if (!card.candidate) return 0;
  if (waiting) waiting(Wait::kProbing, SecondsOf(m_probeWaitMs));
  const std::int64_t deadline = MonotonicMs() + m_probeWaitMs;
  for (;;) {
    r = RunBus(m_pBus, m_stop, deadline, [&added] { return added; });
    if (r == -ECANCELED) return -Fail(MM_STOPPED, ModemManagerRefusal::kNone, "");
    if (r <= 0) return 0;  // the wait is over: the request itself tells the rest
    added = false;
    if ((r = ListModems(card, uid)) != 0) return r;
  }
}

int CModemManagerInhibitor::Inhibit(const std::string& uid, bool after_wait,
                                    const WaitNotice& waiting) {
  sd_bus_message* call = nullptr;
  int r = Sd().message_new_method_call(m_pBus, &call, m_owner.c_str(), kPath, kManagerIface,
                                         "InhibitDevice");
  if (r >= 0) r = Sd().message_append(call, "sb", uid.c_str(), 1);
  // A desktop's polkit agent may then ask for an administrator's password.
  if (r >= 0) r = Sd().message_set_allow_interactive_authorization(call, 1);
  struct Answer {
    bool done = false;
    bool returned = false;  // a method return from ModemManager itself
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const std::string* owner = nullptr;
    ~Answer() { Sd().error_free(&error); }
  } answer;
  answer.owner = &m_owner;
  const std::int64_t bound_ms = ScaledMs(kAuthorizationWaitMs);
  const std::int64_t sent_ms = MonotonicMs();
  Slot pending;
  if (r >= 0)
    r = Sd().call_async(
        m_pBus, &pending.slot, call,
        [](sd_bus_message* m, void* data, sd_bus_error*) {
          auto* a = static_cast<Answer*>(data);
          a->done = true;
          if (const sd_bus_error* e = Sd().message_get_error(m)) {
            Sd().error_copy(&a->error, e);
          } else {
            const char* from = Sd().message_get_sender(m);
            a->returned = from && *a->owner == from;
          }
          return 0;
        },
        // Past the wait below, which decides: the bus's own time-out is not told apart
        // from an error the bus reports.
        &answer, static_cast<std::uint64_t>(bound_ms) * 1000u + kQueryTimeoutUs);
  Sd().message_unref(call);
  const auto answered = [&answer] { return answer.done; };
  if (r >= 0) r = RunBus(m_pBus, m_stop, sent_ms + std::min(bound_ms, ScaledMs(kAnswerNoticeMs)), answered);
  if (r == 0) {
    if (waiting) waiting(Wait::kAnswer, SecondsOf(bound_ms));
    r = RunBus(m_pBus, m_stop, sent_ms + bound_ms, answered);
  }
  // Leaving the bus lifts an inhibition that might still be set up after this.
  if (r == -ECANCELED) return Fail(MM_STOPPED, ModemManagerRefusal::kNone, "");
  if (r == 0 || !answer.done)
    return Fail(MM_BAD_REPLY, ModemManagerRefusal::kOther,
                "ModemManager did not answer the request to leave the card alone " +
                    (r < 0 ? std::string("(") + std::strerror(-r) + ")"
                           : "within " + std::to_string(SecondsOf(bound_ms)) + " s") +
                    ": " + kStopModemManager + ", then try again");
  if (answer.returned) {
    // The connection stays open: ModemManager ties the inhibition to it, so even a death
    // that runs no clean-up lifts it.
    m_uid = uid;
    return MM_INHIBITED;
  }
  const sd_bus_error& e = answer.error;
  if (!e.name)
    return Fail(MM_BAD_REPLY, ModemManagerRefusal::kOther,
                "an answer from someone other than ModemManager came to the request to leave the "
                "card alone: " + std::string(kStopModemManager) + ", then try again");
  const std::string name = BusText(e.name);
  // No device of that uid: ModemManager has no modem on the card and is not probing it.
  if (IsCoreError(e, "NotFound")) return MM_NOT_MANAGED;
  // The bus's own policy keeps the method for root: the daemon is not even asked.
  if (IsCoreError(e, "Unauthorized") || Sd().error_has_name(&e, SD_BUS_ERROR_ACCESS_DENIED))
    return Fail(MM_REFUSED, ModemManagerRefusal::kNotAuthorized,
                "ModemManager has the card and this user may not take it from it (" + name +
                    "): run apnora as an administrator (sudo apnora ...), or " + kStopModemManager);
  if (IsCoreError(e, "Failed") && e.message && std::strstr(e.message, "PolicyKit"))
    return Fail(MM_REFUSED, ModemManagerRefusal::kNoAuthority,
                "ModemManager has the card and could not check who may take it from it (no polkit "
                "authority: is polkitd running?): start polkitd, or " +
                    std::string(kStopModemManager));
  if (IsCoreError(e, "WrongState"))
    return Fail(MM_REFUSED, ModemManagerRefusal::kStillProbing,
                std::string("ModemManager ") +
                    (after_wait ? "had not finished probing the card after " +
                                      std::to_string(SecondsOf(m_probeWaitMs)) + " s"
                                : "is not ready to let go of the card") +
                    ": try again in a minute, or " + kStopModemManager);
  if (IsCoreError(e, "InProgress"))
    return Fail(MM_REFUSED, ModemManagerRefusal::kTakenByOther,
                "another program has already taken the card from ModemManager (" + name +
                    "): end it, then try again");
  return Fail(MM_REFUSED, ModemManagerRefusal::kOther,
              "ModemManager would not leave the card alone (" + name + "): " + kStopModemManager +
                  ", then try again");
}

namespace {
// The candidate flag does not count, since on its own it identifies no device.
bool NoCard(const ModemManagerCard& card) {
  return card.port.empty() && card.uid.empty() && card.device_path.empty();
}
}  // namespace

int CModemManagerInhibitor::Begin(const ModemManagerCard& card, const WaitNotice& waiting) {
  if (NoCard(card)) {
    // The lock is confined to this block because the other Begin takes the same mutex, which is
    // not recursive.
    std::lock_guard<std::mutex> lock(m_mutex);
    // A card already held is still reported as held, even though this call names none.
    if (m_pBus && !m_uid.empty()) return MM_INHIBITED;
    m_problem.clear();
    m_why = ModemManagerRefusal::kNone;
    return MM_NO_DEVICE;
  }
  // Capturing by reference is fine because the lookup is used only before this call returns.
  return Begin([&card] { return card; }, waiting);
}

int CModemManagerInhibitor::Begin(const CardLookup& lookup, const WaitNotice& waiting) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pBus && !m_uid.empty()) return MM_INHIBITED;
  m_problem.clear();
  m_why = ModemManagerRefusal::kNone;
  m_stop.ResetEvent();
  int r = Connect();
  if (r == MM_INHIBITED) {
    const ModemManagerCard card = lookup();
    std::string uid;
    if (NoCard(card))
      r = MM_NO_DEVICE;
    else if ((r = WaitForModem(card, waiting, uid)) < 0)
      r = -r;
    else if (r > 0)
      r = Inhibit(uid, false, waiting);
    // Not listed after the wait: the request says whether it probes the card still.
    else if (card.candidate && !card.uid.empty())
      r = Inhibit(card.uid, true, waiting);
    else
      r = MM_NOT_MANAGED;
  }
  if (r != MM_INHIBITED) Disconnect();
  return r;
}

void CModemManagerInhibitor::End() {
  // Must come before the lock: Begin holds the mutex while it waits, so locking first would block
  // until that wait ran out.
  m_stop.Set();
  std::lock_guard<std::mutex> lock(m_mutex);
  // Nothing is held, so End may be called repeatedly or without a Begin.
  if (!m_pBus) return;
  // The explicit release is best effort and its result is ignored. The block also ends the reply's
  // life before Disconnect closes the bus.
  if (!m_uid.empty()) {
    // Not interactive: leaving the bus lifts it as well, so no password is asked for this.
    Reply reply;
    (void)Call(m_pBus, m_owner.c_str(), m_owner.c_str(), kPath, kManagerIface, "InhibitDevice",
               kReleaseTimeoutUs, reply, "sb", m_uid.c_str(), 0);
  }
  Disconnect();
}

bool CModemManagerInhibitor::Inhibited() const {
  // Waits for a running Begin to finish, as the other getters do, so the answer is never that of a
  // half-done attempt.
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pBus && !m_uid.empty();
}

std::string CModemManagerInhibitor::InhibitedUid() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Empty when no card is held.
  return m_pBus ? m_uid : std::string();
}

int CModemManagerInhibitor::OwnerPid() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // 0 when not connected, and also when the bus could not give the process id.
  return m_pBus ? m_ownerPid : 0;
}

std::string CModemManagerInhibitor::Problem() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Keeps the text of the last attempt until the next Begin clears it, and returns a copy so the
  // caller needs no lock.
  return m_problem;
}

ModemManagerRefusal CModemManagerInhibitor::Why() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Set together with the problem text, and like it outlives Disconnect.
  return m_why;
}

}  // namespace platform
