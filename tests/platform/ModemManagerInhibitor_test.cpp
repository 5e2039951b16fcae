// Keeping ModemManager off the card, against its stand-in on a private bus that each test
// starts: what is asked, what it answers, and that every inhibition is lifted again.
#include "platform/ModemManagerInhibitor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/mmstub/ModemManagerStandIn.h"
#include "tools/mmstub/PrivateBus.h"

namespace {

using mmstub::ModemManagerStandIn;
using platform::CModemManagerInhibitor;

const std::string kCard = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
const std::string kOtherCard = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
// What a udev rule may name the card instead of its path.
const std::string kRuleUid = "KORVEX-LTE-0001";

// The card as udev shows it: its "PC UI" port, its USB device, the uid ModemManager uses.
platform::ModemManagerCard Card(std::string uid = kCard, bool candidate = false,
                                std::string port = "ttyUSB2") {
  return {std::move(port), kCard, std::move(uid), candidate};
}

std::string Show(const std::vector<mmstub::InhibitCall>& calls) {
  std::string s;
  for (const auto& c : calls) s += c.uid + (c.inhibit ? " on; " : " off; ");
  return s;
}

TEST(ModemManagerInhibitor, AnswersOfTheService) {
  using Answer = ModemManagerStandIn::Answer;
  using platform::ModemManagerRefusal;
  struct Case {
    const char* name;
    std::optional<ModemManagerStandIn::Options> service;  // nullopt: nobody owns the name
    platform::ModemManagerCard card;
    int result;
    std::string uid;  // inhibited and lifted; empty: nothing asked
    ModemManagerRefusal why = ModemManagerRefusal::kNone;
    std::vector<std::string> problem_has = {};  // empty: no problem line
  } cases[] = {
      {"the card's modem by its Device", ModemManagerStandIn::Options{{kOtherCard, kCard}}, Card(),
       platform::MM_INHIBITED, kCard},
      // A udev rule gave the device a uid of its own: only the ports name the card.
      {"the card's modem by its port", ModemManagerStandIn::Options{{kOtherCard, kRuleUid}, {}, false, {{"ttyUSB5"}, {"ttyUSB1", "ttyUSB2"}}},
       Card(kRuleUid), platform::MM_INHIBITED, kRuleUid},
      {"the card's modem by its primary port", ModemManagerStandIn::Options{{"elsewhere"}, {}, false, {{"ttyUSB2"}}},
       Card(kRuleUid), platform::MM_INHIBITED, "elsewhere"},
      // The uid goes back as the service wrote it.
      {"a trailing slash on either side", ModemManagerStandIn::Options{{kCard + "/"}},
       Card(kCard + "//"), platform::MM_INHIBITED, kCard + "/"},
      {"another card only", ModemManagerStandIn::Options{{kOtherCard}, {}, false, {{"ttyUSB5"}}},
       Card(), platform::MM_NOT_MANAGED, ""},
      {"no modems", ModemManagerStandIn::Options{}, Card(), platform::MM_NOT_MANAGED, ""},
      {"a path that is a prefix", ModemManagerStandIn::Options{{kCard + "0"}}, Card(),
       platform::MM_NOT_MANAGED, ""},
      {"a port name that is a prefix", ModemManagerStandIn::Options{{kOtherCard}, {}, false, {{"ttyUSB22"}}},
       Card(), platform::MM_NOT_MANAGED, ""},
      {"Device of another type", ModemManagerStandIn::Options{{kCard}, {}, true}, Card(),
       platform::MM_NOT_MANAGED, ""},
      {"refused by its policy", ModemManagerStandIn::Options{{kCard}, Answer::Refuse}, Card(),
       platform::MM_REFUSED, "", ModemManagerRefusal::kNotAuthorized,
       {"Unauthorized", "administrator", "stop ModemManager"}},
      {"kept for root by the bus's policy", ModemManagerStandIn::Options{{kCard}, Answer::BusPolicy},
       Card(), platform::MM_REFUSED, "", ModemManagerRefusal::kNotAuthorized,
       {"AccessDenied", "administrator", "stop ModemManager"}},
      {"no polkit to ask", ModemManagerStandIn::Options{{kCard}, Answer::NoAuthority}, Card(),
       platform::MM_REFUSED, "", ModemManagerRefusal::kNoAuthority, {"polkitd", "stop ModemManager"}},
      {"inhibited by another program", ModemManagerStandIn::Options{{kCard}, Answer::TakenByOther},
       Card(), platform::MM_REFUSED, "", ModemManagerRefusal::kTakenByOther, {"another program"}},
      {"a version without the method", ModemManagerStandIn::Options{{kCard}, Answer::OldVersion},
       Card(), platform::MM_REFUSED, "", ModemManagerRefusal::kOther, {"UnknownMethod", "stop ModemManager"}},
      {"not running", std::nullopt, Card(), platform::MM_NOT_RUNNING, "", ModemManagerRefusal::kNone,
       {"not running"}},
      {"no card: nothing is asked", ModemManagerStandIn::Options{{""}}, {}, platform::MM_NO_DEVICE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mmstub::PrivateBus bus;
    ASSERT_TRUE(bus.Start());
    ModemManagerStandIn service;
    if (c.service) {
      ASSERT_TRUE(service.Start(bus.Address(), *c.service));
    }
    CModemManagerInhibitor inhibitor(bus.Address());
    EXPECT_EQ(inhibitor.Begin(c.card), c.result);
    EXPECT_EQ(inhibitor.Inhibited(), c.result == platform::MM_INHIBITED);
    EXPECT_EQ(inhibitor.InhibitedUid(), c.uid);
    EXPECT_EQ(platform::MayUseCardAfter(c.result), c.result != platform::MM_REFUSED);
    const std::string on = c.uid.empty() ? "" : c.uid + " on; ";
    EXPECT_EQ(Show(service.Calls()), on);
    // The request lets a desktop's polkit agent ask for a password.
    for (const auto& call : service.Calls()) EXPECT_TRUE(call.interactive);
    EXPECT_EQ(inhibitor.Why(), c.why);
    const std::string problem = inhibitor.Problem();
    EXPECT_EQ(problem.empty(), c.problem_has.empty()) << problem;
    for (const std::string& part : c.problem_has)
      EXPECT_NE(problem.find(part), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos);
    inhibitor.End();
    inhibitor.End();  // a second end asks nothing more
    EXPECT_FALSE(inhibitor.Inhibited());
    EXPECT_EQ(Show(service.Calls()), c.uid.empty() ? "" : on + c.uid + " off; ");
  }
}

// ModemManager talks on the card's ports until it has probed it and lists its modem; only
// then can it let go. A card its rules let it probe is waited for, within a bound.
TEST(ModemManagerInhibitor, CardStillProbedIsWaitedFor) {
  struct Case {
    const char* name;
    ModemManagerStandIn::Options service;
    bool candidate;
    int result;
    int notices;
    std::string calls;
  } cases[] = {
      {"listed during the wait", {{kCard}, {}, false, {{"ttyUSB2"}}, 300}, true,
       platform::MM_INHIBITED, 1, kCard + " on; " + kCard + " off; "},
      // Still probing at the end of the wait: it says so, and the card is not used.
      {"not listed within the wait", {{kCard}, {}, false, {{"ttyUSB2"}}, 60'000}, true,
       platform::MM_REFUSED, 1, ""},
      // Nothing of the card in it: the request finds no device, and the card is free.
      {"not its card after all", {}, true, platform::MM_NOT_MANAGED, 1, ""},
      // Its rules leave the port alone: nothing to wait for.
      {"a port it does not probe", {{kCard}, {}, false, {{"ttyUSB2"}}, 60'000}, false,
       platform::MM_NOT_MANAGED, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mmstub::PrivateBus bus;
    ASSERT_TRUE(bus.Start());
    ModemManagerStandIn service;
    ASSERT_TRUE(service.Start(bus.Address(), c.service));
    CModemManagerInhibitor inhibitor(bus.Address(), 1500);
    int notices = 0, seconds = 0;
    EXPECT_EQ(inhibitor.Begin(Card(kCard, c.candidate), [&](CModemManagerInhibitor::Wait what, int s) {
      if (what == CModemManagerInhibitor::Wait::kProbing) ++notices, seconds = s;
    }), c.result);
    EXPECT_EQ(notices, c.notices);
    if (notices) {
      EXPECT_EQ(seconds, 2);
    }
    if (c.result == platform::MM_REFUSED) {
      EXPECT_EQ(inhibitor.Why(), platform::ModemManagerRefusal::kStillProbing);
      EXPECT_NE(inhibitor.Problem().find("probing"), std::string::npos) << inhibitor.Problem();
    }
    inhibitor.End();
    EXPECT_EQ(Show(service.Calls()), c.calls);
  }
}

// A termination signal's clean-up ends the run while it waits for ModemManager.
TEST(ModemManagerInhibitor, EndStopsTheWait) {
  mmstub::PrivateBus bus;
  ASSERT_TRUE(bus.Start());
  ModemManagerStandIn service;
  ASSERT_TRUE(service.Start(bus.Address(), {{kCard}, {}, false, {{"ttyUSB2"}}, 600'000}));
  CModemManagerInhibitor inhibitor(bus.Address(), 600'000);
  std::thread signal_cleanup;
  int result = inhibitor.Begin(Card(kCard, true), [&](CModemManagerInhibitor::Wait, int) {
    signal_cleanup = std::thread([&] { inhibitor.End(); });
  });
  signal_cleanup.join();
  EXPECT_EQ(result, platform::MM_STOPPED);
  EXPECT_FALSE(platform::MayUseCardAfter(result));
  EXPECT_EQ(Show(service.Calls()), "");
}

TEST(ModemManagerInhibitor, NoBusIsSaidOnOneLine) {
  CModemManagerInhibitor inhibitor("unix:path=/nonexistent/apnora-bus");
  EXPECT_EQ(inhibitor.Begin(Card()), platform::MM_NOT_RUNNING);
  EXPECT_NE(inhibitor.Problem().find("no system bus"), std::string::npos) << inhibitor.Problem();
  EXPECT_EQ(inhibitor.Problem().find('\n'), std::string::npos);
  CModemManagerInhibitor garbled("not an address");
  EXPECT_EQ(garbled.Begin(Card()), platform::MM_NOT_RUNNING);
}

// The object's end, and an end from another thread (a signal's clean-up) racing the owner's.
TEST(ModemManagerInhibitor, EveryInhibitionIsLiftedOnce) {
  mmstub::PrivateBus bus;
  ASSERT_TRUE(bus.Start());
  ModemManagerStandIn service;
  ASSERT_TRUE(service.Start(bus.Address(), {{kCard}}));
  {
    CModemManagerInhibitor inhibitor(bus.Address());
    ASSERT_EQ(inhibitor.Begin(Card()), platform::MM_INHIBITED);
    EXPECT_EQ(inhibitor.Begin(Card()), platform::MM_INHIBITED);  // already held: not asked again
  }
  EXPECT_EQ(Show(service.Calls()), kCard + " on; " + kCard + " off; ");
  CModemManagerInhibitor inhibitor(bus.Address());
  ASSERT_EQ(inhibitor.Begin(Card()), platform::MM_INHIBITED);
  std::thread other([&] { inhibitor.End(); });
  inhibitor.End();
  other.join();
  auto calls = service.Calls();
  EXPECT_EQ(Show(calls), kCard + " on; " + kCard + " off; " + kCard + " on; " + kCard + " off; ");
  // Asked and lifted by the same connection, as the service ties one to the other.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].sender, calls[3].sender);
}

}  // namespace
