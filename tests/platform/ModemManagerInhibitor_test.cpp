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

std::string Show(const std::vector<mmstub::InhibitCall>& calls) {
  std::string s;
  for (const auto& c : calls) s += c.uid + (c.inhibit ? " on; " : " off; ");
  return s;
}

TEST(ModemManagerInhibitor, AnswersOfTheService) {
  struct Case {
    const char* name;
    std::optional<ModemManagerStandIn::Options> service;  // nullopt: nobody owns the name
    std::string device = kCard;
    int result;
    std::string calls_after_begin, calls_after_end;
    std::string problem_has;  // empty: no problem line
  } cases[] = {
      {"the card's modem", ModemManagerStandIn::Options{{kOtherCard, kCard}}, kCard,
       platform::MM_INHIBITED, kCard + " on; ", kCard + " on; " + kCard + " off; ", ""},
      // The uid goes back as the service wrote it.
      {"a trailing slash on either side", ModemManagerStandIn::Options{{kCard + "/"}}, kCard + "//",
       platform::MM_INHIBITED, kCard + "/ on; ", kCard + "/ on; " + kCard + "/ off; ", ""},
      {"another card only", ModemManagerStandIn::Options{{kOtherCard}}, kCard,
       platform::MM_NOT_MANAGED, "", "", ""},
      {"no modems", ModemManagerStandIn::Options{}, kCard, platform::MM_NOT_MANAGED, "", "", ""},
      {"a path that is a prefix", ModemManagerStandIn::Options{{kCard + "0"}}, kCard,
       platform::MM_NOT_MANAGED, "", "", ""},
      {"Device of another type", ModemManagerStandIn::Options{{kCard}, {}, true}, kCard,
       platform::MM_NOT_MANAGED, "", "", ""},
      {"refused by its policy",
       ModemManagerStandIn::Options{{kCard}, ModemManagerStandIn::Answer::Refuse}, kCard,
       platform::MM_REFUSED, "", "", "Unauthorized"},
      {"a version without the method",
       ModemManagerStandIn::Options{{kCard}, ModemManagerStandIn::Answer::OldVersion}, kCard,
       platform::MM_REFUSED, "", "", "UnknownMethod"},
      {"not running", std::nullopt, kCard, platform::MM_NOT_RUNNING, "", "", "not running"},
      {"no device path: nothing is asked", ModemManagerStandIn::Options{{""}}, "",
       platform::MM_NO_DEVICE, "", "", ""},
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
    EXPECT_EQ(inhibitor.Begin(c.device), c.result);
    EXPECT_EQ(inhibitor.Inhibited(), c.result == platform::MM_INHIBITED);
    EXPECT_EQ(Show(service.Calls()), c.calls_after_begin);
    if (c.problem_has.empty()) {
      EXPECT_EQ(inhibitor.Problem(), "");
    } else {
      EXPECT_NE(inhibitor.Problem().find(c.problem_has), std::string::npos) << inhibitor.Problem();
    }
    inhibitor.End();
    inhibitor.End();  // a second end asks nothing more
    EXPECT_FALSE(inhibitor.Inhibited());
    EXPECT_EQ(Show(service.Calls()), c.calls_after_end);
  }
}

TEST(ModemManagerInhibitor, NoBusIsSaidOnOneLine) {
  CModemManagerInhibitor inhibitor("unix:path=/nonexistent/apnora-bus");
  EXPECT_EQ(inhibitor.Begin(kCard), platform::MM_NOT_RUNNING);
  EXPECT_NE(inhibitor.Problem().find("no system bus"), std::string::npos) << inhibitor.Problem();
  EXPECT_EQ(inhibitor.Problem().find('\n'), std::string::npos);
  CModemManagerInhibitor garbled("not an address");
  EXPECT_EQ(garbled.Begin(kCard), platform::MM_NOT_RUNNING);
}

// The object's end, and an end from another thread (a signal's clean-up) racing the owner's.
TEST(ModemManagerInhibitor, EveryInhibitionIsLiftedOnce) {
  mmstub::PrivateBus bus;
  ASSERT_TRUE(bus.Start());
  ModemManagerStandIn service;
  ASSERT_TRUE(service.Start(bus.Address(), {{kCard}}));
  {
    CModemManagerInhibitor inhibitor(bus.Address());
    ASSERT_EQ(inhibitor.Begin(kCard), platform::MM_INHIBITED);
    EXPECT_EQ(inhibitor.Begin(kCard), platform::MM_INHIBITED);  // already held: not asked again
  }
  EXPECT_EQ(Show(service.Calls()), kCard + " on; " + kCard + " off; ");
  CModemManagerInhibitor inhibitor(bus.Address());
  ASSERT_EQ(inhibitor.Begin(kCard), platform::MM_INHIBITED);
  std::thread other([&] { inhibitor.End(); });
  inhibitor.End();
  other.join();
  auto calls = service.Calls();
  EXPECT_EQ(Show(calls), kCard + " on; " + kCard + " off; " + kCard + " on; " + kCard + " off; ");
  // Asked and lifted by the same connection, as the service ties one to the other.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].sender, calls[3].sender);
}

TEST(ModemManagerInhibitor, BusTextIsMadePrintableAndBounded) {
  EXPECT_EQ(platform::PrintableBusText("a\nb\x1b"), "a?b?");
  EXPECT_EQ(platform::PrintableBusText(nullptr), "");
  EXPECT_EQ(platform::PrintableBusText(std::string(500, 'x').c_str()).size(), 160u);
}

}  // namespace
