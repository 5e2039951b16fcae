// One AT exchange over MBIM against the simulated card on a pty (cardsim::MbimPtyCard):
// through CATMBNService and the whole library (device manager, sink, device services, AT
// service, the libmbim platform on its worker thread), beside libmbim's own round trip with
// the same vendor packet (mbim_device_command on a GMainContext of this thread, traces off).
// The session opens are measured apart: the library's first exchange (MBIM OPEN, subscribe
// list and the command-session open, whose wait ends on the open's completion) against
// mbim_device_open_full.
//
// Without udev the library is handed the card through one seam, kept in this file: the
// device information set lists the card's network adapter (name and NetCfgInstanceId) and
// the Mobile Broadband platform is the real one except that the interface list and the
// interface-to-node lookup name the pty (MbnDeviceServicesManager::ContextForControlNode).
//
// Figures, RelWithDebInfo on 2 cores shared with other developers' builds (wall times swing
// 5x with their load), one run each at load ~1.5:
//   BM_LibraryExchange       105 us wall, 108 us CPU (all threads, the card's included)
//   BM_LibmbimExchange        58 us wall,  41 us CPU
//   ratio library/libmbim    1.8x wall, 2.7x CPU
//   BM_LibraryFirstExchange  16 ms (it was 202 ms while the session open's wait polled
//                            every 200 ms)
//   BM_LibmbimOpen           4..6 ms (mbim_device_open_full, MBIM OPEN only)
// The MBIM log formats each line once, in place, and writes it with one write(2). The whole
// command-line change (bench_apply.sh MODE=wall TRANSPORT=both RUNS=7, medians of two
// interleaved runs): serial 69..74 ms, MBIM 93..95 ms (1.3x; it was 478 ms, 7.0x, while the
// command session's open and close each waited out a 200 ms poll).
#include <benchmark/benchmark.h>
#include <libmbim-glib.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(what) ((void)(what))
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "at/ATMBNService.h"
#include "mbim/MbimAT.h"
#include "platform/DeviceInfoSet.h"
#include "platform/MobileBroadband.h"
#include "platform/mbn/MbnDeviceServicesManager.h"
#include "platform/mbn/MbnInterfaceManager.h"
#include "platform/mbn/RefCounted.h"
#include "platform/mbn/ServiceUuid.h"
#include "tests/support/LinkedMbimLibrary.h"
#include "tools/cardsim/MbimPtyCard.h"

namespace {

namespace mbn = platform::mbn;

constexpr char kCardName[] = "Korvex Mobile Broadband";
constexpr char kInterfaceId[] = "{6B1D3A52-0C44-5E0B-9A1F-3C2D7E8F9A10}";
constexpr char kCommand[] = "AT+CGDCONT?";
constexpr std::uint32_t kAnswerSize = 8192;
constexpr std::uint32_t kTimeoutMs = 30000;
constexpr guint kMbimTimeoutS = 30;

// ---- the seam: the card's adapter and interface without udev ---------------------------

class CardAdapterList : public platform::IDeviceInfoSet {
 public:
  std::optional<std::vector<platform::DeviceRecord>> PresentDevices(platform::DeviceClass) override {
    platform::DeviceRecord r;
    r.hardware_ids = {"USB\\VID_12D1&PID_1001&REV_0100&MI_02", "USB\\VID_12D1&PID_1001&MI_02"};
    r.instance_id = "USB\\VID_12D1&PID_1001&MI_02\\6&1A2B3C4D&0&0002";
    r.service = "wmbclass";
    r.friendly_name = kCardName;
    r.device_description = kCardName;
    r.net_cfg_instance_id = kInterfaceId;
    return std::vector<platform::DeviceRecord>{r};
  }
};

mbn::MbimInterfaceInfo PtyInterface(const std::string& node) {
  return {kInterfaceId, "/sys/devices/pty-card/1-1:1.0", node, "wwan0"};
}

class PtyInterfaceManager final : public mbn::RefCounted<PtyInterfaceManager, mbn::IMbnInterfaceManager> {
 public:
  explicit PtyInterfaceManager(std::string node) : m_node(std::move(node)) {}
  mbn::HRESULT QueryInterface(mbn::Iid iid, void** out) override { return mbn::QueryUnknownOnly(this, iid, out); }
  mbn::HRESULT GetInterfaces(std::vector<mbn::IMbnInterface*>* list) override {
    if (!list) return mbn::kE_POINTER;
    list->assign(1, new mbn::MbnInterface(PtyInterface(m_node)));
    return mbn::kS_OK;
  }
  mbn::HRESULT GetInterface(const std::u16string& id, mbn::IMbnInterface** out) override {
    if (!out) return mbn::kE_POINTER;
    *out = id == mbn::Widen(kInterfaceId) ? new mbn::MbnInterface(PtyInterface(m_node)) : nullptr;
    return *out ? mbn::kS_OK : mbn::kE_INVALIDARG;
  }

 private:
  std::string m_node;
};

// The real device-services manager; only the interface's control node comes from the pty.
class PtyServicesManager final : public mbn::RefCounted<PtyServicesManager, mbn::IMbnDeviceServicesManager> {
 public:
  explicit PtyServicesManager(std::string node)
      : m_node(std::move(node)), m_real(mbn::Ref<mbn::MbnDeviceServicesManager>::Adopt(new mbn::MbnDeviceServicesManager)) {}
  mbn::HRESULT QueryInterface(mbn::Iid iid, void** out) override {
    if (iid == mbn::Iid::Unknown) return mbn::QueryUnknownOnly(this, iid, out);
    return m_real->QueryInterface(iid, out);
  }
  mbn::HRESULT GetDeviceServicesContext(const std::u16string& id, mbn::IMbnDeviceServicesContext** out) override {
    if (!out) return mbn::kE_POINTER;
    *out = nullptr;
    if (id != mbn::Widen(kInterfaceId)) return mbn::kE_INVALIDARG;
    return m_real->ContextForControlNode(m_node, out);
  }

 private:
  std::string m_node;
  mbn::Ref<mbn::MbnDeviceServicesManager> m_real;
};

class PtyMobileBroadband : public mbn::IMobileBroadband {
 public:
  explicit PtyMobileBroadband(std::string node) : m_node(std::move(node)) {}
  mbn::HRESULT CreateInterfaceManager(mbn::IMbnInterfaceManager** out) override {
    *out = new PtyInterfaceManager(m_node);
    return mbn::kS_OK;
  }
  mbn::HRESULT CreateDeviceServicesManager(mbn::IMbnDeviceServicesManager** out) override {
    *out = new PtyServicesManager(m_node);
    return mbn::kS_OK;
  }

 private:
  std::string m_node;
};

// The simulated card with the seam installed around it; the library's log goes to a
// directory of its own. Without a node the bed serves a card of its own on a thread.
class PtyCardBed {
 public:
  explicit PtyCardBed(std::string node = {}) : m_node(std::move(node)) {
    char tmpl[] = "/tmp/apnora-bench-mbim-XXXXXX";
    if (mkdtemp(tmpl)) {
      m_dir = tmpl;
      setenv("TMPDIR", m_dir.c_str(), 1);
    }
    if (m_node.empty() && m_card.Start()) m_node = m_card.SlavePath();
    m_ok = !m_node.empty();
    if (m_ok) m_mbb = std::make_unique<PtyMobileBroadband>(m_node);
    if (m_ok) m_mbbScope = std::make_unique<platform::MobileBroadband::Scope>(*m_mbb);
  }
  ~PtyCardBed() {
    m_mbbScope.reset();
    m_card.Stop();
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  bool Ok() const { return m_ok; }
  const std::string& Node() const { return m_node; }

 private:
  std::string m_dir;
  std::string m_node;
  cardsim::MbimPtyCard m_card;
  bool m_ok = false;
  CardAdapterList m_adapters;
  platform::DeviceInfoSet::Scope m_adapterScope{m_adapters};
  std::unique_ptr<PtyMobileBroadband> m_mbb;
  std::unique_ptr<platform::MobileBroadband::Scope> m_mbbScope;
  // The AT service takes the library code linked in here, on the card's double.
  ScopedLinkedMbimLibrary m_library;
};

// The simulated card in a child process, so that the instructions counted in this one are
// the host side's alone. The card stops when this end of the pipe closes.
class ChildCard {
 public:
  ChildCard() {
    int up[2], down[2];
    if (pipe(up) != 0) return;
    if (pipe(down) != 0) {
      close(up[0]);
      close(up[1]);
      return;
    }
    m_pid = fork();
    if (m_pid == 0) {
      close(up[0]);
      close(down[1]);
      cardsim::MbimPtyCard card;
      const std::string node = card.Start() ? card.SlavePath() : std::string();
      if (write(up[1], node.data(), node.size()) < 0) _exit(1);
      close(up[1]);
      char c;
      while (read(down[0], &c, 1) > 0) {
      }
      card.Stop();
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    m_stop = down[1];
    char buf[256];
    ssize_t n;
    while (m_pid > 0 && (n = read(up[0], buf, sizeof buf)) > 0) m_node.append(buf, static_cast<std::size_t>(n));
    close(up[0]);
  }
  ~ChildCard() {
    if (m_stop >= 0) close(m_stop);
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
  }
  const std::string& Node() const { return m_node; }

 private:
  pid_t m_pid = -1;
  int m_stop = -1;
  std::string m_node;
};

// The AT service as the program takes it (GetATService on OS type 9), opened on the card.
class OpenAtService {
 public:
  OpenAtService() {
    g_pATService = &m_service;
    m_open = m_service.Open(u"Korvex Mobile Broadband");
  }
  ~OpenAtService() { g_pATService = nullptr; }
  bool Open() const { return m_open; }
  bool Exchange() {
    std::uint32_t length = kAnswerSize;
    return m_service.SendATCommand(kCommand, m_answer, &length, kTimeoutMs) == AT_OK &&
           std::strstr(m_answer, "OK") != nullptr;
  }

 private:
  CATMBNService m_service;
  bool m_open = false;
  char m_answer[kAnswerSize];
};

void BM_LibraryExchange(benchmark::State& state) {
  PtyCardBed bed;
  if (!bed.Ok()) return state.SkipWithError("no pty");
  OpenAtService at;
  if (!at.Open() || !at.Exchange()) return state.SkipWithError("the library did not open the card");
  for (auto _ : state)
    if (!at.Exchange()) return state.SkipWithError("exchange failed");
}
BENCHMARK(BM_LibraryExchange)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// Open, command session and first exchange; the close that follows is not counted.
void BM_LibraryFirstExchange(benchmark::State& state) {
  PtyCardBed bed;
  if (!bed.Ok()) return state.SkipWithError("no pty");
  for (auto _ : state) {
    auto at = std::make_unique<OpenAtService>();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = at->Open() && at->Exchange();
    const auto stop = std::chrono::steady_clock::now();
    at.reset();
    if (!ok) return state.SkipWithError("first exchange failed");
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}
BENCHMARK(BM_LibraryFirstExchange)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- libmbim alone -----------------------------------------------------------------------

// libmbim on a GMainContext of the calling thread: every call runs the loop until its
// callback has been.
class PlainLibmbim {
 public:
  PlainLibmbim() : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {
    g_main_context_push_thread_default(m_context);
    mbim_utils_set_traces_enabled(FALSE);
    m_vendor = static_cast<MbimService>(
        mbim_register_custom_service(mbn::AsMbimUuid(mbn::kVendorServiceUuid), "apnora-bench-vendor"));
  }
  ~PlainLibmbim() {
    if (m_device) {
      Close();
      g_object_unref(m_device);
    }
    g_main_context_pop_thread_default(m_context);
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
  }
  bool New(const std::string& node) {
    GFile* file = g_file_new_for_path(node.c_str());
    mbim_device_new(file, nullptr, &PlainLibmbim::OnNew, this);
    g_object_unref(file);
    g_main_loop_run(m_loop);
    return m_device != nullptr;
  }
  bool Open() {
    mbim_device_open_full(m_device, MBIM_DEVICE_OPEN_FLAGS_NONE, kMbimTimeoutS, nullptr, &PlainLibmbim::OnOpen, this);
    g_main_loop_run(m_loop);
    return m_ok;
  }
  bool Close() {
    mbim_device_close(m_device, kMbimTimeoutS, nullptr, &PlainLibmbim::OnClose, this);
    g_main_loop_run(m_loop);
    return m_ok;
  }
  // The same vendor packet the AT service sends, as a SET of CID 1.
  bool Exchange(const std::vector<std::uint8_t>& packet) {
    MbimMessage* m = mbim_message_command_new(mbim_device_get_next_transaction_id(m_device), m_vendor, 1,
                                              MBIM_MESSAGE_COMMAND_TYPE_SET);
    mbim_message_command_append(m, packet.data(), static_cast<guint32>(packet.size()));
    mbim_device_command(m_device, m, kMbimTimeoutS, nullptr, &PlainLibmbim::OnCommand, this);
    mbim_message_unref(m);
    g_main_loop_run(m_loop);
    return m_ok;
  }

 private:
  static void OnNew(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<PlainLibmbim*>(data);
    self->m_device = mbim_device_new_finish(result, nullptr);
    g_main_loop_quit(self->m_loop);
  }
  static void OnOpen(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<PlainLibmbim*>(data);
    self->m_ok = mbim_device_open_full_finish(MBIM_DEVICE(source), result, nullptr);
    g_main_loop_quit(self->m_loop);
  }
  static void OnClose(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<PlainLibmbim*>(data);
    self->m_ok = mbim_device_close_finish(MBIM_DEVICE(source), result, nullptr);
    g_main_loop_quit(self->m_loop);
  }
  static void OnCommand(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<PlainLibmbim*>(data);
    MbimMessage* response = mbim_device_command_finish(MBIM_DEVICE(source), result, nullptr);
    guint32 len = 0;
    self->m_ok = response && mbim_message_get_message_type(response) == MBIM_MESSAGE_TYPE_COMMAND_DONE &&
                 mbim_message_command_done_get_status_code(response) == MBIM_STATUS_ERROR_NONE &&
                 mbim_message_command_done_get_raw_information_buffer(response, &len) && len > 28;
    if (response) mbim_message_unref(response);
    g_main_loop_quit(self->m_loop);
  }

  GMainContext* m_context;
  GMainLoop* m_loop;
  MbimService m_vendor = MBIM_SERVICE_INVALID;
  MbimDevice* m_device = nullptr;
  bool m_ok = false;
};

void BM_LibmbimExchange(benchmark::State& state) {
  cardsim::MbimPtyCard card;
  if (!card.Start()) return state.SkipWithError("no pty");
  PlainLibmbim mbim;
  const auto packet = BuildAtCommandPacket(kCommand, std::strlen(kCommand));
  if (!mbim.New(card.SlavePath()) || !mbim.Open() || !mbim.Exchange(packet))
    return state.SkipWithError("libmbim did not reach the card");
  for (auto _ : state)
    if (!mbim.Exchange(packet)) return state.SkipWithError("exchange failed");
}
BENCHMARK(BM_LibmbimExchange)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_LibmbimOpen(benchmark::State& state) {
  cardsim::MbimPtyCard card;
  if (!card.Start()) return state.SkipWithError("no pty");
  PlainLibmbim mbim;
  if (!mbim.New(card.SlavePath())) return state.SkipWithError("libmbim did not reach the card");
  for (auto _ : state) {
    if (!mbim.Open()) return state.SkipWithError("open failed");
    state.PauseTiming();
    mbim.Close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LibmbimOpen)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Under callgrind: the instructions of `exchanges` exchanges through the library, then
// through libmbim alone, each a dump of its own ("library", "libmbim"), the card in a child.
int CountInstructions(int exchanges) {
  {
    ChildCard card;
    PtyCardBed bed(card.Node());
    if (!bed.Ok()) return 1;
    OpenAtService at;
    if (!at.Open() || !at.Exchange()) return 1;
    CALLGRIND_ZERO_STATS;
    for (int i = 0; i < exchanges; ++i)
      if (!at.Exchange()) return 1;
    CALLGRIND_DUMP_STATS_AT("library");
  }
  ChildCard card;
  if (card.Node().empty()) return 1;
  PlainLibmbim mbim;
  const auto packet = BuildAtCommandPacket(kCommand, std::strlen(kCommand));
  if (!mbim.New(card.Node()) || !mbim.Open() || !mbim.Exchange(packet)) return 1;
  CALLGRIND_ZERO_STATS;
  for (int i = 0; i < exchanges; ++i)
    if (!mbim.Exchange(packet)) return 1;
  CALLGRIND_DUMP_STATS_AT("libmbim");
  return 0;
}

}  // namespace

// `bench_mbim --instructions N` counts instead of timing (see bench/bench_all.sh).
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--instructions") == 0)
    return CountInstructions(argc > 2 ? std::max(1, std::atoi(argv[2])) : 100);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
