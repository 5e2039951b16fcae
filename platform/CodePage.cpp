#include "platform/CodePage.h"

#include <iconv.h>

#include <cerrno>

#include "platform/Utf8.h"

std::string WideToAnsi(const std::u16string& wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= wide.size()) return {};
      char32_t lo = wide[i + 1];
      if (lo < 0xDC00 || lo > 0xDFFF) return {};
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return {};
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string AnsiToWide(const std::string& ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  for (size_t i = 0; i < ansi.size();) {
    const size_t len = platform::Utf8SequenceLength(ansi, i);
    if (len == 0) return {};
    // The lead byte's payload bits, then six from each continuation byte.
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = static_cast<unsigned char>(ansi[i]) & kLeadMask[len];
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(ansi[i + k]) & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += len;
  }
  return out;
}

namespace {

// glibc's converter rather than a table of our own: it carries the whole of CP932 with
// its NEC and IBM rows and refuses what the code page leaves unassigned (80, A0, FD..FF,
// a lead byte without its trail byte, also at the end).
std::optional<std::string> Cp932ToUtf8(std::string_view bytes) {
  const iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;  // no converter: shown escaped
  // Each CP932 byte becomes at most three UTF-8 bytes.
  std::string out(3 * bytes.size(), '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* to = out.data();
  std::size_t out_left = out.size();
  const std::size_t done = iconv(cd, &in, &in_left, &to, &out_left);
  // A lead byte at the end is left unread without an error (EINVAL or nothing at all).
  const bool whole = done != static_cast<std::size_t>(-1) && in_left == 0;
  iconv_close(cd);
  if (!whole) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

std::optional<std::string> StoredTextToUtf8(std::string_view bytes) {
  if (platform::IsWellFormedUtf8(bytes)) return std::string(bytes);
  return Cp932ToUtf8(bytes);
}
