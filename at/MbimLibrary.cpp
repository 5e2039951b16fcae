#include "at/MbimLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

#include "platform/ShownText.h"

#ifndef APNORA_MBIM_LIBRARY
#error "APNORA_MBIM_LIBRARY is a build setting: the MBIM library's soname"
#endif

namespace {

// Loaded once, on the first call, and kept for the life of the process.
class LinuxMbimLibrary : public IMbimLibrary {
 public:
  const MbimLibraryEntryPoints* EntryPoints() override {
    // A failed load counts as done too: it is neither retried nor reported again. Threads that
    // arrive during the first call wait here until the result is set.
    std::call_once(m_once, [this] {
      std::string problem;
      m_loaded = LoadMbimLibrary(MbimLibraryName(), m_entryPoints, problem);
      if (!m_loaded) std::fprintf(stderr, "apnora: the MBIM card cannot be used: %s\n", problem.c_str());
    });
    return m_loaded ? &m_entryPoints : nullptr;
  }

 private:
  std::once_flag m_once;
  bool m_loaded = false;
  MbimLibraryEntryPoints m_entryPoints;
};

}  // namespace

template <>
IMbimLibrary& platform::Overridable<IMbimLibrary>::Default() {
  static LinuxMbimLibrary instance;
  return instance;
}

const char* MbimLibraryName() { return APNORA_MBIM_LIBRARY; }

bool LoadMbimLibrary(const char* name, MbimLibraryEntryPoints& entry_points, std::string& problem) {
  entry_points = {};
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    problem = platform::ShownText(std::string("the MBIM library ") + name + " cannot be loaded (" +
                                  (why ? why : "no reason given") + ")");
    return false;
  }
  auto get = reinterpret_cast<IMbnDeviceManager* (*)()>(dlsym(library, "GetDeviceInstance"));
  auto release = reinterpret_cast<_MBIM_ERROR (*)()>(dlsym(library, "ReleaseDeviceInstance"));
  if (!get || !release) {
    problem = std::string("the MBIM library ") + name + " lacks " +
              (!get ? "GetDeviceInstance" : "ReleaseDeviceInstance");
    // Nothing of it ran: it may go again.
    dlclose(library);
    return false;
  }
  entry_points.GetDeviceInstance = get;
  entry_points.ReleaseDeviceInstance = release;
  return true;
}
