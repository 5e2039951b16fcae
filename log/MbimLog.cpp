#include "log/MbimLog.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "log/LogFormat.h"
#include "platform/ShownText.h"
#include "platform/PrivateDirectory.h"
#include "platform/SystemServices.h"

CMbimLog& CMbimLog::Instance() {
  static CMbimLog instance;
  return instance;
}

CMbimLog::~CMbimLog() { Close(); }

bool CMbimLog::Open() {
  m_strLogName.clear();
  m_strLogPath.clear();
  platform::ISystemServices& system = platform::SystemServices::Get();
  std::string user = system.UserName();
  for (char& c : user)
    if (c == '/') c = '_';
  m_strLogName = "MBIM_" + user;
  const std::string file_name = m_strLogName + ".log";

  // The file lives in a directory only this user can write, and only a file of our own
  // there is used: what another user planted is neither followed, written nor removed.
  platform::OpenedPath dir = platform::OpenUserFileDirectory(system);
  m_strLogPath = dir.path + "/" + file_name;
  if (!dir.fd) return Unkept(dir);
  platform::OpenedPath file = platform::OpenOwnFile(dir, file_name);
  // The stream this process holds stays where it is, and its file is never trimmed under
  // it: it is trimmed by the first Open after a Close.
  if (!file.fd) return m_pStream ? true : Unkept(file);
  const bool held = m_pStream && platform::SameFile(file.fd.Get(), fileno(m_pStream));
  const long long size = platform::FileSize(file.fd.Get());
  // Emptied in place rather than deleted: the checked file is the one that is trimmed.
  if ((size < 0 || size >= kTrimSize) && !held) platform::TruncateFile(file.fd.Get());
  if (m_pStream) return true;
  m_pStream = fdopen(file.fd.Get(), "a+");
  if (!m_pStream) {
    file.error = std::string("cannot be written: ") + std::strerror(errno);
    return Unkept(file);
  }
  file.fd.Release();
  return true;
}

bool CMbimLog::Unkept(const platform::OpenedPath& why) {
  // The log never changes what the program does or prints: one line on standard error
  // for the whole process, and the lines still reach the debugger output.
  if (!m_bUnkeptSaid) {
    m_bUnkeptSaid = true;
    // The path comes from the environment: it must not break the line.
    const std::string line = "the MBIM log is not kept: " + why.path + ": " + why.error;
    std::fprintf(stderr, "apnora: %s\n", platform::ShownText(line).c_str());
  }
  return false;
}

void CMbimLog::Close() {
  if (m_pStream) {
    std::fclose(m_pStream);
    m_pStream = nullptr;
  }
  m_strLogName.clear();
  m_strLogPath.clear();
}

void CMbimLog::LogInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine("INFO:", format, args);
  va_end(args);
}

void CMbimLog::LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine("ERRO:", format, args);
  va_end(args);
}

namespace {

// `value` as `width` decimal digits, as "%0<width>d" prints a value that fits them.
char* PutDigits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
  return out + width;
}

bool Fits(int value, int limit) { return value >= 0 && value < limit; }

// "[MM-DD hh:mm:ss:mmm] " followed by the level; the length written.
std::size_t PutPrefix(char* line, std::size_t size, const platform::LocalTime& t, const char* level) {
  if (!(Fits(t.month, 100) && Fits(t.day, 100) && Fits(t.hour, 100) && Fits(t.minute, 100) &&
        Fits(t.second, 100) && Fits(t.millisecond, 1000))) {
    const int n = std::snprintf(line, size, "[%02d-%02d %02d:%02d:%02d:%03d] %s", t.month, t.day, t.hour,
                                t.minute, t.second, t.millisecond, level);
    return n < 0 ? 0 : std::min(static_cast<std::size_t>(n), size - 1);
  }
  // "[MM-DD hh:mm:ss:" is the same for every line of a second: it is written once per second
  // and thread, and only the milliseconds from then on.
  constexpr std::size_t kSecondLength = 16;
  thread_local int second_of[5] = {-1, -1, -1, -1, -1};
  thread_local char second_text[kSecondLength];
  const int now[5] = {t.month, t.day, t.hour, t.minute, t.second};
  if (std::memcmp(now, second_of, sizeof now) != 0) {
    char* p = second_text;
    *p++ = '[';
    p = PutDigits(p, t.month, 2);
    *p++ = '-';
    p = PutDigits(p, t.day, 2);
    *p++ = ' ';
    p = PutDigits(p, t.hour, 2);
    *p++ = ':';
    p = PutDigits(p, t.minute, 2);
    *p++ = ':';
    p = PutDigits(p, t.second, 2);
    *p++ = ':';
    std::memcpy(second_of, now, sizeof now);
  }
  std::memcpy(line, second_text, kSecondLength);
  char* p = PutDigits(line + kSecondLength, t.millisecond, 3);
  *p++ = ']';
  *p++ = ' ';
  const std::size_t level_length = std::strlen(level);
  std::memcpy(p, level, level_length);
  return static_cast<std::size_t>(p - line) + level_length;
}

// The whole of a short write, unless the file refuses more.
void WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void CMbimLog::WriteLine(const char* level, const char* format, va_list args) {
  // The line is built once, in place, and goes out in one write: a cut line keeps its
  // first kLineSize - 2 bytes and still ends its line, so the next one starts on its own.
  char line[kLineSize];
  platform::ISystemServices& system = platform::SystemServices::Get();
  std::size_t length = PutPrefix(line, sizeof line, system.Now(), level);
  const std::size_t room = sizeof line - length;
  line[length] = '\0';
  if (format && room > 1) length += logfmt::FormatMessage(line + length, room, format, args);
  if (length > sizeof line - 2) length = sizeof line - 2;
  line[length++] = '\n';
  system.DebugOutput(std::string_view(line, length));
  if (m_pStream) WriteAll(fileno(m_pStream), line, length);
}

namespace {

std::size_t FindNoCase(std::string_view text, std::string_view tag, std::size_t from) {
  for (std::size_t i = from; i + tag.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < tag.size() &&
           std::toupper(static_cast<unsigned char>(text[i + k])) ==
               std::toupper(static_cast<unsigned char>(tag[k])))
      ++k;
    if (k == tag.size()) return i;
  }
  return std::string_view::npos;
}

// Masks the quoted fields `first` and `first + 1` of a line holding exactly three quoted
// fields; anything else is masked as a whole.
std::string MaskQuotedFields(std::string_view rest, std::size_t first) {
  std::vector<std::size_t> quotes;
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (rest[i] == '"') quotes.push_back(i);
  if (quotes.size() != 6) return "***";
  std::string out(rest.substr(0, quotes[0] + 1));
  for (std::size_t field = 0; field < 3; ++field) {
    std::size_t open = quotes[2 * field], close = quotes[2 * field + 1];
    if (field == first || field == first + 1)
      out += "***";
    else
      out += rest.substr(open + 1, close - open - 1);
    std::size_t next = field < 2 ? quotes[2 * field + 2] + 1 : rest.size();
    out += rest.substr(close, next - close);
  }
  return out;
}

}  // namespace

std::string MaskAuthDataSecrets(std::string_view text) {
  static constexpr std::string_view kCommand = "AT^AUTHDATA=";  // plmn, password, user name
  static constexpr std::string_view kAnswer = "^AUTHDATA:";     // password, user name, plmn
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t command = FindNoCase(text, kCommand, i);
    std::size_t answer = FindNoCase(text, kAnswer, i);
    std::size_t at = std::min(command, answer);
    if (at == std::string_view::npos) break;
    bool is_command = at == command;
    std::size_t start = at + (is_command ? kCommand.size() : kAnswer.size());
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    out += text.substr(i, start - i);
    out += MaskQuotedFields(text.substr(start, end - start), is_command ? 1 : 0);
    i = end;
  }
  if (i < text.size()) out += text.substr(i);
  return out;
}
