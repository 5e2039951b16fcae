#include "app/PasswordProtection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(PasswordProtection, OnlyArgumentsThatPwdDecidesHoldAPassword) {
  struct Case {
    const char* arg;
    std::size_t offset;
  } cases[] = {
      {"/Pwd=secret", 5},
      {"x/Pwd=y", 6},
      {"/Pwd=", 5},
      {"/Pwd=a/Pwd=b", 5},
      {"/APN=a/Pwd=b", std::string::npos},       // an APN that holds the text "/Pwd="
      {"/Username=u/Pwd=p", std::string::npos},  // likewise a user name
      {"/Pwd=p/APN=a", std::string::npos},       // /APN= is tested first
      {"/pwd=p", std::string::npos},
      {"--password-stdin", std::string::npos},
  };
  for (const auto& c : cases) EXPECT_EQ(PasswordValueOffset(c.arg), c.offset) << c.arg;
}

// The arguments as the kernel lays them out, one NUL-separated block that
// /proc/<pid>/cmdline shows.
TEST(PasswordProtection, ScrubbingLeavesTheArgumentMemoryWithoutThePassword) {
  static const char kBefore[] = "apnora\0/APN=a/Pwd=apn\0/Pwd=s3cret\0x/Pwd=two\0/Auth=1";
  // The length of each argument is kept: the six bytes of "s3cret" become NULs and its own
  // terminator makes seven.
  static const char kAfter[] = "apnora\0/APN=a/Pwd=apn\0/Pwd=\0\0\0\0\0\0\0x/Pwd=\0\0\0\0/Auth=1";
  std::string block(kBefore, sizeof kBefore);
  std::vector<char*> argv;
  // The pointers lead into block itself, so scrubbing through argv changes the bytes compared
  // below. Each step skips one argument and its NUL.
  for (std::size_t at = 0; at < block.size(); at += std::strlen(&block[at]) + 1) argv.push_back(&block[at]);
  ASSERT_EQ(argv.size(), 5u);
  ScrubPasswordArguments(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(block, std::string(kAfter, sizeof kAfter));
  EXPECT_EQ(block.find("s3cret"), std::string::npos);
}

}  // namespace
