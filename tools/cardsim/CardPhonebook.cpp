/*
 * Each request's size is checked before its first number is read; a flag in it then selects the
 * whole book or a single index. Entries sit in one vector that stays sorted by index. Write
 * completes and checks a new entry before it changes that vector, so a refused request leaves the
 * book as it was. Answers that carry entries go through BuildPhonebookReadInfo, which reserves the
 * tables first and fills in offsets and lengths as the texts are appended.
 */
#include "tools/cardsim/CardPhonebook.h"

#include <algorithm>

#include "tools/cardsim/MbimPayloads.h"

namespace cardsim {
namespace {

using mbim::Bytes;
using mbim::GetU32;
using mbim::PutU32;
using mbim::SetU32;

constexpr std::uint32_t kFlagAll = 0;
constexpr std::uint32_t kFlagIndex = 1;
constexpr std::uint32_t kSaveUnused = 0;
constexpr std::uint32_t kSaveIndex = 1;
constexpr std::uint32_t kStateInitialized = 1;

PhonebookAnswer Status(std::uint32_t status) { return PhonebookAnswer{status, {}}; }

// A UTF-16LE text of the write request, located by its (offset, length) pair at `pair_at`.
bool TextAt(std::span<const std::uint8_t> b, std::size_t pair_at, std::u16string* out) {
  // The caller must already have checked that the eight bytes of the pair exist. The offset counts
  // from the start of the request.
  const std::uint32_t offset = GetU32(b, pair_at), length = GetU32(b, pair_at + 4);
  // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
  // could. In a 40-byte request, offset 30 with length 12 fails because only 10 bytes remain.
  if (length % 2 != 0 || offset > b.size() || length > b.size() - offset) return false;
  if (length > 0 && offset < 24) return false;  // inside the fixed part
  out->clear();
  // Low byte first: 0x71 0x5c becomes U+5C71.
  for (std::uint32_t i = 0; i < length; i += 2)
    out->push_back(static_cast<char16_t>(b[offset + i] | b[offset + i + 1] << 8));
  return true;
}

// Appends the text at the end of the buffer and fills in the pair already reserved at `pair_at`.
// An empty text gets offset 0 and length 0.
void PutPair(Bytes& b, std::size_t entry_start, std::size_t pair_at, std::u16string_view s) {
  Bytes text = mbim::Utf16Le(s);
  SetU32(b, pair_at, text.empty() ? 0 : static_cast<std::uint32_t>(b.size() - entry_start));
  SetU32(b, pair_at + 4, static_cast<std::uint32_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  // Pads to a multiple of four, so that what follows is aligned; a buffer of 70 bytes grows to 72.
  // The stored length does not count the padding.
  b.resize((b.size() + 3) & ~std::size_t{3}, 0);
}

}  // namespace

CardPhonebook CardPhonebook::Sample(std::uint32_t capacity) {
  CardPhonebook book(capacity);
  book.m_entries = {
      {1, u"0312345678", u"Office"},
      {2, u"09012345678", u"\u5c71\u7530\u82b1\u5b50"},  // Yamada Hanako in kanji
      {5, u"+81311112222", u"\u30b5\u30dd\u30fc\u30c8"},  // "support" in katakana
  };
  return book;
}

CardPhonebook CardPhonebook::Full(std::uint32_t capacity) {
  CardPhonebook book(capacity);
  // Digits repeat after 10 entries and letters after 26; place 10 holds "09000000" and "Entry J".
  for (std::uint32_t i = 1; i <= capacity; ++i)
    book.m_entries.push_back({i, u"0900000" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)),
                              u"Entry " + std::u16string(1, static_cast<char16_t>(u'A' + (i - 1) % 26))});
  return book;
}

PhonebookAnswer CardPhonebook::Configuration() const {
  PhonebookAnswer a;
  PutU32(a.buffer, kStateInitialized);
  PutU32(a.buffer, m_capacity);
  PutU32(a.buffer, static_cast<std::uint32_t>(m_entries.size()));
  PutU32(a.buffer, kMaxNumber);
  PutU32(a.buffer, kMaxName);
  return a;
}

PhonebookAnswer CardPhonebook::Read(std::span<const std::uint8_t> request) const {
  if (request.size() != 8) return Status(mbim::kStatusInvalidParameters);
  const std::uint32_t flag = GetU32(request, 0), index = GetU32(request, 4);
  // An empty book is still a success here, with a count of 0; asking for an index that is not
  // stored is an error.
  if (flag == kFlagAll) return PhonebookAnswer{mbim::kStatusSuccess, BuildPhonebookReadInfo(m_entries)};
  if (flag != kFlagIndex) return Status(mbim::kStatusFilterNotSupported);
  for (const auto& e : m_entries)
    if (e.index == index) return PhonebookAnswer{mbim::kStatusSuccess, BuildPhonebookReadInfo({e})};
  return Status(mbim::kStatusInvalidMemoryIndex);
}

PhonebookAnswer CardPhonebook::Delete(std::span<const std::uint8_t> request) {
  if (request.size() != 8) return Status(mbim::kStatusInvalidParameters);
  const std::uint32_t flag = GetU32(request, 0), index = GetU32(request, 4);
  if (flag == kFlagAll) {
    m_entries.clear();
    return Status(mbim::kStatusSuccess);
  }
  if (flag != kFlagIndex) return Status(mbim::kStatusFilterNotSupported);
  auto it = std::find_if(m_entries.begin(), m_entries.end(),
                         [&](const PhonebookEntry& e) { return e.index == index; });
  if (it == m_entries.end()) return Status(mbim::kStatusInvalidMemoryIndex);
  m_entries.erase(it);
  return Status(mbim::kStatusSuccess);
}

// Returns the lowest gap, 3 for the sample's indexes 1, 2 and 5. Indexes start at 1, which leaves
// 0 free to mean a full book.
std::uint32_t CardPhonebook::FreeIndex() const {
  for (std::uint32_t i = 1; i <= m_capacity; ++i)
    if (std::none_of(m_entries.begin(), m_entries.end(),
                     [&](const PhonebookEntry& e) { return e.index == i; }))
      return i;
  return 0;
}

PhonebookAnswer CardPhonebook::Write(std::span<const std::uint8_t> request) {
  // TextAt relies on this: the flag, the index and the two pairs take 24 bytes.
  if (request.size() < 24) return Status(mbim::kStatusInvalidParameters);
  const std::uint32_t flag = GetU32(request, 0);
  PhonebookEntry e;
  if (!TextAt(request, 8, &e.number) || !TextAt(request, 16, &e.name))
    return Status(mbim::kStatusInvalidParameters);
  // Sizes count UTF-16 units, so a character stored as a surrogate pair counts twice.
  if (e.number.size() > kMaxNumber || e.name.size() > kMaxName)
    return Status(26);  // PARAMETER_TOO_LONG
  if (flag == kSaveUnused) {
    e.index = FreeIndex();
    if (e.index == 0) return Status(mbim::kStatusMemoryFull);
  } else if (flag == kSaveIndex) {
    e.index = GetU32(request, 4);
    if (e.index < 1 || e.index > m_capacity) return Status(mbim::kStatusInvalidMemoryIndex);
    // Dropping the old entry keeps each index unique, and lets a full book be overwritten in
    // place.
    std::erase_if(m_entries, [&](const PhonebookEntry& x) { return x.index == e.index; });
  } else {
    return Status(mbim::kStatusInvalidParameters);
  }
  m_entries.push_back(e);
  std::sort(m_entries.begin(), m_entries.end(),
            [](const PhonebookEntry& a, const PhonebookEntry& b) { return a.index < b.index; });
  return Status(mbim::kStatusSuccess);
}

Bytes BuildPhonebookReadInfo(const std::vector<PhonebookEntry>& entries) {
  Bytes b;
  PutU32(b, static_cast<std::uint32_t>(entries.size()));
  // The whole pair table is reserved now, because the first entry's offset depends on its size: 28
  // for three entries.
  b.resize(4 + 8 * entries.size(), 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t start = b.size();
    PutU32(b, entries[i].index);
    // Index and two pairs take 20 bytes, and the texts follow. For "0312345678" and "Office" the
    // number starts at 20, the name at 40, and the entry is 52 bytes long.
    b.resize(start + 20, 0);
    PutPair(b, start, start + 4, entries[i].number);
    PutPair(b, start, start + 12, entries[i].name);
    // Filled in last, since the entry's length, padding included, is known only after both texts
    // are in.
    SetU32(b, 4 + 8 * i, static_cast<std::uint32_t>(start));
    SetU32(b, 8 + 8 * i, static_cast<std::uint32_t>(b.size() - start));
  }
  return b;
}

}  // namespace cardsim
