// How outside text is shown: controls and bytes that are not UTF-8 escaped visibly,
// printable text of any script unchanged.
#include <gtest/gtest.h>

#include <string>

#include "platform/ShownText.h"

namespace {

TEST(ShownText, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "tavoli.jp", "tavoli.jp"},
      {"empty", "", ""},
      {"Japanese unchanged", "ユーザー名　テスト", "ユーザー名　テスト"},
      {"other scripts and a four-byte sequence", "é€\xF0\x9F\x93\xB6", "é€\xF0\x9F\x93\xB6"},
      {"printable ASCII incl. quote and backslash", "a\"b\\x1b~", "a\"b\\x1b~"},
      {"ESC sequence", "\x1b[2J\x1b]0;t\x07", "\\x1b[2J\\x1b]0;t\\x07"},
      {"CSI as UTF-8 C2 9B", "a\xC2\x9B" "31m", "a\\u009b31m"},
      {"first and last C1", "\xC2\x80\xC2\x9F", "\\u0080\\u009f"},
      {"NBSP right after C1 is printable", "\xC2\xA0", "\xC2\xA0"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
      {"line ends and tab", "a\r\n\tb", "a\\x0d\\x0a\\x09b"},
      {"raw 9B byte is no C1 character", "\x9B" "31m", "\\x9b31m"},
      {"lone continuation bytes", "a\x80\xBFz", "a\\x80\\xbfz"},
      {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
      {"overlong ESC", "\xC0\x9B", "\\xc0\\x9b"},
      {"overlong three-byte", "\xE0\x80\xAF", "\\xe0\\x80\\xaf"},
      {"surrogate in UTF-8", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"truncated at the end", "ok\xE3\x81", "ok\\xe3\\x81"},
      {"truncated four-byte at the end", "\xF0\x9F\x93", "\\xf0\\x9f\\x93"},
      {"truncated before ASCII", "\xE3\x81z", "\\xe3\\x81z"},
      {"Latin-1 byte", "caf\xE9", "caf\\xe9"},
      {"0xFF", "\xFF", "\\xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ShownText(c.in), c.out) << c.name;
    // The shown form is shown as it is.
    EXPECT_EQ(platform::ShownText(c.out), c.out) << c.name;
  }
}

// A card's text: decoded from the Japanese Windows code page where it is not UTF-8, and
// still escaped where that leaves a control character or does not decode.
TEST(ShownStoredText, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"UTF-8 as ShownText shows it", "user\x1b", "user\\x1b"},
      {"Shift_JIS decoded", "\x83\x65\x83\x58\x83\x67", "テスト"},
      {"a control inside Shift_JIS", "\x83\x65\x1b[2J", "テ\\x1b[2J"},
      {"a lead byte at the end escaped, the rest kept", "ok\x83\x65\x83", "ok\\x83e\\x83"},
      {"neither", "\xFF\xFE", "\\xff\\xfe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ShownStoredText(c.in), c.out) << c.name;
    EXPECT_EQ(platform::ShownStoredQuoted(c.in), '"' + c.out + '"') << c.name;
  }
}

}  // namespace
