#include "app/JsonWriter.h"

#include "platform/Utf8.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = platform::Utf8SequenceLength(text, i);
      if (n == 0) {
        out += kReplacement;
        ++i;
      } else if (platform::IsC1Control(text, i, n)) {
        out += "\\u00";
        out += kHex[static_cast<unsigned char>(text[i + 1]) >> 4];
        out += kHex[text[i + 1] & 0xF];
        i += 2;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

// For {"a":1,"b":2}: key "a" finds m_first set and adds no comma, its number clears m_after_key,
// and key "b" finds neither flag set and adds the comma.
void JsonWriter::Separate() {
  if (m_after_key) {
    m_after_key = false;
  } else if (!m_first) {
    m_text += ',';
  }
  m_first = false;
}

JsonWriter& JsonWriter::BeginObject() {
  Separate();
  m_text += '{';
  m_first = true;
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  m_text += '}';
  // The closed container is itself a value of its parent, so what follows it needs a comma. This
  // is why one flag does without a stack, even after an empty container.
  m_first = false;
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Separate();
  m_text += '[';
  m_first = true;
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  m_text += ']';
  m_first = false;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  Separate();
  m_text += JsonString(key);
  m_text += ':';
  m_after_key = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  Separate();
  m_text += JsonString(text);
  return *this;
}

JsonWriter& JsonWriter::Number(std::int64_t value) {
  Separate();
  m_text += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  Separate();
  m_text += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  Separate();
  m_text += "null";
  return *this;
}

std::string JsonWriter::Take() {
  std::string out = std::move(m_text);
  out += '\n';
  // A moved-from string has an unspecified value, so it is cleared; with the flags reset too, the
  // writer can start a new document.
  m_text.clear();
  m_first = true;
  m_after_key = false;
  return out;
}
