/*
 * Turns numeric codes and refusal records into fixed Japanese UTF-16 text. Two constant tables,
 * one for messages and one for labels, share a single lookup that yields a table's first row for
 * an unknown code. The refusal functions build on it: they join a field's name, the problem and,
 * where a size matters, the actual and permitted lengths. A change refused because of an input
 * value is handed on to the input refusal function, so both report it in the same words. No state
 * is kept, and table texts are literals, so their pointers stay valid for the whole run.
 */
#include "app/Messages.h"

#include <cstddef>

#include "app/MessageCode.h"
#include "apn/ChangeSequence.h"
#include "apn/InputCheck.h"

namespace {

struct TextRow {
  int code;
  const char16_t* text;
};

// The order matters: the first row is the fallback.
constexpr TextRow kMessages[] = {
    {kMsgUnknownError, u"不明なエラー"},
    {kMsgNoDevice, u"デバイスが見つかりません"},
    {kMsgNoOperatorDevice, u"Tavoliのデバイスが見つかりません"},
    {kMsgEnumerationFailed, u"デバイスの列挙に失敗しました"},
    {kMsgDefaultDone, u"初期設定が完了しました"},
    {kMsgDefaultFailed, u"初期設定が失敗しました"},
    {kMsgChanged, u"設定を変更しました"},
    {kMsgModifyFailed, u"変更に失敗しました"},
    {kMsgReadDone, u"APN設定を表示しました"},
    {kMsgReadFailed, u"読み込みが失敗しました"},
    {kMsgRestarted, u"デバイスの再起動が完了しました"},
    {kMsgResetFailed, u"デバイスの再起動が失敗しました"},
    {kMsgSimFailure, u"SIMカードが挿入されていません"},
    {kMsgRestarting, u"デバイスの再起動中です。しばらくお待ちください..."},
    {kMsgModifyWritten, u"設定を変更中です。しばらくお待ちください..."},
    {kMsgDefaultWritten, u"初期設定中です。しばらくお待ちください..."},
    {kMsgModified, u"APN設定を変更しました"},
    {kMsgDefaulted, u"初期設定が完了しました"},
    {kMsgNoAuthType, u"変更に失敗しました。認証タイプが選択されていません"},
    {kMsgLookingForDevice, u"デバイスを確認しています..."},
    {kMsgStoredUnsendable, u"カードに保存されている値に二重引用符、バックスラッシュまたは制御文字があるため、書き戻せません"},
    {kMsgNoAuthEntry, u"カードに認証の設定がありません。認証タイプを選択してください"},
};

// Row 0 comes first because it is what an unknown label code yields; a row put before it would
// change that fallback.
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

// Scans linearly, so codes may have gaps and rows after the first may stand in any order; of two
// rows with the same code the earlier wins. Code 12 finds its own row in kMessages, while 99 runs
// off the end and gets row 0.
template <std::size_t N>
const char16_t* Lookup(const TextRow (&table)[N], int code) {
  for (const TextRow& row : table)
    if (row.code == code) return row.text;
  return table[0].text;
}

}  // namespace

const char16_t* GetMessageText(int code) { return Lookup(kMessages, code); }
const char16_t* GetLabelText(int code) { return Lookup(kLabels, code); }

namespace {

// Decimal digits are ASCII, so widening them one by one is exact.
std::u16string Number(std::size_t n) {
  std::u16string text;
  for (char c : std::to_string(n)) text += static_cast<char16_t>(c);
  return text;
}

const char16_t* FieldName(InputField field) {
  switch (field) {
    case InputField::Apn:
      return u"APN";
    case InputField::UserName:
      return u"ユーザー名";
    case InputField::Password:
      return u"パスワード";
    // Leaves the switch for the final return, which also gives a value outside the enumeration a
    // text.
    case InputField::AuthType:
      break;
  }
  return u"認証タイプ";
}

}  // namespace

// A user name of 130 bytes against a limit of 127 gives "変更に失敗しました。ユーザー名が長すぎます（130バイト、最大127バイト）".
std::u16string GetRefusalText(InputField field, const InputRefusal& refusal) {
  const std::u16string head = std::u16string(u"変更に失敗しました。") + FieldName(field);
  switch (refusal.problem) {
    case InputProblem::None:
      break;
    case InputProblem::NotText:
      return head + u"を文字として読み取れません";
    case InputProblem::TooLong:
      return head + u"が長すぎます（" + Number(refusal.length) + u"バイト、最大" + Number(refusal.limit) +
             u"バイト）";
    case InputProblem::Quote:
      return head + u"に二重引用符（\"）は使えません";
    case InputProblem::Backslash:
      return head + u"にバックスラッシュ（\\）は使えません";
    case InputProblem::Control:
      return head + u"に改行などの制御文字は使えません";
    case InputProblem::ApnCharacter:
      return head + u"に使えない文字があります（英数字・ハイフン・ピリオドのみ）";
    case InputProblem::ApnEmptyLabel:
      return head + u"のピリオドの前後が空です";
    case InputProblem::ApnLabelTooLong:
      return head + u"のピリオドで区切られた部分が長すぎます（" + Number(refusal.length) + u"文字、最大" +
             Number(refusal.limit) + u"文字）";
    case InputProblem::ApnLabelEdge:
      return head + u"のピリオドで区切られた部分はハイフンで始めたり終えたりできません";
    case InputProblem::ApnTooLong:
      return head + u"が長すぎます（" + Number(refusal.length) + u"文字、最大" + Number(refusal.limit) +
             u"文字）";
    // The table's text already names the field, so `head` is not used.
    case InputProblem::NotAuthType:
      return GetMessageText(kMsgNoAuthType);
  }
  return GetMessageText(kMsgModifyFailed);
}

std::u16string GetChangeRefusalText(const ChangeRefusal& refusal) {
  // The record's own name of the field, as the command line names it.
  const auto named = [](int code, const std::string& name) {
    // The inner parentheses make a std::u16string first; two bare literals or pointers could not
    // be added. The name is widened byte by byte, which suits ASCII names.
    return GetMessageText(code) + (u"（" + std::u16string(name.begin(), name.end()) + u"）");
  };
  switch (refusal.problem) {
    case ChangeProblem::None:
      break;
    case ChangeProblem::Input:
      return GetRefusalText(refusal.field, refusal.input);
    case ChangeProblem::NoAuthEntry:
      return GetMessageText(kMsgNoAuthEntry);
    case ChangeProblem::UnsendableStored:
      return named(kMsgStoredUnsendable, refusal.stored);
  }
  // No refusal gives an empty string, not the table's fallback.
  return {};
}
