#pragma once
// The real window system lives in a module of its own (the window toolkit and everything it
// pulls in), loaded only when a dialog is to be shown: the command line, --help and --version
// never pay for it. The module exports one entry function that hands over its window system.
#include <string>
#include <string_view>
#include <vector>

#include "platform/TestSettings.h"
#include "ui/WindowSystem.h"

namespace ui {

// A path to the module, in place of the one beside or below the program: a test setting.
inline constexpr const char* kWindowModuleSetting = platform::kDialogModuleSetting;
inline constexpr char kWindowModuleFile[] = "apnora-dialog.so";
inline constexpr char kWindowModuleEntry[] = "apnora_window_system";
// The module's window system, or nullptr when the module belongs to another version of the
// program than `version` (its classes may be laid out otherwise).
using WindowModuleEntry = IWindowSystem* (*)(const char* version);

// Where the module is looked for, in order: the setting alone when it is given; else beside
// the program (a build tree), then in the program's library folder, `module_dir` relative to
// the program's folder. Empty when neither the setting nor the program's path is known.
std::vector<std::string> WindowModuleCandidates(const char* setting, std::string_view program,
                                                std::string_view module_dir);

// Loads the module (once; it stays) and returns its window system; nullptr, and in `why` one
// line saying what failed, when it cannot be had.
IWindowSystem* LoadWindowModule(std::string& why);

}  // namespace ui
