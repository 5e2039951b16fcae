/*
 * Checks what CAppLog writes to an attached stream: nothing without one, full-date lines with one,
 * and a cut for messages that are too long. The fixture puts a fake in place of the system
 * services, whose fixed time makes whole lines comparable.
 */
#include "log/AppLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "FakeSystemServices.h"

namespace {

std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

class AppLogTest : public ::testing::Test {
 protected:
  // The log instance is shared by all tests, so the stream is detached before its file is closed.
  // Otherwise the next test would log into a closed file.
  void TearDown() override {
    CAppLog::Instance().AttachStream(nullptr);
    if (file) std::fclose(file);
  }
  FakeSystemServices system;
  platform::SystemServices::Scope scope{system};
  std::FILE* file = nullptr;
};

TEST_F(AppLogTest, WithoutStreamNothingIsWrittenAnywhere) {
  CAppLog::Instance().LogInfo("CATR2SMgrPort::Init");
  EXPECT_TRUE(system.DebugLines().empty());
}

TEST_F(AppLogTest, AttachedStreamGetsFullDateLines) {
  file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  CAppLog::Instance().AttachStream(file);
  CAppLog::Instance().LogInfo("CATR2SMgrPort::Init");
  // The percent sign arrives as an argument, so it must come out as it is and not be read as a
  // conversion.
  CAppLog::Instance().LogInfo("%s %d", "100%", 7);
  EXPECT_EQ(Contents(file),
            "[2014-07-14 09:05:03:042] INFO:CATR2SMgrPort::Init\n"
            "[2014-07-14 09:05:03:042] INFO:100% 7\n");
}

TEST_F(AppLogTest, LongMessageIsCutToItsBuffer) {
  file = std::tmpfile();
  CAppLog::Instance().AttachStream(file);
  CAppLog::Instance().LogInfo("%s", std::string(20000, 'm').c_str());
  // One byte of the message buffer goes to the terminating zero, and the newline still follows the
  // cut text.
  std::string expected = "[2014-07-14 09:05:03:042] INFO:" +
                         std::string(CAppLog::kMessageSize - 1, 'm') + "\n";
  EXPECT_EQ(Contents(file), expected);
}

}  // namespace
