#include "apn/SettingsWriter.h"

#include <cstring>

#include "apn/ApnFields.h"
#include "apn/ApnResult.h"
#include "apn/Device.h"
#include "platform/ShownText.h"

namespace {

template <std::size_t N>
bool SameText(const char (&a)[N], const char (&b)[N]) {
  return std::strncmp(a, b, N) == 0;
}

// How much of a context the read-back is judged by.
enum class ContextMatch {
  TypeAndApn,    // a context the run created: the card fills in the rest as it likes
  AddressAside,  // all but the address, which the writer never sends back as read
  Whole,         // all of it: the address too, where it was asked for
};

bool SameContext(const PdpContext& card, const PdpContextExtra& card_extra,
                 const PdpContext& target, const PdpContextExtra& target_extra,
                 ContextMatch match) {
  if (ContextDefined(card) != ContextDefined(target)) return false;
  if (!ContextDefined(target)) return true;
  if (!SameText(card.pdp_type, target.pdp_type) || !SameText(card.apn, target.apn)) return false;
  if (match == ContextMatch::TypeAndApn) return true;
  if (match == ContextMatch::Whole && !SameText(card.pdp_addr, target.pdp_addr)) return false;
  return card.d_comp == target.d_comp && card.h_comp == target.h_comp &&
         std::memcmp(&card_extra, &target_extra, sizeof card_extra) == 0;
}

bool SameAuth(const AuthData& card, const AuthData& target) {
  if (HasAuthEntry(card) != HasAuthEntry(target)) return false;
  if (!HasAuthEntry(target)) return true;
  return card.auth_type == target.auth_type && SameText(card.user_name, target.user_name) &&
         SameText(card.password, target.password) && SameText(card.plmn, target.plmn);
}

// The card's settings as it reports them now, or why they cannot be read.
apn::Status ReadBack(CDevice& device, ApnSettings& now) {
  now = FreshSettings();
  return device.ReadSettings(now);
}

class Writer {
 public:
  Writer(CDevice& device, const ApnSettings& wanted, const ApnSettings& before)
      : m_device(device), m_wanted(wanted), m_before(before),
        m_created(!ContextDefined(before.context)),
        m_address_asked(!m_created &&
                        !SameText(wanted.context.pdp_addr, before.context.pdp_addr)) {}

  WriteReport Run() {
    // A change that leaves the context as the card holds it (a password, a user name) does
    // not send it: the card keeps it whatever, and a card whose setter refuses a field its
    // own read prints would otherwise fail the change on a line nobody changed.
    if (ContextChanged()) {
      apn::Status r = WriteContext(m_wanted);
      if (r == apn::kOutcomeUnknown) {
        // Whether the card took the context decides whether its password may follow.
        if (!Read()) return Unknown(r, {ContextOnly()});
        if (!SameContext(m_now.context, m_now.extra, m_wanted.context, m_wanted.extra,
                         WantedMatch()))
          return Judge(r);
        // It did: the pair goes on as if its OK had come.
      } else if (r != apn::kSuccess) {
        // A card may answer a write with an error and have carried it out all the same:
        // the read tells, and a context it took goes back like any other half-done pair.
        if (!Read()) return Unknown(r, {ContextOnly()});
        return Restore(r);
      }
    }
    apn::Status auth = m_device.WriteAuthData(m_wanted.auth);
    if (!Read()) return Unknown(auth, {ContextOnly(), m_wanted});
    bool refused = auth != apn::kSuccess && auth != apn::kOutcomeUnknown;
    // A refused entry (a SIM failure, say) fails the run even where the card already held
    // it: the new context goes back rather than wait for a restart nobody will make.
    if (!refused && Holds(m_wanted)) return Report(apn::kSuccess, CardHolds::Asked);
    if (refused) return Restore(auth);
    return Restore({apn::kFailed, auth != apn::kSuccess
                                      ? auth.reason
                                      : "the card read back does not hold what was written"});
  }

 private:
  bool Read() {
    m_read = ReadBack(m_device, m_now);
    return m_read == apn::kSuccess;
  }

  bool ContextChanged() const {
    return m_created || !SameContext(m_wanted.context, m_wanted.extra, m_before.context,
                                     m_before.extra, ContextMatch::Whole);
  }

  // The address is judged only where it was asked for: otherwise it went out empty and the
  // card lists whatever it lists for none (``, "0.0.0.0", the one the network assigned).
  ContextMatch WantedMatch() const {
    if (m_created) return ContextMatch::TypeAndApn;
    return m_address_asked ? ContextMatch::Whole : ContextMatch::AddressAside;
  }

  bool Holds(const ApnSettings& target) const {
    const ContextMatch match = &target == &m_wanted ? WantedMatch() : ContextMatch::AddressAside;
    return SameContext(m_now.context, m_now.extra, target.context, target.extra, match) &&
           SameAuth(m_now.auth, target.auth);
  }

  // The set form's address is the one requested, while a read may list the address the
  // network assigned, or "0.0.0.0" for none even where the setter takes that for type IP
  // only. So the address the card listed goes back empty, asking for none, and only an
  // address somebody asked for is sent as it stands.
  apn::Status WriteContext(const ApnSettings& settings) {
    PdpContext sent = settings.context;
    if (SameText(sent.pdp_addr, m_before.context.pdp_addr))
      std::memset(sent.pdp_addr, 0, sizeof sent.pdp_addr);
    return m_device.WritePdpContext(sent, settings.extra);
  }

  // The new context with the earlier authentication entry.
  ApnSettings ContextOnly() const {
    ApnSettings s = m_before;
    s.context = m_wanted.context;
    s.extra = m_wanted.extra;
    return s;
  }

  WriteReport Report(const apn::Status& result, CardHolds holds) const {
    WriteReport report;
    report.result = result;
    report.reason = result.reason;
    report.holds = holds;
    report.now = m_now;
    return report;
  }

  // The read-back failed after `result`: when that was success, the read's failure is the
  // run's.
  WriteReport Unknown(const apn::Status& result, std::vector<ApnSettings> may_hold) const {
    WriteReport report = Report(result == apn::kSuccess ? apn::Status{apn::kFailed, m_read.reason}
                                                        : result,
                                CardHolds::Unknown);
    report.may_hold = std::move(may_hold);
    return report;
  }

  // After a refusal or a lost answer: the run has failed whatever the card holds, and the
  // read says what that is.
  WriteReport Judge(apn::Status failure) const {
    if (failure == apn::kSuccess || failure == apn::kOutcomeUnknown) failure.code = apn::kFailed;
    if (Holds(m_wanted)) return Report(failure, CardHolds::Asked);
    if (Holds(m_before)) return Report(failure, CardHolds::Earlier);
    return Report(failure, CardHolds::Other);
  }

  // The card took part of the change: what differs from before is written back, so that
  // it never keeps a new APN with an old password.
  WriteReport Restore(const apn::Status& failure) {
    if (Holds(m_before)) return Report(failure, CardHolds::Earlier);
    // Each write back may have been carried out whatever its answer (or its lost answer)
    // said: unread, the card may hold what was seen with any one of them done (both done
    // is the earlier state).
    const ApnSettings seen = m_now;
    std::vector<ApnSettings> may_hold = {seen};
    if (!SameContext(m_now.context, m_now.extra, m_before.context, m_before.extra,
                     ContextMatch::AddressAside)) {
      if (ContextDefined(m_before.context))
        WriteContext(m_before);
      else
        m_device.RemovePdpContext(m_before.context.cid);
      ApnSettings context_back = seen;
      context_back.context = m_before.context;
      context_back.extra = m_before.extra;
      may_hold.push_back(context_back);
    }
    // An entry the card did not have cannot be written back; the read tells what is left.
    if (!SameAuth(m_now.auth, m_before.auth) && HasAuthEntry(m_before.auth)) {
      m_device.WriteAuthData(m_before.auth);
      ApnSettings auth_back = seen;
      auth_back.auth = m_before.auth;
      may_hold.push_back(auth_back);
    }
    if (!Read()) return Unknown(failure, std::move(may_hold));
    return Judge(failure);
  }

  CDevice& m_device;
  const ApnSettings& m_wanted;
  const ApnSettings& m_before;
  const bool m_created;
  const bool m_address_asked;  // the request changes the address the card listed
  ApnSettings m_now = FreshSettings();
  apn::Status m_read;  // the last read-back's
};

const char* PasswordClass(const char* held, const ApnSettings& wanted, const ApnSettings& before) {
  auto same = [held](const char* other) {
    return std::strncmp(held, other, sizeof wanted.auth.password) == 0;
  };
  if (same(wanted.auth.password)) return "asked";
  if (HasAuthEntry(before.auth) && same(before.auth.password)) return "earlier";
  if (held[0] == '\0') return "empty";
  return "other";
}

}  // namespace

ApnSettings FreshSettings() {
  ApnSettings s;
  std::memset(&s, 0, sizeof s);
  s.context.cid = kApnContextId;
  s.auth.cid = kApnContextId;
  return s;
}

bool ContextDefined(const PdpContext& context) { return context.defined; }

void PrepareNewContext(PdpContext& context) {
  // A context the card lists with an empty type keeps it: only a new one gets a type.
  if (ContextDefined(context)) return;
  static constexpr char kIp[] = "IP";
  std::memcpy(context.pdp_type, kIp, sizeof kIp);
  context.defined = true;
}

WriteReport WriteSettingsChecked(CDevice& device, const ApnSettings& wanted,
                                 const ApnSettings& before) {
  return Writer(device, wanted, before).Run();
}

std::string DescribeSettings(const ApnSettings& held, const ApnSettings& wanted,
                             const ApnSettings& before) {
  std::string text;
  if (ContextDefined(held.context)) {
    text += "context 16 type \"";
    text += platform::ShownText(FieldText(held.context.pdp_type));
    text += "\" APN \"";
    text += platform::ShownText(FieldText(held.context.apn));
    text += '"';
  } else {
    text += "no context 16";
  }
  text += "; ";
  if (HasAuthEntry(held.auth)) {
    text += "authentication type " + std::to_string(held.auth.auth_type) + " user name \"";
    text += platform::ShownText(FieldText(held.auth.user_name));
    text += "\" password ";
    text += PasswordClass(held.auth.password, wanted, before);
  } else {
    text += "no authentication entry";
  }
  return text;
}

std::vector<std::string> DescribeReport(const WriteReport& report, const ApnSettings& wanted,
                                        const ApnSettings& before) {
  std::vector<std::string> lines;
  switch (report.holds) {
    case CardHolds::Asked:
    case CardHolds::Earlier:
      break;
    case CardHolds::Other:
      lines.push_back("the card now holds: " + DescribeSettings(report.now, wanted, before));
      break;
    case CardHolds::Unknown:
      lines.push_back("the card could not be read back: it holds its earlier settings or "
                      "what a line below names");
      for (const ApnSettings& s : report.may_hold)
        lines.push_back("the card may hold: " + DescribeSettings(s, wanted, before));
      break;
  }
  return lines;
}
