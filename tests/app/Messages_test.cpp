/*
 * Pins the tables that turn numeric codes into the Japanese message and label texts, comparing
 * each text in full. The two lookups treat an unknown code differently: a message code without a
 * row gives the text of code 1, while a label code outside 0 to 10 gives an empty string.
 */
#include "app/Messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Messages, EveryCodeHasItsText) {
  struct Case {
    int code;
    const char16_t* text;
  } cases[] = {
      {1, u"不明なエラー"},
      {2, u"デバイスの列挙に失敗しました"},
      {3, u"デバイスが見つかりません"},
      {4, u"Tavoliのデバイスが見つかりません"},
      {8, u"初期設定が完了しました"},
      {9, u"初期設定が失敗しました"},
      {10, u"設定を変更しました"},
      {11, u"変更に失敗しました"},
      {12, u"APN設定を表示しました"},
      {13, u"読み込みが失敗しました"},
      {14, u"デバイスの再起動が完了しました"},
      {15, u"デバイスの再起動が失敗しました"},
      {16, u"SIMカードが挿入されていません"},
      {17, u"デバイスの再起動中です\u3002しばらくお待ちください..."},
      {18, u"設定を変更中です\u3002しばらくお待ちください..."},
      {19, u"初期設定中です\u3002しばらくお待ちください..."},
      {20, u"APN設定を変更しました"},
      {21, u"初期設定が完了しました"},
      {22, u"変更に失敗しました\u3002認証タイプが選択されていません"},
      {23, u"デバイスを確認しています..."},
      // Codes without a row fall back on the first one.
      {0, u"不明なエラー"},
      {5, u"不明なエラー"},
      {7, u"不明なエラー"},
      {-1, u"不明なエラー"},
      {24, u"不明なエラー"},
  };
  // Both sides are UTF-16 pointers, so one is wrapped in a string to compare characters rather
  // than addresses.
  for (const auto& c : cases) EXPECT_EQ(std::u16string(GetMessageText(c.code)), c.text) << c.code;
}

TEST(Messages, LabelTable) {
  const char16_t* labels[] = {u"",         u"デバイス状態:", u"ユーザー名:", u"パスワード:",
                              u"表示",     u"変更",          u"初期設定",    u"認証タイプ:",
                              u"なし",     u"PAP",           u"CHAP"};
  // The array index is the code itself, so a label inserted in the middle would shift the ones
  // after it.
  for (int code = 0; code <= 10; ++code)
    EXPECT_EQ(std::u16string(GetLabelText(code)), labels[code]) << code;
  EXPECT_EQ(std::u16string(GetLabelText(11)), u"");
  EXPECT_EQ(std::u16string(GetLabelText(-1)), u"");
  // The colon is the ASCII one.
  EXPECT_EQ(std::u16string(GetLabelText(2)).back(), u':');
}

}  // namespace
