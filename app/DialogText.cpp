#include "app/DialogText.h"

#include "device/AtCommands.h"
#include "platform/CodePage.h"

namespace {

// White space only: a control character at either end is kept, and refused as unsendable.
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x3000; }

}  // namespace

std::u16string TrimBlanks(const std::u16string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool EditTextToField(const std::u16string& text, std::size_t field_size, std::string& out) {
  out = WideToAnsi(text);
  if (out.empty() && !text.empty()) return false;
  if (out.size() >= field_size) return false;
  return IsSendableText(out);
}

std::u16string PortNameForStatus(const char16_t* friendly_name) {
  std::u16string name = friendly_name ? friendly_name : u"";
  std::size_t at = name.find(u"PC UI");
  return at == std::u16string::npos ? name : name.substr(at);
}

int IconOffset(int client, int icon) { return (client - icon + 1) / 2; }
