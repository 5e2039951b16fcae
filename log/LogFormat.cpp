#include "log/LogFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace logfmt {

namespace {

// Appends to a bounded buffer; what does not fit is dropped, as vsnprintf drops it.
class Sink {
 public:
  Sink(char* out, std::size_t room) : m_out(out), m_end(room ? room - 1 : 0) {}
  void Put(const char* text, std::size_t length) {
    const std::size_t n = std::min(length, m_end - m_at);
    std::memcpy(m_out + m_at, text, n);
    m_at += n;
  }
  void Unsigned(unsigned long long value, bool negative) {
    char digits[24];
    char* p = digits + sizeof digits;
    do *--p = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    if (negative) *--p = '-';
    Put(p, static_cast<std::size_t>(digits + sizeof digits - p));
  }
  std::size_t Finish() {
    m_out[m_at] = '\0';
    return m_at;
  }

 private:
  char* m_out;
  std::size_t m_end;
  std::size_t m_at = 0;
};

}  // namespace

std::size_t FormatMessage(char* out, std::size_t room, const char* format, va_list args) {
  if (room == 0) return 0;
  // One pass over the format; a conversion of any other kind hands the whole format, from
  // its first argument, to vsnprintf.
  va_list from_start;
  va_copy(from_start, args);
  Sink sink(out, room);
  for (const char* p = format;;) {
    const char* percent = std::strchr(p, '%');
    if (!percent) {
      sink.Put(p, std::strlen(p));
      break;
    }
    sink.Put(p, static_cast<std::size_t>(percent - p));
    switch (percent[1]) {
      case 's': {
        const char* text = va_arg(args, const char*);
        if (!text) text = "(null)";
        sink.Put(text, std::strlen(text));
        break;
      }
      case 'd': {
        const int value = va_arg(args, int);
        const unsigned long long magnitude =
            value < 0 ? 0ull - static_cast<unsigned long long>(static_cast<long long>(value))
                      : static_cast<unsigned long long>(value);
        sink.Unsigned(magnitude, value < 0);
        break;
      }
      case 'u':
        sink.Unsigned(va_arg(args, unsigned int), false);
        break;
      case '%':
        sink.Put("%", 1);
        break;
      default: {
        const int n = std::vsnprintf(out, room, format, from_start);
        va_end(from_start);
        if (n <= 0) {
          out[0] = '\0';
          return 0;
        }
        // A %c of 0 ends the message where a string of it would.
        return strnlen(out, std::min(static_cast<std::size_t>(n), room - 1));
      }
    }
    p = percent + 2;
  }
  va_end(from_start);
  return sink.Finish();
}

}  // namespace logfmt
