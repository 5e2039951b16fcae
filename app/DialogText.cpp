#include "app/DialogText.h"

#include <string>
#include <string_view>

#include "platform/CodePage.h"
#include "platform/ShownText.h"

namespace {

// White space only: a control character at either end is kept, and refused as unsendable.
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x3000; }

}  // namespace

// The second loop stops at `begin`, so a text of nothing but blanks gives an empty result instead
// of crossing indices.
std::u16string TrimBlanks(const std::u16string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

InputRefusal EditTextToField(const std::u16string& text, InputField field, std::string& out) {
  // `out` is written before any check, so after a refusal it still holds the converted bytes; use
  // it only when the result is None.
  out = WideToAnsi(text);
  // An empty conversion of a non-empty text is how a failed conversion shows; an edit that really
  // is empty goes on to CheckInput.
  if (out.empty() && !text.empty()) return {InputProblem::NotText};
  return CheckInput(field, out);
}

std::u16string StoredTextForEdit(std::string_view stored) {
  return AnsiToWide(platform::ShownStoredText(stored));
}

InputRefusal EditToField(const std::u16string& typed, std::string_view stored, InputField field,
                         std::string& out) {
  if (typed == StoredTextForEdit(stored) && WideToAnsi(typed) != stored) {
    out = stored;
    return {};
  }
  return EditTextToField(TrimBlanks(typed), field, out);
}

std::u16string PortNameForStatus(const char16_t* friendly_name) {
  std::u16string name = friendly_name ? friendly_name : u"";
  std::size_t at = name.find(u"PC UI");
  return at == std::u16string::npos ? name : name.substr(at);
}

std::u16string CardNameForStatus(const char16_t* friendly_name, const char* dev_node, bool serial) {
  std::u16string name = serial ? PortNameForStatus(friendly_name) : std::u16string(friendly_name ? friendly_name : u"");
  const std::u16string node = AnsiToWide(dev_node ? dev_node : "");
  // Without a node there is nothing to put in place of the COM name, so the friendly name stays
  // whole.
  if (node.empty()) return name;
  // The COM name stands for the node on Windows; here it would only puzzle.
  const std::size_t com = name.rfind(u" (COM");
  // Cut only when the name also ends in ')': "PC UI Interface (COM5)" with node /dev/ttyUSB2
  // becomes "PC UI Interface (/dev/ttyUSB2)". A name with text after the COM part keeps it and
  // gets the node appended.
  if (com != std::u16string::npos && name.back() == u')') name.erase(com);
  return name + u" (" + node + u")";
}

std::u16string ShownForDialog(const std::u16string& text) {
  // Every text here entered through AnsiToWide and is well-formed; an unpaired surrogate
  // would fail the conversion as a whole, so it is shown as U+FFFD instead.
  std::u16string whole = text;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const char16_t c = whole[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < whole.size() && whole[i + 1] >= 0xDC00 && whole[i + 1] <= 0xDFFF)
      ++i;
    else if (high || low)
      whole[i] = 0xFFFD;
  }
  return AnsiToWide(platform::ShownText(WideToAnsi(whole)));
}

bool IsDeviceOfCard(const std::string& event_path, const std::string& card_path) {
  if (event_path.empty() || card_path.size() < event_path.size()) return false;
  std::string_view path(event_path);
  // A sysfs path may come with a trailing slash.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (card_path.compare(0, path.size(), path) != 0) return false;
  // A matching prefix must end at a path boundary: an event at .../1-2 concerns a card at
  // .../1-2/1-2:1.0 but not one at .../1-20. The index is in range because equal sizes are
  // accepted first.
  return card_path.size() == path.size() || card_path[path.size()] == '/';
}

PortRefusalTexts PortRefusalText(const platform::PortOpenRefusal& refusal) {
  using Kind = platform::PortOpenRefusal::Kind;
  const std::u16string node = AnsiToWide(refusal.node);
  switch (refusal.kind) {
    case Kind::None:
      return {};
    case Kind::Permission: {
      const std::u16string status = node + u"を開く権限がありません";
      // With no group to name, joining one cannot be advised, which leaves sudo.
      if (refusal.group.empty()) return {status, status + u"。sudoで実行してください"};
      const std::u16string group = AnsiToWide(refusal.group);
      return {status, status + u"。ユーザーを" + group + u"グループに追加してログインし直すか（sudo usermod -aG " +
                          group + u" $USER）、sudoで実行してください"};
    }
    case Kind::Held: {
      std::u16string who;
      for (const platform::PortHolder& holder : refusal.holders) {
        if (!who.empty()) who += u"、";
        who += AnsiToWide(holder.name) + u"（PID " + AnsiToWide(std::to_string(holder.pid)) + u"）";
      }
      const std::u16string status = node + u"は別のプログラムが使用中です：" + who;
      return {status, status + u"。そのプログラムを終了してからやり直してください"};
    }
    case Kind::Locked: {
      const std::u16string status = node + u"は別のユーザーのプログラムが使用中です";
      return {status, status + u"。そのプログラムを終了してからやり直してください"};
    }
    case Kind::Other:
      break;
  }
  const std::u16string status = node + u"を開けません";
  return {status, status + u"。カードを挿し直してからやり直してください"};
}

// The added 1 rounds an odd margin up: a client of 101 and an icon of 32 leave 69, giving an
// offset of 35.
int IconOffset(int client, int icon) { return (client - icon + 1) / 2; }

std::u16string ModemManagerWaitText(int seconds) {
  std::u16string text = u"ModemManagerがカードを調べ終わるのを待っています（最大";
  for (char c : std::to_string(seconds)) text += static_cast<char16_t>(c);
  return text + u"秒）...";
}

std::u16string ModemManagerRefusalText(platform::ModemManagerRefusal why) {
  using platform::ModemManagerRefusal;
  // Three of the texts end in "or" and lead into this sentence as the alternative; the general
  // text at the end puts it after a full stop. Rewording it must fit both uses.
  constexpr char16_t kStop[] = u"実行中はModemManagerを停止してください（sudo systemctl stop ModemManager）";
  switch (why) {
    case ModemManagerRefusal::kNotAuthorized:
      return std::u16string(u"ModemManagerがカードを使用中で、このユーザーには解放が許可されません。"
                            u"管理者として実行するか、") + kStop;
    case ModemManagerRefusal::kNoAuthority:
      return std::u16string(u"ModemManagerがカードを使用中で、権限を確認できません（polkitdが動いていません）。"
                            u"polkitdを起動するか、") + kStop;
    case ModemManagerRefusal::kStillProbing:
      return std::u16string(u"ModemManagerがカードを調べ終わりません。しばらくしてからやり直すか、") + kStop;
    case ModemManagerRefusal::kTakenByOther:
      return u"別のプログラムがModemManagerからカードを借りています。そのプログラムを終了してからやり直してください";
    case ModemManagerRefusal::kNone:
    case ModemManagerRefusal::kOther:
      break;
  }
  return std::u16string(u"ModemManagerがカードを解放しませんでした。") + kStop;
}
