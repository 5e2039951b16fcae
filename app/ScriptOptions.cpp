/*
 * Turns whole arguments into flags, then judges whether the flags fit together. The check runs
 * second because it also needs to know whether a setting was given.
 */
#include "app/ScriptOptions.h"

#include <cstring>
#include <string_view>

#include "app/CommandLine.h"

bool ParseScriptOptions(const std::vector<std::string>& args, ScriptOptions& options,
                        std::string& problem) {
  constexpr std::string_view kDeviceIs = "--device=";
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == kShowOption) {
      options.show = true;
    } else if (arg == kListOption) {
      options.list = true;
    } else if (arg == kJsonOption) {
      options.json = true;
    } else if (arg == kDryRunOption) {
      // rfind at position 0 is a prefix test: --device=x matches, while --devices falls through
      // and is ignored.
      options.dry_run = true;
    } else if (arg == kDeviceOption || arg.rfind(kDeviceIs, 0) == 0) {
      if (options.device_given) {
        problem = "--device is given twice";
        return false;
      }
      std::string path;
      if (arg == kDeviceOption) {
        if (i + 1 >= args.size()) {
          problem = "--device needs a path: a port, a control node or a USB device";
          return false;
        }
        // Steps past the path as well, so the loop does not examine it as an option.
        path = args[++i];
      } else {
        path = arg.substr(kDeviceIs.size());
      }
      std::size_t at = 0;
      // A setting's tag here means the path was left out: in --device /Pwd=x the setting would
      // otherwise be taken as the path.
      if (path.empty() || FindOptionTag(path, &at)) {
        problem = "--device needs a path: a port, a control node or a USB device";
        return false;
      }
      options.device = std::move(path);
      options.device_given = true;
    }
  }
  return true;
}

bool CheckScriptOptions(const ScriptOptions& options, bool change, std::string& problem) {
  if (options.list && (options.show || change)) {
    problem = "--list stands alone: it cannot be combined with --show or a setting";
  } else if (options.show && change) {
    problem = "--show reads only: it cannot be combined with a setting";
  } else if (options.dry_run && !change) {
    problem = "--dry-run needs a setting to check";
  } else if (!options.list && !options.show && !change) {
    // Given that some option is set, just --json or --device can be left here.
    problem = "--json and --device go with --show, --list or a setting";
  } else {
    return true;
  }
  return false;
}
