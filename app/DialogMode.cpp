#include "app/DialogMode.h"

#include "app/CommandLine.h"
#include "app/TavoliAPNDlg.h"
#include "platform/TerminationCleanup.h"
#include "ui/WindowSystem.h"

int RunDialogMode(std::FILE* err) {
  CTavoliAPNDlg dialog;
  // Told to end while the dialog has the card: ModemManager gets it back all the same.
  platform::CTerminationCleanup cleanup([&dialog] { ReleaseCard(dialog.Inhibitor()); });
  if (ui::RunModal(dialog) != ui::kNoWindow) return 0;
  if (err) {
    std::fputs("apnora: the dialog cannot be shown: no display (give an option such as /APN= "
               "for command-line mode)\n",
               err);
    std::fflush(err);
  }
  return -1;
}
