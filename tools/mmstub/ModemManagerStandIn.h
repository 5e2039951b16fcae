#pragma once
// ModemManager as this program sees it, on a bus of the test's choosing: the name
// org.freedesktop.ModemManager1, an object manager listing modem objects with their
// "Device", "PrimaryPort" and "Ports", and InhibitDevice(s uid, b inhibit), whose calls it
// records and answers as ModemManager does (no device of that uid, a modem not exported
// yet, the policy's refusals). It serves on a thread of its own until it is destroyed.
#include <systemd/sd-bus.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


namespace mmstub {

struct InhibitCall {
  std::string uid;
  bool inhibit = false;
  std::string sender;  // the caller's unique bus name
  std::string seen;    // what the observer returned when the call arrived
  bool interactive = false;  // the caller allows interactive authorization
};

class ModemManagerStandIn {
 public:
  enum class Answer {
    Accept,        // inhibits
    Refuse,        // the policy says no
    OldVersion,    // there is no such method
    NoAuthority,   // polkitd is not there to ask
    TakenByOther,  // another caller holds the inhibition
    BusPolicy,     // the bus's policy keeps the method for root
    Never,         // takes a request to inhibit and never answers it (a hung daemon)
  };
  struct Options {
    std::vector<std::string> devices;  // one modem object per entry, with this Device
    Answer answer = Answer::Accept;
    bool device_as_number = false;     // "Device" of the wrong type
    // Each modem's port names, the first its PrimaryPort; none when shorter than devices.
    std::vector<std::vector<std::string>> ports = {};
    // The modems are exported (InterfacesAdded) this long after Start, as after probing;
    // until then an inhibition of their Device is refused as not exported.
    int export_after_ms = 0;
  };

  ModemManagerStandIn() = default;
  ~ModemManagerStandIn();
  ModemManagerStandIn(const ModemManagerStandIn&) = delete;
  ModemManagerStandIn& operator=(const ModemManagerStandIn&) = delete;

  // Connects to `address`, takes the name and starts serving; false when it cannot.
  bool Start(const std::string& address, Options options);
  // Called on the serving thread as each InhibitDevice call arrives; its text is kept
  // with the call (a test records there what else had happened by then).
  void SetObserver(std::function<std::string()> observer);

  std::vector<InhibitCall> Calls();
  // Waits until at least n calls have arrived; false on time-out.
  bool WaitForCalls(std::size_t n, int timeout_ms);

 private:
  void Serve();
  bool Export();
  static int OnInhibit(sd_bus_message* m, void* self, sd_bus_error* error);
  static int OnOtherDevice(sd_bus* bus, const char* path, const char* iface, const char* property,
                           sd_bus_message* reply, void* self, sd_bus_error* error);
  static int OnPrimaryPort(sd_bus* bus, const char* path, const char* iface, const char* property,
                           sd_bus_message* reply, void* self, sd_bus_error* error);
  static int OnPorts(sd_bus* bus, const char* path, const char* iface, const char* property,
                     sd_bus_message* reply, void* self, sd_bus_error* error);
  static int OnDevice(sd_bus* bus, const char* path, const char* iface, const char* property,
                      sd_bus_message* reply, void* self, sd_bus_error* error);

  // A modem object's Device, found through its index in the options.
  struct Slot {
    ModemManagerStandIn* standin;
    std::size_t index;
  };

  Options m_options;
  std::vector<Slot> m_slots;
  sd_bus* m_pBus = nullptr;
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<InhibitCall> m_calls;
  std::function<std::string()> m_observer;
  bool m_exported = false;  // only touched on the serving thread once it runs
};

}  // namespace mmstub
