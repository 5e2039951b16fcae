#pragma once
// Settings that exist for the test suite: they shorten the time-outs or name code to load.
// A program that is run as root takes neither from its environment, so only a build made
// with them (APNORA_TEST_SETTINGS, on in a development tree, off where packages are made)
// honours them; elsewhere each one present is said to be ignored and goes no further.
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr char kTimeScaleSetting[] = "APNORA_TIME_SCALE";
inline constexpr char kDialogModuleSetting[] = "APNORA_DIALOG_MODULE";
inline constexpr const char* kTestSettings[] = {kTimeScaleSetting, kDialogModuleSetting};

// Whether this build honours the test settings.
bool TestSettingsHonoured();

// A test setting's value: nothing when unset, when this build does not honour test settings,
// or when the process runs with raised rights it was given (set-user-id, set-group-id).
std::optional<std::string> TestSetting(const char* name);

// True when the process runs as root or with rights its caller does not have.
bool RunsWithRaisedRights();

// Settles the environment before anything reads it (call before any thread starts): where
// test settings are not honoured, removes each one present, and in a run with raised rights
// also GLib's variables that load modules or choose their implementations; returns one line
// (no "apnora: ", no line end) for each test setting that was removed.
std::vector<std::string> SettleEnvironment();

// The decision above as data: which variables of `present` are taken away, and the lines.
struct EnvironmentSettlement {
  std::vector<std::string> removed;
  std::vector<std::string> lines;
};
EnvironmentSettlement SettleEnvironmentOf(const std::vector<std::string>& present, bool honoured,
                                          bool raised_rights);

}  // namespace platform
