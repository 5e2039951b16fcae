#pragma once
#include <cstdarg>
#include <cstddef>

namespace logfmt {

// Formats `format` into out[0..room) as vsnprintf does and returns the length written
// (at most room - 1; out ends with a NUL when room > 0). The conversions the logs use
// (%s, %d, %u, %%) are written straight, which costs a fraction of vsnprintf's set-up per
// line; a format with any other conversion, flag, width or length goes to vsnprintf whole.
std::size_t FormatMessage(char* out, std::size_t room, const char* format, va_list args);

}  // namespace logfmt
