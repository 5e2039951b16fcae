#pragma once
// Collects the port-sharing log lines written while it lives.
#include <mutex>
#include <string>
#include <vector>

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines();
  int Count(const std::string& line);
  bool Has(const std::string& line) { return Count(line) > 0; }
  // Lines that start with prefix.
  int CountPrefix(const std::string& prefix);
  void Clear();

 private:
  static void Observe(const char* line, void* self);
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};
