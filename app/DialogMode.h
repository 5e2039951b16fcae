#pragma once
// Dialog mode: runs the main dialog modally until it closes. Returns 0, or -1 when no
// window could be shown (a line on `err` says why).
#include <cstdio>

int RunDialogMode(std::FILE* err);
