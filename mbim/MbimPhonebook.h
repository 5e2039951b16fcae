#pragma once
// The card's phonebook device service: the records a caller exchanges with it, the request
// bytes it sends and the parsing of the card's answers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The card's phonebook configuration, 20 bytes as the card sends them.
struct MBIM_PHONEBOOK_CONFIGURATION_INFO {
  std::uint32_t PhonebookState;
  std::uint32_t TotalNumberOfEntries;
  std::uint32_t UsedEntries;
  std::uint32_t MaxNumberLength;
  std::uint32_t MaxNameLength;
};
static_assert(sizeof(MBIM_PHONEBOOK_CONFIGURATION_INFO) == 20);

// One entry to write. Texts are UTF-16 and zero-terminated; a null text is an empty one.
struct PhonebookWriteEntry {
  std::uint32_t saveFlag;   // 0: the first free entry, 1: the entry at saveIndex
  std::uint32_t saveIndex;
  const char16_t* number;
  const char16_t* name;
};

// One entry read. Each text is a new buffer of its length in bytes followed by two zero
// bytes, so it also reads as a zero-terminated UTF-16 string.
struct PhonebookReadEntry {
  std::uint32_t entryIndex;
  std::uint8_t* name;
  std::uint32_t nameLength;
  std::uint8_t* number;
  std::uint32_t numberLength;
};

// The caller owns the array and the texts: FreePhonebookReadResult gives them back.
struct PhonebookReadResult {
  std::uint32_t entryCount;
  PhonebookReadEntry* entries;
};

// Frees the entries' texts and the array, and leaves the result empty.
void FreePhonebookReadResult(PhonebookReadResult* result);

namespace mbimpb {

constexpr std::uint32_t kServiceType = 2;

enum : std::uint32_t {
  MBIM_CID_PHONEBOOK_CONFIGURATION = 1,
  MBIM_CID_PHONEBOOK_READ = 2,
  MBIM_CID_PHONEBOOK_DELETE = 3,
  MBIM_CID_PHONEBOOK_WRITE = 4,
};

constexpr std::size_t kConfigurationInfoSize = sizeof(MBIM_PHONEBOOK_CONFIGURATION_INFO);
constexpr std::size_t kReadEntryHeaderSize = 20;
constexpr std::size_t kWriteHeaderSize = 24;

// MBIM_PHONEBOOK_READ_REQ and MBIM_PHONEBOOK_DELETE_REQ: filter flag (0 all, 1 one),
// then the index, written as 0 when the flag is 0.
std::vector<std::uint8_t> BuildReadRequest(std::uint32_t filterFlag, std::uint32_t index);
std::vector<std::uint8_t> BuildDeleteRequest(std::uint32_t filterFlag, std::uint32_t index);

// MBIM_PHONEBOOK_WRITE_REQ: the number's text directly after the 24-byte header and the
// name's directly after it. Nothing when a text does not fit a 32-bit length.
std::optional<std::vector<std::uint8_t>> BuildWriteRequest(const PhonebookWriteEntry& entry);

// The configuration as received; false when fewer than 20 bytes arrived.
bool ParseConfigurationInfo(const std::uint8_t* bytes, std::size_t received,
                            MBIM_PHONEBOOK_CONFIGURATION_INFO* info);

// MBIM_PHONEBOOK_READ_INFO into a new read result. False, with the result left empty, when
// any pair, entry or text reaches past the bytes received.
bool ParseReadInfo(const std::uint8_t* bytes, std::size_t received, PhonebookReadResult* result);

}  // namespace mbimpb
