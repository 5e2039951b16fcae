#pragma once
// A small JSON writer for the command line's machine-readable output: one document built
// in a string, keys in the order they are written. Texts come from the card and from udev,
// so every string goes through JsonString.
#include <cstdint>
#include <string>
#include <string_view>

// `text` as a JSON string literal, quotes included. Quote, backslash and the control
// characters (below U+0020, DEL and the C1 controls U+0080..U+009F) are escaped; well-formed UTF-8 passes through as it
// is. A byte that does not start or continue a well-formed sequence (overlong forms,
// surrogates and code points above U+10FFFF included) becomes U+FFFD, one per byte, so the
// document stays valid UTF-8 and a reader can see that something was replaced.
std::string JsonString(std::string_view text);

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The key of the next value in an object.
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view text);
  JsonWriter& Number(std::int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  // The document, with a line end after it.
  std::string Take();

 private:
  // A comma before every value but the first of its container, none right after a key.
  void Separate();

  std::string m_text;
  bool m_first = true;
  bool m_after_key = false;
};
