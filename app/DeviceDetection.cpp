// The main dialog's link to the card's presence: finding it at start and after each USB
// arrival (on the card worker), the port-sharing fallback on the serial path, and the
// removal handling (on the window thread).
#include <algorithm>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/DialogText.h"
#include "app/MessageCode.h"
#include "app/Messages.h"
#include "app/TavoliAPNDlg.h"
#include "at/ATService.h"
#include "at/ATServiceSelection.h"
#include "discovery/DevMgr.h"
#include "apn/Device.h"
#include "port/Transport.h"
#include "platform/CodePage.h"
#include "platform/CommPort.h"
#include "platform/Timing.h"
#include "portshare/CommServiceControl.h"

namespace {

// The longest the system may take to set up an MBIM card, and a card to be listed again
// after its arrival; the card is looked for every step meanwhile.
constexpr std::int64_t kMbimEnumerationWaitMs = 5000;
constexpr std::int64_t kArrivalWaitMs = 2000;
constexpr std::int64_t kSettleStepMs = 100;
constexpr std::int64_t kRemovalWaitMs = 1;
constexpr std::int32_t kPortSharingClient = 0;

// Lists the devices and selects the card into `device`, again every step until it is
// found or `settle_ms` have passed (or `stop` says so); the last result.
template <class Manager, class Stop>
int FindCard(CDevice& device, std::int64_t settle_ms, int& enumerated, Stop stop) {
  const std::int64_t deadline = platform::MonotonicMs() + platform::ScaledMs(settle_ms);
  for (;;) {
    Manager manager;
    enumerated = manager.Enumerate();
    const int r = enumerated != 0 ? enumerated : manager.SelectDevice(device);
    if (r == 0 || stop() || platform::MonotonicMs() >= deadline) return r;
    platform::SleepMs(std::max<std::int64_t>(1, platform::ScaledMs(kSettleStepMs)));
  }
}

}  // namespace

void CTavoliAPNDlg::RequestDetection(std::int64_t settle_ms) {
  if (!m_pDevice || m_pDevice->GetTransport() == Transport::None) return;
  if (m_bJobRunning) {
    // After the running job; an arrival's wait wins over none.
    m_bDetectionWanted = true;
    m_wantedSettleMs = std::max(m_wantedSettleMs, settle_ms);
    return;
  }
  m_wantedSettleMs = 0;
  // Says what the window waits for while nothing can be pressed.
  SetStatus(GetMessageText(kMsgLookingForDevice));
  StartCardJob([this, settle_ms] { DetectDevice(settle_ms); });
}

void CTavoliAPNDlg::DetectDevice(std::int64_t settle_ms) {
  if (!m_pDevice) return;
  switch (m_pDevice->GetTransport()) {
    case Transport::Mbim:
      // The system sets an MBIM card up after it is listed; never less than that wait.
      DetectMbim(std::max(settle_ms, kMbimEnumerationWaitMs));
      break;
    case Transport::Serial:
      DetectSerial(settle_ms);
      break;
    case Transport::None:
      break;
  }
}

void CTavoliAPNDlg::DetectMbim(std::int64_t settle_ms) {
  int enumerated = 0;
  const int r = FindCard<CMBNDevMgr>(*m_pDevice, settle_ms, enumerated, [this] { return m_worker.Stopping(); });
  if (r != 0) {
    m_pDevice->Close();
    SetStatus(GetMessageText(r));
    ShowSettingsState(false);
    return;
  }
  Show([this, path = m_pDevice->descriptor.sys_path] { m_cardPath = path; });
  SetStatus(CardNameForStatus(m_pDevice->descriptor.friendly_name, m_pDevice->descriptor.dev_node, false));
  if (!m_pDevice->Open()) {
    std::fprintf(stderr, "apnora: %s\n", m_pDevice->OpenProblem().c_str());
    LogFailure(kMsgReadFailed, {-1, m_pDevice->OpenProblem()});
    // Read tries the card again.
    Show([this] { EnableInput(IDC_READ, true); });
    return;
  }
  ShowLoadedSettings();
}

void CTavoliAPNDlg::DetectSerial(std::int64_t settle_ms) {
  int enumerated = 0;
  const int r = FindCard<CComDevMgr>(*m_pDevice, settle_ms, enumerated, [this] { return m_worker.Stopping(); });
  if (enumerated != 0) {
    SetStatus(GetMessageText(enumerated));
    return;
  }
  if (r != 0) {
    m_pDevice->Close();
    SetStatus(GetMessageText(r));
    ShowSettingsState(false);
    return;
  }
  Show([this, path = m_pDevice->descriptor.sys_path] { m_cardPath = path; });
  SetStatus(CardNameForStatus(m_pDevice->descriptor.friendly_name, m_pDevice->descriptor.dev_node, true));
  if (!KeepModemManagerOffForDialog() || m_worker.Stopping()) return;
  bool opened = m_pDevice->Open();
  if (!opened && IsCommServiceRunning()) {
    if (!BeginPortSharing(kPortSharingClient)) StopCommService();
    opened = m_pDevice->Open();
  }
  if (!opened) {
    // The port name alone would read as a working card; who holds the port, or which
    // group may open it, is what the user can act on.
    const std::string& why = m_pDevice->OpenProblem();
    if (!why.empty()) std::fprintf(stderr, "apnora: %s\n", why.c_str());
    const PortRefusalTexts texts = PortRefusalText(platform::LastPortOpenRefusal());
    if (!texts.status.empty()) SetStatus(texts.status);
    // The port's refusal in the dialog's own words where it has them.
    if (!texts.advice.empty()) {
      LogMessage(kMsgReadFailed);
      LogText(texts.advice);
    } else {
      LogFailure(kMsgReadFailed, {-1, why});
    }
    // Read tries the port again once the user has freed it.
    Show([this] { EnableInput(IDC_READ, true); });
    return;
  }
  ShowLoadedSettings();
}

bool CTavoliAPNDlg::KeepModemManagerOffForDialog() {
  // The inhibition outlives the card's restart: ModemManager keeps the ports of the card
  // that comes back aside, so it never probes the card while the dialog reads it. Another
  // card is another device: the old one goes back.
  const std::string uid = ModemManagerCardOf(*m_pDevice).uid;
  if (m_inhibitor.Inhibited() && !platform::SameDeviceUid(m_inhibitor.InhibitedUid(), uid))
    m_inhibitor.End();
  if (m_inhibitor.Inhibited()) return true;
  const std::u16string port = CardNameForStatus(m_pDevice->descriptor.friendly_name, m_pDevice->descriptor.dev_node, true);
  using Wait = platform::CModemManagerInhibitor::Wait;
  int r = KeepModemManagerOff(*m_pDevice, m_inhibitor, [this](Wait what, int seconds) {
    // A late answer is a polkit agent asking for a password: its own window says so.
    if (what != Wait::kProbing) return;
    SetStatus(ModemManagerWaitText(seconds));
    FlushShown();
  });
  if (!m_inhibitor.Problem().empty()) std::fprintf(stderr, "apnora: %s\n", m_inhibitor.Problem().c_str());
  if (platform::MayUseCardAfter(r)) {
    SetStatus(port);
    return true;
  }
  if (r != platform::MM_STOPPED) SetStatus(ModemManagerRefusalText(m_inhibitor.Why()));
  LogMessage(kMsgReadFailed);
  ShowSettingsState(false);
  return false;
}

void CTavoliAPNDlg::ShowLoadedSettings() {
  if (m_worker.Stopping()) return;
  if (const apn::Status r = LoadSettings(); r != 0) LogReadFailure(r);
  ShowSettingsState(true);
  int done = 0;
  if (m_bModifyPending) {
    done = kMsgModified;
    m_bModifyPending = 0;
  } else if (m_bDefaultPending) {
    done = kMsgDefaulted;
    m_bDefaultPending = 0;
  }
  // Selected like every other line: the newest line is the one in view.
  if (done) LogMessage(done);
}

ui::LRESULT CTavoliAPNDlg::OnRedetect(ui::WPARAM after_arrival, ui::LPARAM) {
  RequestDetection(after_arrival ? kArrivalWaitMs : 0);
  return 0;
}

bool CTavoliAPNDlg::OnDeviceChange(ui::WPARAM event, ui::LPARAM data) {
  // Every USB device's events come here: only the card's own change the dialog. Its
  // removal during a restart is the restart; a mouse plugged beside it is nothing.
  const auto* broadcast = reinterpret_cast<const ui::DeviceBroadcast*>(data);
  const std::string path = broadcast && broadcast->sys_path ? broadcast->sys_path : "";
  const bool card = IsDeviceOfCard(path, m_cardPath);
  if (event == ui::DBT_DEVICEARRIVAL && !card && m_cardPath.empty()) {
    // No card was ever found: the newcomer may be one. Looked for without a word.
    Window().PostMessage(UM_REDETECT, 0, 0);
    return true;
  }
  if (!card) return true;
  if (event == ui::DBT_DEVICEARRIVAL) {
    if (m_bArrivalSeen) return true;
    LogMessage(kMsgRestarted);
    // The card needs a moment before it is listed again: the detection waits for it on the
    // worker, no longer than it is away, while the window stays live.
    Window().PostMessage(UM_REDETECT, 1, 0);
    m_bArrivalSeen = true;
  } else if (event == ui::DBT_DEVICEREMOVECOMPLETE) {
    platform::SleepMs(kRemovalWaitMs);
    m_bArrivalSeen = false;
    if (CATService* service = GetATService()) service->OnDeviceEvent(1);
    // The inhibition stays: the card is most likely restarting, and ModemManager must not
    // probe it when it comes back. The next detection gives it back if another card comes.
    SetStatus(GetMessageText(kMsgNoDevice));
    Window().PostMessage(UM_SETTINGS_STATE, 0, 0);
  }
  return true;
}
