#pragma once
// Test programs that present devices with umockdev need its preload in place before they
// start: without it, they run themselves again under umockdev-wrapper. The preload then
// comes before a sanitizer runtime in the library list, which the sanitizer accepts when
// told to.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

inline bool UnderUmockdevPreload() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "libumockdev-preload") != nullptr;
}

// Returns only when the program already runs under the preload or no wrapper exists (the
// tests then skip themselves).
inline void ReexecUnderUmockdevWrapper(int argc, char** argv) {
  if (UnderUmockdevPreload() || std::getenv("APNORA_UMOCKDEV_REEXEC")) return;
  setenv("APNORA_UMOCKDEV_REEXEC", "1", 1);
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
  std::vector<char*> args;
  args.push_back(const_cast<char*>("umockdev-wrapper"));
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp("umockdev-wrapper", args.data());
}
