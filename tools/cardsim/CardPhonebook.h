#pragma once
// The phonebook the simulated MBIM card keeps, answering the MBIM 1.0 phonebook commands
// (configuration, read, delete, write) from its entries. Requests are checked against the
// bytes received; a bad one is answered with an MBIM status, never read past.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/cardsim/MbimCodec.h"

namespace cardsim {

struct PhonebookEntry {
  std::uint32_t index = 0;  // 1 to capacity
  std::u16string number;
  std::u16string name;
  bool operator==(const PhonebookEntry&) const = default;
};

struct PhonebookAnswer {
  std::uint32_t status = mbim::kStatusSuccess;
  mbim::Bytes buffer;
};

class CardPhonebook {
 public:
  // Three entries, one with a Japanese name, in a book of `capacity` places.
  static CardPhonebook Sample(std::uint32_t capacity = 20);
  // Every place taken.
  static CardPhonebook Full(std::uint32_t capacity = 10);

  explicit CardPhonebook(std::uint32_t capacity = 20) : m_capacity(capacity) {}

  PhonebookAnswer Configuration() const;
  PhonebookAnswer Read(std::span<const std::uint8_t> request) const;
  PhonebookAnswer Delete(std::span<const std::uint8_t> request);
  PhonebookAnswer Write(std::span<const std::uint8_t> request);

  const std::vector<PhonebookEntry>& Entries() const { return m_entries; }
  std::uint32_t Capacity() const { return m_capacity; }

  // Longest number and name the card stores, in characters.
  static constexpr std::uint32_t kMaxNumber = 40;
  static constexpr std::uint32_t kMaxName = 32;

 private:
  std::uint32_t FreeIndex() const;
  std::uint32_t m_capacity;
  std::vector<PhonebookEntry> m_entries;  // by index
};

// MBIM_PHONEBOOK_READ_INFO of these entries: count, (offset, length) pairs, then each
// entry (index, number pair, name pair relative to the entry, UTF-16 texts).
mbim::Bytes BuildPhonebookReadInfo(const std::vector<PhonebookEntry>& entries);

}  // namespace cardsim
