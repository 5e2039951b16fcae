/*
 * Checks the two text conversions of the phonebook tool: the card's UTF-16 bytes become UTF-8 with
 * U+FFFD in place of what must not be printed, and malformed UTF-8 is refused.
 */
#include <gtest/gtest.h>

#include "CardAnswers.h"
#include "tools/mbimphonebook/PhonebookText.h"

namespace {

using cardanswers::Bytes;
using pbtext::Utf16ToPrintableUtf8;
using pbtext::Utf8ToUtf16;

std::string Printable(const Bytes& b) { return Utf16ToPrintableUtf8(b.data(), b.size()); }

TEST(PhonebookText, CardTextsBecomeUtf8AndNeverSteerTheTerminal) {
  EXPECT_EQ(Printable(cardanswers::Utf16(u"\u5c71\u7530 AB")), "\u5c71\u7530 AB");
  EXPECT_EQ(Printable(cardanswers::Utf16(u"\U0001F4DE")), "\U0001F4DE");
  EXPECT_EQ(Printable(cardanswers::Utf16(u"\x1b[2J")), "\uFFFD[2J");
  EXPECT_EQ(Printable((Bytes{0x00, 0xD8, 'A', 0})), "\uFFFDA") << "lone high surrogate";
  EXPECT_EQ(Printable((Bytes{'A', 0, 'B'})), "A\uFFFD") << "odd last byte";
  EXPECT_EQ(Printable({}), "");
}

TEST(PhonebookText, CommandLineTextMustBeUtf8) {
  EXPECT_EQ(*Utf8ToUtf16("\u5c71\u7530 AB"), u"\u5c71\u7530 AB");
  EXPECT_EQ(*Utf8ToUtf16("\U0001F4DE"), u"\U0001F4DE");
  // A cut sequence, an overlong slash, the surrogate U+D800, a lone continuation byte, U+110000
  // beyond the last code point, and a stray 0xFF.
  for (const char* bad : {"\xE5\xB1", "\xC0\xAF", "\xED\xA0\x80", "\x80", "\xF4\x90\x80\x80", "A\xFF"})
    EXPECT_FALSE(Utf8ToUtf16(bad)) << bad;
}

}  // namespace
