#include "platform/TestSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Which variables a run takes away, by build and by rights: a packaged program run as root
// loads no code and shortens no time-out that its environment names.
TEST(TestSettings, APackagedBuildTakesNoTestSettingAndARootRunNoGLibModules) {
  const Names present = {"APNORA_TIME_SCALE", "APNORA_DIALOG_MODULE", "GIO_EXTRA_MODULES",
                         "GIO_USE_VFS", "APNORA_WINDOWS_VERSION", "HOME"};
  struct Case {
    bool honoured, raised;
    Names removed;
    std::size_t lines;
  } cases[] = {
      {true, true, {}, 0},   // the development build, as the suite runs it (as root)
      {true, false, {}, 0},
      {false, false, {"APNORA_TIME_SCALE", "APNORA_DIALOG_MODULE"}, 2},
      {false, true, {"APNORA_TIME_SCALE", "APNORA_DIALOG_MODULE", "GIO_EXTRA_MODULES", "GIO_USE_VFS"}, 2},
  };
  for (const Case& c : cases) {
    platform::EnvironmentSettlement s = platform::SettleEnvironmentOf(present, c.honoured, c.raised);
    EXPECT_EQ(s.removed, c.removed) << c.honoured << c.raised;
    ASSERT_EQ(s.lines.size(), c.lines);
    for (const std::string& line : s.lines) {
      EXPECT_EQ(line.find('\n'), std::string::npos);
      EXPECT_NE(line.find(" is ignored: it is a setting for the test suite"), std::string::npos) << line;
    }
  }
}

}  // namespace
