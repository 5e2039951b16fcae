/*
 * Builds a JSON document by appending to one string, with commas placed automatically. The calls
 * that start a value, and Key, go through Separate, which decides from two flags whether a comma
 * is due. Strings and keys are escaped by JsonString, which also repairs bad UTF-8. Nesting is not
 * tracked or checked: the caller must pair Begin with End and put a Key before a value inside an
 * object.
 */
#include "app/JsonWriter.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at `at` (2 to 4), or 0 when there is none.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong forms; bytes 80 to BF are
  // continuations and cannot lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end of a cut-off
  // sequence.
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t n = SequenceLength(text, i);
      if (n == 0) {
        out += kReplacement;
        // Advances one byte, not the expected length, so a valid character after a broken start
        // survives: E2 82 41 gives two replacements and then "A".
        ++i;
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
