#include "platform/PrintableText.h"

namespace platform {

std::string PrintableText(const char* text, std::size_t limit) {
  std::string out;
  for (const char* p = text; p && *p && out.size() < limit; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  }
  return out;
}

}  // namespace platform
