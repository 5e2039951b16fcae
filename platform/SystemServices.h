#pragma once
// System services the upper layers expect from the operating system: settings, the
// version record, user name, temporary directory, local time, debugger output and file
// attributes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Overridable.h"

namespace platform {

// The version record the original platform reported (platform id, major, minor).
struct WindowsVersion {
  int platform_id = 2;  // 2 = NT family
  unsigned major = 6;
  unsigned minor = 1;
};

// Parses the APNORA_WINDOWS_VERSION setting: "major.minor" (NT family) or
// "platform.major.minor". Anything else yields nothing (the version query failed).
std::optional<WindowsVersion> ParseWindowsVersionSetting(const std::string& text);

inline constexpr char kWindowsVersionSetting[] = "APNORA_WINDOWS_VERSION";

// Why the APNORA_WINDOWS_VERSION setting cannot be read, one line (no line end); empty when
// it is unset or well formed. A run refuses to start on it rather than find no card.
std::string WindowsVersionSettingProblem();

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

class ISystemServices {
 public:
  virtual ~ISystemServices() = default;
  // A run-time setting (an environment variable on Linux); nothing when unset.
  virtual std::optional<std::string> GetSetting(const std::string& name) = 0;
  // The version record; nothing when the query fails.
  virtual std::optional<WindowsVersion> QueryWindowsVersion() = 0;
  // The login name of the user running the process; empty when it cannot be read.
  virtual std::string UserName() = 0;
  // The temporary directory, always ending in '/'.
  virtual std::string TempDirectory() = 0;
  virtual LocalTime Now() = 0;
  // Debugger output: a diagnostic side channel, never shown to the user.
  virtual void DebugOutput(std::string_view text) = 0;
  // File attributes: read-only means no write permission for the owner.
  virtual bool IsReadOnly(const std::string& path) = 0;
  virtual bool ClearReadOnly(const std::string& path) = 0;
  virtual std::uint32_t ProcessId() = 0;
};

using SystemServices = Overridable<ISystemServices>;

// The Linux implementation; tests may call it directly.
class LinuxSystemServices : public ISystemServices {
 public:
  std::optional<std::string> GetSetting(const std::string& name) override;
  std::optional<WindowsVersion> QueryWindowsVersion() override;
  std::string UserName() override;
  std::string TempDirectory() override;
  LocalTime Now() override;
  void DebugOutput(std::string_view text) override;
  bool IsReadOnly(const std::string& path) override;
  bool ClearReadOnly(const std::string& path) override;
  std::uint32_t ProcessId() override;
};

}  // namespace platform
