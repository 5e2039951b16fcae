/*
 * Checks conversion between UTF-16 and UTF-8, both for a round trip and for malformed input.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

TEST(CodePage, RoundTripsJapaneseAndAstralText) {
  const std::u16string wide = u"APN設定 \U0001F4F6 x";
  const std::string ansi = WideToAnsi(wide);
  // U+1F4F6 is a surrogate pair in UTF-16 but the four bytes F0 9F 93 B6 here.
  EXPECT_EQ(ansi, "APN\xE8\xA8\xAD\xE5\xAE\x9A \xF0\x9F\x93\xB6 x");
  EXPECT_EQ(AnsiToWide(ansi), wide);
}

TEST(CodePage, FailedConversionYieldsEmpty) {
  EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xD800))), "");   // lone high surrogate
  EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xDC00))), "");   // lone low surrogate
  // The valid "a" is dropped too: no partial result.
  EXPECT_EQ(AnsiToWide("a\xC3"), u"");                               // truncated sequence
  EXPECT_EQ(AnsiToWide("\xC0\xAF"), u"");                            // overlong
  EXPECT_EQ(AnsiToWide("\xED\xA0\x80"), u"");                        // encoded surrogate
  EXPECT_EQ(AnsiToWide(""), u"");
}
