#pragma once
// Points the AT layer's MbimLibrary at the MBIM library code linked into the test program
// (and so at the platform doubles the test installs), in place of loading the shared library.
#include "at/MbimLibrary.h"
#include "mbim/MbimDeviceManager.h"

class LinkedMbimLibrary : public IMbimLibrary {
 public:
  const MbimLibraryEntryPoints* EntryPoints() override { return &m_entryPoints; }

 private:
  MbimLibraryEntryPoints m_entryPoints{&GetDeviceInstance, &ReleaseDeviceInstance};
};

// For the life of the scope.
class ScopedLinkedMbimLibrary {
 public:
  ScopedLinkedMbimLibrary() : m_scope(m_library) {}

 private:
  LinkedMbimLibrary m_library;
  MbimLibrary::Scope m_scope;
};
