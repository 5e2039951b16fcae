#pragma once
// libsystemd's bus client, loaded when a bus is first wanted (the ModemManager check, the
// service control) rather than linked: a run that asks no bus (--version, --help, a card
// that is not there) does not load it and the half-dozen libraries it pulls in. The
// header gives the types and constants; every function is called through this table.
#include <systemd/sd-bus.h>

#include <string>

namespace platform {

struct SdBusLibrary {
  decltype(&sd_bus_call) call;
  decltype(&sd_bus_call_async) call_async;
  decltype(&sd_bus_call_method) call_method;
  decltype(&sd_bus_error_copy) error_copy;
  decltype(&sd_bus_error_free) error_free;
  decltype(&sd_bus_error_has_name) error_has_name;
  decltype(&sd_bus_flush_close_unref) flush_close_unref;
  decltype(&sd_bus_get_events) get_events;
  decltype(&sd_bus_get_fd) get_fd;
  decltype(&sd_bus_get_property_string) get_property_string;
  decltype(&sd_bus_get_timeout) get_timeout;
  decltype(&sd_bus_match_signal) match_signal;
  decltype(&sd_bus_message_append) message_append;
  decltype(&sd_bus_message_appendv) message_appendv;
  decltype(&sd_bus_message_enter_container) message_enter_container;
  decltype(&sd_bus_message_exit_container) message_exit_container;
  decltype(&sd_bus_message_get_error) message_get_error;
  decltype(&sd_bus_message_get_sender) message_get_sender;
  decltype(&sd_bus_message_new_method_call) message_new_method_call;
  decltype(&sd_bus_message_peek_type) message_peek_type;
  decltype(&sd_bus_message_read) message_read;
  decltype(&sd_bus_message_set_allow_interactive_authorization) message_set_allow_interactive_authorization;
  decltype(&sd_bus_message_skip) message_skip;
  decltype(&sd_bus_message_unref) message_unref;
  decltype(&sd_bus_new) new_bus;
  decltype(&sd_bus_open_system) open_system;
  decltype(&sd_bus_process) process;
  decltype(&sd_bus_set_address) set_address;
  decltype(&sd_bus_set_bus_client) set_bus_client;
  decltype(&sd_bus_slot_unref) slot_unref;
  decltype(&sd_bus_start) start;
  decltype(&sd_bus_unref) unref;

  // Loads `file` and every function above from it: true, or false and in `why` one line
  // naming what is missing. The library stays loaded.
  bool Load(const char* file, std::string& why);
};

inline constexpr char kSdBusLibraryFile[] = "libsystemd.so.0";

// The process's table, loaded on the first call (from any thread); nullptr, and in `why`
// (when given) the reason, when libsystemd cannot be loaded.
const SdBusLibrary* SdBus(std::string* why = nullptr);
// 0 when a system bus may be there, by the rule sd-bus finds it with (the setting
// DBUS_SYSTEM_BUS_ADDRESS, else the usual socket); else the errno of looking for the socket.
int SystemBusAbsent();

// The table, for code that runs only once SdBus() has returned it.
inline const SdBusLibrary& Sd() { return *SdBus(); }

}  // namespace platform
