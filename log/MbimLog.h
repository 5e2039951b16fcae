#pragma once
// The MBIM library's log: one line per message into "MBIM_<user>.log" in a directory only
// this user can write (see platform::OpenUserFileDirectory), and always to the debugger
// output.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/PrivateDirectory.h"

class CMbimLog {
 public:
  // The process-wide log, created on first use.
  static CMbimLog& Instance();

  CMbimLog() = default;
  ~CMbimLog();
  CMbimLog(const CMbimLog&) = delete;
  CMbimLog& operator=(const CMbimLog&) = delete;

  // Starts a new file once the old one has reached 102400 bytes, then opens it for
  // appending; the file of a stream already open is never trimmed. False when the file
  // cannot be opened or is not a regular file of this user alone, said once per process
  // on standard error.
  bool Open();
  void Close();
  void LogInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogError(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const std::string& LogName() const { return m_strLogName; }
  const std::string& LogPath() const { return m_strLogPath; }
  bool IsOpen() const { return m_pStream != nullptr; }

  static constexpr long kTrimSize = 102400;
  static constexpr std::size_t kLineSize = 1024;

 private:
  void WriteLine(const char* level, const char* format, va_list args);
  // Says why there is no log file (once) and returns false.
  bool Unkept(const platform::OpenedPath& why);

  std::string m_strLogName;
  std::string m_strLogPath;
  std::FILE* m_pStream = nullptr;
  bool m_bUnkeptSaid = false;
};

// The text with the user name and password of every "AT^AUTHDATA=" command and
// "^AUTHDATA:" answer line replaced by "***", for logging AT traffic. A line whose quoted
// fields cannot be told apart is masked from its tag to its end.
std::string MaskAuthDataSecrets(std::string_view text);
