#pragma once
// Conversion between UTF-16 and the "ANSI code page", which is UTF-8 on Linux.
// A failed conversion (unpaired surrogate, invalid UTF-8) yields an empty string.
#include <optional>
#include <string>
#include <string_view>

std::string WideToAnsi(const std::u16string& wide);
std::u16string AnsiToWide(const std::string& ansi);

// A text as another program left it on a card, as UTF-8: the text itself when it is
// well-formed UTF-8 (checked first, so bytes valid in both are taken as UTF-8), else its
// decoding from the Japanese Windows code page (CP932: Shift_JIS with the NEC and IBM
// extensions, the user-defined area as private use) when the whole text decodes; else
// none, and the bytes can only be shown escaped. The bytes themselves stay what the card
// holds: this is for showing them, never for writing them back.
std::optional<std::string> StoredTextToUtf8(std::string_view bytes);
