/*
 * Covers the path from a version setting's text to an OS type number, and the temp directory
 * lookup. The parser and the classifier are first tested alone with tables, then together through
 * COSAdapt::GetOSType with a fake service in place.
 */
#include "platform/SystemServices.h"

#include <gtest/gtest.h>

#include "FakeSystemServices.h"
#include "port/OSAdapt.h"

using platform::ParseWindowsVersionSetting;

// Two numbers mean platform 2, so 6.1 gives 2, 6, 1; with three, the first is the platform, so
// 1.4.90 gives 1, 4, 90.
TEST(WindowsVersionSetting, Parses) {
  struct Case {
    const char* text;
    bool ok;
    int platform_id;
    unsigned major, minor;
  } cases[] = {
      {"6.1", true, 2, 6, 1},   {"6.2", true, 2, 6, 2},   {"10.0", true, 2, 10, 0},
      {"1.4.90", true, 1, 4, 90}, {"0.3.1", true, 0, 3, 1}, {"", false, 0, 0, 0},
      {"6", false, 0, 0, 0},    {"6.x", false, 0, 0, 0},  {"6..1", false, 0, 0, 0},
      {"-6.1", false, 0, 0, 0}, {"1.2.3.4", false, 0, 0, 0}, {"99999999.1", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto v = ParseWindowsVersionSetting(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    // A rejected text has no value to dereference below.
    if (!c.ok) continue;
    EXPECT_EQ(v->platform_id, c.platform_id) << c.text;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
  }
}

// Platform 1 needs an exact minor, so 4.3 gives -1, while on platform 2 the versions 6.2, 6.3 and
// 10.0 share type 9.
TEST(OSType, ClassifiesTheWholeVersionTable) {
  struct Case {
    int platform_id;
    unsigned major, minor;
    OS_TYPE type;
  } cases[] = {
      {0, 3, 1, 0},  {1, 4, 0, 1},  {1, 4, 10, 2}, {1, 4, 90, 3}, {1, 4, 3, -1}, {1, 5, 0, -1},
      {2, 3, 51, 4}, {2, 4, 0, 4},  {2, 5, 0, 5},  {2, 5, 1, 6},  {2, 5, 2, 6},  {2, 6, 0, 7},
      {2, 6, 1, 8},  {2, 6, 2, 9},  {2, 6, 3, 9},  {2, 10, 0, 9}, {3, 6, 1, -1},
  };
  for (const auto& c : cases) {
    platform::WindowsVersion v{c.platform_id, c.major, c.minor};
    EXPECT_EQ(ClassifyWindowsVersion(v), c.type) << c.platform_id << "." << c.major << "." << c.minor;
  }
  EXPECT_EQ(ClassifyWindowsVersion(std::nullopt), -1);
}

TEST(OSType, ComesFromTheVersionSetting) {
  struct Settings : FakeSystemServices {
    std::optional<platform::WindowsVersion> QueryWindowsVersion() override {
      auto s = GetSetting("APNORA_WINDOWS_VERSION");
      if (!s) return platform::WindowsVersion{};
      return platform::ParseWindowsVersionSetting(*s);
    }
  } fake;
  // Declared after the fake, so the scope ends before the fake is destroyed.
  platform::SystemServices::Scope scope(fake);
  EXPECT_EQ(COSAdapt::GetOSType(), 8);  // unset: 6.1
  fake.settings["APNORA_WINDOWS_VERSION"] = "10.0";
  EXPECT_EQ(COSAdapt::GetOSType(), 9);
  fake.settings["APNORA_WINDOWS_VERSION"] = "garbage";
  EXPECT_EQ(COSAdapt::GetOSType(), -1);
}

TEST(LinuxSystemServices, TempDirectoryEndsInSlashAndHonoursTmpdir) {
  platform::LinuxSystemServices s;
  const char* old = getenv("TMPDIR");
  // Copied because the setenv below may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(s.TempDirectory(), "/var/tmp/");
  unsetenv("TMPDIR");
  EXPECT_EQ(s.TempDirectory(), "/tmp/");
  // If TMPDIR was unset at the start, the unsetenv above has already restored that state.
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  EXPECT_FALSE(s.UserName().empty());
}
