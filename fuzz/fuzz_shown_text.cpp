// Any bytes as outside text: the shown form is well-formed UTF-8 without a control
// character, shows unchanged a second time, and leaves printable well-formed text alone.
// A card's text keeps the same promises whichever way it is decoded, and UTF-8 is taken
// before the Japanese Windows code page. The JSON form keeps its own promise: well-formed
// UTF-8, no raw control character.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/JsonWriter.h"
#include "platform/CodePage.h"
#include "platform/ShownText.h"
#include "platform/Utf8.h"

namespace {

// Well-formed UTF-8 without C0, DEL or C1.
bool Printable(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = platform::Utf8SequenceLength(text, i);
    const auto c = static_cast<unsigned char>(text[i]);
    if (n == 0 || c < 0x20 || c == 0x7F || platform::IsC1Control(text, i, n)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown = platform::ShownText(text);
  if (!Printable(shown)) __builtin_trap();
  if (platform::ShownText(shown) != shown) __builtin_trap();
  if (Printable(text) && shown != text) __builtin_trap();
  // Every byte of the input is either kept or stands behind an escape of at most six.
  if (shown.size() < text.size() || shown.size() > 6 * text.size()) __builtin_trap();

  const std::string stored = platform::ShownStoredText(text);
  if (!Printable(stored)) __builtin_trap();
  if (platform::ShownText(stored) != stored) __builtin_trap();
  if (platform::IsWellFormedUtf8(text) && stored != shown) __builtin_trap();
  const std::optional<std::string> decoded = StoredTextToUtf8(text);
  if (decoded && !platform::IsWellFormedUtf8(*decoded)) __builtin_trap();

  const std::string json = JsonString(text);
  if (!Printable(json)) __builtin_trap();
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') __builtin_trap();
  return 0;
}
