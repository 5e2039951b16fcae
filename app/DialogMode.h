#pragma once
// Dialog mode: runs the main dialog modally until it closes, with the installed window
// system, else the one of the dialog module (loaded here, only now). Returns the program's
// exit status: 0 when the dialog ran, and when no window could be shown (no display); 1 when
// the dialog module cannot be loaded. A line on `err` says why no dialog was shown.
#include <cstdio>

int RunDialogMode(std::FILE* err);
