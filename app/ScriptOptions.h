#pragma once
// The options for scripts: --show, --list, --device PATH, --json, --dry-run. Like --help
// they stand as whole arguments, so no call of the original options changes meaning; an
// argument that is none of them and carries no tag is still ignored.
#include <string>
#include <vector>

inline constexpr char kShowOption[] = "--show";
inline constexpr char kListOption[] = "--list";
inline constexpr char kDeviceOption[] = "--device";
inline constexpr char kJsonOption[] = "--json";
inline constexpr char kDryRunOption[] = "--dry-run";

struct ScriptOptions {
  bool show = false;
  bool list = false;
  bool json = false;
  bool dry_run = false;
  bool device_given = false;
  std::string device;  // the port, control node or USB path of --device

  bool Any() const { return show || list || json || dry_run || device_given; }
};

// Reads the options above from args (args[0] the program); --device takes the next
// argument or the text after "--device=". False with a one-line reason (no line end) when
// --device has no path, is given twice, or its path carries a setting's tag.
bool ParseScriptOptions(const std::vector<std::string>& args, ScriptOptions& options,
                        std::string& problem);

// Whether the options make one run together with `change` (a setting was given): --list
// and --show stand alone, --dry-run needs a change, --json and --device need one of the
// three. False with a one-line reason otherwise.
bool CheckScriptOptions(const ScriptOptions& options, bool change, std::string& problem);
