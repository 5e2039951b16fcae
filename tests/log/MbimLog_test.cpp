/*
 * Runs CMbimLog on a real temporary directory with fake system services, and compares what lands
 * in the log file with what the debugger receives. The debugger gets every line, the file only
 * those written between Open and Close. The tests also cover which files Open accepts, when it
 * starts an oversized one afresh, where long lines are cut and how secrets in AT text are masked.
 */
#include "log/MbimLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FakeSystemServices.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, 'x');
}

class MbimLogTest : public ::testing::Test {
 protected:
  // Each test gets a directory of its own, and the fake reports it as the temporary directory,
  // which is where the log places its file. The trailing slash is part of that value.
  void SetUp() override {
    char pattern[] = "/tmp/apnora-mbimlog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    system.temp_dir = dir.string() + "/";
    log_path = dir / "MBIM_tester.log";
  }
  void TearDown() override {
    log.Close();
    // Owner rights are restored first so that the directory can be emptied even if a test has
    // restricted them.
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(dir);
  }

  FakeSystemServices system;
  platform::SystemServices::Scope scope{system};
  fs::path dir;
  fs::path log_path;
  // Declared last and so destroyed first, while the fake services are still installed.
  CMbimLog log;
};

TEST_F(MbimLogTest, LinesCarryTimeLevelAndMessageInBothOutputs) {
  // Not open yet, so this line reaches the debugger alone and must not create the file.
  log.LogInfo("before %s", "open");
  EXPECT_FALSE(fs::exists(log_path));
  ASSERT_TRUE(log.Open());
  EXPECT_EQ(log.LogName(), "MBIM_tester");
  EXPECT_EQ(log.LogPath(), log_path.string());
  log.LogError("code %d", 5);
  log.LogInfo("%s", "100% sure");
  log.LogInfo("50%% off");
  log.Close();
  EXPECT_TRUE(log.LogPath().empty());
  log.LogInfo("after close");

  const char* expected_file =
      "[07-14 09:05:03:042] ERRO:code 5\n"
      "[07-14 09:05:03:042] INFO:100% sure\n"
      "[07-14 09:05:03:042] INFO:50% off\n";
  EXPECT_EQ(ReadFile(log_path), expected_file);
  EXPECT_EQ(system.DebugLines(),
            (std::vector<std::string>{"[07-14 09:05:03:042] INFO:before open\n",
                                      "[07-14 09:05:03:042] ERRO:code 5\n",
                                      "[07-14 09:05:03:042] INFO:100% sure\n",
                                      "[07-14 09:05:03:042] INFO:50% off\n",
                                      "[07-14 09:05:03:042] INFO:after close\n"}));
}

TEST_F(MbimLogTest, CreatesAnOwnerOnlyFileAndAReopenKeepsTheStream) {
  ASSERT_TRUE(log.Open());
  struct stat st {};
  ASSERT_EQ(lstat(log_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  log.LogInfo("one");
  // Opening an open log succeeds and changes nothing: both lines end up in the same file, in
  // order.
  EXPECT_TRUE(log.Open());
  log.LogInfo("two");
  EXPECT_EQ(ReadFile(log_path), "[07-14 09:05:03:042] INFO:one\n[07-14 09:05:03:042] INFO:two\n");
}

// The limit itself already counts as too big: 102399 bytes are kept and appended to, 102400 are
// dropped.
TEST_F(MbimLogTest, TrimsAtTheLimit) {
  struct Case {
    std::size_t size;
    std::size_t kept;
  } cases[] = {{102399, 102399}, {102400, 0}, {200000, 0}};
  for (const auto& c : cases) {
    WriteFile(log_path, c.size);
    ASSERT_TRUE(log.Open()) << c.size;
    log.LogInfo("x");
    log.Close();
    // The stamp and level take 26 bytes, then come the "x" and the newline.
    EXPECT_EQ(fs::file_size(log_path), c.kept + 28) << c.size;  // one line of 28 bytes
    fs::remove(log_path);
  }
}

TEST_F(MbimLogTest, AReopenNeverTrimsTheFileItHoldsButTheNextOpenAfterCloseDoes) {
  ASSERT_TRUE(log.Open());
  // Whole lines of 26 + 1000 + 1 bytes would make 112970 in total, beyond the 102400 at which a
  // fresh Open trims.
  for (int i = 0; i < 110; ++i) log.LogInfo("%s", std::string(1000, 'y').c_str());
  ASSERT_GE(fs::file_size(log_path), static_cast<std::uintmax_t>(CMbimLog::kTrimSize));
  ASSERT_TRUE(log.Open());
  log.LogInfo("after reopen");
  const std::string last = "[07-14 09:05:03:042] INFO:after reopen\n";
  std::string text = ReadFile(log_path);
  ASSERT_GT(text.size(), last.size());  // the held file is the one at the path, not unlinked
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  log.Close();
  ASSERT_TRUE(log.Open());
  EXPECT_EQ(fs::file_size(log_path), 0u);
}

TEST_F(MbimLogTest, ReadOnlyOversizedFileLosesTheAttributeAndIsReplaced) {
  WriteFile(log_path, 102400);
  fs::permissions(log_path, fs::perms::owner_read);
  // The attribute lives in the fake's set, separate from the mode bits changed above, so the test
  // can see that it was cleared.
  system.read_only.insert(log_path.string());
  ASSERT_TRUE(log.Open());
  EXPECT_TRUE(system.read_only.empty());  // the attribute was cleared first
  EXPECT_EQ(fs::file_size(log_path), 0u);
}

TEST_F(MbimLogTest, LinkIsNeverFollowed) {
  fs::path target = dir / "victim";
  WriteFile(target, 10);
  fs::create_symlink(target, log_path);
  ASSERT_TRUE(log.Open());  // the link is removed and a file of our own takes its place
  log.LogInfo("x");
  // Still its original 10 bytes: neither the trim nor the new line went through the link.
  EXPECT_EQ(fs::file_size(target), 10u);
  EXPECT_FALSE(fs::is_symlink(log_path));
  EXPECT_TRUE(fs::is_regular_file(log_path));

  // Nothing exists at this path yet, and without O_CREAT the call must not make a file.
  int fd = OpenOwnLogFile((dir / "link").c_str(), O_RDWR | O_APPEND);
  EXPECT_EQ(fd, -1);
  fs::create_symlink(target, dir / "link");
  // Now the path is a link to a regular file. Even with O_CREAT it is refused, with the error that
  // open gives for a link under O_NOFOLLOW.
  fd = OpenOwnLogFile((dir / "link").c_str(), O_RDWR | O_APPEND | O_CREAT);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, ELOOP);
}

TEST_F(MbimLogTest, OnlyARegularFileOfOurOwnIsAccepted) {
  fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(OpenOwnLogFile(fifo.c_str(), O_RDWR | O_APPEND | O_CREAT), -1);  // and no hang
  EXPECT_EQ(errno, EPERM);

  fs::path foreign = dir / "foreign";
  WriteFile(foreign, 1);
  // The pipe check above has already run for every user. Only the change of owner needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_EQ(OpenOwnLogFile(foreign.c_str(), O_RDWR | O_APPEND | O_CREAT), -1);
  EXPECT_EQ(errno, EPERM);
}

TEST_F(MbimLogTest, UnusablePathMakesOpenFailButLinesStillReachTheDebugger) {
  fs::create_directory(log_path);  // neither opened, nor deleted
  EXPECT_FALSE(log.Open());
  EXPECT_FALSE(log.IsOpen());
  log.LogInfo("still");
  EXPECT_EQ(system.DebugLines().back(), "[07-14 09:05:03:042] INFO:still\n");
}

TEST_F(MbimLogTest, LongMessagesAreCutAndTheLineStillEnds) {
  ASSERT_TRUE(log.Open());
  log.LogInfo("%s", std::string(5000, 'm').c_str());
  std::string line = system.DebugLines().back();
  // The last byte of the line buffer holds the terminating zero, and the newline is kept by
  // cutting the message instead.
  EXPECT_EQ(line.size(), CMbimLog::kLineSize - 1);
  EXPECT_EQ(line.back(), '\n');
  log.Close();
  EXPECT_EQ(ReadFile(log_path), line);
}

// The line is cut where one "%s%s\n" of the whole line into kLineSize bytes would cut it,
// at every length around the edge; a %c of 0 ends the message as it ends a string.
TEST_F(MbimLogTest, LinesAroundTheCutAreCutWhereTheBufferEnds) {
  const std::string prefix = "[07-14 09:05:03:042] INFO:";
  // Two bytes are reserved, for the newline and the terminating zero, and the prefix takes 26
  // more. A message of edge + 1 therefore loses its last character.
  const std::size_t edge = CMbimLog::kLineSize - 2 - prefix.size();  // the longest whole message
  ASSERT_TRUE(log.Open());
  std::string expected_file;
  // Length 0 leaves the prefix and newline alone, edge - 1 and edge fit whole, and the rest are
  // cut to the same line.
  for (std::size_t length : {std::size_t{0}, edge - 1, edge, edge + 1, edge + 2, CMbimLog::kLineSize}) {
    SCOPED_TRACE(length);
    const std::string message(length, 'm');
    log.LogInfo("%s", message.c_str());
    const std::string expected = (prefix + message).substr(0, CMbimLog::kLineSize - 2) + "\n";
    EXPECT_EQ(system.DebugLines().back(), expected);
    expected_file += expected;
  }
  log.LogInfo("a%cb", 0);
  EXPECT_EQ(system.DebugLines().back(), prefix + "a\n");
  expected_file += prefix + "a\n";
  log.Close();
  EXPECT_EQ(ReadFile(log_path), expected_file);
}

// A command keeps its third field and has the last two masked, even when they are empty. A reply
// line has its first two quoted fields masked and keeps the last, since the order differs:
// 16,2,"pw","user","" becomes 16,2,"***","***","". When the fields cannot be told apart,
// everything after the name is replaced. The query form and other commands pass unchanged.
TEST(MaskAuthDataSecrets, Table) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"AT^AUTHDATA=16,2,\"44010\",\"secret\",\"user\"", "AT^AUTHDATA=16,2,\"44010\",\"***\",\"***\""},
      {"AT^AUTHDATA=16,0,\"\",\"\",\"\"", "AT^AUTHDATA=16,0,\"\",\"***\",\"***\""},
      {"at^authdata=1,1,\"\",\"p\",\"u\"", "at^authdata=1,1,\"\",\"***\",\"***\""},
      {"AT^AUTHDATA=16,2,\"\",\"se\"cret\",\"u\"", "AT^AUTHDATA=***"},  // fields unclear
      {"AT^AUTHDATA=16,2,\"\",\"secret", "AT^AUTHDATA=***"},
      {"\r\n^AUTHDATA: 16,2,\"pw\",\"user\",\"\"\r\n^AUTHDATA: 1,1,\"a\",\"b\",\"44010\"\r\nOK\r\n",
       "\r\n^AUTHDATA: 16,2,\"***\",\"***\",\"\"\r\n^AUTHDATA: 1,1,\"***\",\"***\",\"44010\"\r\nOK\r\n"},
      {"^AUTHDATA: 16,1\r\n", "^AUTHDATA:***\r\n"},
      {"AT^AUTHDATA?", "AT^AUTHDATA?"},
      {"AT+CGDCONT=16,\"IP\",\"web\",\"\",0,0", "AT+CGDCONT=16,\"IP\",\"web\",\"\",0,0"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskAuthDataSecrets(c.text), c.masked) << c.text;
}

}  // namespace
