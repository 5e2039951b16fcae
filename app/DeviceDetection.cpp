// The main dialog's link to the card's presence: finding it at start and after each USB
// arrival, the port-sharing fallback on the serial path, and the removal handling.
#include <cstdio>
#include <memory>

#include "app/CommandLine.h"
#include "app/DialogText.h"
#include "app/MessageCode.h"
#include "app/Messages.h"
#include "app/TavoliAPNDlg.h"
#include "at/ATService.h"
#include "device/ATServiceSelection.h"
#include "device/DevMgr.h"
#include "device/Device.h"
#include "device/Transport.h"
#include "platform/CodePage.h"
#include "platform/CommPort.h"
#include "platform/Timing.h"
#include "portshare/CommServiceControl.h"

namespace {

constexpr std::int64_t kMbimEnumerationWaitMs = 5000;
constexpr std::int64_t kArrivalWaitMs = 2000;
constexpr std::int64_t kRemovalWaitMs = 1;
constexpr std::int32_t kPortSharingClient = 0;

}  // namespace

void CTavoliAPNDlg::DetectDevice() {
  if (!m_pDevice) return;
  switch (m_pDevice->GetTransport()) {
    case Transport::Mbim:
      DetectMbim();
      break;
    case Transport::Serial:
      DetectSerial();
      break;
    case Transport::None:
      break;
  }
}

void CTavoliAPNDlg::DetectMbim() {
  // Nothing to press meanwhile: the card is not known yet.
  SetStatus(GetMessageText(kMsgLookingForDevice));
  Window().PostMessage(UM_SETTINGS_STATE, 0, 0);
  Window().PostMessageAfter(UM_MBIM_WAITED, 0, 0, static_cast<int>(platform::ScaledMs(kMbimEnumerationWaitMs)));
}

void CTavoliAPNDlg::DetectMbimNow() {
  ui::BusyScope busy(Window());
  auto manager = std::make_unique<CMBNDevMgr>();
  int r = manager->Enumerate();
  if (r == 0) r = manager->SelectDevice(*m_pDevice);
  if (r != 0) {
    m_pDevice->Close();
    SetStatus(GetMessageText(r));
    Window().PostMessage(UM_SETTINGS_STATE, 0, 0);
    return;
  }
  m_cardPath = m_pDevice->descriptor.sys_path;
  SetStatus(CardNameForStatus(m_pDevice->descriptor.friendly_name, m_pDevice->descriptor.dev_node, false));
  m_pDevice->Open();
  ShowLoadedSettings();
}

void CTavoliAPNDlg::DetectSerial() {
  ui::BusyScope busy(Window());
  auto manager = std::make_unique<CComDevMgr>();
  int r = manager->Enumerate();
  if (r != 0) {
    SetStatus(GetMessageText(r));
    return;
  }
  r = manager->SelectDevice(*m_pDevice);
  if (r != 0) {
    m_pDevice->Close();
    SetStatus(GetMessageText(r));
    Window().PostMessage(UM_SETTINGS_STATE, 0, 0);
    return;
  }
  m_cardPath = m_pDevice->descriptor.sys_path;
  SetStatus(CardNameForStatus(m_pDevice->descriptor.friendly_name, m_pDevice->descriptor.dev_node, true));
  if (!KeepModemManagerOffForDialog()) return;
  bool opened = m_pDevice->Open();
  if (!opened && IsCommServiceRunning()) {
    if (!BeginPortSharing(kPortSharingClient)) StopCommService();
    opened = m_pDevice->Open();
  }
  if (!opened) {
    // The port name alone would read as a working card; who holds the port, or which
    // group may open it, is what the user can act on.
    const std::string& why = platform::LastPortOpenProblem();
    if (!why.empty()) std::fprintf(stderr, "apnora: %s\n", why.c_str());
    const PortRefusalTexts texts = PortRefusalText(platform::LastPortOpenRefusal());
    if (!texts.status.empty()) SetStatus(texts.status);
    LogMessage(kMsgReadFailed);
    if (!texts.advice.empty()) LogText(texts.advice);
    // Read tries the port again once the user has freed it.
    Window().EnableItem(IDC_READ, true);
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
  int r = KeepModemManagerOff(*m_pDevice, m_inhibitor, [this](int seconds) {
    SetStatus(ModemManagerWaitText(seconds));
    Window().UpdateItemNow(IDC_STATUS);
  });
  if (!m_inhibitor.Problem().empty()) std::fprintf(stderr, "apnora: %s\n", m_inhibitor.Problem().c_str());
  if (platform::MayUseCardAfter(r)) {
    SetStatus(port);
    return true;
  }
  if (r != platform::MM_STOPPED) SetStatus(ModemManagerRefusalText(m_inhibitor.Why()));
  LogMessage(kMsgReadFailed);
  Window().PostMessage(UM_SETTINGS_STATE, 0, 0);
  return false;
}

void CTavoliAPNDlg::ShowLoadedSettings() {
  if (const int r = LoadSettings(); r != 0) LogReadFailure(r);
  Window().PostMessage(UM_SETTINGS_STATE, 1, 0);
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

ui::LRESULT CTavoliAPNDlg::OnRedetect(ui::WPARAM, ui::LPARAM) {
  DetectDevice();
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
    // The card needs a moment before it answers; the window stays painted and live.
    Window().PostMessageAfter(UM_REDETECT, 0, 0, static_cast<int>(platform::ScaledMs(kArrivalWaitMs)));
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
