/*
 * Keeps settings meant for the test suite, and GLib's module variables, from steering a process
 * that should not take them. SettleEnvironment gathers the listed names that are set, lets
 * SettleEnvironmentOf choose among them without touching the environment, then unsets the chosen
 * ones and returns the lines to report. TestSetting reads a single value on demand and gives
 * nothing in a build that does not honour these settings.
 */
#include "platform/TestSettings.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#ifndef APNORA_TEST_SETTINGS
#error "APNORA_TEST_SETTINGS must be 0 or 1 (the build option of the same name)"
#endif

namespace platform {
namespace {

// What GLib reads to load modules (GIO's extension points, its settings back end) or to pick
// the implementations it loads: libmbim brings GLib into the process.
constexpr const char* kModuleVariables[] = {
    "GIO_EXTRA_MODULES", "GIO_MODULE_DIR",        "GIO_USE_VFS",
    "GIO_USE_VOLUME_MONITOR", "GIO_USE_TLS",      "GIO_USE_PROXY_RESOLVER",
    "GIO_USE_NETWORK_MONITOR", "GIO_USE_PORTALS", "GSETTINGS_BACKEND",
};

template <std::size_t N>
bool Holds(const char* const (&names)[N], const std::string& name) {
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
}

}  // namespace

bool TestSettingsHonoured() { return APNORA_TEST_SETTINGS != 0; }

std::optional<std::string> TestSetting(const char* name) {
  if (!TestSettingsHonoured()) return std::nullopt;
  // Not taken from the environment of a program given rights its caller lacks.
  const char* value = secure_getenv(name);
  if (!value) return std::nullopt;
  // A variable set to empty text gives an empty string here, not nullopt.
  return std::string(value);
}

bool RunsWithRaisedRights() {
  // Root counts even when its real and effective ids agree, a case in which secure_getenv still
  // returns values.
  return geteuid() == 0 || geteuid() != getuid() || getegid() != getgid();
}

EnvironmentSettlement SettleEnvironmentOf(const std::vector<std::string>& present, bool honoured,
                                          bool raised_rights) {
  EnvironmentSettlement out;
  for (const std::string& name : present) {
    if (!honoured && Holds(kTestSettings, name)) {
      out.removed.push_back(name);
      out.lines.push_back(name + " is ignored: it is a setting for the test suite, which this build does not take");
    } else if (!honoured && raised_rights && Holds(kModuleVariables, name)) {
      // Removed without a line, and only when both conditions hold: a build that honours test
      // settings leaves these in place even for root.
      out.removed.push_back(name);
    }
  }
  return out;
}

std::vector<std::string> SettleEnvironment() {
  std::vector<std::string> present;
  for (const char* name : kTestSettings)
    if (getenv(name)) present.emplace_back(name);
  for (const char* name : kModuleVariables)
    if (getenv(name)) present.emplace_back(name);
  EnvironmentSettlement s = SettleEnvironmentOf(present, TestSettingsHonoured(), RunsWithRaisedRights());
  for (const std::string& name : s.removed) unsetenv(name.c_str());
  return s.lines;
}

}  // namespace platform
