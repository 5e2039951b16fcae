#include "ui/WindowModule.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>

#include "platform/ShownText.h"
#include "platform/TestSettings.h"

#ifndef APNORA_MODULE_DIR
#define APNORA_MODULE_DIR "../lib/apnora"
#endif

namespace ui {
namespace {

// dlerror's text (with the module's path in it) for a line of its own.
std::string OneLine(const char* text) { return platform::ShownText(text ? text : "unknown error"); }

std::string ProgramPath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  return n > 0 && static_cast<size_t>(n) < sizeof path ? std::string(path, static_cast<size_t>(n)) : "";
}

}  // namespace

std::vector<std::string> WindowModuleCandidates(const char* setting, std::string_view program,
                                                std::string_view module_dir) {
  if (setting && *setting) return {setting};
  const std::size_t slash = program.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::string folder(program.substr(0, slash + 1));
  return {folder + kWindowModuleFile, folder + std::string(module_dir) + "/" + kWindowModuleFile};
}

IWindowSystem* LoadWindowModule(std::string& why) {
  // Only the main thread shows windows. The toolkit's libraries are not made to be unloaded:
  // the module stays for the rest of the run, also after a failed entry.
  static IWindowSystem* loaded = nullptr;
  if (loaded) return loaded;
  const std::optional<std::string> setting = platform::TestSetting(kWindowModuleSetting);
  const std::vector<std::string> candidates =
      WindowModuleCandidates(setting ? setting->c_str() : nullptr, ProgramPath(), APNORA_MODULE_DIR);
  if (candidates.empty()) {
    why = std::string("the program's own path is unknown, and so is its module's (set ") +
          kWindowModuleSetting + ")";
    return nullptr;
  }
  // The last place is where an installed program has it: dlopen's error names that one.
  std::string path = candidates.back();
  for (const std::string& candidate : candidates)
    if (access(candidate.c_str(), F_OK) == 0) {
      path = candidate;
      break;
    }
  // Functions bound lazily, as a linked toolkit's are: binding all of GTK's at once costs the
  // dialog's start about a quarter. The entry's check of the version stands in for a check of
  // every symbol; data is bound now all the same.
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!module) {
    why = OneLine(dlerror());
    return nullptr;
  }
  auto entry = reinterpret_cast<WindowModuleEntry>(dlsym(module, kWindowModuleEntry));
  if (!entry) {
    why = OneLine(path.c_str()) + " is not apnora's dialog module (it has no " + kWindowModuleEntry + ")";
    return nullptr;
  }
  IWindowSystem* system = entry(APNORA_VERSION);
  if (!system) {
    why = OneLine(path.c_str()) + " belongs to another version of apnora than " APNORA_VERSION;
    return nullptr;
  }
  return loaded = system;
}

}  // namespace ui
