#pragma once
// Keeps ModemManager off the card while this program talks to it. ModemManager opens the
// card's AT ports itself; asked over D-Bus to inhibit the card's physical device, it lets
// go of every port of it until the inhibition is lifted, the caller leaves the bus, or the
// device goes away (the card's restart ends an inhibition that way).
//
// The system bus by default; the setting APNORA_MM_BUS_ADDRESS (a D-Bus address) points it
// at another bus, as tests do with a private one.
#include <mutex>
#include <string>

struct sd_bus;

namespace platform {

// Result codes of Begin.
enum ModemManagerResult : int {
  MM_INHIBITED = 0,    // ModemManager leaves the card alone until End()
  MM_NOT_MANAGED = 1,  // ModemManager runs but manages no modem on this device
  MM_NO_DEVICE = 2,    // no device path to ask about: nothing was asked
  MM_NOT_RUNNING = 3,  // no bus, or nobody owns ModemManager's name on it
  MM_REFUSED = 4,      // it answered the request with an error (polkit, an old version)
  MM_BAD_REPLY = 5,    // an answer that cannot be used, or one from the wrong sender
};

inline constexpr char kModemManagerBusSetting[] = "APNORA_MM_BUS_ADDRESS";

class CModemManagerInhibitor {
 public:
  // An empty address: the setting, else the system bus.
  explicit CModemManagerInhibitor(std::string bus_address = {}) : m_address(std::move(bus_address)) {}
  ~CModemManagerInhibitor();  // ends an inhibition still held
  CModemManagerInhibitor(const CModemManagerInhibitor&) = delete;
  CModemManagerInhibitor& operator=(const CModemManagerInhibitor&) = delete;

  // Inhibits the modem whose "Device" is `device_path` (the sysfs path of the card's USB
  // device). On MM_NOT_RUNNING, MM_REFUSED and MM_BAD_REPLY, Problem() is one line
  // saying so; the card can still be used, ModemManager just was not asked.
  int Begin(const std::string& device_path);
  // Lifts the inhibition, if one is held; an answer is not needed (the device may be gone).
  // Safe from any thread, also while Begin runs on another (it waits for Begin).
  void End();
  bool Inhibited() const;
  std::string Problem() const;

 private:
  int Fail(int code, std::string problem);
  void Disconnect();

  const std::string m_address;
  mutable std::mutex m_mutex;
  sd_bus* m_pBus = nullptr;
  std::string m_owner;  // ModemManager's unique bus name
  std::string m_uid;    // what it was asked to inhibit
  std::string m_problem;
};

// A bus error's text for a terminal line: printable, at most `limit` bytes.
std::string PrintableBusText(const char* text, std::size_t limit = 160);

}  // namespace platform
