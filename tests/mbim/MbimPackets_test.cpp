// Packets of the AT-over-MBIM vendor service and the extraction of its answers: byte-exact
// against golden arrays, and bounded on answers that are cut or lie about their lengths.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mbim/MbimAT.h"
#include "mbim/MbnDeviceServices.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian whatever the host's own order is: 515 is 0x203 and comes out as 03 02 00 00.
Bytes Word(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Copies by size, so zeros inside the string survive. A caller that wants one has to build the
// std::string with an explicit length, since a bare literal would end at its first zero.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

// A command answer: header (result word at 8, logged id at 16), T, text.
Bytes CommandAnswer(std::uint32_t t, const Bytes& text, std::uint32_t result = 0) {
  // T lands at offset 24 and the text at 28. T is passed apart from the text instead of being
  // taken from its size, so that a case can make the two disagree.
  return Cat({Zeros(8), Word(result), Zeros(4), Word(1), Zeros(4), Word(t), text});
}

TEST(AtCommandPacket, GoldenBytes) {
  // After the tag and the words 1, 2 and 5 come N + 4 at offset 16, N at 20 and the text at 24,
  // then zeros. For "A" the two lengths are 5 and 1, and the packet has 1 + 27 = 28 bytes.
  EXPECT_EQ(BuildAtCommandPacket("A", 1),
            (Bytes{'K', 'O', 'R', 'V', 1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 'A', 0, 0, 0}));
  EXPECT_EQ(BuildAtCommandPacket("ATE0?", 5),
            (Bytes{'K', 'O', 'R', 'V', 1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0,
                   'A', 'T', 'E', '0', '?', 0, 0, 0}));
  EXPECT_EQ(BuildAtCommandPacket("AT^RESET", 8),
            (Bytes{'K', 'O', 'R', 'V', 1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 12, 0, 0, 0, 8, 0, 0, 0,
                   'A', 'T', '^', 'R', 'E', 'S', 'E', 'T', 0, 0, 0, 0}));
  // Long enough for both length words to need a second byte. 511 + 27 = 538 rounds up to 540, and
  // 24 + 511 leaves 5 zeros at the end.
  const std::string long_command(511, 'x');
  EXPECT_EQ(BuildAtCommandPacket(long_command.data(), 511),
            Cat({Text("KORV"), Word(1), Word(2), Word(5), Word(515), Word(511), Text(long_command), Zeros(5)}));
}

TEST(AtCommandPacket, LengthIsTextPlus27RoundedUpTo4) {
  const std::string text(6, 'a');
  for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 6u}) {
    auto packet = BuildAtCommandPacket(text.data(), n);
    // n = 5 gives exactly 32, while n = 6 gives 33 and moves on to 36.
    EXPECT_EQ(packet.size(), n == 1 ? 28u : n <= 5 ? 32u : 36u) << n;
  }
}

TEST(AtNotificationPacket, GoldenBytes) {
  const std::uint8_t data[] = {0xAA, 0xBB, 0xCC};
  // The first argument sits at offset 8, the data length at 12 and the data at 16. 3 + 19 = 22
  // rounds up to 24, hence five zeros.
  EXPECT_EQ(BuildAtNotificationPacket(0x01020304, data, 3),
            (Bytes{'K', 'O', 'R', 'V', 1, 0, 0, 0, 4, 3, 2, 1, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0, 0, 0, 0, 0}));
  // 0 + 19 rounded up: 20 bytes.
  EXPECT_EQ(BuildAtNotificationPacket(7, nullptr, 0),
            (Bytes{'K', 'O', 'R', 'V', 1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(AtCommandAnswer, ExtractionTable) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
    bool header_failed;
  };
  // T counts only if 28 + T stays within the bytes: "OK" makes 30, so T = 3 is refused. 0xFFFFFFE4
  // is 2^32 - 28, so a sum kept in 32 bits would come to 0 and look valid. Zeros(27) ends one byte
  // before the word at 24 is complete.
  const Case cases[] = {
      {"OK", CommandAnswer(2, Text("OK")), "OK", false},
      {"text cut at its first zero", CommandAnswer(5, Text(std::string("OK\0ZZ", 5))), "OK", false},
      {"T zero", CommandAnswer(0, {}), "", false},
      {"T one past the bytes", CommandAnswer(3, Text("OK")), "", false},
      {"T huge", CommandAnswer(0xFFFFFFFFu, Text("OK")), "", false},
      {"T just beyond 2^32 wrap", CommandAnswer(0xFFFFFFE4u, Text("OK")), "", false},
      {"no length word", Zeros(27), "", false},
      {"header only", Zeros(24), "", false},
      {"empty", {}, "", false},
      {"header reports a failure, text still taken", CommandAnswer(5, Text("ERROR"), 1), "ERROR", true},
      {"trailing bytes beyond T ignored", Cat({CommandAnswer(2, Text("OK")), Text("junk")}), "OK", false},
  };
  for (const auto& c : cases) {
    AtAnswer a = ExtractAtCommandAnswer(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(a.text, c.text) << c.name;
    // Shorter answers lack a whole length word, and the table's flag is not a claim about them.
    if (c.bytes.size() >= 28) {
      EXPECT_EQ(a.header_failed, c.header_failed) << c.name;
    }
  }
}

TEST(AtNotificationAnswer, ExtractionTable) {
  auto header = [](std::uint32_t count, std::uint32_t result = 0) {
    return Cat({Zeros(8), Word(result), Word(count)});
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
  };
  // Offsets count from the start of the answer and pairs begin at 16, so two pairs put the text at
  // 32. An item taken whole is followed by a space. 24 + 0xFFFFFFF0 is 8 in 32 bits, so the bound
  // must not rest on such a sum. With the oversized C, one whole pair is read and the two bytes of
  // "OK" cannot form another.
  const Case cases[] = {
      {"two items A and BC", Cat({header(2), Word(32), Word(1), Word(33), Word(2), Text("ABC")}), "A BC "},
      {"item with a zero: bytes before it, no space",
       Cat({header(2), Word(32), Word(3), Word(35), Word(1), Text(std::string("X\0YZ", 4))}), "XZ "},
      {"item past the bytes skipped", Cat({header(2), Word(32), Word(5), Word(32), Word(1), Text("Q")}), "Q "},
      {"offset huge", Cat({header(1), Word(0xFFFFFFFFu), Word(2), Text("..")}), ""},
      {"length wraps", Cat({header(1), Word(24), Word(0xFFFFFFF0u), Text("..")}), ""},
      {"C larger than the pairs present", Cat({header(0xFFFFFFFFu), Word(24), Word(2), Text("OK")}), "OK "},
      {"pair cut in half", Cat({header(1), Word(20)}), ""},
      {"no pairs", header(0), ""},
      {"short header", Zeros(15), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractAtNotificationItems(c.bytes.data(), c.bytes.size()).text, c.text) << c.name;
}

TEST(ByteArrays, MakeAndCopyBack) {
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  platform::mbn::ByteArray* array = MakeByteSafeArray(bytes, 4);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->lower_bound, 0);
  std::uint8_t* copy = nullptr;
  std::uint32_t length = 0;
  ASSERT_TRUE(Copy_SAFEARRAY_ToUchar(array, &copy, &length));
  // The copy gets a closing zero, and the length counts it: 4 bytes become 5.
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(Bytes(copy, copy + 5), (Bytes{1, 2, 3, 4, 0}));
  // The copy belongs to the caller and goes back with delete[], apart from the array, which has
  // its own destroy call.
  delete[] copy;
  platform::mbn::ByteArrayDestroy(array);
}

TEST(ByteArrays, CopyOnOddBoundsStaysInside) {
  struct Case {
    std::int32_t lower;
    std::size_t count;
    bool ok;
    std::uint32_t length;  // 0: outputs untouched
  };
  // The length is count + 1 whatever the lower bound. INT32_MAX with one element is legal, yet
  // lower + count no longer fits in 32 bits. An empty array succeeds without producing a copy.
  const Case cases[] = {
      {0, 0, true, 0}, {5, 3, true, 4}, {-2, 4, true, 5}, {INT32_MAX, 1, true, 2}, {INT32_MIN, 2, true, 3},
  };
  for (const auto& c : cases) {
    platform::mbn::ByteArray array;
    array.lower_bound = c.lower;
    array.bytes.assign(c.count, 0x5A);
    // Null and 0 beforehand are what make untouched outputs visible in the empty case.
    std::uint8_t* copy = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(Copy_SAFEARRAY_ToUchar(&array, &copy, &length), c.ok) << c.lower;
    EXPECT_EQ(length, c.length) << c.lower;
    if (copy) {
      EXPECT_EQ(copy[length - 1], 0);
      EXPECT_EQ(copy[0], 0x5A);
    }
    delete[] copy;
  }
  std::uint8_t* copy = nullptr;
  std::uint32_t length = 0;
  EXPECT_FALSE(Copy_SAFEARRAY_ToUchar(nullptr, &copy, &length));
}

}  // namespace
