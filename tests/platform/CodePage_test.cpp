/*
 * Checks conversions between UTF-16, UTF-8 and stored bytes of unknown encoding. WideToAnsi and
 * AnsiToWide run as a pair, then on malformed input, where both give an empty string.
 * StoredTextToUtf8 returns an optional, so its failure can be told from empty text.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <optional>

TEST(CodePage, RoundTripsJapaneseAndAstralText) {
  const std::u16string wide = u"APN設定 \U0001F4F6 x";
  const std::string ansi = WideToAnsi(wide);
  // The narrow side is UTF-8: the surrogate pair for U+1F4F6 must join into one four-byte
  // sequence.
  EXPECT_EQ(ansi, "APN\xE8\xA8\xAD\xE5\xAE\x9A \xF0\x9F\x93\xB6 x");
  EXPECT_EQ(AnsiToWide(ansi), wide);
}

TEST(CodePage, FailedConversionYieldsEmpty) {
  EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xD800))), "");   // lone high surrogate
  EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xDC00))), "");   // lone low surrogate
  // The valid letter before the cut sequence is dropped too; no partial result comes back.
  EXPECT_EQ(AnsiToWide("a\xC3"), u"");                               // truncated sequence
  EXPECT_EQ(AnsiToWide("\xC0\xAF"), u"");                            // overlong
  EXPECT_EQ(AnsiToWide("\xED\xA0\x80"), u"");                        // encoded surrogate
  EXPECT_EQ(AnsiToWide(""), u"");
}

// The encoding is chosen for the whole string: in C3 A9 83 65 the 83 cannot start a UTF-8
// character, so C3 A9 is read as CP932 as well.
TEST(StoredText, UnicodeFirstThenTheJapaneseWindowsCodePageElseNothing) {
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> utf8;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII is both, taken as it is", "user@tavoli", "user@tavoli"},
      {"UTF-8 wins where the bytes are CP932 too", "\xC3\xA9", "é"},  // ﾃｩ in CP932
      {"Shift_JIS", "\x83\x65\x83\x58\x83\x67", "テスト"},
      {"half-width katakana", "\xB1\xB2\xDF", "ｱｲﾟ"},
      {"NEC row and IBM extension", "\x87\x40\xED\x40", "①纊"},
      {"user-defined area as private use", "\xF0\x40", "\xEE\x80\x80"},
      {"5C and 7E stay backslash and tilde", "\\~\x83\x65", "\\~テ"},
      {"mixed: UTF-8 beside Shift_JIS is read as CP932 whole", "\xC3\xA9\x83\x65", "ﾃｩテ"},
      {"a lead byte at the end", "\x83\x65\x83", std::nullopt},
      {"a lead byte without a trail byte", "\x83\x0A", std::nullopt},
      {"unassigned single bytes", "a\x80", std::nullopt},
      {"A0", "\xA0", std::nullopt},
      {"FD to FF", "\xFD\xFE\xFF", std::nullopt},
      {"a trail byte outside 40..FC", "\x81\x7F", std::nullopt},
      {"an unassigned double-byte code", "\x85\x40", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(StoredTextToUtf8(c.in), c.utf8) << c.name;
}
