// The real program: printed texts, the dialog notice and the exit status.
#include <dlfcn.h>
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

ProgramRun RunProgram(const std::string& arguments, const std::string& env = "") {
  char err_path[] = "/tmp/apnora-main-err-XXXXXX";
  int fd = mkstemp(err_path);
  EXPECT_GE(fd, 0);
  close(fd);
  std::string command = "APNORA_WINDOWS_VERSION=6.1 DISPLAY= WAYLAND_DISPLAY= " + env + " '" + APNORA_BINARY + "' " +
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

// Where no window can open the run was meant for the command line: a mistyped or unknown
// option is named (with its right spelling where only the letter case differs) and ends with
// 2, no option at all says how to use the command line and ends with 1; nothing reads as
// "changed". A mistyped option beside a setting stops the change before anything is done.
TEST(Program, WithoutADisplayAnArgumentThatIsNoOptionIsNamedAndFails) {
  struct Case {
    const char* args;
    int status;
    std::string err;  // the one line of standard error
  } cases[] = {
      {"", 1, "apnora: the dialog cannot be shown: no display; for the command line give a setting such as /APN=, "
              "or --show or --list (apnora --help)"},
      {"/apn=x", 2, "apnora: unknown option '/apn=' (options are case-sensitive: /APN=); apnora --help lists the options"},
      {"-h", 2, "apnora: unknown option '-h'; apnora --help lists the options"},
      {"--foo", 2, "apnora: unknown option '--foo'; apnora --help lists the options"},
      {"--SHOW", 2, "apnora: unknown option '--SHOW' (options are case-sensitive: --show); apnora --help lists the options"},
      // The mistyped tag's value may be a password: it is not shown.
      {"/pwd=s3cret", 2, "apnora: unknown option '/pwd=' (options are case-sensitive: /Pwd=); apnora --help lists the options"},
      {"/APN=x --dryrun", 2, "apnora: unknown option '--dryrun'; apnora --help lists the options"},
      {"--show x", 2, "apnora: unknown option 'x'; apnora --help lists the options"},
      {"\"$(printf '\\033[2J')\"", 2, "apnora: unknown option '\\x1b[2J'; apnora --help lists the options"},
  };
  for (const Case& c : cases) {
    ProgramRun run = RunProgram(c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_EQ(run.out, "") << c.args;
    EXPECT_EQ(run.err, c.err + "\n") << c.args;
  }
}

// The test suite's settings act in this build; APNORA_WINDOWS_VERSION, a setting of every
// build, is refused when it cannot be read rather than taken as no card.
TEST(Program, AMalformedWindowsVersionIsRefusedWithItsReason) {
  for (const char* version : {"6.x", "6", "", "6.1.2.3"}) {
    ProgramRun run = RunProgram("/APN=x", std::string("APNORA_WINDOWS_VERSION='") + version + "'");
    EXPECT_EQ(run.status, 1) << version;
    EXPECT_EQ(run.out, "") << version;
    EXPECT_EQ(run.err, std::string("apnora: APNORA_WINDOWS_VERSION=\"") + version +
                           "\" is not a version: give major.minor (6.1 for the serial port, 6.2 or later for "
                           "MBIM) or platform.major.minor\n");
  }
}

// A dialog module that is missing or does not fit this program: one line says why, and the
// run fails.
TEST(Program, ADialogModuleThatCannotBeLoadedIsSaidAndFails) {
  char not_elf[] = "/tmp/apnora-not-a-module-XXXXXX";
  int fd = mkstemp(not_elf);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "not a module\n", 13), 13);
  close(fd);
  Dl_info libc{};  // a shared object without the module's entry
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::puts), &libc), 0);
  const std::string lib_c = libc.dli_fname;
  struct Case {
    std::string module;
    std::string why;
  } cases[] = {
      {"/nonexistent/apnora-dialog.so", "/nonexistent/apnora-dialog.so: cannot open shared object file"},
      {not_elf, not_elf},
      {lib_c, lib_c + " is not apnora's dialog module"},
      {OTHER_VERSION_MODULE, std::string(OTHER_VERSION_MODULE) + " belongs to another version of apnora"},
  };
  for (const Case& c : cases) {
    ProgramRun run = RunProgram("", "APNORA_DIALOG_MODULE='" + c.module + "'");
    EXPECT_EQ(run.status, 1) << c.module;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("apnora: the dialog cannot be shown: " + c.why, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // The command line never loads it.
  ProgramRun version = RunProgram("--version", "APNORA_DIALOG_MODULE=/nonexistent/apnora-dialog.so");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  std::remove(not_elf);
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
