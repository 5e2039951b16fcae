/*
 * Builds well-formed answers as byte vectors, from which tests then make bad ones by overwriting
 * single words with Set32. Numbers are written low byte first whatever the machine's own order.
 * ReadInfo and TerminalResponseInfo work out their offsets from the data given, so a test need not
 * count bytes for a valid answer.
 */
#pragma once
// Answers as a card sends them, built field by field, for the phonebook and STK tests.
#include <cstdint>
#include <string>
#include <vector>

namespace cardanswers {

using Bytes = std::vector<std::uint8_t>;

inline void Put32(Bytes& b, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
// Overwrites four bytes in place; at() throws if the word does not lie within the vector.
inline void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.at(at + s / 8) = static_cast<std::uint8_t>(v >> s);
}
// Low byte first and without a terminator, so "AB" gives 4 bytes.
inline Bytes Utf16(const std::u16string& text) {
  Bytes b;
  for (char16_t c : text) {
    b.push_back(static_cast<std::uint8_t>(c & 0xFF));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return b;
}

struct Entry {
  std::uint32_t index;
  std::u16string number;
  std::u16string name;
};

// MBIM_PHONEBOOK_READ_INFO: the count, the pairs, then each entry (header, number, name)
// on a four-byte boundary.
inline Bytes ReadInfo(const std::vector<Entry>& entries) {
  Bytes out;
  Put32(out, static_cast<std::uint32_t>(entries.size()));
  // Leaves room for the pairs, which are filled in once each entry's place and size are known.
  // With two entries the first starts at 4 + 16 = 20.
  out.resize(4 + 8 * entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    while (out.size() % 4) out.push_back(0);
    const std::size_t at = out.size();
    Bytes number = Utf16(entries[i].number), name = Utf16(entries[i].name);
    // Counted from the entry's start: a number of 6 bytes is padded to 8, which puts the name at
    // 28.
    std::uint32_t nameOffset = 20 + static_cast<std::uint32_t>((number.size() + 3) / 4 * 4);
    Put32(out, entries[i].index);
    Put32(out, 20);
    Put32(out, static_cast<std::uint32_t>(number.size()));
    Put32(out, nameOffset);
    Put32(out, static_cast<std::uint32_t>(name.size()));
    out.insert(out.end(), number.begin(), number.end());
    out.resize(at + nameOffset);
    out.insert(out.end(), name.begin(), name.end());
    Set32(out, 4 + 8 * i, static_cast<std::uint32_t>(at));
    // Ends with the name; zeros that align a following entry are not counted.
    Set32(out, 8 + 8 * i, static_cast<std::uint32_t>(out.size() - at));
  }
  return out;
}

// MBIM_STK_TERMINAL_RESPONSE_INFO: offset, length, status words, data.
inline Bytes TerminalResponseInfo(std::uint32_t statusWords, const Bytes& data) {
  Bytes out;
  // The data starts right after these three words, at offset 12.
  Put32(out, 12);
  Put32(out, static_cast<std::uint32_t>(data.size()));
  Put32(out, statusWords);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace cardanswers
