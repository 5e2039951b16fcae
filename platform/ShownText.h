#pragma once
// Text from outside (what a card stores, a USB device's strings and udev properties, the
// system's error texts) in the form it is shown in: on the terminal, in the dialog, in the
// log. Apnora often runs as root, and a card or device that can put an escape sequence
// on the terminal can rewrite what the user reads.
//
// Notation (hex digits in lower case):
//   \xNN    NN below 80: a C0 control character (U+0000..U+001F) or DEL (U+007F)
//   \u00NN  a C1 control character (U+0080..U+009F), well-formed in UTF-8 (C2 80..C2 9F)
//   \xNN    NN 80 or above: a byte that is not part of well-formed UTF-8 (a stray
//           continuation byte, a cut, overlong or surrogate sequence, Latin-1 text)
// Everything else, printable UTF-8 in any script, comes back unchanged. A backslash is
// printable and is not doubled: the shown form is for reading, not for parsing back.
// The result is always well-formed UTF-8 without a control character, so showing it
// again changes nothing.
#include <string>
#include <string_view>

namespace platform {

std::string ShownText(std::string_view text);

// The shown form in double quotes, as a value of the text output's lines ("apn: \"...\"").
std::string ShownQuoted(std::string_view text);

// A text a card stores in its shown form: decoded from the Japanese Windows code page
// where it is not UTF-8 (StoredTextToUtf8, platform/CodePage.h), escaped as above where
// neither decodes.
std::string ShownStoredText(std::string_view bytes);
std::string ShownStoredQuoted(std::string_view bytes);

}  // namespace platform
