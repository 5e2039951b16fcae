// Command-line mode of the real program against the simulated MBIM card, end to end, beyond
// the command-line table (CommandLine_e2e_test.cpp runs its rows over MBIM too): the
// card is plugged in with umockdev (a cdc_mbim interface, its cdc-wdm node and network
// interface), libmbim in the program opens the node through libumockdev-preload, and the
// AT commands travel in the card's vendor device service. Nothing tells the program which
// transport to use: the transport setting is taken out of its environment, and this test
// process sets it to the serial one, so that a child that inherited it would show.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "CardChange.h"
#include "tools/cardsim/CardServer.h"
#include "tools/cardsim/ChildProcess.h"
#include "tools/cardsim/Latch.h"
#include "tools/cardsim/MbimCard.h"
#include "tools/cardsim/UmockdevCard.h"

using namespace cardsim;

namespace {

// The setting's name alone: RunChild leaves it out of the child's environment.
const std::string kUnsetTransport = "APNORA_WINDOWS_VERSION";

const auto* const kSetting = ::testing::AddGlobalTestEnvironment(new e2e::SerialSettingEnvironment);

// How long the card's restart waits for the program to be gone before its node goes.
constexpr int kRestartWaitMs = 10000;

// The MBIM card's AT port gets each command with a lone CR and no echo or report set-up.
const std::string kEnd = "\r";
const std::string kReads = "AT+CGDCONT?\rAT^AUTHDATA?\r";
const std::string kReset = "AT^RESET\r";

std::string ContextWrite(const std::string& apn) { return e2e::ContextWrite(apn, ",0,0", kEnd); }
std::string Writes(const std::string& apn, int type, const std::string& password, const std::string& user) {
  return ContextWrite(apn) + e2e::AuthWrite(type, password, user, kEnd);
}

std::vector<std::string> ProgramEnvironment(const UmockdevCard& bed, const char* time_scale = nullptr) {
  std::vector<std::string> env = bed.ChildEnvironment();
  env.push_back(kUnsetTransport);
  if (time_scale) env.push_back(std::string("APNORA_TIME_SCALE=") + time_scale);
  env.push_back("DISPLAY=");
  env.push_back("WAYLAND_DISPLAY=");
  return env;
}

CardIdentity MbimIdentity() {
  CardIdentity id;
  id.mbim = true;
  return id;
}

// The restart takes the card off the bus; it comes back on a new node with what it
// stored, and the next run finds it there.
TEST(MbimCommandLineE2ERestart, TheCardComesBackWithItsSettings) {
  UmockdevCard bed;
  MbimCard card;
  const int index = bed.Plug(MbimIdentity());
  ASSERT_GE(index, 0);
  const std::string first_node = bed.PcUiNode(index);
  Latch first_exited, second_exited;
  card.SetRestartHandler([&] {
    (card.Resets() == 1 ? first_exited : second_exited).Wait(kRestartWaitMs);
    return bed.Replug(index);
  });
  ASSERT_TRUE(card.Start(bed.PcUiMasterFd(index)));

  ChildResult first = RunChild({APNORA_BINARY, "/APN=after.restart"}, ProgramEnvironment(bed), 60000);
  first_exited.Open();
  ASSERT_EQ(first.exit_status, 0) << first.err;
  ASSERT_TRUE(card.WaitForRestarts(1, kRestartWaitMs));
  EXPECT_NE(bed.PcUiNode(index), first_node);
  ChildResult second = RunChild({APNORA_BINARY, "/Username=again"}, ProgramEnvironment(bed), 60000);
  second_exited.Open();
  EXPECT_TRUE(card.WaitForRestarts(2, kRestartWaitMs));
  card.Stop();
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(card.Resets(), 2);
  const std::string transcript = card.Transcript();
  const std::string second_run = transcript.substr(transcript.find(kReset) + kReset.size());
  // A user name alone leaves the context as the card holds it: no context line goes.
  EXPECT_EQ(second_run, kReads + e2e::AuthWrite(1, "tavoli", "again", kEnd) + kReads + kReset);
  EXPECT_EQ(card.Settings().Context(16)->apn, "after.restart");
  EXPECT_EQ(card.Settings().Auth(16)->user_name, "again");
}

// With no MBIM card present, a serial card of an accepted identity still gets the serial
// transport when nothing names one.
TEST(MbimCommandLineE2ESerial, ASerialCardAloneIsReachedOverItsPort) {
  UmockdevCard bed;
  CardServer card;
  Latch exited;
  const int index = bed.Plug(CardIdentity{});
  ASSERT_GE(index, 0);
  card.SetRestartHandler([&] {
    exited.Wait(kRestartWaitMs);
    return bed.Replug(index);
  });
  ASSERT_TRUE(card.Start(bed.PcUiMasterFd(index)));
  ChildResult r = RunChild({APNORA_BINARY, "/APN=serial"}, ProgramEnvironment(bed), 60000);
  exited.Open();
  card.Stop();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(card.Transcript(), "ate0\r\nat+creg=0\r\nAT+CGDCONT?\r\nAT^AUTHDATA?\r\n" +
                                   e2e::ContextWrite("serial") + e2e::AuthWrite(1, "tavoli", "user@tavoli") +
                                   "AT+CGDCONT?\r\nAT^AUTHDATA?\r\nAT^RESET\r\n");
  EXPECT_EQ(card.Settings().Context(16)->apn, "serial");
}

}  // namespace
