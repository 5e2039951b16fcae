#include "app/TavoliAPNDlg.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/AboutDlg.h"
#include "app/DialogText.h"
#include "app/MessageCode.h"
#include "app/Messages.h"
#include "at/ATService.h"
#include "at/ATServiceSelection.h"
#include "apn/AtCommands.h"
#include "apn/Device.h"
#include "port/Transport.h"
#include "apn/SettingsWriter.h"
#include "platform/CodePage.h"
#include "platform/TerminationCleanup.h"
#include "portshare/CommServiceControl.h"

#ifndef APNORA_DEFAULT_APN
#error "APNORA_DEFAULT_APN is a build setting"
#endif

namespace {

using ui::ControlKind;
using Dlg = CTavoliAPNDlg;

constexpr AuthType kDefaultAuthType = kAuthNone;

ui::DialogTemplate MainTemplate() {
  return {Dlg::kTemplateId,
          u"APN 設定ツール",
          337,
          203,
          true,
          {
              {ui::kNoControlId, ControlKind::GroupBox, 17, 8, 297, 125, u""},
              {Dlg::IDC_STATUS_CAPTION, ControlKind::Label, 37, 19, 67, 8, u"Device Status:"},
              // One line that ends above the APN edit and widens with the window.
              {Dlg::IDC_STATUS, ControlKind::Label, 120, 19, 159, 11, u"Can't find device.", ui::kGrowWidth},
              {Dlg::IDC_APN_CAPTION, ControlKind::Label, 37, 35, 67, 8, u"APN :"},
              {Dlg::IDC_USERNAME_CAPTION, ControlKind::Label, 37, 53, 67, 8, u"UserName :"},
              {Dlg::IDC_PASSWORD_CAPTION, ControlKind::Label, 37, 72, 67, 8, u"Password:"},
              {Dlg::IDC_AUTH_CAPTION, ControlKind::Label, 38, 90, 53, 8, u"auth type"},
              {Dlg::IDC_APN, ControlKind::Edit, 118, 32, 159, 14, u""},
              {Dlg::IDC_USERNAME, ControlKind::Edit, 118, 50, 159, 14, u""},
              {Dlg::IDC_PASSWORD, ControlKind::PasswordEdit, 118, 68, 159, 14, u""},
              {Dlg::IDC_AUTH, ControlKind::DropDownCombo, 118, 87, 159, 30, u""},
              // Enter in an edit presses the default button: Modify, which sends what was
              // typed. Read as the default would load the card's values over the edits.
              {Dlg::IDC_READ, ControlKind::PushButton, 21, 112, 59, 14, u"Read"},
              {Dlg::IDC_MODIFY, ControlKind::DefPushButton, 135, 112, 59, 14, u"Modify"},
              {Dlg::IDC_DEFAULT, ControlKind::PushButton, 249, 112, 59, 14, u"Default"},
              {Dlg::IDC_LOG, ControlKind::ListBox, 16, 138, 298, 58, u""},
          }};
}

constexpr int kInputControls[] = {Dlg::IDC_APN,  Dlg::IDC_USERNAME, Dlg::IDC_PASSWORD,
                                  Dlg::IDC_AUTH, Dlg::IDC_READ,     Dlg::IDC_MODIFY,
                                  Dlg::IDC_DEFAULT};


// Ends an exchange that waits on the card, as the card's removal does: the line is taken
// as gone, the exchange returns at once and nothing more is written.
void CutCardExchange() {
  if (CATService* service = GetATService()) service->OnDeviceEvent(AT_EVENT_REMOVED);
}

}  // namespace

const char* DefaultApn() { return APNORA_DEFAULT_APN; }

CTavoliAPNDlg::CTavoliAPNDlg()
    : CDialog(MainTemplate()), m_pDevice(MakeDevice(ChooseTransport())),
      m_worker(CutCardExchange, [this] { Window().PostMessage(UM_CARD_DONE, 0, 0); }) {
  std::memset(&m_settings, 0, sizeof m_settings);
  std::memset(&m_cardSettings, 0, sizeof m_cardSettings);
  std::memset(&m_shownSettings, 0, sizeof m_shownSettings);
  OnMessage(ui::WM_SYSCOMMAND, [this](ui::WPARAM w, ui::LPARAM) {
    OnSysCommand(w);
    return 0;
  });
  OnMessage(ui::WM_PAINT, [this](ui::WPARAM, ui::LPARAM) {
    OnPaint();
    return 0;
  });
  OnMessage(ui::WM_DEVICECHANGE,
            [this](ui::WPARAM w, ui::LPARAM l) { return OnDeviceChange(w, l) ? 1 : 0; });
  OnMessage(UM_REDETECT, [this](ui::WPARAM w, ui::LPARAM l) { return OnRedetect(w, l); });
  OnMessage(ui::WM_SHOWWINDOW, [this](ui::WPARAM, ui::LPARAM) {
    if (!m_bShown) {
      m_bShown = true;
      RequestDetection(0);
    }
    return 0;
  });
  OnMessage(UM_CARD_DONE, [this](ui::WPARAM, ui::LPARAM) {
    OnCardDone();
    return 0;
  });
  OnMessage(UM_CARD_PROGRESS, [this](ui::WPARAM, ui::LPARAM) {
    RunShown();
    return 0;
  });
  OnMessage(UM_SETTINGS_STATE, [this](ui::WPARAM w, ui::LPARAM l) { return OnSettingsState(w, l); });
  OnCommand(IDC_READ, [this] { OnRead(); });
  OnCommand(IDC_MODIFY, [this] { OnModify(); });
  OnCommand(IDC_DEFAULT, [this] { OnDefault(); });
  // No system menu on every desktop: the window offers the entry its own way (a context
  // menu, the help key).
  AddSystemMenuItem(static_cast<int>(IDM_ABOUTBOX), u"&About Apnora", true);
}

CTavoliAPNDlg::~CTavoliAPNDlg() {
  m_worker.Stop();
  ReleaseATService();
}

bool CTavoliAPNDlg::OnInitDialog() {
  ui::IDialogWindow& w = Window();
  w.SetItemText(IDC_STATUS_CAPTION, GetLabelText(1));
  for (const SettingField& field : kSettingFields)
    if (field.label) w.SetItemText(field.caption_control, GetLabelText(field.label));
  w.SetItemText(IDC_READ, GetLabelText(4));
  w.SetItemText(IDC_MODIFY, GetLabelText(5));
  w.SetItemText(IDC_DEFAULT, GetLabelText(6));
  for (int i = 0; i < kAuthTypeCount; ++i) w.ComboInsert(IDC_AUTH, i, GetLabelText(kAuthTypeLabel + i));
  // The edits take text of any length: what does not fit the card is refused with its
  // reason on Modify, never cut where the user cannot see it.
  m_bDevNotify = w.RegisterDeviceNotification();
  if (!m_bDevNotify) std::fputs("apnora: USB arrivals and removals cannot be watched\n", stderr);
  // The window shows at once, saying what it does; the card is looked for once it is on
  // the screen, and nothing can be pressed until then.
  if (m_pDevice) {
    SetStatus(GetMessageText(kMsgLookingForDevice));
    for (int id : kInputControls) w.EnableItem(id, false);
  }
  return true;
}

void CTavoliAPNDlg::OnDestroy() {
  if (m_bDevNotify) Window().UnregisterDeviceNotification();
  m_bDevNotify = false;
  // The window may close at any moment: a job waiting on the card is cut short, one that
  // is writing finishes its write (and its read-back or putting back) first.
  m_worker.Stop();
  if (m_bJobRunning) {
    m_bJobRunning = false;
    Window().SetBusy(false);
  }
  EndPortSharing(0);
}

bool CTavoliAPNDlg::StartCardJob(std::function<void()> work) {
  if (m_bJobRunning) return false;
  ui::IDialogWindow& w = Window();
  for (std::size_t i = 0; i < std::size(kInputControls); ++i) m_savedEnabled[i] = w.IsItemEnabled(kInputControls[i]);
  m_bJobRunning = true;
  if (!m_worker.Post(std::move(work))) {
    m_bJobRunning = false;
    return false;
  }
  for (int id : kInputControls) w.EnableItem(id, false);
  w.SetBusy(true);
  return true;
}

void CTavoliAPNDlg::OnCardDone() {
  if (!m_bJobRunning) return;
  m_bJobRunning = false;
  ui::IDialogWindow& w = Window();
  w.SetBusy(false);
  for (std::size_t i = 0; i < std::size(kInputControls); ++i) w.EnableItem(kInputControls[i], m_savedEnabled[i]);
  RunShown();
  // A detection asked for while the job ran (the card came back meanwhile).
  if (m_bDetectionWanted) {
    m_bDetectionWanted = false;
    RequestDetection(m_wantedSettleMs);
  }
}

void CTavoliAPNDlg::Show(std::function<void()> change) {
  if (!m_worker.OnWorkerThread()) {
    // What the job said before (the restart it began) comes before what the window says
    // now (the card's return), however late the job's notice reached the window.
    RunShown();
    change();
    return;
  }
  std::lock_guard<std::mutex> lock(m_shownMutex);
  m_shown.push_back(std::move(change));
}

void CTavoliAPNDlg::FlushShown() {
  if (m_worker.OnWorkerThread()) Window().PostMessage(UM_CARD_PROGRESS, 0, 0);
}

void CTavoliAPNDlg::RunShown() {
  std::vector<std::function<void()>> shown;
  {
    std::lock_guard<std::mutex> lock(m_shownMutex);
    shown.swap(m_shown);
  }
  for (auto& change : shown) change();
}

void CTavoliAPNDlg::EnableInput(int id, bool enable) {
  for (std::size_t i = 0; i < std::size(kInputControls); ++i)
    if (kInputControls[i] == id && m_bJobRunning) {
      m_savedEnabled[i] = enable;
      return;
    }
  Window().EnableItem(id, enable);
}

void CTavoliAPNDlg::LogMessage(int code) { LogText(GetMessageText(code)); }

void CTavoliAPNDlg::LogFailure(int code, const apn::Status& failure) {
  LogMessage(code);
  if (!failure.reason.empty()) LogText(AnsiToWide(failure.reason));
}

void CTavoliAPNDlg::LogReadFailure(const apn::Status& result) {
  LogFailure(result == apn::kSimFailure ? kMsgSimFailure : kMsgReadFailed, result);
}

void CTavoliAPNDlg::LogText(const std::u16string& text) {
  Show([this, text = ShownForDialog(text)] {
    ui::IDialogWindow& w = Window();
    int line = w.ListAppend(IDC_LOG, text);
    w.ListSetCurSel(IDC_LOG, line);
    w.UpdateItemNow(IDC_LOG);
  });
}

void CTavoliAPNDlg::SetStatus(const std::u16string& text) {
  Show([this, text = ShownForDialog(text)] { Window().SetItemText(IDC_STATUS, text); });
}

apn::Status CTavoliAPNDlg::LoadSettings() {
  const ReadStep read = ReadCard(*m_pDevice);
  m_settings = read.settings;
  const apn::Status r = read.result;
  m_bCardSettingsKnown = r == 0;
  m_lastReadResult = r;
  if (r == 0) m_cardSettings = m_settings;
  return r;
}

void CTavoliAPNDlg::OnRead() {
  // A click that cannot reach the card says so.
  if (!m_pDevice) {
    LogMessage(kMsgReadFailed);
    return;
  }
  StartCardJob([this] {
    if (!m_pDevice->Open()) {
      LogFailure(kMsgReadFailed, {-1, m_pDevice->OpenProblem()});
      return;
    }
    const apn::Status r = LoadSettings();
    if (r == 0) {
      ShowSettingsState(true);
      LogMessage(kMsgReadDone);
    } else {
      LogReadFailure(r);
    }
  });
}

std::u16string CTavoliAPNDlg::CollectInput(ChangeRequest& request) {
  ui::IDialogWindow& w = Window();
  // The type first: without one the change is refused for that, whatever the edits hold.
  const int type = w.GetItemText(IDC_AUTH).empty() ? -1 : w.ComboGetCurSel(IDC_AUTH);
  if (type >= 0) request[InputField::AuthType] = std::to_string(type);
  for (const SettingField& field : kSettingFields) {
    if (field.rule == InputRule::AuthType) continue;
    const std::u16string typed = w.GetItemText(field.dialog_control);
    std::string value;
    const InputRefusal refusal = EditToField(typed, FieldValue(m_shownSettings, field), field.field, value);
    if (refusal) return GetRefusalText(field.field, refusal);
    request[field.field] = std::move(value);
  }
  return {};
}

apn::Status CTavoliAPNDlg::WriteOverCard(ApnSettings& wanted, ChangeRefusal& refusal, std::vector<std::string>& lines) {
  // Only what the card reported whole goes back to it: after a failed read nothing is
  // known of the fields the dialog does not show.
  if (!m_bCardSettingsKnown)
    return {m_lastReadResult == apn::kSimFailure ? apn::kSimFailure : apn::kFailed,
            m_lastReadResult.reason.empty()
                ? std::string("the card's settings have not been read")
                : "the card's settings were not read whole: " + m_lastReadResult.reason};
  refusal = CheckWanted(wanted);
  if (refusal) return apn::kFailed;
  WriteStep write = WriteWanted(*m_pDevice, wanted, m_cardSettings);
  lines = std::move(write.lines);
  const WriteReport& report = write.report;
  switch (report.holds) {
    case CardHolds::Asked:
    case CardHolds::Earlier:
    case CardHolds::Other:
      // What the card reported, down to the fields it fills in itself.
      m_cardSettings = report.now;
      break;
    case CardHolds::Unknown:
      // Nothing the card did not report may be written back by a later Modify.
      m_bCardSettingsKnown = false;
      break;
  }
  m_settings = wanted;
  // The card's reason is the first of `lines`.
  return report.result;
}

void CTavoliAPNDlg::OnModify() {
  ChangeRequest request;
  const std::u16string refused = CollectInput(request);
  if (!request[InputField::AuthType]) {
    LogMessage(kMsgNoAuthType);
    return;
  }
  if (!refused.empty()) {
    LogText(refused);
    return;
  }
  if (!m_pDevice) {
    LogMessage(kMsgModifyFailed);
    return;
  }
  ApnSettings wanted = Overlay(m_cardSettings, request);
  StartCardJob([this, wanted]() mutable {
    if (!m_pDevice->Open()) {
      LogFailure(kMsgModifyFailed, {-1, m_pDevice->OpenProblem()});
      return;
    }
    WriteAndRestart(wanted, kMsgModifyWritten, kMsgModifyFailed, m_bModifyPending);
  });
}

void CTavoliAPNDlg::OnDefault() {
  if (!m_pDevice) {
    LogMessage(kMsgDefaultFailed);
    return;
  }
  // The operator's defaults over every setting. No job runs: what the card last reported
  // is the window thread's to read.
  ChangeRequest request;
  request[InputField::Apn] = DefaultApn();
  request[InputField::UserName] = "";
  request[InputField::Password] = "";
  request[InputField::AuthType] = std::to_string(kDefaultAuthType);
  ApnSettings wanted = Overlay(m_cardSettings, request);
  StartCardJob([this, wanted]() mutable {
    if (!m_pDevice->Open()) {
      LogFailure(kMsgDefaultFailed, {-1, m_pDevice->OpenProblem()});
      return;
    }
    WriteAndRestart(wanted, kMsgDefaultWritten, kMsgDefaultFailed, m_bDefaultPending);
  });
}

void CTavoliAPNDlg::WriteAndRestart(ApnSettings& wanted, int written, int failed, int& pending) {
  // Between the first write and the restart a termination signal waits for a whole state,
  // as on the command line; the window's close waits for the write's end likewise.
  platform::CTerminationHold hold;
  const CCardWorker::Hold write(m_worker);
  if (!write.Granted()) return;  // the window is closing: nothing was begun
  ChangeRefusal refusal;
  std::vector<std::string> lines;
  const apn::Status r = WriteOverCard(wanted, refusal, lines);
  const char* stopped = platform::TerminationPending() ? "stopped by a signal"
                        : m_worker.Stopping()           ? "the window was closed"
                                                        : nullptr;
  if (r == 0 && stopped) {
    // The window may be gone: the line goes where the command line's would. A write that
    // succeeded left the card holding what was asked.
    WriteReport asked;
    asked.holds = CardHolds::Asked;
    std::fprintf(stderr, "apnora: %s\n", StoppedBeforeRestartLine(stopped, asked).c_str());
    return;
  }
  if (r != 0) {
    LogFailure(r == apn::kSimFailure ? kMsgSimFailure : failed, r);
    if (refusal) LogText(GetChangeRefusalText(refusal));
    for (const std::string& line : lines) LogText(AnsiToWide(line));
    return;
  }
  LogMessage(written);
  pending = 1;
  RestartDevice();
}

void CTavoliAPNDlg::RestartDevice() {
  const RestartStep restart = RestartCard(*m_pDevice);
  const apn::Status& r = restart.result;
  if (r == 0) {
    ShowSettingsState(false);
    LogMessage(kMsgRestarting);
  } else {
    LogFailure(kMsgResetFailed, r);
  }
}

ui::LRESULT CTavoliAPNDlg::OnSettingsState(ui::WPARAM wparam, ui::LPARAM) {
  // Posted by the window thread (a removal), which shows only the state: the record's
  // values come from jobs, with a copy of their own (ShowSettingsState).
  ApplySettingsState(wparam == 1, m_settings);
  return 0;
}

void CTavoliAPNDlg::ApplySettingsState(bool show, const ApnSettings& settings) {
  ui::IDialogWindow& w = Window();
  if (show) {
    m_shownSettings = settings;
    for (const SettingField& field : kSettingFields)
      if (field.rule != InputRule::AuthType)
        w.SetItemText(field.dialog_control, StoredTextForEdit(FieldValue(settings, field)));
    w.ComboSetCurSel(IDC_AUTH, settings.auth.auth_type);
  }
  for (int id : kInputControls) EnableInput(id, show);
}

void CTavoliAPNDlg::ShowSettingsState(bool show) {
  // The record as it is now: the next job may change it before this is applied.
  Show([this, show, settings = m_settings] { ApplySettingsState(show, settings); });
}

void CTavoliAPNDlg::OnSysCommand(ui::WPARAM id) {
  if ((id & ui::kSysCommandMask) != IDM_ABOUTBOX) return;
  CAboutDlg about;
  Window().RunModalChild(about);
}

void CTavoliAPNDlg::OnPaint() {
  ui::IDialogWindow& w = Window();
  if (!w.IsIconic()) return;
  ui::Size client = w.ClientSize(), icon = w.SystemIconSize();
  w.DrawIcon(IconOffset(client.cx, icon.cx), IconOffset(client.cy, icon.cy));
}
