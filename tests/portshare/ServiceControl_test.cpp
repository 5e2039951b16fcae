/*
 * Checks service control at two levels. Tables cover the plain text rules: state names, pid-file
 * contents and executable names. The pid-file form is then run against real processes: a test
 * copies sleep under a chosen name, starts it, writes its pid to CommService.pid in a fresh
 * directory and opens the service through ServiceControl. The fake settings point
 * APNORA_RUNTIME_DIR at that directory, and TearDown kills and reaps a child that is still left.
 */
#include "platform/ServiceControl.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "FakeSystemServices.h"

extern char** environ;

namespace {

TEST(ServiceControl, ActiveStateMapsToServiceState) {
  const std::pair<const char*, int> cases[] = {
      {"active", platform::SERVICE_RUNNING},        {"reloading", platform::SERVICE_RUNNING},
      {"activating", platform::SERVICE_START_PENDING}, {"deactivating", platform::SERVICE_STOP_PENDING},
      {"inactive", platform::SERVICE_STOPPED},      {"failed", platform::SERVICE_STOPPED},
      {"", platform::SERVICE_STOPPED},
  };
  for (auto [text, state] : cases) EXPECT_EQ(platform::ServiceStateFromActiveState(text), state) << text;
}

TEST(ServiceControl, PidFileText) {
  // Only a whole number above 1 with at most one newline after it is a pid. The values refused
  // matter because of kill: 0 and negative numbers address process groups, and 1 is init.
  // 99999999999 does not fit an int.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"1234\n", 1234}, {"1234", 1234}, {"", std::nullopt},  {"\n", std::nullopt},      {"0", std::nullopt},
      {"1", std::nullopt}, {"-5", std::nullopt}, {"12a", std::nullopt}, {" 12", std::nullopt},
      {"99999999999", std::nullopt}, {"12\n\n", std::nullopt},
  };
  for (auto [text, pid] : cases) EXPECT_EQ(platform::ParsePidFile(text), pid) << text;
}

TEST(ServiceControl, ServiceExecutableIsTheServiceNameInAnyCase) {
  // Only the last path component counts, compared whole and without regard to case, so a directory
  // called commservice does not make bash the service. Linux adds " (deleted)" to the exe link of
  // a process whose file was removed or replaced, and that ending is ignored.
  const std::pair<const char*, bool> cases[] = {
      {"/usr/sbin/commservice", true},           {"/opt/x/CommService", true},
      {"/usr/sbin/commservice (deleted)", true}, {"commservice", true},
      {"/usr/bin/sleep", false},                 {"/usr/sbin/commservice2", false},
      {"/usr/sbin/commservice.old", false},      {"/usr/sbin/", false},
      {"/usr/lib/commservice/bash", false},      {"", false},
      {" (deleted)", false},
  };
  for (auto [target, is] : cases) EXPECT_EQ(platform::IsServiceExecutable(target, "CommService"), is) << target;
}

// The pid-file form of service control, in a runtime directory of the test's own.
class PidFileService : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/apnora-svc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fake.settings["APNORA_RUNTIME_DIR"] = dir;
  }
  void TearDown() override {
    // A test that has reaped the child itself sets child to -1, so no signal goes to a pid the
    // kernel may have given out again.
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
  }
  void WritePid(pid_t pid, mode_t mode = 0644) {
    std::string path = dir + "/CommService.pid";
    std::ofstream(path) << pid << "\n";
    // The umask limits the mode a new file gets, 0666 becoming 0644 under 022, so the wanted mode
    // is set explicitly.
    chmod(path.c_str(), mode);
  }
  std::unique_ptr<platform::IService> Open() {
    auto manager = platform::ServiceControl::Get().OpenManager();
    if (!manager) return nullptr;
    return manager->OpenService("CommService");
  }
  // A long sleep whose executable file is called `program` (a copy of sleep).
  pid_t SpawnSleeper(const std::string& program = "commservice") {
    std::string exe = dir + "/" + program;
    // A copy and not a symbolic link: the exe link of a process names the real file, which would
    // still be called sleep.
    std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
    const char* argv[] = {exe.c_str(), "30", nullptr};
    if (posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) child = -1;
    return child;
  }
  std::string dir;
  FakeSystemServices fake;
  platform::SystemServices::Scope scope{fake};
  pid_t child = -1;
};

TEST_F(PidFileService, NoPidFileCannotBeOpened) { EXPECT_EQ(Open(), nullptr); }

TEST_F(PidFileService, LivingProcessRunsAndStopsOnSigterm) {
  pid_t pid = SpawnSleeper();
  WritePid(pid);
  auto service = Open();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->QueryState(), platform::SERVICE_RUNNING);
  EXPECT_TRUE(service->Stop());
  int status = 0;
  // The sleeper is this process's child, so after SIGTERM it stays a zombie with a valid pid until
  // it is reaped here; only then is the state asked again.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  child = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(service->QueryState(), platform::SERVICE_STOPPED);
  EXPECT_FALSE(service->Stop());
}

TEST_F(PidFileService, PidReusedByAnotherProgramOfTheUserIsNotRunningAndNeverSignalled) {
  // The pid is alive and belongs to the same user; only the name of its executable tells it from
  // the service.
  pid_t pid = SpawnSleeper("sleep");
  WritePid(pid);
  auto service = Open();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->QueryState(), platform::SERVICE_STOPPED);
  EXPECT_FALSE(service->Stop());
  // Leaves time for a signal to take effect. With WNOHANG, waitpid returns 0 only while the child
  // has not ended.
  usleep(50 * 1000);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the other program was signalled";
}

TEST_F(PidFileService, PidFileOthersMayWriteIsIgnored) {
  WritePid(SpawnSleeper(), 0666);
  EXPECT_EQ(Open(), nullptr);
}

TEST_F(PidFileService, RuntimeDirectoryOthersMayWriteIsRefused) {
  chmod(dir.c_str(), 0777);
  WritePid(SpawnSleeper());
  // The directory may be refused by OpenManager or by the open itself; both come out as nullptr.
  // The pid file has its usual 0644 here, so only the directory's mode can be the cause.
  EXPECT_EQ(platform::ServiceControl::Get().OpenManager() ? Open() : nullptr, nullptr);
}

}  // namespace
