// The settings writer against the simulated card's own interpreter, with the answers to
// chosen commands lost, refused or cut off by the card leaving. Whatever happens, the
// card must end up holding its earlier settings or exactly the asked ones, or the report
// must say truly what it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "EngineATService.h"
#include "apn/ApnResult.h"
#include "apn/ApnSettings.h"
#include "apn/Device.h"
#include "apn/SettingsWriter.h"

namespace {

using Fate = EngineATService::Fate;

// Zero-fills the whole field and copies at most N - 1 characters, so the text stays terminated
// even when it is cut. strncpy is never given the last byte; that terminator comes from the
// memset.
template <std::size_t N>
void Set(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

// What a case changes, applied alike to the request and to the test's own picture of the
// card; a null text or a negative type leaves the field as it was.
struct Change {
  const char* pdp_type = nullptr;
  const char* apn = nullptr;
  const char* pdp_addr = nullptr;
  int d_comp = -1;
  int auth_type = -1;
  const char* user_name = nullptr;
  const char* password = nullptr;
};
// A new APN, a password with a comma in it and a new authentication type.
constexpr Change kNewApnAndPassword{.apn = "new.apn", .auth_type = 2, .password = "new,secret"};

// Where the card must end up: the test writes each state out from the start state and
// the change, never from what the writer reads or compares.
enum class End {
  Earlier,     // as it started
  Asked,       // the asked context and authentication entry
  NewContext,  // the asked context beside the earlier authentication entry
};

struct Case {
  const char* name;
  std::map<std::string, std::vector<Fate>> fates;
  bool card_has_context = true;
  int result;
  CardHolds holds;
  End end;
  Change change = kNewApnAndPassword;
  // Context 16 as the card lists it at the start, where it differs from the factory's.
  const char* start_type = nullptr;
  const char* start_addr = nullptr;
  cardsim::Fault fault = cardsim::Fault::None;
};

// The case's name in place of its bytes in a failure's heading.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

cardsim::ContextEntry* Context16(cardsim::CardSettings& s) {
  for (auto& c : s.contexts)
    if (c.cid == 16) return &c;
  return nullptr;
}

cardsim::AuthEntry* Auth16(cardsim::CardSettings& s) {
  for (auto& a : s.auths)
    if (a.cid == 16) return &a;
  return nullptr;
}

cardsim::CardSettings ExpectedCard(cardsim::CardSettings s, const Change& change, End end) {
  if (end == End::Earlier) return s;
  cardsim::ContextEntry* context = Context16(s);
  const bool written = !context || change.pdp_type || change.apn || change.pdp_addr ||
                       change.d_comp >= 0;
  if (!context) {
    // A new context as the writer sends it: type IP unless asked otherwise.
    cardsim::ContextEntry created;
    created.cid = 16;
    created.pdp_type = "IP";
    s.contexts.push_back(created);
    context = &s.contexts.back();
  }
  if (change.pdp_type) context->pdp_type = change.pdp_type;
  if (change.apn) context->apn = change.apn;
  // A written context asks for no address unless one is asked for; the card lists none as
  // "0.0.0.0". A context the change leaves alone is not written and keeps what it lists.
  if (written) context->pdp_addr = change.pdp_addr ? change.pdp_addr : "0.0.0.0";
  if (change.d_comp >= 0) context->d_comp = change.d_comp;
  if (end == End::NewContext) return s;
  cardsim::AuthEntry* auth = Auth16(s);
  if (change.auth_type >= 0) auth->auth_type = change.auth_type;
  if (change.user_name) auth->user_name = change.user_name;
  if (change.password) auth->password = change.password;
  return s;
}

// Every field of every context and authentication entry that differs, one line each;
// empty when the card holds exactly `expected`.
std::string Differences(const cardsim::CardSettings& card, const cardsim::CardSettings& expected) {
  std::string out;
  auto field = [&out](const std::string& what, const auto& held, const auto& wanted) {
    if (held == wanted) return;
    std::ostringstream line;
    line << what << ": card holds \"" << held << "\", expected \"" << wanted << "\"\n";
    out += line.str();
  };
  field("number of contexts", card.contexts.size(), expected.contexts.size());
  field("number of authentication entries", card.auths.size(), expected.auths.size());
  for (std::size_t i = 0; i < std::min(card.contexts.size(), expected.contexts.size()); ++i) {
    const cardsim::ContextEntry &c = card.contexts[i], &e = expected.contexts[i];
    const std::string at = "context " + std::to_string(e.cid) + " ";
    field(at + "cid", c.cid, e.cid);
    field(at + "pdp type", c.pdp_type, e.pdp_type);
    field(at + "APN", c.apn, e.apn);
    field(at + "address", c.pdp_addr, e.pdp_addr);
    field(at + "d_comp", c.d_comp, e.d_comp);
    field(at + "h_comp", c.h_comp, e.h_comp);
    field(at + "ten parameters", c.extended, e.extended);
    for (int n = 0; n < 4; ++n) field(at + "number " + std::to_string(7 + n), c.extra[n], e.extra[n]);
    field(at + "number of parameters after the tenth", c.more.size(), e.more.size());
    for (std::size_t n = 0; n < std::min(c.more.size(), e.more.size()); ++n)
      field(at + "parameter " + std::to_string(11 + n), c.more[n], e.more[n]);
  }
  for (std::size_t i = 0; i < std::min(card.auths.size(), expected.auths.size()); ++i) {
    const cardsim::AuthEntry &c = card.auths[i], &e = expected.auths[i];
    const std::string at = "authentication " + std::to_string(e.cid) + " ";
    field(at + "cid", c.cid, e.cid);
    field(at + "auth type", c.auth_type, e.auth_type);
    field(at + "user name", c.user_name, e.user_name);
    field(at + "password", c.password, e.password);
    field(at + "PLMN", c.plmn, e.plmn);
  }
  return out;
}

// Whether a state the report names is what the card holds, read off the card's own
// fields. A context the run created is named by its type and APN only: the card fills in
// the rest.
bool Names(const ApnSettings& named, cardsim::CardSettings card, bool created) {
  const cardsim::ContextEntry* c = Context16(card);
  const cardsim::AuthEntry* a = Auth16(card);
  if (named.context.defined != (c != nullptr) || (named.auth.auth_type >= 0) != (a != nullptr))
    return false;
  if (c && (named.context.cid != c->cid || FieldText(named.context.pdp_type) != c->pdp_type ||
            FieldText(named.context.apn) != c->apn))
    return false;
  if (c && !created && (FieldText(named.context.pdp_addr) != c->pdp_addr ||
                        named.context.d_comp != c->d_comp || named.context.h_comp != c->h_comp))
    return false;
  return !a || (named.auth.cid == a->cid && named.auth.auth_type == a->auth_type &&
                FieldText(named.auth.user_name) == a->user_name &&
                FieldText(named.auth.password) == a->password &&
                FieldText(named.auth.plmn) == a->plmn);
}

class SettingsWriterTest : public ::testing::TestWithParam<Case> {};

TEST_P(SettingsWriterTest, CardHoldsEarlierOrAskedOrWhatTheReportSays) {
  const Case& c = GetParam();
  cardsim::CardSettings start = cardsim::FactorySettings();
  if (!c.card_has_context)
    std::erase_if(start.contexts, [](const cardsim::ContextEntry& e) { return e.cid == 16; });
  // Commas inside the quoted texts: they must come back whole.
  Auth16(start)->password = "old,pass";
  if (c.start_type) Context16(start)->pdp_type = c.start_type;
  if (c.start_addr) Context16(start)->pdp_addr = c.start_addr;
  EngineATService at(start);
  at.engine.SetFault(c.fault);
  ScopedATService scope{at};
  CComDev device;

  ApnSettings before = FreshSettings();
  ASSERT_EQ(device.ReadSettings(before), 0);
  ApnSettings wanted = before;
  PrepareNewContext(wanted.context);
  if (c.change.pdp_type) Set(wanted.context.pdp_type, c.change.pdp_type);
  if (c.change.apn) Set(wanted.context.apn, c.change.apn);
  if (c.change.pdp_addr) Set(wanted.context.pdp_addr, c.change.pdp_addr);
  if (c.change.d_comp >= 0) wanted.context.d_comp = static_cast<std::int16_t>(c.change.d_comp);
  if (c.change.auth_type >= 0) wanted.auth.auth_type = static_cast<std::int16_t>(c.change.auth_type);
  if (c.change.user_name) Set(wanted.auth.user_name, c.change.user_name);
  if (c.change.password) Set(wanted.auth.password, c.change.password);

  at.fates = c.fates;
  WriteReport report = WriteSettingsChecked(device, wanted, before);
  EXPECT_EQ(report.result, c.result);
  EXPECT_EQ(report.holds, c.holds);
  // A failed run says why, a successful one has nothing to explain.
  EXPECT_EQ(report.reason.empty(), report.result == 0) << report.reason;

  const cardsim::CardSettings& card = at.engine.Settings();
  const cardsim::CardSettings earlier = ExpectedCard(start, c.change, End::Earlier);
  const cardsim::CardSettings asked = ExpectedCard(start, c.change, End::Asked);
  EXPECT_EQ(Differences(card, ExpectedCard(start, c.change, c.end)), "");
  if (report.result == 0) {
    EXPECT_EQ(Differences(card, asked), "") << "success must mean the card holds what was asked";
  }
  bool created = !c.card_has_context;
  switch (report.holds) {
    case CardHolds::Asked:
      EXPECT_EQ(Differences(card, asked), "");
      break;
    case CardHolds::Earlier:
      EXPECT_EQ(Differences(card, earlier), "");
      break;
    case CardHolds::Other:
      EXPECT_TRUE(Names(report.now, card, false)) << "the report's state is not the card's";
      EXPECT_FALSE(DescribeReport(report, wanted, before).empty());
      break;
    case CardHolds::Unknown: {
      bool named = Differences(card, earlier).empty();
      for (const ApnSettings& s : report.may_hold) named = named || Names(s, card, created);
      EXPECT_TRUE(named) << "the card holds a state the report does not name";
      EXPECT_GE(DescribeReport(report, wanted, before).size(), 2u);
      break;
    }
  }
}

// The closing = or ? keeps writes and reads apart, so a fault on writing the context leaves its
// read-back alone.
const std::string kCtx = "AT+CGDCONT=", kAuth = "AT^AUTHDATA=", kReadCtx = "AT+CGDCONT?",
                  kReadAuth = "AT^AUTHDATA?";

INSTANTIATE_TEST_SUITE_P(
    Fates, SettingsWriterTest,
    ::testing::Values(
        Case{"all_answered", {}, true, apn::kSuccess, CardHolds::Asked, End::Asked},
        Case{"new_context_all_answered", {}, false, apn::kSuccess, CardHolds::Asked, End::Asked},
        Case{"context_answer_lost", {{kCtx, {Fate::LostAnswer}}}, true, apn::kSuccess,
             CardHolds::Asked, End::Asked},
        Case{"auth_answer_lost", {{kAuth, {Fate::LostAnswer}}}, true, apn::kSuccess,
             CardHolds::Asked, End::Asked},
        Case{"context_refused", {{kCtx, {Fate::Refused}}}, true, apn::kFailed, CardHolds::Earlier,
             End::Earlier},
        Case{"auth_refused_context_put_back", {{kAuth, {Fate::Refused}}}, true, apn::kFailed,
             CardHolds::Earlier, End::Earlier},
        Case{"auth_refused_new_context_removed", {{kAuth, {Fate::Refused}}}, false, apn::kFailed,
             CardHolds::Earlier, End::Earlier},
        Case{"auth_refused_and_restore_refused", {{kAuth, {Fate::Refused}}, {kCtx, {Fate::Normal, Fate::Refused}}},
             true, apn::kFailed, CardHolds::Other, End::NewContext},
        Case{"card_left_after_auth", {{kAuth, {Fate::GoneAfter}}}, true, apn::kOutcomeUnknown,
             CardHolds::Unknown, End::Asked},
        Case{"card_left_before_auth", {{kAuth, {Fate::GoneBefore}}}, true, apn::kOutcomeUnknown,
             CardHolds::Unknown, End::NewContext},
        Case{"card_left_after_context", {{kCtx, {Fate::GoneAfter}}}, true, apn::kOutcomeUnknown,
             CardHolds::Unknown, End::NewContext},
        Case{"context_lost_and_read_back_lost",
             {{kCtx, {Fate::LostAnswer}}, {kReadCtx, {Fate::GoneBefore}}}, true,
             apn::kOutcomeUnknown, CardHolds::Unknown, End::NewContext},
        Case{"auth_lost_and_read_back_refused",
             {{kAuth, {Fate::LostAnswer}}, {kReadAuth, {Fate::Refused}}}, true,
             apn::kOutcomeUnknown, CardHolds::Unknown, End::Asked},
        // One field changes and the command that carries it never reaches the card: only
        // the read-back can tell the run failed, by that field alone.
        Case{"only_password_write_dropped", {{kAuth, {Fate::Dropped}}}, true, apn::kFailed,
             CardHolds::Earlier, End::Earlier, {.password = "new,secret"}},
        Case{"only_user_name_write_dropped", {{kAuth, {Fate::Dropped}}}, true, apn::kFailed,
             CardHolds::Earlier, End::Earlier, {.user_name = "new@user"}},
        Case{"only_auth_type_write_dropped", {{kAuth, {Fate::Dropped}}}, true, apn::kFailed,
             CardHolds::Earlier, End::Earlier, {.auth_type = 2}},
        Case{"only_apn_case_write_dropped", {{kCtx, {Fate::Dropped}}}, true, apn::kFailed,
             CardHolds::Earlier, End::Earlier, {.apn = "Tavoli.JP"}},
        Case{"only_pdp_type_write_dropped", {{kCtx, {Fate::Dropped}}}, true, apn::kFailed,
             CardHolds::Earlier, End::Earlier, {.pdp_type = "IPV6"}},
        Case{"only_address_write_dropped", {{kCtx, {Fate::Dropped}}}, true, apn::kFailed,
             CardHolds::Earlier, End::Earlier, {.pdp_addr = "10.0.0.1"}},
        Case{"only_d_comp_write_dropped", {{kCtx, {Fate::Dropped}}}, true, apn::kFailed,
             CardHolds::Earlier, End::Earlier, {.d_comp = 1}},
        // A card that answers ERROR and stores the context all the same is put back: it
        // never keeps the new APN with the old password.
        Case{"context_refused_but_stored", {{kCtx, {Fate::RefusedButStored}}}, true, apn::kFailed,
             CardHolds::Earlier, End::Earlier},
        Case{"auth_refused_but_stored", {{kAuth, {Fate::RefusedButStored}}}, true, apn::kFailed,
             CardHolds::Earlier, End::Earlier},
        // A setter that refuses the "0.0.0.0" its own read lists for an IPV6 context: a
        // password alone leaves the context unsent, an APN goes with no address asked.
        Case{"password_only_setter_refuses_listed_address", {}, true, apn::kSuccess, CardHolds::Asked,
             End::Asked, {.password = "new,secret"}, "IPV6", nullptr, cardsim::Fault::AddressIpOnly},
        Case{"apn_change_setter_refuses_listed_address", {}, true, apn::kSuccess, CardHolds::Asked,
             End::Asked, {.apn = "new.apn"}, "IPV6", nullptr, cardsim::Fault::AddressIpOnly},
        // A card that lists the address the network assigned: it is not asked for back.
        Case{"listed_address_not_asked_back", {}, true, apn::kSuccess, CardHolds::Asked, End::Asked,
             kNewApnAndPassword, nullptr, "10.64.1.2"},
        Case{"password_only_keeps_listed_address", {}, true, apn::kSuccess, CardHolds::Asked,
             End::Asked, {.password = "new,secret"}, nullptr, "10.64.1.2"},
        // An address somebody asks for goes as it stands and is judged.
        Case{"asked_address_sent", {}, true, apn::kSuccess, CardHolds::Asked, End::Asked,
             {.pdp_addr = "10.0.0.1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// held carries the earlier password, then the asked one, then one that is neither; the last must
// not show up in the text.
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
  // A context that is not marked defined reads as no context 16, and auth_type -1 as no
  // authentication entry.
  ApnSettings none = FreshSettings();
  none.auth.auth_type = -1;
  EXPECT_EQ(DescribeSettings(none, wanted, before), "no context 16; no authentication entry");
}

}  // namespace
