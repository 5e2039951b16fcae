// Port sharing: a request round trip against the stand-in service over the real socket,
// beside the floor any two processes pay for one (a byte to a child over a Unix socket and
// back), and splitting messages of 1 to 300 nodes.
// Figures, RelWithDebInfo on 2 shared cores at load ~3.9: OCCUPYBEGIN round trip 135 us (10.5 ms
// while the client's answer wait polled every 10 ms), the two-process floor 26 us.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Timing.h"
#include "portshare/ATR2SMgrDataQueue.h"
#include "portshare/ATR2SMgrPort.h"
#include "portshare/JEvent.h"

extern char** environ;

namespace {

// The stand-in next to this program in the build tree, or APNORA_COMMSERVICE.
std::string StandInPath() {
  if (const char* p = std::getenv("APNORA_COMMSERVICE")) return p;
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  // Two levels up from the program: /b/bench/bench_portshare gives
  // /b/tools/commservice/commservice.
  return (self.parent_path().parent_path() / "tools" / "commservice" / "commservice").string();
}

// Runs the service as a child process with a runtime directory of its own; the destructor ends the
// child and removes the directory.
class StandIn {
 public:
  StandIn() {
    char tmpl[] = "/tmp/apnora-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    m_dir = tmpl;
    // Must come before the spawn, as the child gets its directory through environ.
    setenv("APNORA_RUNTIME_DIR", m_dir.c_str(), 1);
    std::string path = StandInPath();
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
      m_pid = -1;
      return;
    }
    // Polls for at most about 10 s (2000 tries, 5 ms apart). The number read must equal the
    // child's pid, so a missing, empty or half-written file just means another try.
    for (int i = 0; i < 2000; ++i) {
      std::ifstream f(m_dir + "/CommService.pid");
      long p = 0;
      if (f >> p && p == m_pid) return;
      platform::SleepMs(5);
    }
  }
  ~StandIn() {
    // The guard matters: kill with pid -1 would signal every process this user may signal. Waiting
    // for the child's exit keeps it from using the directory while that is removed.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  bool ok() const { return m_pid > 0; }

 private:
  std::string m_dir;
  pid_t m_pid = -1;
};

void BM_OccupyBeginRoundTrip(benchmark::State& state) {
  StandIn service;
  if (!service.ok()) {
    state.SkipWithError("stand-in service did not start");
    return;
  }
  // Declared after the service, so it is destroyed first, while the service still runs. Init stays
  // outside the timed loop.
  CATR2SMgrPort port;
  if (port.Init() != ATR2SMGR_OK) {
    state.SkipWithError("Init failed");
    return;
  }
  for (auto _ : state) {
    if (port.OccupyBegin(0) != ATR2SMGR_OK) {
      state.SkipWithError("OCCUPYBEGIN not granted");
      break;
    }
  }
}
// Most of a round trip is spent waiting for another process, which CPU time would not show, hence
// real time.
BENCHMARK(BM_OccupyBeginRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

void BM_TwoProcessRoundTrip(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    // With its own copy of the parent's end open, the child would never read end of file, and the
    // waitpid below would hang.
    close(fds[0]);
    char byte;
    while (read(fds[1], &byte, 1) == 1 && write(fds[1], &byte, 1) == 1) {
    }
    // Leaves without running the exit handlers or flushing the stdio buffers copied from the
    // parent.
    _exit(0);
  }
  close(fds[1]);
  if (child < 0) {
    close(fds[0]);
    state.SkipWithError("fork failed");
    return;
  }
  char byte = 'x';
  for (auto _ : state) {
    if (write(fds[0], &byte, 1) != 1 || read(fds[0], &byte, 1) != 1) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  // Closing comes before waiting: it makes the child's read return 0, which ends its echo loop.
  close(fds[0]);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_TwoProcessRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

// Builds `nodes` encoded headers back to back, each followed by its payload, so the length is
// nodes * (kNodeHeaderSize + 6).
std::vector<char> Message(int nodes) {
  std::vector<char> out;
  for (int i = 0; i < nodes; ++i) {
    S_DATA_NODE h{};
    h.lClientId = i;
    h.lCommandType = COMMAND_TYPE_CONTROL;
    h.lSubType = 20150;
    // Must match the six bytes of INSERT appended below.
    h.lSize = 6;
    h.dTimeStamp = 1405328703042.0;
    unsigned char hdr[kNodeHeaderSize];
    EncodeNodeHeader(h, hdr);
    out.insert(out.end(), hdr, hdr + kNodeHeaderSize);
    out.insert(out.end(), {'I', 'N', 'S', 'E', 'R', 'T'});
  }
  return out;
}

void BM_ParseData(benchmark::State& state) {
  auto msg = Message(static_cast<int>(state.range(0)));
  // Read once, so the clock call is not part of the measured time.
  const double now = static_cast<double>(JEventClockMs());
  for (auto _ : state) {
    // A fresh list each time keeps nodes from piling up across iterations; building and freeing it
    // is timed too.
    DataNodeList nodes;
    benchmark::DoNotOptimize(CATR2SMgrDataQueue::ParseData(msg.data(), static_cast<int>(msg.size()), nodes, now));
    benchmark::DoNotOptimize(nodes.size());
  }
  // Items are nodes, so the rates for 1 and 300 nodes compare directly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(msg.size()));
}
BENCHMARK(BM_ParseData)->Arg(1)->Arg(10)->Arg(100)->Arg(300);

}  // namespace

BENCHMARK_MAIN();
