#pragma once
// Dialog mode: runs the main dialog modally until it closes, with the installed window
// system, else the one of the dialog module (loaded here, only now). Returns the program's
// exit status: 0 when the dialog ran; where no window can be shown (no display) the run was
// meant for the command line: 2 when `unknown_option` names an argument that is none of the
// program's (a mistyped option), else 1 with a line saying how to use the command line; 1 when
// the dialog module cannot be loaded. A line on `err` says why no dialog was shown.
#include <cstdio>
#include <string>

int RunDialogMode(std::FILE* err, const std::string& unknown_option = {});
