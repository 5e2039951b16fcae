// The card opened through mbim-proxy, as on a system whose ModemManager keeps the card: the
// test moves into a network namespace of its own (abstract sockets are per namespace, so it
// never meets a proxy of the machine, and the platform finds only the one started here),
// starts mbim-proxy there and drives the libmbim platform against a small MBIM function on
// a pty whose real path the proxy opens.
//
// A program of its own: a new network namespace is the calling thread's only, so the
// platform's worker thread must be started after the move, by this thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "AdvisedManager.h"
#include "PtyMbimResponder.h"
#include "platform/Timing.h"
#include "platform/mbn/MbimProxyProbe.h"

extern char** environ;

namespace {

using namespace mbntest;

constexpr char kProxy[] = "/usr/libexec/mbim-proxy";
const std::u16string kVendorId = u"{3C83A6ED-801E-4340-98F0-F8DC33BAA7CC}";

// How many descriptors of process `pid` ("self" for this one) are open on `path`.
int HoldersIn(const std::string& pid, const std::string& path) {
  int n = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec) == path) ++n;
  }
  return n;
}

// mbim-proxy started in this namespace and ended by its pid, whatever the test's outcome.
class ProxyProcess {
 public:
  ProxyProcess() {
    char tmpl[] = "/tmp/apnora-mbim-proxy-XXXXXX";
    if (mkdtemp(tmpl)) m_log = std::string(tmpl) + "/proxy.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(kProxy), const_cast<char*>("--verbose"), nullptr};
    if (posix_spawn(&m_pid, kProxy, &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProxyProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    if (!m_log.empty()) std::filesystem::remove_all(std::filesystem::path(m_log).parent_path());
  }
  // True once the proxy listens; false when it ended first or did not come up in 10 s.
  bool WaitListening() {
    for (int i = 0; i < 1000 && m_pid > 0; ++i) {
      if (platform::mbn::MbimProxyRunning()) return true;
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
      }
      platform::SleepMs(10);
    }
    return false;
  }
  bool Started() const { return m_pid > 0; }
  std::string Pid() const { return std::to_string(m_pid); }
  std::string Log() const {
    std::ifstream f(m_log);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  pid_t m_pid = -1;
  std::string m_log;
};

TEST(MbimProxy, CardOpensThroughTheProxyAndVendorTrafficPasses) {
  if (access(kProxy, X_OK) != 0) GTEST_SKIP() << kProxy << " is not installed (package libmbim-proxy)";
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "unshare -n is not permitted: " << std::strerror(errno);
  ASSERT_FALSE(platform::mbn::MbimProxyRunning()) << "a fresh namespace has no proxy";

  PtyMbimResponder card;
  ASSERT_FALSE(card.Path().empty());
  const Bytes answer = {'K', 'O', 'R', 'V', 1, 0, 0, 0, 0, 0, 0, 0};
  card.OnCommand([&](const Command& c) {
    Answer a;
    if (c.service == kVendor && c.cid == 1) a.data = answer;
    return a;
  });

  ProxyProcess proxy;
  ASSERT_TRUE(proxy.Started());
  if (!proxy.WaitListening()) GTEST_SKIP() << "mbim-proxy did not come up here:\n" << proxy.Log();
  const int own_before = HoldersIn("self", card.Path());

  AdvisedManager platform_side;
  ASSERT_TRUE(platform_side.advised);
  RecordingSink& sink = platform_side.sink;
  auto vendor = platform_side.Service(card.Path(), kVendorId);
  ASSERT_TRUE(vendor);

  std::uint32_t id = 0;
  ASSERT_EQ(vendor->OpenCommandSession(&id), kS_OK);
  auto opened = sink.WaitForRequest(id);
  ASSERT_TRUE(opened) << proxy.Log();
  ASSERT_EQ(opened->status, kS_OK) << proxy.Log();
  // The node is the proxy's: this process opened nothing of it, the proxy did.
  EXPECT_EQ(HoldersIn("self", card.Path()), own_before);
  EXPECT_GE(HoldersIn(proxy.Pid(), card.Path()), 1);

  // An AT packet out and its answer back, through the proxy.
  ByteArray packet{0, {'K', 'O', 'R', 'V', 1, 0, 0, 0, 2, 0, 0, 0}};
  ASSERT_EQ(vendor->SetCommand(1, &packet, &id), kS_OK);
  auto done = sink.WaitForRequest(id);
  ASSERT_TRUE(done) << proxy.Log();
  EXPECT_EQ(done->kind, "set");
  EXPECT_EQ(done->status, kS_OK);
  EXPECT_EQ(done->data, answer);

  // The proxy forwards a vendor indication only to a client whose subscribe list names it.
  const Bytes note = {'K', 'O', 'R', 'V', 7, 0, 0, 0};
  card.SendIndication(kVendor, 2, note);
  auto event = sink.WaitFor([](const SinkEvent& e) { return e.kind == "event"; });
  ASSERT_TRUE(event) << proxy.Log();
  EXPECT_EQ(event->response_id, 2u);
  EXPECT_EQ(event->data, note);

  ASSERT_EQ(vendor->CloseCommandSession(&id), kS_OK);
  EXPECT_TRUE(sink.WaitForRequest(id));
}

}  // namespace
