#pragma once
// Keeps ModemManager off the card while this program talks to it. ModemManager opens the
// card's AT ports itself; asked over D-Bus to inhibit the card's physical device, it lets
// go of every port of it until the inhibition is lifted or the caller leaves the bus. Ports
// that appear while it is inhibited (the card coming back from its restart) are kept aside
// until then.
//
// ModemManager only inhibits a modem it has finished probing and lists on the bus; while it
// probes a card it talks on the card's ports. So a card it will probe is waited for (bounded)
// until its modem is listed, and only then asked for.
//
// The system bus by default; the setting APNORA_MM_BUS_ADDRESS (a D-Bus address) points it
// at another bus, as tests do with a private one.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/ModemManagerCard.h"
#include "platform/PollEvent.h"

struct sd_bus;

namespace platform {

// Result codes of Begin.
enum ModemManagerResult : int {
  MM_INHIBITED = 0,    // ModemManager leaves the card alone until End()
  MM_NOT_MANAGED = 1,  // ModemManager runs but neither has nor probes a modem on this card
  MM_NO_DEVICE = 2,    // no card to ask about: nothing was asked
  MM_NOT_RUNNING = 3,  // no bus, or nobody owns ModemManager's name on it
  MM_REFUSED = 4,      // it keeps the card and would not let go (see Why())
  MM_BAD_REPLY = 5,    // an answer that cannot be used, or one from the wrong sender
  MM_STOPPED = 6,      // End() was called while Begin waited
};

// Whether the card may be used after Begin returned `result`: when ModemManager let go,
// has nothing to do with the card, or is not there; never while it may still use it.
bool MayUseCardAfter(int result);

// Why ModemManager would not let go, for a line in the user's language.
enum class ModemManagerRefusal {
  kNone,
  kNotAuthorized,  // its policy wants an administrator
  kNoAuthority,    // it could not ask polkit (polkitd is not running)
  kStillProbing,   // it had not finished probing the card within the wait
  kTakenByOther,   // another program holds the card's inhibition
  kOther,          // any other error, or an answer that cannot be used
};

inline constexpr char kModemManagerBusSetting[] = "APNORA_MM_BUS_ADDRESS";

class CModemManagerInhibitor {
 public:
  // How long a card that ModemManager is probing is waited for: its probing of a card takes
  // about 20 s after a plug-in.
  static constexpr std::int64_t kDefaultProbeWaitMs = 60'000;
  // Room for a polkit agent to ask for and get an administrator's password (scaled by the
  // time scale).
  static constexpr std::int64_t kAuthorizationWaitMs = 120'000;
  // A live ModemManager answers the request within milliseconds: an answer not in by
  // then (scaled) is waited for aloud.
  static constexpr std::int64_t kAnswerNoticeMs = 1'000;

  // An empty address: the setting, else the system bus.
  explicit CModemManagerInhibitor(std::string bus_address = {},
                                  std::int64_t probe_wait_ms = kDefaultProbeWaitMs)
      : m_address(std::move(bus_address)), m_probeWaitMs(probe_wait_ms) {}
  ~CModemManagerInhibitor();  // ends an inhibition still held
  CModemManagerInhibitor(const CModemManagerInhibitor&) = delete;
  CModemManagerInhibitor& operator=(const CModemManagerInhibitor&) = delete;

  // What Begin waits for when it says so.
  enum class Wait {
    kProbing,  // ModemManager to finish probing the card and list its modem
    kAnswer,   // its answer to the request, which a polkit agent may hold up
  };
  // Called once for each wait Begin starts, with the bound in seconds: at once for the
  // probing, and for the answer once it is later than a live ModemManager would be.
  using WaitNotice = std::function<void(Wait what, int seconds)>;

  // Inhibits the modem on `card`: the one listing the card's port among its Ports (or as
  // its PrimaryPort), or whose Device is the card's uid or USB device path. On every result
  // but MM_INHIBITED, MM_NOT_MANAGED and MM_NO_DEVICE, Problem() is one line saying what
  // happened and what the user can do.
  int Begin(const ModemManagerCard& card, const WaitNotice& waiting = {});
  // The same, with the card looked up only once ModemManager is known to run: finding the
  // card's udev facts costs more than the rest of a run where no bus exists.
  using CardLookup = std::function<ModemManagerCard()>;
  int Begin(const CardLookup& card, const WaitNotice& waiting = {});
  // Lifts the inhibition, if one is held; an answer is not needed (the device may be gone).
  // Safe from any thread, also while Begin runs on another: a Begin that waits is stopped
  // (MM_STOPPED), and a Begin that asks is waited for.
  void End();
  bool Inhibited() const;
  // The uid inhibited (the modem's Device), empty when none.
  std::string InhibitedUid() const;
  // ModemManager's process, 0 when unknown: it may hold the port a moment after it let go.
  int OwnerPid() const;
  std::string Problem() const;
  ModemManagerRefusal Why() const;

 private:
  int Fail(int code, ModemManagerRefusal why, std::string problem);
  void Disconnect();
  int Connect();
  int ListModems(const ModemManagerCard& card, std::string& uid);
  int WaitForModem(const ModemManagerCard& card, const WaitNotice& waiting, std::string& uid);
  int Inhibit(const std::string& uid, bool after_wait, const WaitNotice& waiting);

  const std::string m_address;
  const std::int64_t m_probeWaitMs;
  mutable std::mutex m_mutex;
  PollEvent m_stop;  // set by End() to stop a Begin that waits
  sd_bus* m_pBus = nullptr;
  std::string m_owner;  // ModemManager's unique bus name
  int m_ownerPid = 0;
  std::string m_uid;    // what it was asked to inhibit
  std::string m_problem;
  ModemManagerRefusal m_why = ModemManagerRefusal::kNone;
};

}  // namespace platform
