// The settings writer against the simulated card's own interpreter, with the answers to
// chosen commands lost, refused or cut off by the card leaving. Whatever happens, the
// card must end up holding its earlier settings or exactly the asked ones, or the report
// must say truly what it holds.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "EngineATService.h"
#include "apn/ApnResult.h"
#include "apn/ApnSettings.h"
#include "apn/Device.h"
#include "apn/SettingsWriter.h"

namespace {

using Fate = EngineATService::Fate;

template <std::size_t N>
void Set(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

struct Case {
  const char* name;
  std::map<std::string, std::vector<Fate>> fates;
  bool card_has_context = true;
  int result;
  CardHolds holds;
};

class SettingsWriterTest : public ::testing::TestWithParam<Case> {};

TEST_P(SettingsWriterTest, CardHoldsEarlierOrAskedOrWhatTheReportSays) {
  const Case& c = GetParam();
  cardsim::CardSettings start = cardsim::FactorySettings();
  if (!c.card_has_context)
    std::erase_if(start.contexts, [](const cardsim::ContextEntry& e) { return e.cid == 16; });
  // Commas inside the quoted texts: they must come back whole.
  for (auto& a : start.auths)
    if (a.cid == 16) a.password = "old,pass";
  EngineATService at(start);
  ScopedATService scope{at};
  CComDev device;

  ApnSettings before = FreshSettings();
  ASSERT_EQ(device.ReadSettings(before), 0);
  ApnSettings wanted = before;
  PrepareNewContext(wanted.context);
  Set(wanted.context.apn, "new.apn");
  Set(wanted.auth.password, "new,secret");
  wanted.auth.auth_type = 2;

  at.fates = c.fates;
  WriteReport report = WriteSettingsChecked(device, wanted, before);
  EXPECT_EQ(report.result, c.result);
  EXPECT_EQ(report.holds, c.holds);

  // What the card really holds, read with no faults.
  at.fates.clear();
  at.gone = false;
  ApnSettings card = FreshSettings();
  ASSERT_EQ(device.ReadSettings(card), 0);
  bool created = !ContextDefined(before.context);
  bool asked = HoldsSettings(card, wanted, created);
  bool earlier = HoldsSettings(card, before, false);
  if (report.result == 0) EXPECT_TRUE(asked) << "success must mean the card holds what was asked";
  switch (report.holds) {
    case CardHolds::Asked:
      EXPECT_TRUE(asked);
      break;
    case CardHolds::Earlier:
      EXPECT_TRUE(earlier);
      break;
    case CardHolds::Other:
      EXPECT_TRUE(HoldsSettings(card, report.now, false));
      EXPECT_FALSE(DescribeReport(report, wanted, before).empty());
      break;
    case CardHolds::Unknown: {
      bool named = earlier;
      for (const ApnSettings& s : report.may_hold) named = named || HoldsSettings(card, s, created);
      EXPECT_TRUE(named) << "the card holds a state the report does not name";
      EXPECT_GE(DescribeReport(report, wanted, before).size(), 2u);
      break;
    }
  }
}

const std::string kCtx = "AT+CGDCONT=", kAuth = "AT^AUTHDATA=", kReadCtx = "AT+CGDCONT?",
                  kReadAuth = "AT^AUTHDATA?";

INSTANTIATE_TEST_SUITE_P(
    Fates, SettingsWriterTest,
    ::testing::Values(
        Case{"all_answered", {}, true, apn::kSuccess, CardHolds::Asked},
        Case{"context_answer_lost", {{kCtx, {Fate::LostAnswer}}}, true, apn::kSuccess,
             CardHolds::Asked},
        Case{"auth_answer_lost", {{kAuth, {Fate::LostAnswer}}}, true, apn::kSuccess,
             CardHolds::Asked},
        Case{"context_refused", {{kCtx, {Fate::Refused}}}, true, apn::kFailed, CardHolds::Earlier},
        Case{"auth_refused_context_put_back", {{kAuth, {Fate::Refused}}}, true, apn::kFailed,
             CardHolds::Earlier},
        Case{"auth_refused_new_context_removed", {{kAuth, {Fate::Refused}}}, false, apn::kFailed,
             CardHolds::Earlier},
        Case{"auth_refused_and_restore_refused", {{kAuth, {Fate::Refused}}, {kCtx, {Fate::Normal, Fate::Refused}}},
             true, apn::kFailed, CardHolds::Other},
        Case{"card_left_after_auth", {{kAuth, {Fate::GoneAfter}}}, true, apn::kOutcomeUnknown,
             CardHolds::Unknown},
        Case{"card_left_before_auth", {{kAuth, {Fate::GoneBefore}}}, true, apn::kOutcomeUnknown,
             CardHolds::Unknown},
        Case{"card_left_after_context", {{kCtx, {Fate::GoneAfter}}}, true, apn::kOutcomeUnknown,
             CardHolds::Unknown},
        Case{"context_lost_and_read_back_lost",
             {{kCtx, {Fate::LostAnswer}}, {kReadCtx, {Fate::GoneBefore}}}, true,
             apn::kOutcomeUnknown, CardHolds::Unknown},
        Case{"auth_lost_and_read_back_refused",
             {{kAuth, {Fate::LostAnswer}}, {kReadAuth, {Fate::Refused}}}, true,
             apn::kOutcomeUnknown, CardHolds::Unknown}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsWriterText, StateLineNamesThePasswordOnlyByItsKind) {
  ApnSettings before = FreshSettings(), wanted = FreshSettings(), held = FreshSettings();
  Set(before.auth.password, "old");
  before.auth.auth_type = 1;
  wanted = before;
  Set(wanted.auth.password, "new");
  held = before;
  held.context.defined = true;
  Set(held.context.pdp_type, "IPV4V6");
  Set(held.context.apn, "a,b");
  Set(held.auth.user_name, "u");
  EXPECT_EQ(DescribeSettings(held, wanted, before),
            "context 16 type \"IPV4V6\" APN \"a,b\"; authentication type 1 user name \"u\" "
            "password earlier");
  Set(held.auth.password, "new");
  EXPECT_NE(DescribeSettings(held, wanted, before).find("password asked"), std::string::npos);
  Set(held.auth.password, "zzz");
  EXPECT_EQ(DescribeSettings(held, wanted, before).find("zzz"), std::string::npos);
  ApnSettings none = FreshSettings();
  none.auth.auth_type = -1;
  EXPECT_EQ(DescribeSettings(none, wanted, before), "no context 16; no authentication entry");
}

}  // namespace
