#pragma once
// The rule for well-formed UTF-8, for every reader that turns outside bytes into text.
#include <cstddef>
#include <string_view>

namespace platform {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at text[at], or 0 when
// none starts there: a stray continuation byte, a lead byte without all its continuation
// bytes (also at the end of the text), an overlong form, an encoded surrogate, or a value
// above U+10FFFF. `at` must be below text.size().
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// Whether the whole text is well-formed UTF-8.
bool IsWellFormedUtf8(std::string_view text);

// Whether the well-formed sequence of `length` bytes at text[at] is a C1 control character
// (U+0080..U+009F, C2 80..C2 9F): a terminal takes U+009B as the start of a control
// sequence, as it does ESC [.
inline bool IsC1Control(std::string_view text, std::size_t at, std::size_t length) {
  return length == 2 && static_cast<unsigned char>(text[at]) == 0xC2 &&
         static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

}  // namespace platform
