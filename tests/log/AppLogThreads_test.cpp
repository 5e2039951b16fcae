/*
 * Five threads log at once through the one CAppLog into a temporary file, which is read back to
 * check that no line was lost, cut or mixed with another.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeSystemServices.h"
#include "log/AppLog.h"

namespace {

// The message buffer is shared by every caller: lines of concurrent callers stay whole.
TEST(AppLogThreads, ConcurrentCallersKeepTheirLinesWhole) {
  FakeSystemServices system;
  platform::SystemServices::Scope scope(system);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  CAppLog::Instance().AttachStream(file);
  constexpr int kThreads = 5, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Letter and length both depend on the thread: thread 2 writes 102 times 'c'. The first
      // letter of a line therefore tells its whole expected text.
      std::string text(100 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) CAppLog::Instance().LogInfo("%s", text.c_str());
    });
  for (auto& thread : threads) thread.join();
  // The log is a single instance that outlives this test, so it must let go of the stream before
  // the file is closed.
  CAppLog::Instance().AttachStream(nullptr);

  std::rewind(file);
  std::string contents;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, n);
  std::fclose(file);
  std::istringstream lines(contents);
  std::string line;
  int count = 0;
  const std::string prefix = "[2014-07-14 09:05:03:042] INFO:";
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    std::string message = line.substr(prefix.size());
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message, std::string(100 + (message[0] - 'a'), message[0]));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
