/*
 * Checks how STK requests are turned into bytes and how answers are read back, with no device and
 * no waiting. A builder gives an empty result when the bytes it needs are missing. A parser gets a
 * pointer and a size, and returns false when the answer does not fit them. Data of variable length
 * comes back as a new array, which the tests free with delete[].
 */
#include <gtest/gtest.h>

#include <string>

#include "CardAnswers.h"
#include "mbim/MbimSTK.h"

using cardanswers::Bytes;
using cardanswers::Set32;

namespace {

TEST(StkRequest, TerminalResponseOfTenBytesIsTheLengthWordAndTheBytes) {
  const Bytes response = {0x81, 0x03, 0x01, 0x21, 0x00, 0x82, 0x02, 0x82, 0x81, 0x83};
  auto bytes = mbimstk::BuildTerminalResponseRequest({10, response.data()});
  ASSERT_TRUE(bytes);
  Bytes golden = {10, 0, 0, 0};
  golden.insert(golden.end(), response.begin(), response.end());
  EXPECT_EQ(*bytes, golden);
  EXPECT_EQ(bytes->size(), 14u);
}

TEST(StkRequest, MissingBytesAreRefusedAndAnEmptyBlockIsOnlyTheWord) {
  EXPECT_FALSE(mbimstk::BuildTerminalResponseRequest({3, nullptr}));
  // Null is accepted here because a length of 0 claims no bytes.
  EXPECT_EQ(*mbimstk::BuildTerminalResponseRequest({0, nullptr}), (Bytes{0, 0, 0, 0}));
  EXPECT_FALSE(mbimstk::BuildEnvelopeRequest({3, nullptr}));
  EXPECT_FALSE(mbimstk::BuildPacRequest(nullptr));
}

TEST(StkRequest, EnvelopeAndHostControlGoAsGiven) {
  const Bytes envelope = {0xD3, 0x05, 0x82, 0x02, 0x01, 0x81, 0x90};
  EXPECT_EQ(*mbimstk::BuildEnvelopeRequest({7, envelope.data()}), envelope);
  Bytes host(32);
  // The largest value is 31 * 7 = 217, so all 32 bytes differ and a misplaced one would show.
  for (std::size_t i = 0; i < host.size(); ++i) host[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(*mbimstk::BuildPacRequest(host.data()), host);
}

TEST(StkAnswer, SupportNeedsItsWholeSize) {
  Bytes pac(256, 0xA5);
  std::uint8_t support[256] = {};
  EXPECT_TRUE(mbimstk::ParseSupport(pac.data(), pac.size(), support, 256));
  EXPECT_EQ(support[255], 0xA5);
  Bytes shortPac(255, 0xA5);
  EXPECT_FALSE(mbimstk::ParseSupport(shortPac.data(), shortPac.size(), support, 256));
  // The wanted size is the last argument, so the same parser serves the 32-byte envelope support.
  EXPECT_TRUE(mbimstk::ParseSupport(pac.data(), 32, support, 32));
}

TEST(StkAnswer, TerminalResponseResultIsACopyOfTheDataAtTheGivenOffset) {
  const Bytes answer = cardanswers::TerminalResponseInfo(0x9000, {0xAA, 0xBB, 0xCC});
  StkTerminalResponseResult result{};
  ASSERT_TRUE(mbimstk::ParseTerminalResponseInfo(answer.data(), answer.size(), &result));
  EXPECT_EQ(result.resultDataLength, 3u);
  EXPECT_EQ(result.statusWords, 0x9000u);
  ASSERT_NE(result.resultData, nullptr);
  EXPECT_EQ(Bytes(result.resultData, result.resultData + 3), (Bytes{0xAA, 0xBB, 0xCC}));
  delete[] result.resultData;

  const Bytes empty = cardanswers::TerminalResponseInfo(0x9000, {});
  ASSERT_TRUE(mbimstk::ParseTerminalResponseInfo(empty.data(), empty.size(), &result));
  // With no data there is no array, and nothing to free.
  EXPECT_EQ(result.resultData, nullptr);
}

TEST(StkAnswer, TerminalResponseThatPointsOutsideTheAnswerIsRefused) {
  const Bytes good = cardanswers::TerminalResponseInfo(0x9000, {0xAA, 0xBB, 0xCC});
  struct Case {
    std::size_t at;
    std::uint32_t value;
  };
  // The good answer is 15 bytes: three words and 3 of data at offset 12. Offset 13 or length 4
  // ends at 16, one too far. The two huge values wrap in 32 bits, 12 + 0xFFFFFFFE giving 10, and
  // must be refused too.
  for (Case c : {Case{0, 13}, Case{0, 0xFFFFFFFF}, Case{4, 4}, Case{4, 0xFFFFFFFE}}) {
    Bytes answer = good;
    Set32(answer, c.at, c.value);
    // Starts with a length of 1, so the 0 expected below shows that a refusal clears it.
    StkTerminalResponseResult result{1, 1, nullptr};
    EXPECT_FALSE(mbimstk::ParseTerminalResponseInfo(answer.data(), answer.size(), &result))
        << c.at << " " << c.value;
    EXPECT_EQ(result.resultDataLength, 0u);
  }
  for (std::size_t size = 0; size < good.size(); ++size) {
    Bytes cut(good.begin(), good.begin() + size);
    StkTerminalResponseResult result{};
    EXPECT_FALSE(mbimstk::ParseTerminalResponseInfo(cut.data(), cut.size(), &result)) << size;
  }
}

TEST(StkAnswer, ProactiveCommandOfTwentyBytesGivesTheTypeAndASeventeenByteCopy) {
  Bytes notice;
  cardanswers::Put32(notice, 0x25);
  for (std::uint8_t i = 1; i <= 16; ++i) notice.push_back(i);
  StkProactiveCommandNotice parsed{};
  ASSERT_TRUE(mbimstk::ParseProactiveCommandNotice(notice.data(), notice.size(), &parsed));
  EXPECT_EQ(parsed.commandType, 0x25u);
  ASSERT_EQ(parsed.commandLength, 17u);
  EXPECT_EQ(parsed.command[15], 16);
  EXPECT_EQ(parsed.command[16], 0);
  delete[] parsed.command;

  // The type alone is a valid notice; its command is just the added zero.
  ASSERT_TRUE(mbimstk::ParseProactiveCommandNotice(notice.data(), 4, &parsed));
  EXPECT_EQ(parsed.commandLength, 1u);
  EXPECT_EQ(parsed.command[0], 0);
  delete[] parsed.command;
  Bytes three(notice.begin(), notice.begin() + 3);
  EXPECT_FALSE(mbimstk::ParseProactiveCommandNotice(three.data(), three.size(), &parsed));
  // parsed still held the array freed above, so the parser has to reset the pointer even when it
  // refuses.
  EXPECT_EQ(parsed.command, nullptr);
}

}  // namespace
