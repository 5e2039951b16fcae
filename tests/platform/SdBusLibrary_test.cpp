// libsystemd's bus client, loaded on demand: what a missing or unfitting library says, and
// that the process's table is loaded once whichever thread asks first.
#include "platform/SdBusLibrary.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(SdBusLibrary, AMissingOrUnfittingLibrarySaysWhyInOneLine) {
  struct Case {
    const char* file;
    const char* why;
  } cases[] = {
      {"libapnora-nonexistent.so.0", "libapnora-nonexistent.so.0 cannot be loaded ("},
      {"libc.so.6", "libc.so.6 cannot be used: it has no sd_bus_call"},
  };
  for (const Case& c : cases) {
    platform::SdBusLibrary table{};
    std::string why;
    EXPECT_FALSE(table.Load(c.file, why)) << c.file;
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
}

TEST(SdBusLibrary, TheProcessTableIsLoadedOnceForAllThreads) {
  const platform::SdBusLibrary* seen[2] = {};
  std::thread other([&seen] { seen[0] = platform::SdBus(); });
  seen[1] = platform::SdBus();
  other.join();
  ASSERT_NE(seen[1], nullptr) << "libsystemd is installed where the tests run";
  EXPECT_EQ(seen[0], seen[1]);
  // The last member of each kind resolved: the table is whole.
  EXPECT_NE(seen[1]->new_bus, nullptr);
  EXPECT_NE(seen[1]->unref, nullptr);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  seen[1]->error_free(&error);  // callable
}

}  // namespace
