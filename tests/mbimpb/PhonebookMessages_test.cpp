/*
 * Checks the phonebook messages at byte level, without a card or a device. Requests are compared
 * with golden bytes; answers are built by ReadInfo, parsed, and then cut or altered to see that
 * the parser refuses them. A successful parse hands out memory that FreePhonebookReadResult
 * releases, while a refused one must leave the result empty, so the failure tests have nothing to
 * free.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CardAnswers.h"
#include "mbim/MbimPhonebook.h"

using cardanswers::Bytes;
using cardanswers::ReadInfo;
using cardanswers::Set32;

namespace {

// The length is in bytes, and a single byte left over at the end is ignored. Putting the units
// together by hand needs no terminator, so it shows what the stated length covers.
std::u16string Text(const std::uint8_t* bytes, std::uint32_t length) {
  std::u16string s;
  for (std::uint32_t i = 0; i + 1 < length; i += 2)
    s.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  return s;
}

// Six words make the 24-byte header, the number's 6 bytes put the name at 30, and its 4 bytes end
// the request at 34.
TEST(PhonebookRequest, WriteOfNumber123AndNameABIs34BytesWithTheTextsAfterTheHeader) {
  PhonebookWriteEntry entry{1, 7, u"123", u"AB"};
  auto bytes = mbimpb::BuildWriteRequest(entry);
  ASSERT_TRUE(bytes);
  const Bytes golden = {1, 0, 0, 0,  7, 0, 0, 0,  24, 0, 0, 0,  6, 0, 0, 0,  30, 0, 0, 0,
                        4, 0, 0, 0,  '1', 0, '2', 0, '3', 0, 'A', 0, 'B', 0};
  EXPECT_EQ(*bytes, golden);
}

// The 9 given as index must not reach the card when the first word is 0. The null name gets length
// 0 and the offset where it would start, 24 + 2 = 26.
TEST(PhonebookRequest, WriteToTheFirstFreeEntrySendsIndexZeroAndAMissingNameAsEmpty) {
  PhonebookWriteEntry entry{0, 9, u"\u65e5", nullptr};
  auto bytes = mbimpb::BuildWriteRequest(entry);
  ASSERT_TRUE(bytes);
  const Bytes golden = {0, 0, 0, 0,  0, 0, 0, 0,  24, 0, 0, 0,  2, 0, 0, 0,  26, 0, 0, 0,
                        0, 0, 0, 0,  0xE5, 0x65};
  EXPECT_EQ(*bytes, golden);
}

// The index 5 is passed each time, but with a first word of 0 it is sent as 0.
TEST(PhonebookRequest, ReadAndDeleteSendTheIndexOnlyForOneEntry) {
  const Bytes all = {0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes one = {1, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(mbimpb::BuildReadRequest(0, 5), all);
  EXPECT_EQ(mbimpb::BuildReadRequest(1, 5), one);
  EXPECT_EQ(mbimpb::BuildDeleteRequest(0, 5), all);
  EXPECT_EQ(mbimpb::BuildDeleteRequest(1, 5), one);
}

TEST(PhonebookAnswer, ConfigurationNeedsAllTwentyBytes) {
  Bytes b;
  for (std::uint32_t w : {1u, 250u, 3u, 40u, 14u}) cardanswers::Put32(b, w);
  MBIM_PHONEBOOK_CONFIGURATION_INFO info{};
  ASSERT_TRUE(mbimpb::ParseConfigurationInfo(b.data(), b.size(), &info));
  EXPECT_EQ(info.TotalNumberOfEntries, 250u);
  EXPECT_EQ(info.MaxNameLength, 14u);
  // The vector still holds 20 bytes; the parser has to go by the size it is told.
  EXPECT_FALSE(mbimpb::ParseConfigurationInfo(b.data(), 19, &info));
  EXPECT_FALSE(mbimpb::ParseConfigurationInfo(nullptr, 0, &info));
}

TEST(PhonebookAnswer, ReadWithTwoEntriesGivesTheirIndicesAndTerminatedCopies) {
  const Bytes answer = ReadInfo({{3, u"0312345678", u"\u5c71\u7530"}, {12, u"123", u"AB"}});
  PhonebookReadResult result{};
  ASSERT_TRUE(mbimpb::ParseReadInfo(answer.data(), answer.size(), &result));
  ASSERT_EQ(result.entryCount, 2u);
  const PhonebookReadEntry& first = result.entries[0];
  EXPECT_EQ(first.entryIndex, 3u);
  // Lengths count bytes, not characters: ten digits are 20.
  EXPECT_EQ(first.numberLength, 20u);
  EXPECT_EQ(Text(first.number, first.numberLength), u"0312345678");
  EXPECT_EQ(first.nameLength, 4u);
  // Reading the name as a string relies on the two zero bytes the parser adds after the copy,
  // which are not part of nameLength.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(first.name)), u"\u5c71\u7530");
  const PhonebookReadEntry& second = result.entries[1];
  EXPECT_EQ(second.entryIndex, 12u);
  EXPECT_EQ(Text(second.name, second.nameLength), u"AB");
  EXPECT_EQ(second.name[4], 0);
  EXPECT_EQ(second.name[5], 0);
  FreePhonebookReadResult(&result);
  EXPECT_EQ(result.entries, nullptr);
  EXPECT_EQ(result.entryCount, 0u);
}

TEST(PhonebookAnswer, EmptyTextsAndNoEntriesAreValid) {
  const Bytes none = {0, 0, 0, 0};
  // Starts with a stale count of 7, which the parser has to replace by 0.
  PhonebookReadResult result{7, nullptr};
  ASSERT_TRUE(mbimpb::ParseReadInfo(none.data(), none.size(), &result));
  EXPECT_EQ(result.entryCount, 0u);
  EXPECT_EQ(result.entries, nullptr);

  const Bytes blank = ReadInfo({{1, u"", u""}});
  ASSERT_TRUE(mbimpb::ParseReadInfo(blank.data(), blank.size(), &result));
  ASSERT_EQ(result.entryCount, 1u);
  EXPECT_EQ(result.entries[0].nameLength, 0u);
  // An empty name is still a pointer to a terminated string, not null.
  EXPECT_EQ(result.entries[0].name[0], 0);
  FreePhonebookReadResult(&result);
}

// ReadInfo puts no padding after the last name, so even a cut of one byte takes away something the
// answer refers to.
TEST(PhonebookAnswer, EveryCutOfAReadAnswerIsRefused) {
  const Bytes answer = ReadInfo({{3, u"0312345678", u"\u5c71\u7530"}, {12, u"123", u"AB"}});
  for (std::size_t size = 0; size < answer.size(); ++size) {
    // A copy of exactly `size` bytes, so a read past it is caught by the address checker.
    Bytes cut(answer.begin(), answer.begin() + size);
    PhonebookReadResult result{};
    EXPECT_FALSE(mbimpb::ParseReadInfo(cut.data(), cut.size(), &result)) << size;
    EXPECT_EQ(result.entries, nullptr);
    EXPECT_EQ(result.entryCount, 0u);
  }
}

// One word of a valid answer, replaced by a false value. Some values are chosen to wrap in 32
// bits: a count of 0x20000000 times 8 bytes a pair is 0, and an offset of 0xFFFFFFF8 plus the
// entry's length of 32 is 24, which looks in range.
struct Lie {
  const char* what;
  std::size_t at;  // word to overwrite
  std::uint32_t value;
};

class PhonebookLyingAnswer : public ::testing::TestWithParam<Lie> {};

// The first entry takes 20 + 20 + 4 = 44 bytes from offset 20, so the second starts at 64 and the
// answer is 96 bytes long. With a count of 3 the third pair would be read from offset 20, where
// the first entry's own header stands.
TEST_P(PhonebookLyingAnswer, IsRefusedWithNothingHandedOut) {
  // Count at 0, pairs at 4 and 12; the second entry's header at the second pair's offset.
  Bytes answer = ReadInfo({{3, u"0312345678", u"\u5c71\u7530"}, {12, u"123", u"AB"}});
  const std::size_t second = answer[12] | answer[13] << 8;
  std::size_t at = GetParam().at;
  // 1012, for example, becomes 64 + 12 = 76, the name offset of the second entry.
  if (at >= 1000) at = second + (at - 1000);
  Set32(answer, at, GetParam().value);
  PhonebookReadResult result{};
  EXPECT_FALSE(mbimpb::ParseReadInfo(answer.data(), answer.size(), &result));
  EXPECT_EQ(result.entries, nullptr);
}

// Offsets of 1000 and above count from the second entry's start.
INSTANTIATE_TEST_SUITE_P(
    Table, PhonebookLyingAnswer,
    ::testing::Values(Lie{"more pairs than bytes", 0, 3}, Lie{"count near the top", 0, 0x20000000},
                      Lie{"count at the top", 0, 0xFFFFFFFF},
                      Lie{"pair offset past the end", 12, 0x1000},
                      Lie{"pair length past the end", 16, 0x1000},
                      Lie{"pair offset and length wrap", 12, 0xFFFFFFF8},
                      Lie{"number offset past the end", 1004, 0x1000},
                      Lie{"number length past the end", 1008, 0x1000},
                      Lie{"name offset wraps", 1012, 0xFFFFFFFF},
                      Lie{"name length past the end", 1016, 0x7FFFFFFF}),
    [](const auto& info) {
      // Test names may not hold spaces, so they are turned into underscores.
      std::string name = info.param.what;
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

// The answer has 44 bytes, so the pair becomes offset 36 and length 8. It ends exactly at the end
// and passes a plain bounds check, but an entry header takes 20 bytes.
TEST(PhonebookAnswer, EntryWhoseHeaderStartsInsideTheLastBytesIsRefused) {
  Bytes answer = ReadInfo({{12, u"123", u"AB"}});
  Set32(answer, 4, static_cast<std::uint32_t>(answer.size() - 8));
  Set32(answer, 8, 8);
  PhonebookReadResult result{};
  EXPECT_FALSE(mbimpb::ParseReadInfo(answer.data(), answer.size(), &result));
}

}  // namespace
