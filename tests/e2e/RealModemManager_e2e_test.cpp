// The program beside the machine's real ModemManager: the daemon probes and enables the
// simulated card, and the program must take the card from it and give it back, never
// talking on the port while the daemon does. Each case runs in a network namespace of its
// own, so the daemon's mbim-proxy is the only one the program can meet.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CardChange.h"
#include "RealModemManager.h"
#include "tools/cardsim/CardServer.h"
#include "tools/cardsim/ChildProcess.h"
#include "tools/cardsim/Latch.h"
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
    const std::string why = e2e::RealModemManager::Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "unshare -n is not permitted: " << std::strerror(errno);
  }
  void TearDown() override {
    exited.Open();
    if (card) card->Stop();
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
      exited.Wait(kRestartWaitMs);
      return bed.Replug(index);
    });
    mm = std::make_unique<e2e::RealModemManager>();
    ASSERT_TRUE(mm->Start(bed, polkit)) << mm->Failure() << mm->Log();
    holders.Watch(*card, [this] { return bed.PcUiPtyPath(index); }, mm->DaemonPid());
    ASSERT_TRUE(card->Start(bed.PcUiMasterFd(index)));
    env = mm->ProgramEnvironment(bed);
  }

  std::string Enabled() {
    std::string modem = mm->WaitForModem(kListedMs);
    if (modem.empty()) return "";
    return mm->Enable(modem, 30000) ? modem : "";
  }

  UmockdevCard bed;
  std::unique_ptr<CardServer> card;
  std::unique_ptr<e2e::RealModemManager> mm;
  e2e::PortHolders holders;
  Latch exited;
  int index = -1;
  std::vector<std::string> env;
};

TEST_F(RealModemManagerE2E, ChangesTheSettingsOfAnEnabledModemAndGivesItBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NE(Enabled(), "") << "the daemon did not list and enable the card";
  ChildResult r = RunChild({APNORA_BINARY, "/APN=real.apn", "/Username=ruser", "/Pwd=rpw", "/Auth=2"}, env, 120000);
  exited.Open();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const CardSettings s = card->Settings();
  ASSERT_NE(s.Context(16), nullptr);
  EXPECT_EQ(s.Context(16)->apn, "real.apn");
  ASSERT_NE(s.Auth(16), nullptr);
  EXPECT_EQ(s.Auth(16)->user_name, "ruser");
  EXPECT_EQ(s.Auth(16)->password, "rpw");
  EXPECT_EQ(s.Auth(16)->auth_type, 2);
  EXPECT_EQ(holders.Violations(), "");
  EXPECT_NE(holders.OthersTranscript().find("AT^RESET"), std::string::npos);
  EXPECT_NE(mm->WaitForModem(kBackMs), "") << "the daemon did not get the card back";
}

}  // namespace
