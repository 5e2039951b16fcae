/*
 * Runs the MBIM log against real files in a fresh directory under /tmp and compares whole lines,
 * file sizes and modes. The fixture points the fake system services at that directory; they also
 * give a fixed time and collect the debug lines, which is why every expected line has the same
 * stamp. Lines reach the debug output whether or not the log is open, but the file only between
 * Open and Close. The tests go from the line format and trimming to refused paths, the choice of
 * directory and the cutting of long lines, and end with the masking of AUTHDATA texts.
 */
#include "log/MbimLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FakeSystemServices.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so an empty result does not prove that
// the file exists.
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
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/apnora-mbimlog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    system.temp_dir = dir.string() + "/";
    log_dir = dir / ("apnora-" + std::to_string(geteuid()));
    // Made beforehand, so that a test can put a file or another entry at the log's path before
    // Open runs.
    ASSERT_EQ(mkdir(log_dir.c_str(), 0700), 0);
    log_path = log_dir / "MBIM_tester.log";
  }
  void TearDown() override {
    log.Close();
    // Gives the owner full access to the directory again, since remove_all needs it to list and
    // delete what is inside.
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(dir);
  }

  FakeSystemServices system;
  // The order of these members matters: the fake is built before the scope that installs it, and
  // the log, declared last, is destroyed first, while the fake is still in place.
  platform::SystemServices::Scope scope{system};
  fs::path dir;
  fs::path log_dir;
  fs::path log_path;
  CMbimLog log;
};

TEST_F(MbimLogTest, LinesCarryTimeLevelAndMessageInBothOutputs) {
  log.LogInfo("before %s", "open");
  EXPECT_FALSE(fs::exists(log_path));
  ASSERT_TRUE(log.Open());
  EXPECT_EQ(log.LogName(), "MBIM_tester");
  EXPECT_EQ(log.LogPath(), log_path.string());
  log.LogError("code %d", 5);
  // The percent sign comes in through an argument and must stay as it is. Formatting the finished
  // line a second time would read "% s" as a conversion.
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
  // Opening an open log succeeds and goes on with the same file: "one" is still there in front of
  // "two".
  EXPECT_TRUE(log.Open());
  log.LogInfo("two");
  EXPECT_EQ(ReadFile(log_path), "[07-14 09:05:03:042] INFO:one\n[07-14 09:05:03:042] INFO:two\n");
}

TEST_F(MbimLogTest, TrimsAtTheLimit) {
  struct Case {
    std::size_t size;
    // Bytes of the old file that survive Open. The limit itself already trims: 102399 bytes stay
    // and grow to 102427 with the new line, while 102400 bytes go and leave only the 28.
    std::size_t kept;
  } cases[] = {{102399, 102399}, {102400, 0}, {200000, 0}};
  for (const auto& c : cases) {
    WriteFile(log_path, c.size);
    ASSERT_TRUE(log.Open()) << c.size;
    log.LogInfo("x");
    log.Close();
    // The 28 are 20 for the bracketed time, 1 blank, 5 for "INFO:", the "x" and the newline.
    EXPECT_EQ(fs::file_size(log_path), c.kept + 28) << c.size;  // one line of 28 bytes
    fs::remove(log_path);
  }
}

TEST_F(MbimLogTest, AReopenNeverTrimsTheFileItHoldsButTheNextOpenAfterCloseDoes) {
  ASSERT_TRUE(log.Open());
  // The messages alone come to 110000 bytes if none is cut; the assertion after the loop makes
  // sure that the limit was really passed, as the reopen would prove nothing otherwise.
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
  ASSERT_TRUE(log.Open());
  EXPECT_EQ(fs::status(log_path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::file_size(log_path), 0u);
}

// What lies at a path: its inode, kind, mode and owner, and its text when it is a file.
struct Seen {
  // Tells a file that was deleted and made again from the one that stood there, even when text and
  // mode are the same.
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  std::string text;
  // Compares all four members, so a single EXPECT_EQ notices a replaced, rewritten, re-owned or
  // re-moded entry.
  bool operator==(const Seen&) const = default;
};

Seen Look(const fs::path& path) {
  struct stat st {};
  // lstat looks at a link itself and not at its target. A missing entry gives the default Seen, so
  // "still missing" compares equal as well.
  if (lstat(path.c_str(), &st) != 0) return {};
  // Only regular files are read: opening a FIFO for reading would block until somebody writes to
  // it.
  return {st.st_ino, st.st_mode, st.st_uid, S_ISREG(st.st_mode) ? ReadFile(path) : ""};
}

// Runs Open twice and a line between, with standard output and error captured.
struct Outputs {
  bool opened;
  std::string out, err;
};

// Both captures have to be ended before the next call, because GoogleTest allows one capturer per
// stream at a time. The result of the first Open is the one returned.
Outputs OpenCaptured(CMbimLog& log) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const bool opened = log.Open();
  log.LogInfo("x");
  log.Open();  // a second refusal says nothing more
  std::fflush(stdout);
  Outputs o{opened, ::testing::internal::GetCapturedStdout(), ""};
  o.err = ::testing::internal::GetCapturedStderr();
  return o;
}

// Whatever stands at the log's path or in place of its directory is neither followed,
// written, trimmed nor deleted; Open says so in one line on standard error and nothing on
// standard output.
TEST_F(MbimLogTest, PlantedEntriesAreNeitherFollowedWrittenNorDeleted) {
  struct Case {
    const char* name;
    // Runs with the private log folder in place and empty. An ASSERT inside leaves only the
    // lambda, so the checks of that row still run after it fails.
    std::function<void(const fs::path& victim)> plant;
    // Has to be the end of the line, since the check looks for it followed by the newline.
    std::string said;  // the path and reason of the line
    // Giving a file to another user takes root, so these rows are skipped for anybody else.
    bool needs_root = false;
  } cases[] = {
      {"a link to a file", [&](const fs::path& v) { fs::create_symlink(v, log_path); }, "MBIM_tester.log: a link"},
      {"a dangling link", [&](const fs::path& v) { fs::create_symlink(v.string() + "-none", log_path); },
       "MBIM_tester.log: a link"},
      {"a FIFO", [&](const fs::path&) { ASSERT_EQ(mkfifo(log_path.c_str(), 0600), 0); }, "MBIM_tester.log: a FIFO"},
      {"a hard link", [&](const fs::path& v) { fs::create_hard_link(v, log_path); },
       "MBIM_tester.log: has 2 links"},
      {"a directory", [&](const fs::path&) { fs::create_directory(log_path); }, "MBIM_tester.log: a directory"},
      {"another user's file",
       [&](const fs::path&) {
         // Well above the trim limit, so that a log which trimmed before it checked the owner
         // would show in the size.
         WriteFile(log_path, 200000);
         ASSERT_EQ(chown(log_path.c_str(), 65534, 65534), 0);
       },
       "MBIM_tester.log: belongs to user 65534", true},
      {"a directory others may write",
       [&](const fs::path&) { ASSERT_EQ(chmod(log_dir.c_str(), 0770), 0); },
       log_dir.filename().string() + ": writable by group or others"},
      {"another user's directory",
       [&](const fs::path&) { ASSERT_EQ(chown(log_dir.c_str(), 65534, 65534), 0); },
       log_dir.filename().string() + ": belongs to user 65534", true},
      {"a link in place of the directory",
       [&](const fs::path&) {
         fs::remove(log_dir);
         fs::create_directory(dir / "elsewhere");
         // The target is itself private and owned by this user, which leaves the link as the only
         // ground for refusal.
         fs::permissions(dir / "elsewhere", fs::perms::owner_all);
         fs::create_symlink(dir / "elsewhere", log_dir);
       },
       log_dir.filename().string() + ": a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) continue;
    const fs::path victim = dir / "victim";
    WriteFile(victim, 10);
    c.plant(victim);
    const Seen path_before = Look(log_path), dir_before = Look(log_dir), victim_before = Look(victim);
    // A new log for each row, because one that has already reported a refusal stays silent the
    // next time.
    CMbimLog fresh;
    const Outputs o = OpenCaptured(fresh);
    EXPECT_FALSE(o.opened);
    EXPECT_FALSE(fresh.IsOpen());
    EXPECT_EQ(o.out, "");
    // OpenCaptured calls Open twice, so one newline also proves that the second refusal was
    // silent.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.err.rfind("apnora: the MBIM log is not kept: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.said + "\n"), std::string::npos) << o.err;
    EXPECT_EQ(Look(log_path), path_before);
    EXPECT_EQ(Look(log_dir), dir_before);
    EXPECT_EQ(Look(victim), victim_before);
    // Passes for rows without this directory too; where it exists, nothing may have been created
    // in it through the link.
    EXPECT_EQ(fs::is_directory(dir / "elsewhere") && !fs::is_empty(dir / "elsewhere"), false);
    EXPECT_EQ(system.DebugLines().back(), "[07-14 09:05:03:042] INFO:x\n");  // lines still go there
    // On a link remove_all deletes the link and not what it points to, so "elsewhere" is removed
    // separately.
    fs::remove_all(log_dir);
    fs::remove_all(dir / "elsewhere");
    fs::remove(victim);
    ASSERT_EQ(mkdir(log_dir.c_str(), 0700), 0);
  }
}

// A temporary directory that cannot hold the folder still costs one line, whatever its name.
TEST_F(MbimLogTest, AnUnusableTemporaryDirectoryIsSaidInOneLine) {
  // The newline in the name must come out as \x0a, or the message would spread over two lines.
  system.temp_dir = dir.string() + "/no\nsuch/";
  const Outputs o = OpenCaptured(log);
  EXPECT_FALSE(o.opened);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "apnora: the MBIM log is not kept: " + dir.string() + "/no\\x0asuch/apnora-" +
                       std::to_string(geteuid()) + ": cannot be created: No such file or directory\n");
}

// The runtime directory is used only when it is an absolute path to a directory of this
// user that nobody else may write; else the private folder in the temporary directory.
TEST_F(MbimLogTest, TheRuntimeDirectoryIsUsedOnlyWhenItIsPrivate) {
  const fs::path runtime = dir / "run";
  struct Case {
    const char* name;
    std::string setting;
    mode_t mode;
    fs::path expected;
  } cases[] = {
      {"private", runtime.string(), 0700, runtime / "apnora" / "MBIM_tester.log"},
      {"private, with a slash", runtime.string() + "/", 0700, runtime / "apnora" / "MBIM_tester.log"},
      {"others may write it", runtime.string(), 0777, log_path},
      {"relative", "run", 0700, log_path},
      {"missing", (dir / "none").string(), 0700, log_path},
      {"empty", "", 0700, log_path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    // mkdir's mode is reduced by the umask, so 0777 could end up as 0755 and no longer be writable
    // by others; chmod sets it exactly.
    ASSERT_EQ(chmod(runtime.c_str(), c.mode), 0);
    system.settings["XDG_RUNTIME_DIR"] = c.setting;
    CMbimLog fresh;
    ASSERT_TRUE(fresh.Open());
    fresh.LogInfo("x");
    EXPECT_EQ(fresh.LogPath(), c.expected.string());
    // Exactly one line, so the log really went to the expected place and nothing was left there by
    // an earlier row.
    EXPECT_EQ(fs::file_size(c.expected), 28u);
    EXPECT_EQ(fs::status(c.expected.parent_path()).permissions(), fs::perms::owner_all);
    fresh.Close();
    fs::remove_all(runtime);
    // Rows that fall back share this path, and a file left over would make the next one 56 bytes
    // long.
    fs::remove(log_path);
  }
}

// A missing private folder is made owner-only.
TEST_F(MbimLogTest, TheFolderIsCreatedOwnerOnly) {
  fs::remove(log_dir);
  ::umask(0);
  // Open runs with an empty umask, so the folder's mode is owed to the log alone. The result is
  // asserted only after the mask is set again, as a failing ASSERT would leave the test before
  // that.
  const bool opened = log.Open();
  ::umask(022);
  ASSERT_TRUE(opened);
  EXPECT_EQ(fs::status(log_dir).permissions(), fs::perms::owner_all);
  EXPECT_EQ(log.LogPath(), log_path.string());
}

TEST_F(MbimLogTest, LongMessagesAreCutAndTheLineStillEnds) {
  ASSERT_TRUE(log.Open());
  log.LogInfo("%s", std::string(5000, 'm').c_str());
  std::string line = system.DebugLines().back();
  // One byte of the buffer goes to the terminating null, so a full line has kLineSize - 1 bytes,
  // its newline included.
  EXPECT_EQ(line.size(), CMbimLog::kLineSize - 1);
  EXPECT_EQ(line.back(), '\n');
  log.Close();
  EXPECT_EQ(ReadFile(log_path), line);
}

// The line is cut where one "%s%s\n" of the whole line into kLineSize bytes would cut it,
// at every length around the edge; a %c of 0 ends the message as it ends a string.
TEST_F(MbimLogTest, LinesAroundTheCutAreCutWhereTheBufferEnds) {
  const std::string prefix = "[07-14 09:05:03:042] INFO:";
  // Two bytes are taken off for the newline and the terminating null, and 26 for the prefix. A
  // message of this length just fits; one byte more gives a line of the same length with the last
  // "m" lost.
  const std::size_t edge = CMbimLog::kLineSize - 2 - prefix.size();  // the longest whole message
  ASSERT_TRUE(log.Open());
  std::string expected_file;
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

// The secrets sit in different places: a command has them in its last two fields, an answer in the
// two after the type, and the remaining text field stays readable. Empty secrets in a command are
// masked too. Where the fields cannot be told apart, everything after "=" or ":" becomes ***, and
// texts without AUTHDATA values pass unchanged.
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
