// Finding who else holds a tty, and the lines that tell the user: over made-up /proc trees
// (odd entries of every kind), over the real /proc with a process that holds a pty without
// any lock, and a user without permission on the node.
#include "platform/PortHolders.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "platform/CommPort.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string dir;             // name under the proc root
  std::vector<std::string> fds;  // link targets of fd/0, fd/1, ...
  const char* comm = nullptr;  // bytes of comm, nullptr: no file
};

// A /proc-like tree in a scratch directory; /dev/null stands for the port.
class ProcTree {
 public:
  explicit ProcTree(const std::vector<Entry>& entries) {
    char tmpl[] = "/tmp/proc-tree-XXXXXX";
    root = mkdtemp(tmpl);
    for (const Entry& e : entries) {
      fs::create_directories(root + "/" + e.dir + "/fd");
      for (std::size_t i = 0; i < e.fds.size(); ++i)
        fs::create_symlink(e.fds[i], root + "/" + e.dir + "/fd/" + std::to_string(i));
      if (e.comm) std::ofstream(root + "/" + e.dir + "/comm", std::ios::binary) << e.comm;
    }
  }
  ~ProcTree() { fs::remove_all(root); }
  std::string root;
};

dev_t RdevOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_rdev : 0;
}

std::string Names(const std::vector<platform::PortHolder>& holders) {
  std::string s;
  for (const auto& h : holders) s += std::to_string(h.pid) + ":" + h.name + " ";
  return s;
}

TEST(PortHolders, OnlyProcessesWithADescriptorOnTheDeviceCount) {
  ProcTree tree({
      {"100", {"/etc/hostname", "/dev/null"}, "minicom\n"},
      {"200", {"/etc/hostname", "/dev/zero"}, "other\n"},  // another device
      {"self", {"/dev/null"}, "alias\n"},                  // not a pid
      {"0042", {"/dev/null"}, "zero\n"},                   // not how a pid is written
      {"99999999999", {"/dev/null"}, "huge\n"},            // out of range
      {"300", {"/nonexistent/target"}, "gone\n"},          // exited while read
      {"400", {"/dev/null"}, "ter\x1bm\x7f"},              // unprintable, no line end
      {"500", {"/dev/null"}, nullptr},                     // comm unreadable
      {"600", {}, "nofds\n"},
      {"700", {"/dev/null"}, ""},
  });
  const dev_t port = RdevOf("/dev/null");
  struct Row {
    int self;
    std::string holders;
  } rows[] = {
      {1, "100:minicom 400:ter\\x1bm\\x7f 500:? 700:? "},
      {100, "400:ter\\x1bm\\x7f 500:? 700:? "},  // the caller itself is never its own holder
  };
  for (const Row& row : rows)
    EXPECT_EQ(Names(platform::FindPortHolders(port, row.self, tree.root)), row.holders) << row.self;
  EXPECT_TRUE(platform::FindPortHolders(port, 1, tree.root + "/missing").empty());
}

TEST(PortHolders, LinesNameEveryHolderAndTheGroup) {
  EXPECT_EQ(platform::PortHolderProblem("/dev/ttyUSB2", {{812, "ModemManager"}}),
            "/dev/ttyUSB2 is in use by process 812 (ModemManager); end it or let it release "
            "the port, then try again");
  EXPECT_NE(platform::PortHolderProblem("/dev/ttyUSB2", {{1, "a"}, {2, "b"}})
                .find("by processes 1 (a), 2 (b);"),
            std::string::npos);
  const std::string with_group = platform::PortPermissionProblem("/dev/ttyUSB2", "dialout");
  EXPECT_NE(with_group.find("group dialout"), std::string::npos);
  EXPECT_NE(with_group.find("usermod -aG dialout"), std::string::npos);
  EXPECT_NE(with_group.find("run as root"), std::string::npos);
  EXPECT_NE(platform::PortPermissionProblem("/dev/ttyUSB2", "").find("run as root"),
            std::string::npos);
}

class PtyHolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    node = ttyname(slave);
  }
  void TearDown() override {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    if (slave >= 0) close(slave);
    close(master);
  }
  // A program that keeps the pty open on its standard input, with no lock of any kind.
  void StartHolder() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    const char* argv[] = {"sleep", "30", nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Until the child has run its exec, its descriptors are ours in another process.
    for (int i = 0; i < 200; ++i) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "sleep") return;
      usleep(10000);
    }
    FAIL() << "the holder did not start";
  }
  int master = -1, slave = -1;
  pid_t child = -1;
  std::string node;
};

TEST_F(PtyHolder, AHolderWithoutALockIsFoundAndTheOpenRefused) {
  ASSERT_NO_FATAL_FAILURE(StartHolder());
  close(slave);  // only the holder keeps it now
  slave = -1;
  auto holders = platform::FindPortHolders(RdevOf(node), getpid());
  ASSERT_EQ(holders.size(), 1u) << Names(holders);
  EXPECT_EQ(holders[0].pid, child);
  EXPECT_EQ(holders[0].name, "sleep");

  platform::LinuxCommPorts ports;
  EXPECT_EQ(ports.Open(node), nullptr);
  EXPECT_EQ(platform::LastPortOpenProblem(), platform::PortHolderProblem(node, holders));

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  child = -1;
  auto port = ports.Open(node);
  EXPECT_NE(port, nullptr) << platform::LastPortOpenProblem();
  EXPECT_EQ(platform::LastPortOpenProblem(), "");
}

// The check runs in a child: as root the child gives up root first, since root may open
// anything.
TEST_F(PtyHolder, NoPermissionNamesTheGroupOfTheNode) {
  ASSERT_EQ(chmod(node.c_str(), 0), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(report[0]);
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    platform::LinuxCommPorts ports;
    bool refused = ports.Open(node) == nullptr;
    const std::string& why = platform::LastPortOpenProblem();
    if (write(report[1], why.data(), why.size()) < 0) _exit(3);
    _exit(refused ? 0 : 1);
  }
  close(report[1]);
  std::string why;
  char buffer[512];
  ssize_t n;
  while ((n = read(report[0], buffer, sizeof buffer)) > 0) why.append(buffer, n);
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << why;
  const std::string group = platform::GroupOfNode(node);
  ASSERT_NE(group, "");
  EXPECT_EQ(why, platform::PortPermissionProblem(node, group));
}

}  // namespace

namespace {

// A service that answered "I let go" closes the port a moment later: the port layer's
// check waits for that one process when it is the only holder, and only for it.
TEST(PortHolders, TheExpectedReleaserAloneIsWaitedFor) {
  const dev_t null_dev = RdevOf("/dev/null");
  ProcTree tree({{"4242", {"/dev/null"}, "ModemManager"}, {"77", {"/dev/null"}, "other"}});
  platform::ExpectPortRelease(4242, 5000);
  // Another holder beside it: refused at once, both named.
  EXPECT_EQ(Names(platform::FindPortHoldersAfterRelease(null_dev, 1, tree.root)), "77:other 4242:ModemManager ");
  fs::remove(tree.root + "/77/fd/0");
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fs::remove(tree.root + "/4242/fd/0");
  });
  EXPECT_EQ(Names(platform::FindPortHoldersAfterRelease(null_dev, 1, tree.root)), "");
  closer.join();
  // One that keeps the port is named once the wait is over; nobody expected: no wait.
  ProcTree keeps({{"4242", {"/dev/null"}, "ModemManager"}});
  platform::ExpectPortRelease(4242, 60);
  EXPECT_EQ(Names(platform::FindPortHoldersAfterRelease(null_dev, 1, keeps.root)), "4242:ModemManager ");
  platform::ExpectPortRelease(0, 5000);
  EXPECT_EQ(Names(platform::FindPortHoldersAfterRelease(null_dev, 1, keeps.root)), "4242:ModemManager ");
  EXPECT_TRUE(platform::WaitUntilReleasedBy(null_dev, 0, 60, keeps.root));
}

}  // namespace
