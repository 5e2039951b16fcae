#pragma once
// Conversion between UTF-16 and the "ANSI code page", which is UTF-8 on Linux.
// A failed conversion (unpaired surrogate, invalid UTF-8) yields an empty string.
#include <string>

std::string WideToAnsi(const std::u16string& wide);
std::u16string AnsiToWide(const std::string& ansi);
