#pragma once
// Text from outside (a bus error's name, a path from the environment) made fit for one
// terminal line.
#include <cstddef>
#include <string>

namespace platform {

// `text` with every control character replaced by '?', at most `limit` bytes; empty for
// a null pointer.
std::string PrintableText(const char* text, std::size_t limit = 160);

}  // namespace platform
