/*
 * Serves system queries from public fields that a test sets directly, so a changed field shows in
 * the next call. Only the debug lines are guarded by a mutex; the other fields have no lock, so
 * set them before threads under test read them.
 */
#pragma once
// A scripted ISystemServices for unit tests; install it with platform::SystemServices::Scope.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/SystemServices.h"

class FakeSystemServices : public platform::ISystemServices {
 public:
  std::map<std::string, std::string> settings;
  std::optional<platform::WindowsVersion> version = platform::WindowsVersion{};
  std::string user = "tester";
  std::string temp_dir = "/tmp/";
  platform::LocalTime now{2014, 7, 14, 9, 5, 3, 42};
  std::uint32_t pid = 4242;
  std::set<std::string> read_only;

  std::optional<std::string> GetSetting(const std::string& name) override {
    auto it = settings.find(name);
    // A name set to an empty string still gives a value; only an absent name gives nullopt.
    if (it == settings.end()) return std::nullopt;
    return it->second;
  }
  std::optional<platform::WindowsVersion> QueryWindowsVersion() override { return version; }
  std::string UserName() override { return user; }
  std::string TempDirectory() override { return temp_dir; }
  platform::LocalTime Now() override { return now; }
  void DebugOutput(std::string_view text) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    debug_lines.emplace_back(text);
  }
  bool IsReadOnly(const std::string& path) override { return read_only.count(path) != 0; }
  // True only when the path was in the set, so a second call for the same path returns false.
  bool ClearReadOnly(const std::string& path) override { return read_only.erase(path) != 0; }
  std::uint32_t ProcessId() override { return pid; }

  std::vector<std::string> DebugLines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return debug_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> debug_lines;
};
