#pragma once
// The MBIM device-service library as the program reaches it. The program does not link it:
// it is loaded with dlopen the first time the MBIM transport needs it (an MBIM card was
// found), so a run over the serial port never loads it, nor libmbim and GLib behind it.
// A library that cannot be loaded, or lacks an entry point, gives no entry points and one
// line on standard error saying why; the MBIM AT service then opens nothing.
//
// Tests that link the library's code install its entry points with MbimLibrary::Scope.
#include <string>

#include "mbim/MbimError.h"
#include "platform/Overridable.h"

class IMbnDeviceManager;

struct MbimLibraryEntryPoints {
  IMbnDeviceManager* (*GetDeviceInstance)() = nullptr;
  _MBIM_ERROR (*ReleaseDeviceInstance)() = nullptr;
};

class IMbimLibrary {
 public:
  virtual ~IMbimLibrary() = default;
  // Both entry points, or null when the library cannot be used.
  virtual const MbimLibraryEntryPoints* EntryPoints() = 0;
};

using MbimLibrary = platform::Overridable<IMbimLibrary>;

// Loads the library `name` (a soname or a path) and looks up both entry points. On failure
// returns false and says in `problem` which step failed. The library stays loaded: its
// threads may outlive the objects that used them.
bool LoadMbimLibrary(const char* name, MbimLibraryEntryPoints& entry_points, std::string& problem);

// The library's soname, as the build names it.
const char* MbimLibraryName();
