#pragma once
// A temporary stream for code that writes to or reads from a FILE*: it can start with a
// text (to be read) and its whole text can be read back.
#include <cstdio>
#include <string>

class CapturedStream {
 public:
  explicit CapturedStream(const std::string& text = "") : m_file(std::tmpfile()) {
    std::fwrite(text.data(), 1, text.size(), m_file);
    std::rewind(m_file);
  }
  ~CapturedStream() { std::fclose(m_file); }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  std::FILE* get() const { return m_file; }
  std::string Text() const {
    std::fflush(m_file);
    std::rewind(m_file);
    std::string text;
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* m_file;
};
