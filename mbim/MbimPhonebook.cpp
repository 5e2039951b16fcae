#include "mbim/MbimPhonebook.h"

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "mbim/DeviceServiceBytes.h"

using mbimbytes::AppendLe32;
using mbimbytes::Inside;
using mbimbytes::ReadLe32;

void FreePhonebookReadResult(PhonebookReadResult* result) {
  if (result == nullptr) return;
  for (std::uint32_t i = 0; result->entries != nullptr && i < result->entryCount; ++i) {
    delete[] result->entries[i].name;
    delete[] result->entries[i].number;
  }
  delete[] result->entries;
  result->entries = nullptr;
  result->entryCount = 0;
}

namespace mbimpb {

namespace {

std::vector<std::uint8_t> FilterRequest(std::uint32_t filterFlag, std::uint32_t index) {
  std::vector<std::uint8_t> out;
  AppendLe32(out, filterFlag);
  AppendLe32(out, filterFlag == 0 ? 0 : index);
  return out;
}

std::size_t TextBytes(const char16_t* text) {
  return text == nullptr ? 0 : std::char_traits<char16_t>::length(text) * sizeof(char16_t);
}

void AppendText(std::vector<std::uint8_t>& out, const char16_t* text, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes / 2; ++i) {
    out.push_back(static_cast<std::uint8_t>(text[i] & 0xFF));
    out.push_back(static_cast<std::uint8_t>(text[i] >> 8));
  }
}

// A copy of the text's bytes and two zero bytes.
std::uint8_t* CopyText(const std::uint8_t* text, std::size_t length) {
  auto* copy = new std::uint8_t[length + 2];
  if (length != 0) std::memcpy(copy, text, length);
  copy[length] = 0;
  copy[length + 1] = 0;
  return copy;
}

// One MBIM_PHONEBOOK_ENTRY at `at`; its texts' offsets count from the entry's start.
bool ParseEntry(const std::uint8_t* bytes, std::size_t received, std::size_t at,
                PhonebookReadEntry* entry) {
  std::uint32_t index, numberOffset, numberLength, nameOffset, nameLength;
  if (!Inside(received, at, kReadEntryHeaderSize) || !ReadLe32(bytes, received, at, &index) ||
      !ReadLe32(bytes, received, at + 4, &numberOffset) ||
      !ReadLe32(bytes, received, at + 8, &numberLength) ||
      !ReadLe32(bytes, received, at + 12, &nameOffset) ||
      !ReadLe32(bytes, received, at + 16, &nameLength))
    return false;
  const std::uint64_t numberAt = static_cast<std::uint64_t>(at) + numberOffset;
  const std::uint64_t nameAt = static_cast<std::uint64_t>(at) + nameOffset;
  if (!Inside(received, numberAt, numberLength) || !Inside(received, nameAt, nameLength))
    return false;
  entry->entryIndex = index;
  entry->number = CopyText(bytes + numberAt, numberLength);
  entry->numberLength = numberLength;
  entry->name = CopyText(bytes + nameAt, nameLength);
  entry->nameLength = nameLength;
  return true;
}

}  // namespace

std::vector<std::uint8_t> BuildReadRequest(std::uint32_t filterFlag, std::uint32_t index) {
  return FilterRequest(filterFlag, index);
}

std::vector<std::uint8_t> BuildDeleteRequest(std::uint32_t filterFlag, std::uint32_t index) {
  return FilterRequest(filterFlag, index);
}

std::optional<std::vector<std::uint8_t>> BuildWriteRequest(const PhonebookWriteEntry& entry) {
  const std::size_t numberBytes = TextBytes(entry.number);
  const std::size_t nameBytes = TextBytes(entry.name);
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (numberBytes > kMax - kWriteHeaderSize || nameBytes > kMax - kWriteHeaderSize - numberBytes)
    return std::nullopt;
  const auto l1 = static_cast<std::uint32_t>(numberBytes);
  const auto l2 = static_cast<std::uint32_t>(nameBytes);
  std::vector<std::uint8_t> out;
  out.reserve(kWriteHeaderSize + numberBytes + nameBytes);
  AppendLe32(out, entry.saveFlag);
  AppendLe32(out, entry.saveFlag == 0 ? 0 : entry.saveIndex);
  AppendLe32(out, kWriteHeaderSize);
  AppendLe32(out, l1);
  AppendLe32(out, kWriteHeaderSize + l1);
  AppendLe32(out, l2);
  AppendText(out, entry.number, numberBytes);
  AppendText(out, entry.name, nameBytes);
  return out;
}

bool ParseConfigurationInfo(const std::uint8_t* bytes, std::size_t received,
                            MBIM_PHONEBOOK_CONFIGURATION_INFO* info) {
  std::uint32_t words[5];
  for (std::size_t i = 0; i < 5; ++i)
    if (!ReadLe32(bytes, received, 4 * i, &words[i])) return false;
  *info = {words[0], words[1], words[2], words[3], words[4]};
  return true;
}

bool ParseReadInfo(const std::uint8_t* bytes, std::size_t received, PhonebookReadResult* result) {
  *result = {0, nullptr};
  std::uint32_t count = 0;
  if (!ReadLe32(bytes, received, 0, &count)) return false;
  // Every pair must have arrived before anything is allocated for it.
  if (!Inside(received, 4, static_cast<std::uint64_t>(count) * 8)) return false;
  if (count == 0) return true;
  std::unique_ptr<PhonebookReadEntry[]> entries(new PhonebookReadEntry[count]());
  PhonebookReadResult built{0, entries.get()};
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t offset = 0, length = 0;
    ReadLe32(bytes, received, 4 + 8 * static_cast<std::size_t>(i), &offset);
    ReadLe32(bytes, received, 8 + 8 * static_cast<std::size_t>(i), &length);
    if (!Inside(received, offset, length) ||
        !ParseEntry(bytes, received, offset, &entries[i])) {
      FreePhonebookReadResult(&built);  // takes the array with it
      entries.release();
      return false;
    }
    built.entryCount = i + 1;
  }
  result->entryCount = count;
  result->entries = entries.release();
  return true;
}

}  // namespace mbimpb
