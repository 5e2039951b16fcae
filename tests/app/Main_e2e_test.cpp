// The real program: printed texts, the dialog notice and the exit status.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

ProgramRun RunProgram(const std::string& arguments) {
  char err_path[] = "/tmp/apnora-main-err-XXXXXX";
  int fd = mkstemp(err_path);
  EXPECT_GE(fd, 0);
  close(fd);
  std::string command = std::string("APNORA_WINDOWS_VERSION=6.1 DISPLAY= WAYLAND_DISPLAY= '") + APNORA_BINARY + "' " +
                        arguments + " 2>" + err_path;
  ProgramRun run{};
  std::FILE* pipe = popen(command.c_str(), "r");
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err_path);
  std::ostringstream err;
  err << in.rdbuf();
  run.err = err.str();
  std::remove(err_path);
  return run;
}

TEST(Program, WithoutOptionsAndWithoutDisplayTheDialogModeSaysWhy) {
  ProgramRun run = RunProgram("/apn=x");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("apnora: the dialog cannot be shown: no display", 0), 0u) << run.err;
}

// The version is the project's, and the help fits one terminal screen.
TEST(Program, VersionAndHelpAreEnglishOneScreenAndSucceed) {
  ProgramRun version = RunProgram("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("apnora ") + APNORA_PROJECT_VERSION + "\n");
  ProgramRun help = RunProgram("--help /APN=x");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: apnora", 0), 0u) << help.out;
  EXPECT_LE(std::count(help.out.begin(), help.out.end(), '\n'), 24);
  for (const char* option : {"/APN=", "/Username=", "/Pwd=", "/Auth=", "--password-stdin", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  for (unsigned char c : help.out) EXPECT_LT(c, 0x80) << help.out;
}

TEST(Program, BadAuthMethodIsPrintedWithoutLineEndAndEndsWithStatus2) {
  ProgramRun run = RunProgram("/APN=a /Auth=01");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "Auth method must be one of the 0, 1, 2!");
  EXPECT_EQ(run.err, "");
}

// No card of the operator is plugged into the machine that runs the tests.
TEST(Program, NoCardIsSaidAndFails) {
  ProgramRun run = RunProgram("/APN=x");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out == "デバイスが見つかりません" || run.out == "Tavoliのデバイスが見つかりません")
      << run.out;
  EXPECT_EQ(run.err, "");
}

// The tag is found in the raw bytes even where its value is not valid text.
TEST(Program, AValueThatIsNotTextFailsTheRun) {
  ProgramRun run = RunProgram("\"$(printf '/Username=\\377')\"");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "変更に失敗しました");
  EXPECT_EQ(run.err, "apnora: the value of /Username= is not valid text\n");
}

}  // namespace
