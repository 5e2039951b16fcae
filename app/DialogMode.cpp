#include "app/DialogMode.h"

#include <optional>
#include <string>

#include "app/CommandLine.h"
#include "app/TavoliAPNDlg.h"
#include "platform/TerminationCleanup.h"
#include "ui/WindowModule.h"
#include "ui/WindowSystem.h"

namespace {

void Say(std::FILE* err, const std::string& why) {
  if (!err) return;
  std::fputs(("apnora: the dialog cannot be shown: " + why + "\n").c_str(), err);
  std::fflush(err);
}

}  // namespace

int RunDialogMode(std::FILE* err, const std::string& unknown_option) {
  // Before the dialog touches the card: without its window it is not run at all.
  std::optional<ui::WindowSystemScope> module;
  if (!ui::WindowSystem()) {
    std::string why;
    ui::IWindowSystem* system = ui::LoadWindowModule(why);
    if (!system) {
      Say(err, why);
      return kExitFailure;
    }
    module.emplace(*system);
  }
  CTavoliAPNDlg dialog;
  // Told to end while the dialog has the card: ModemManager gets it back all the same.
  platform::CTerminationCleanup cleanup([&dialog] { ReleaseCard(dialog.Inhibitor()); });
  if (ui::RunModal(dialog) != ui::kNoWindow) return kExitSuccess;
  // A script or a shell without a display: exit status 0 would read as "changed".
  if (!unknown_option.empty()) {
    if (err) {
      std::fputs(("apnora: " + unknown_option + "\n").c_str(), err);
      std::fflush(err);
    }
    return kExitUsage;
  }
  Say(err, "no display; for the command line give a setting such as /APN=, or --show or --list (apnora --help)");
  return kExitFailure;
}
