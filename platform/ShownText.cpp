#include "platform/ShownText.h"

#include "platform/CodePage.h"
#include "platform/Utf8.h"

namespace platform {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void Escape(std::string& out, const char* prefix, unsigned char value) {
  out += prefix;
  out += kHex[value >> 4];
  out += kHex[value & 0xF];
}

}  // namespace

std::string ShownText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0 || c < 0x20 || c == 0x7F) {
      Escape(out, "\\x", c);
      ++i;
    } else if (IsC1Control(text, i, n)) {
      Escape(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string ShownQuoted(std::string_view text) { return '"' + ShownText(text) + '"'; }

std::string ShownStoredText(std::string_view bytes) {
  const std::optional<std::string> decoded = StoredTextToUtf8(bytes);
  return ShownText(decoded ? std::string_view(*decoded) : bytes);
}

std::string ShownStoredQuoted(std::string_view bytes) { return '"' + ShownStoredText(bytes) + '"'; }

}  // namespace platform
