// The program beside the machine's real ModemManager: the daemon probes and enables the
// simulated card, and the program must take the card from it and give it back, never
// talking on the port while the daemon does. Each case runs in a network namespace of its
// own, so the daemon's mbim-proxy is the only one the program can meet.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CardChange.h"
#include "DialogProgram.h"
#include "RealModemManager.h"
#include "XSession.h"
#include "tools/cardsim/CardServer.h"
#include "tools/cardsim/ChildProcess.h"
#include "tools/cardsim/Latch.h"
#include "tools/cardsim/MbimCard.h"
#include "tools/cardsim/UmockdevCard.h"

using namespace cardsim;

namespace {

// Probing a card whose other two ports never answer takes the daemon about 20 s.
constexpr int kListedMs = 60000;
constexpr int kBackMs = 60000;
constexpr int kRestartWaitMs = 10000;

class RealModemManagerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = e2e::RealModemManager::Unavailable();
    if (why.empty() && unshare(CLONE_NEWNET) != 0)
      why = std::string("unshare -n is not permitted: ") + std::strerror(errno);
    // CI sets this: there a missing daemon is a failure, not a reason to skip.
    if (!why.empty() && std::getenv("APNORA_REQUIRE_MODEMMANAGER")) FAIL() << why;
    if (!why.empty()) GTEST_SKIP() << why;
    // The testbed sends each device event to every listener without waiting; a card's
    // restart is a burst of 14, past the 10 datagrams a busy daemon's socket queues by
    // default (the testbed aborts on a full queue). The limit is the namespace's own.
    std::ofstream("/proc/sys/net/unix/max_dgram_qlen") << 512;
  }
  void TearDown() override {
    exited.Open();
    if (card) card->Stop();
    if (mbim_card) mbim_card->Stop();
    if (HasFailure() && mm) std::fprintf(stderr, "%s\n--- port ---\n%s", mm->Log().c_str(), holders.Dump().c_str());
  }

  // The card as the daemon's udev rules would tag it, served by the simulated card, and the
  // daemon started; `plug_first`: the card is in before the daemon starts.
  void Start(bool polkit = true, CardIdentity id = {}) {
    id.kernel_ioctls = true;
    id.port_properties.push_back("ID_MM_CANDIDATE=1");
    CardEngine engine;
    engine.SetManaged(true);
    card = std::make_unique<CardServer>(std::move(engine));
    index = bed.Plug(id);
    ASSERT_GE(index, 0);
    card->SetRestartHandler([this] {
      if (!replug_at_once) exited.Wait(kRestartWaitMs);
      return bed.Replug(index);
    });
    mm = std::make_unique<e2e::RealModemManager>();
    ASSERT_TRUE(mm->Start(bed, polkit)) << mm->Failure() << mm->Log();
    holders.Watch(*card, [this] { return bed.PcUiPtyPath(index); }, mm->DaemonPid());
    ASSERT_TRUE(card->Start(bed.PcUiMasterFd(index)));
    env = mm->ProgramEnvironment(bed);
  }

  // The MBIM card instead, its AT service behind the vendor service of its one node.
  void StartMbim() {
    CardIdentity id;
    id.mbim = true;
    id.port_properties.push_back("ID_MM_CANDIDATE=1");
    mbim_card = std::make_unique<MbimCard>();
    index = bed.Plug(id);
    ASSERT_GE(index, 0);
    mbim_card->SetRestartHandler([this] {
      exited.Wait(kRestartWaitMs);
      return bed.Replug(index);
    });
    ASSERT_TRUE(mbim_card->Start(bed.PcUiMasterFd(index)));
    mm = std::make_unique<e2e::RealModemManager>();
    ASSERT_TRUE(mm->Start(bed, true)) << mm->Failure() << mm->Log();
    env = mm->ProgramEnvironment(bed);
    // The system's own choice of transport: MBIM where the card offers it.
    std::erase_if(env, [](const std::string& e) { return e.rfind("APNORA_WINDOWS_VERSION=", 0) == 0; });
    env.push_back("APNORA_WINDOWS_VERSION");
  }

  std::string Enabled() {
    std::string modem = mm->WaitForModem(kListedMs);
    if (modem.empty()) return "";
    return mm->Enable(modem, 30000) ? modem : "";
  }

  // The program's exit and the settings the card holds after a change that must succeed.
  void ExpectChanged(const ChildResult& r, const std::string& apn, const std::string& user,
                     const std::string& password, int auth) {
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const CardSettings s = card->Settings();
    ASSERT_NE(s.Context(16), nullptr);
    EXPECT_EQ(s.Context(16)->apn, apn);
    ASSERT_NE(s.Auth(16), nullptr);
    EXPECT_EQ(s.Auth(16)->user_name, user);
    EXPECT_EQ(s.Auth(16)->password, password);
    EXPECT_EQ(s.Auth(16)->auth_type, auth);
  }
  // The daemon did not let go: the program failed, told the user what to do in one line,
  // and never spoke on the card.
  void ExpectRefused(const ChildResult& r) {
    EXPECT_NE(r.exit_status, 0) << r.err;
    EXPECT_EQ(card->Settings(), FactorySettings());
    EXPECT_EQ(card->Resets(), 0);
    bool told = false;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      told = told || (line.find("ModemManager") != std::string::npos &&
                      (line.find("administrator") != std::string::npos ||
                       line.find("stop ModemManager") != std::string::npos));
    EXPECT_TRUE(told) << r.err;
    EXPECT_TRUE(r.err.empty() || r.err.back() == '\n') << r.err;
    EXPECT_EQ(holders.OthersTranscript(), "") << "the program spoke on the card";
  }
  // The transcript is clean and the daemon manages the card again.
  void ExpectGivenBack() {
    EXPECT_EQ(holders.Violations(), "");
    EXPECT_NE(mm->WaitForModem(kBackMs), "") << "the daemon did not get the card back";
  }

  UmockdevCard bed;
  std::unique_ptr<CardServer> card;
  std::unique_ptr<MbimCard> mbim_card;
  std::unique_ptr<e2e::RealModemManager> mm;
  e2e::PortHolders holders;
  Latch exited;
  bool replug_at_once = false;  // the card restarts while the program runs on (the dialog)
  int index = -1;
  std::vector<std::string> env;
};

TEST_F(RealModemManagerE2E, ChangesTheSettingsOfAnEnabledModemAndGivesItBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NE(Enabled(), "") << "the daemon did not list and enable the card";
  ChildResult r = RunChild({APNORA_BINARY, "/APN=real.apn", "/Username=ruser", "/Pwd=rpw", "/Auth=2"}, env, 120000);
  exited.Open();
  ExpectChanged(r, "real.apn", "ruser", "rpw", 2);
  EXPECT_NE(holders.OthersTranscript().find("AT^RESET"), std::string::npos);
  ExpectGivenBack();
}

// Started while the daemon still probes the card just plugged in, the program says it waits
// for ModemManager, and takes the card only once the daemon has it and lets it go.
TEST_F(RealModemManagerE2E, WaitsWhileTheDaemonProbesTheCard) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ChildResult r = RunChild({APNORA_BINARY, "/APN=probed.apn", "/Auth=0"}, env, 150000);
  exited.Open();
  ExpectChanged(r, "probed.apn", "user@tavoli", "tavoli", 0);
  bool said = false;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);)
    said = said || (line.find("ModemManager") != std::string::npos && line.find("wait") != std::string::npos);
  EXPECT_TRUE(said) << r.err;
  ExpectGivenBack();
}

// Where udev names the device for the daemon (ID_MM_PHYSDEV_UID), its Device is that name,
// not the sysfs path: the program finds the modem by its ports all the same.
TEST_F(RealModemManagerE2E, InhibitsAModemNamedByItsUdevRules) {
  CardIdentity id;
  id.port_properties.push_back("ID_MM_PHYSDEV_UID=korvex-card-1");
  ASSERT_NO_FATAL_FAILURE(Start(true, id));
  const std::string modem = Enabled();
  ASSERT_NE(modem, "") << "the daemon did not list and enable the card";
  ASSERT_EQ(mm->Property(modem, "modem.generic.device"), "korvex-card-1");
  ChildResult r = RunChild({APNORA_BINARY, "/Pwd=named"}, env, 120000);
  exited.Open();
  ExpectChanged(r, "tavoli.jp", "user@tavoli", "named", 1);
  ExpectGivenBack();
}

// Without polkit the daemon authorises nobody, root included.
TEST_F(RealModemManagerE2E, RefusedWithoutPolkit) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  // Nobody may enable it either: listed is as far as it goes.
  ASSERT_NE(mm->WaitForModem(kListedMs), "") << "the daemon did not list the card";
  ChildResult r = RunChild({APNORA_BINARY, "/APN=never"}, env, 120000);
  exited.Open();
  ExpectRefused(r);
  EXPECT_NE(mm->WaitForModem(kBackMs), "");
}

// A user without the right to control modems is refused by the policy.
TEST_F(RealModemManagerE2E, RefusedToAnotherUser) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NE(Enabled(), "") << "the daemon did not list and enable the card";
  // The user may read the testbed and open the port: only the daemon's refusal stops it.
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(bed.RootDir(), ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::all, std::filesystem::perm_options::add, ec);
  std::filesystem::permissions(bed.RootDir(), std::filesystem::perms::all, std::filesystem::perm_options::add, ec);
  chmod(bed.PcUiPtyPath(index).c_str(), 0666);
  ChildResult r = RunChild({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--groups=dialout",
                            APNORA_BINARY, "/APN=never"},
                           env, 120000);
  exited.Open();
  ExpectRefused(r);
  // The bus keeps the request for root: what helps is an administrator.
  EXPECT_NE(r.err.find("run apnora as an administrator"), std::string::npos) << r.err;
  EXPECT_NE(mm->WaitForModem(kBackMs), "");
}

// Stopped while it waits on a card that does not answer, the program ends; the daemon
// gets the card back only once the program closed the port.
TEST_F(RealModemManagerE2E, GivesTheCardBackWhenStoppedWhileTheCardIsSilent) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NE(Enabled(), "") << "the daemon did not list and enable the card";
  card->WithEngine([](CardEngine& e) { e.SetFault(Fault::Silent, "AT+CGDCONT?"); });
  pid_t pid = 0;
  ChildResult r;
  std::thread program([&] {
    r = RunChild({APNORA_BINARY, "/APN=stopped"}, env, 120000, {}, [&](int p) { pid = p; });
  });
  // ate0, at+creg=0, then the read the card leaves unanswered.
  const bool waiting = holders.WaitForOthers(3, 60000);
  if (waiting && pid > 0) kill(pid, SIGTERM);
  program.join();
  exited.Open();
  card->WithEngine([](CardEngine& e) { e.SetFault(Fault::None); });
  ASSERT_TRUE(waiting) << "the program never reached the card";
  EXPECT_EQ(r.signal, SIGTERM) << r.err;
  EXPECT_EQ(card->Settings(), FactorySettings());
  ExpectGivenBack();
}

// The dialog keeps the card from the daemon for its whole life: its change restarts the
// card, which comes back still inhibited, the dialog reads it again, and only once the
// window is closed does the daemon take the card back.
TEST_F(RealModemManagerE2E, TheDialogsRestartCycleKeepsTheDaemonOff) {
  e2e::XSession x;
  if (!x.Ok()) GTEST_SKIP() << "no X server: Xvfb with XTest is needed";
  replug_at_once = true;
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NE(Enabled(), "") << "the daemon did not list and enable the card";
  std::vector<std::string> dialog_env = env;
  for (const char* e : {"WAYLAND_DISPLAY=", "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "APNORA_DEBUG=1"})
    dialog_env.push_back(e);
  dialog_env.push_back("DISPLAY=" + x.DisplayName());
  e2e::Program program(dialog_env);
  // Shown (its controls placed), then the card's settings read.
  ASSERT_TRUE(program.WaitFor("ui: shown 102", 60000)) << program.Trace();
  ASSERT_TRUE(program.WaitFor("ui: enable 1007 1", 60000)) << program.Trace();
  const auto places = program.Places();
  ASSERT_TRUE(places.count(1001) && places.count(3)) << program.Trace();
  auto click = [&](int id) {
    const e2e::Rect& r = places.at(id);
    x.Click(r.x + r.w / 2, r.y + r.h / 2);
  };
  click(1001);
  x.ReplaceText("dialog.apn");
  click(3);
  ASSERT_TRUE(program.WaitFor("APN設定を変更しました", 60000)) << program.Trace();
  // Read again from the card that came back: its new APN shows once more.
  const std::string trace = program.Trace();
  ASSERT_TRUE(program.WaitFor("ui: enable 1007 1", 1000));
  EXPECT_TRUE(card->WaitForRestarts(1, 10000));
  ASSERT_TRUE(x.CloseTopWindow());
  EXPECT_EQ(program.WaitExit(30000), 0) << program.Trace();
  exited.Open();
  EXPECT_EQ(card->Settings().Context(16)->apn, "dialog.apn");
  EXPECT_EQ(card->Resets(), 1);
  const std::string sent = holders.OthersTranscript();
  const std::size_t reset = sent.find("AT^RESET\r\n");
  ASSERT_NE(reset, std::string::npos) << sent;
  EXPECT_NE(sent.find("AT+CGDCONT?", reset), std::string::npos) << "the card was not read after its restart:\n" << sent;
  EXPECT_NE(trace.find("ui: text 1001 dialog.apn"), std::string::npos) << trace;
  ExpectGivenBack();
}

// The daemon keeps an MBIM card through mbim-proxy; the program reaches the card's AT
// service through that proxy beside the daemon's own MBIM traffic.
TEST_F(RealModemManagerE2E, ChangesAnMbimCardThroughTheDaemonsProxy) {
  ASSERT_NO_FATAL_FAILURE(StartMbim());
  const std::string modem = mm->WaitForModem(kListedMs);
  ASSERT_NE(modem, "") << "the daemon did not list the card";
  ChildResult r = RunChild({APNORA_BINARY, "/APN=mbim.apn", "/Pwd=mpw"}, env, 120000);
  exited.Open();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  const CardSettings s = mbim_card->Settings();
  ASSERT_NE(s.Context(16), nullptr);
  EXPECT_EQ(s.Context(16)->apn, "mbim.apn");
  ASSERT_NE(s.Auth(16), nullptr);
  EXPECT_EQ(s.Auth(16)->password, "mpw");
  EXPECT_NE(mm->WaitForModem(kBackMs), "") << "the daemon no longer manages the card";
}

}  // namespace
