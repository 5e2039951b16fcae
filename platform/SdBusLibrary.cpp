#include "platform/SdBusLibrary.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ShownText.h"

namespace platform {
namespace {

// F is deduced from the table member, so the symbol gets the exact type the header declares for
// it. `why` is written only on failure.
template <typename F>
bool Resolve(void* library, const char* name, F& function, std::string& why) {
  function = reinterpret_cast<F>(dlsym(library, name));
  if (function) return true;
  why = std::string("it has no ") + name;
  return false;
}

}  // namespace

bool SdBusLibrary::Load(const char* file, std::string& why) {
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = dlerror();
    why = ShownText(std::string(file) + " cannot be loaded (" + (error ? error : "unknown error") + ")");
    return false;
  }
  // Each member is the function of its name with sd_bus_ before it; `new` is a keyword.
#define APNORA_SD_BUS(member) Resolve(library, "sd_bus_" #member, member, why) &&
  const bool resolved =
      APNORA_SD_BUS(call) APNORA_SD_BUS(call_async) APNORA_SD_BUS(call_method)
      APNORA_SD_BUS(error_copy) APNORA_SD_BUS(error_free) APNORA_SD_BUS(error_has_name)
      APNORA_SD_BUS(flush_close_unref) APNORA_SD_BUS(get_events) APNORA_SD_BUS(get_fd)
      APNORA_SD_BUS(get_property_string) APNORA_SD_BUS(get_timeout) APNORA_SD_BUS(match_signal)
      APNORA_SD_BUS(message_append) APNORA_SD_BUS(message_appendv)
      APNORA_SD_BUS(message_enter_container) APNORA_SD_BUS(message_exit_container)
      APNORA_SD_BUS(message_get_error) APNORA_SD_BUS(message_get_sender)
      APNORA_SD_BUS(message_new_method_call) APNORA_SD_BUS(message_peek_type)
      APNORA_SD_BUS(message_read) APNORA_SD_BUS(message_set_allow_interactive_authorization)
      APNORA_SD_BUS(message_skip) APNORA_SD_BUS(message_unref) APNORA_SD_BUS(open_system)
      APNORA_SD_BUS(process) APNORA_SD_BUS(set_address) APNORA_SD_BUS(set_bus_client)
      APNORA_SD_BUS(slot_unref) APNORA_SD_BUS(start) APNORA_SD_BUS(unref)
      Resolve(library, "sd_bus_new", new_bus, why);
#undef APNORA_SD_BUS
  if (!resolved) {
    why = std::string(file) + " cannot be used: " + why;
    dlclose(library);
  }
  return resolved;
}

int SystemBusAbsent() {
  const char* address = secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (address && *address) return 0;
  // With no socket, errno is typically ENOENT.
  return access("/run/dbus/system_bus_socket", F_OK) == 0 ? 0 : errno;
}

const SdBusLibrary* SdBus(std::string* why) {
  struct Loaded {
    SdBusLibrary table{};
    std::string why;
    // Members are initialized in declaration order, so `ok` must stay last: its initializer fills
    // the other two.
    bool ok = table.Load(kSdBusLibraryFile, why);
  };
  static const Loaded loaded;  // once, whichever thread comes first
  if (!loaded.ok && why) *why = loaded.why;
  return loaded.ok ? &loaded.table : nullptr;
}

}  // namespace platform
