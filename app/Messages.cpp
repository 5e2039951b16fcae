#include "app/Messages.h"

#include <cstddef>

namespace {

struct TextRow {
  int code;
  const char16_t* text;
};

// The order matters: the first row is the fallback.
constexpr TextRow kMessages[] = {
    {1, u"不明なエラー"},
    {3, u"デバイスが見つかりません"},
    {4, u"Tavoliのデバイスが見つかりません"},
    {2, u"デバイスの列挙に失敗しました"},
    {8, u"初期設定が完了しました"},
    {9, u"初期設定が失敗しました"},
    {10, u"設定を変更しました"},
    {11, u"変更に失敗しました"},
    {12, u"APN設定を表示しました"},
    {13, u"読み込みが失敗しました"},
    {14, u"デバイスの再起動が完了しました"},
    {15, u"デバイスの再起動が失敗しました"},
    {16, u"SIMカードが挿入されていません"},
    {17, u"デバイスの再起動中です。しばらくお待ちください..."},
    {18, u"設定を変更中です。しばらくお待ちください..."},
    {19, u"初期設定中です。しばらくお待ちください..."},
    {20, u"APN設定を変更しました"},
    {21, u"初期設定が完了しました"},
    {22, u"変更に失敗しました。認証タイプが選択されていません"},
};

constexpr TextRow kLabels[] = {
    {0, u""},
    {1, u"デバイス状態:"},
    {2, u"ユーザー名:"},
    {3, u"パスワード:"},
    {4, u"表示"},
    {5, u"変更"},
    {6, u"初期設定"},
    {7, u"認証タイプ:"},
    {8, u"なし"},
    {9, u"PAP"},
    {10, u"CHAP"},
};

template <std::size_t N>
const char16_t* Lookup(const TextRow (&table)[N], int code) {
  for (const TextRow& row : table)
    if (row.code == code) return row.text;
  return table[0].text;
}

}  // namespace

const char16_t* GetMessageText(int code) { return Lookup(kMessages, code); }
const char16_t* GetLabelText(int code) { return Lookup(kLabels, code); }
