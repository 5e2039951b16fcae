#pragma once
// The dialogs' UTF-16 texts to and from wxString, through UTF-8: wxGTK sets no locale, so
// a conversion through the C library's multibyte functions would lose every non-ASCII
// character.
#include <wx/string.h>

#include <string>

#include "platform/CodePage.h"

namespace ui {

inline wxString ToWx(const std::u16string& text) { return wxString::FromUTF8(WideToAnsi(text)); }

inline std::u16string FromWx(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.ToUTF8();
  return AnsiToWide(std::string(utf8.data(), utf8.length()));
}

}  // namespace ui
