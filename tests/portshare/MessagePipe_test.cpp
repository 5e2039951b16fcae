/*
 * Checks the local message pipe from the naming of its socket to the end of a connection. The
 * first test covers the mapping from pipe name to path, the RuntimeDir tests cover which
 * directories may hold the socket, and the Pipe tests run client and server inside this one
 * process. A client can connect while its connection still waits in the server's queue, so many
 * tests connect first and accept afterwards on the same thread. Each fixture works in a new
 * temporary directory and removes it at the end.
 */
#include "platform/MessagePipe.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "FakeSystemServices.h"
#include "platform/Timing.h"

namespace {

using platform::CMessagePipe;
using platform::CMessagePipeServer;

TEST(PipeSocketPath, DerivedFromThePipeName) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\\\\.\\pipe\\KORVEX QRTS ATR2SMGR_COMMMGR PIPE NAME", "/r/KORVEX_QRTS_ATR2SMGR_COMMMGR_PIPE_NAME.sock"},
      {"\\\\.\\PIPE\\a.b-c", "/r/a.b-c.sock"},
      {"\\\\.\\pipe\\../../etc/x", "/r/_._.._etc_x.sock"},
      {"\\\\.\\pipe\\", std::nullopt},
      {"KORVEX", std::nullopt},
      {"\\\\.\\pipe\\" + std::string(200, 'x'), std::nullopt},
  };
  // The prefix matches in either case, and spaces, slashes and a leading dot become underscores,
  // so ../../etc/x turns into the single file name _._.._etc_x and cannot leave /r. No path is
  // given for an empty name, a missing prefix or a name too long for a socket address.
  for (auto& [name, path] : cases) EXPECT_EQ(platform::PipeSocketPath("/r", name), path) << name;
}

class RuntimeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/apnora-rd-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(base); }
  // The fake setting is in force only during this call, and the reason for a refusal lands in
  // error.
  std::optional<std::string> With(const std::string& dir) {
    fake.settings["APNORA_RUNTIME_DIR"] = dir;
    platform::SystemServices::Scope s(fake);
    return platform::RuntimeDirectory(&error);
  }
  std::string base, error;
  FakeSystemServices fake;
};

TEST_F(RuntimeDir, MissingDirectoryIsCreatedOwnerOnly) {
  auto dir = With(base + "/rt/");
  // The trailing slash is dropped from the result.
  ASSERT_EQ(dir, base + "/rt");
  struct stat st {};
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RuntimeDir, UnsafeDirectoriesAreRefused) {
  mkdir((base + "/open").c_str(), 0700);
  // A separate chmod is needed because the umask trims the mode given to mkdir: with 022, 0777
  // would become 0755 and the directory would not be open to all.
  chmod((base + "/open").c_str(), 0777);
  mkdir((base + "/group").c_str(), 0700);
  chmod((base + "/group").c_str(), 0770);
  mkdir((base + "/real").c_str(), 0700);
  // The target is a proper 0700 directory, so only the link itself can be the reason for the
  // refusal.
  symlink((base + "/real").c_str(), (base + "/link").c_str());
  close(creat((base + "/file").c_str(), 0600));
  for (const char* name : {"/open", "/group", "/link", "/file", "/no/such/parent"}) {
    EXPECT_EQ(With(base + name), std::nullopt) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  EXPECT_EQ(With("relative/dir"), std::nullopt);
}

TEST_F(RuntimeDir, DirectoryOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  mkdir((base + "/theirs").c_str(), 0700);
  ASSERT_EQ(chown((base + "/theirs").c_str(), 12345, 12345), 0);
  EXPECT_EQ(With(base + "/theirs"), std::nullopt);
}

class Pipe : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/apnora-mp-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/p.sock";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // A failed connect is recorded but does not end the test, and p is then returned as it stands,
  // so a caller that uses the pointer should assert it first.
  std::shared_ptr<CMessagePipe> ConnectOk() {
    std::shared_ptr<CMessagePipe> p;
    EXPECT_EQ(CMessagePipe::Connect(path, 0, {}, p), CMessagePipe::ConnectStatus::Ok);
    return p;
  }
  std::string dir, path;
};

TEST_F(Pipe, WholeMessagesBothWays) {
  CMessagePipeServer server;
  ASSERT_TRUE(server.Listen(path));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the owner may connect to the socket.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto client = ConnectOk();
  ASSERT_TRUE(client);
  auto conn = server.Accept();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Peer().pid, getpid());
  // Both messages are written before the first read. A plain byte stream could return them joined;
  // here each read must give exactly one.
  EXPECT_EQ(client->Write("hello", 5), 5);
  EXPECT_EQ(client->Write("world!", 6), 6);
  char buf[16];
  size_t n = 0;
  ASSERT_EQ(conn->Read(buf, sizeof(buf), &n), CMessagePipe::ReadStatus::Message);
  EXPECT_EQ(std::string(buf, n), "hello");
  ASSERT_EQ(conn->Read(buf, sizeof(buf), &n), CMessagePipe::ReadStatus::Message);
  EXPECT_EQ(std::string(buf, n), "world!");
  // A message longer than the buffer is not cut into pieces: it fails as a whole.
  std::string big(40, 'x');
  EXPECT_EQ(conn->Write(big.data(), big.size()), 40);
  EXPECT_EQ(client->Read(buf, sizeof(buf), &n), CMessagePipe::ReadStatus::TooLong);
  conn.reset();
  // The rest of the 40 byte message is not delivered by a second read: it was dropped whole, so
  // the next result is the closed connection.
  EXPECT_EQ(client->Read(buf, sizeof(buf), &n), CMessagePipe::ReadStatus::Closed);
}

TEST_F(Pipe, AbsentServer) {
  std::shared_ptr<CMessagePipe> p;
  EXPECT_EQ(CMessagePipe::Connect(path, 0, {}, p), CMessagePipe::ConnectStatus::Absent);
  CMessagePipeServer server;
  ASSERT_TRUE(server.Listen(path));
  server.Close();  // the path goes with it
  EXPECT_EQ(CMessagePipe::Connect(path, 0, {}, p), CMessagePipe::ConnectStatus::Absent);
}

TEST_F(Pipe, BusyServerIsWaitedFor) {
  CMessagePipeServer server;
  // With a backlog of 0 a single connection that is not accepted fills the queue, which makes the
  // next connect Busy.
  ASSERT_TRUE(server.Listen(path, 0));
  auto first = ConnectOk();  // fills the queue of a server that does not accept
  std::shared_ptr<CMessagePipe> p;
  EXPECT_EQ(CMessagePipe::Connect(path, 0, {}, p), CMessagePipe::ConnectStatus::Busy);
  EXPECT_EQ(CMessagePipe::Connect(path, 30, {}, p), CMessagePipe::ConnectStatus::Busy);
  // The callback returns true, which asks the connect to give up, so the result is Busy despite
  // the limit of 5000 ms.
  EXPECT_EQ(CMessagePipe::Connect(path, 5000, [] { return true; }, p), CMessagePipe::ConnectStatus::Busy);
  std::thread acceptor([&] {
    platform::SleepMs(50);
    // Accepting takes the first client out of the queue and makes room for the connect that is
    // waiting on the main thread.
    auto c = server.Accept();
  });
  EXPECT_EQ(CMessagePipe::Connect(path, 5000, {}, p), CMessagePipe::ConnectStatus::Ok);
  acceptor.join();
}

// Wake ends one read and leaves the connection open, so the same client can read again. Shutdown
// ends the connection itself: the read gives Closed and a later write gives -1. The 30 ms pauses
// let each read block first.
TEST_F(Pipe, WakeEndsABlockedReadAndShutdownBreaksIt) {
  CMessagePipeServer server;
  ASSERT_TRUE(server.Listen(path));
  auto client = ConnectOk();
  auto conn = server.Accept();
  ASSERT_TRUE(conn);
  char buf[8];
  size_t n;
  std::thread waker([&] {
    platform::SleepMs(30);
    client->Wake();
  });
  EXPECT_EQ(client->Read(buf, sizeof(buf), &n), CMessagePipe::ReadStatus::Woken);
  waker.join();
  std::thread breaker([&] {
    platform::SleepMs(30);
    client->Shutdown();
  });
  EXPECT_EQ(client->Read(buf, sizeof(buf), &n), CMessagePipe::ReadStatus::Closed);
  breaker.join();
  EXPECT_EQ(client->Write("x", 1), -1);
}

struct DenyAll : platform::IPeerPolicy {
  bool TrustServer(const platform::PeerCredentials&) override { return false; }
};

// The client drops the connection when the policy says no, and p stays empty. The server can still
// accept it from the queue, but its read gives Closed and no message, so nothing was sent before
// the check.
TEST_F(Pipe, UntrustedServerGetsNothing) {
  CMessagePipeServer server;
  ASSERT_TRUE(server.Listen(path));
  DenyAll deny;
  platform::PeerPolicy::Scope scope(deny);
  std::shared_ptr<CMessagePipe> p;
  EXPECT_EQ(CMessagePipe::Connect(path, 0, {}, p), CMessagePipe::ConnectStatus::Untrusted);
  EXPECT_FALSE(p);
  auto conn = server.Accept();
  ASSERT_TRUE(conn);
  char buf[8];
  size_t n;
  EXPECT_EQ(conn->Read(buf, sizeof(buf), &n), CMessagePipe::ReadStatus::Closed);
}

// The connect succeeds before the server has looked at the peer, because it only needs a place in
// the queue. The client learns of the refusal when its read gives Closed.
TEST_F(Pipe, ServerRefusesAnUntrustedClient) {
  CMessagePipeServer server;
  ASSERT_TRUE(server.Listen(path));
  auto client = ConnectOk();
  EXPECT_EQ(server.Accept([](const platform::PeerCredentials&) { return false; }), nullptr);
  char buf[8];
  size_t n;
  EXPECT_EQ(client->Read(buf, sizeof(buf), &n), CMessagePipe::ReadStatus::Closed);
}

// An ordinary file at the path makes Listen fail, where removing it to make way for the socket
// would destroy someone's data.
TEST_F(Pipe, ListenDoesNotReplaceAFile) {
  close(creat(path.c_str(), 0600));
  CMessagePipeServer server;
  EXPECT_FALSE(server.Listen(path));
}

}  // namespace
