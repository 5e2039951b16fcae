#pragma once
// Text conversions of the phonebook tool: the card's UTF-16 to printable UTF-8 and the
// command line's UTF-8 to UTF-16.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pbtext {

// `length` bytes of little-endian UTF-16 as UTF-8. A lone surrogate or an odd last byte
// becomes U+FFFD; control characters become U+FFFD too, so a card's text can never steer
// the terminal.
std::string Utf16ToPrintableUtf8(const std::uint8_t* bytes, std::size_t length);

// Nothing when the text is not valid UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

}  // namespace pbtext
