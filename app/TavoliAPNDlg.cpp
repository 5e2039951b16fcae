#include "app/TavoliAPNDlg.h"

#include <cstdio>
#include <cstring>

#include "app/AboutDlg.h"
#include "app/DialogText.h"
#include "app/MessageCode.h"
#include "app/Messages.h"
#include "device/ATServiceSelection.h"
#include "device/AtCommands.h"
#include "device/Device.h"
#include "device/Transport.h"
#include "device/SettingsWriter.h"
#include "platform/CodePage.h"
#include "platform/TerminationCleanup.h"
#include "portshare/CommServiceControl.h"

#ifndef APNORA_DEFAULT_APN
#error "APNORA_DEFAULT_APN is a build setting"
#endif

namespace {

using ui::ControlKind;
using Dlg = CTavoliAPNDlg;

constexpr int kDefaultAuthType = 0;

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

template <std::size_t N>
void CopyField(const std::string& value, char (&field)[N]) {
  std::memset(field, 0, N);
  std::memcpy(field, value.data(), value.size() < N ? value.size() : N - 1);
}

void ZeroForRead(ApnSettings& s) {
  std::memset(&s, 0, sizeof s);
  s.context.cid = kApnContextId;
  s.auth.cid = kApnContextId;
}

bool Displayable(const char* field) { return field[0] == '\0' || !AnsiToWide(field).empty(); }

}  // namespace

const char* DefaultApn() { return APNORA_DEFAULT_APN; }

CTavoliAPNDlg::CTavoliAPNDlg() : CDialog(MainTemplate()), m_pDevice(MakeDevice(ChooseTransport())) {
  std::memset(&m_settings, 0, sizeof m_settings);
  std::memset(&m_cardSettings, 0, sizeof m_cardSettings);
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
      DetectDevice();
    }
    return 0;
  });
  OnMessage(UM_MBIM_WAITED, [this](ui::WPARAM, ui::LPARAM) {
    DetectMbimNow();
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
  ReleaseATService();
}

bool CTavoliAPNDlg::OnInitDialog() {
  ui::IDialogWindow& w = Window();
  w.SetItemText(IDC_STATUS_CAPTION, GetLabelText(1));
  w.SetItemText(IDC_USERNAME_CAPTION, GetLabelText(2));
  w.SetItemText(IDC_PASSWORD_CAPTION, GetLabelText(3));
  w.SetItemText(IDC_AUTH_CAPTION, GetLabelText(7));
  w.SetItemText(IDC_READ, GetLabelText(4));
  w.SetItemText(IDC_MODIFY, GetLabelText(5));
  w.SetItemText(IDC_DEFAULT, GetLabelText(6));
  for (int i = 0; i < 3; ++i) w.ComboInsert(IDC_AUTH, i, GetLabelText(8 + i));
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
  EndPortSharing(0);
}

void CTavoliAPNDlg::LogMessage(int code) { LogText(GetMessageText(code)); }

void CTavoliAPNDlg::LogReadFailure(int result) {
  LogMessage(result == apn::kSimFailure ? kMsgSimFailure : kMsgReadFailed);
}

void CTavoliAPNDlg::LogText(const std::u16string& text) {
  ui::IDialogWindow& w = Window();
  int line = w.ListAppend(IDC_LOG, text);
  w.ListSetCurSel(IDC_LOG, line);
  w.UpdateItemNow(IDC_LOG);
}

void CTavoliAPNDlg::SetStatus(const std::u16string& text) { Window().SetItemText(IDC_STATUS, text); }

int CTavoliAPNDlg::LoadSettings() {
  ZeroForRead(m_settings);
  int r = m_pDevice->ReadSettings(m_settings);
  // A text the edits cannot show would come back from them empty and be written so.
  if (r == 0 && !(Displayable(m_settings.context.apn) && Displayable(m_settings.auth.user_name) &&
                  Displayable(m_settings.auth.password)))
    r = 5;
  m_bCardSettingsKnown = r == 0;
  m_lastReadResult = r;
  if (r == 0) m_cardSettings = m_settings;
  return r;
}

void CTavoliAPNDlg::OnRead() {
  ui::BusyScope busy(Window());
  // A click that cannot reach the card says so.
  if (!m_pDevice || !m_pDevice->Open()) {
    LogMessage(kMsgReadFailed);
    return;
  }
  const int r = LoadSettings();
  if (r == 0) {
    Window().PostMessage(UM_SETTINGS_STATE, 1, 0);
    LogMessage(kMsgReadDone);
  } else {
    LogReadFailure(r);
  }
}

std::u16string CTavoliAPNDlg::CollectInput(ApnSettings& settings) {
  ui::IDialogWindow& w = Window();
  settings.auth.auth_type = w.GetItemText(IDC_AUTH).empty()
                                ? std::int16_t{-1}
                                : static_cast<std::int16_t>(w.ComboGetCurSel(IDC_AUTH));
  const struct {
    int id;
    InputField field;
    char* target;
    std::size_t size;
  } edits[] = {
      {IDC_APN, InputField::Apn, settings.context.apn, sizeof settings.context.apn},
      {IDC_USERNAME, InputField::UserName, settings.auth.user_name, sizeof settings.auth.user_name},
      {IDC_PASSWORD, InputField::Password, settings.auth.password, sizeof settings.auth.password},
  };
  std::string values[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const InputRefusal refusal = EditTextToField(TrimBlanks(w.GetItemText(edits[i].id)), edits[i].field, values[i]);
    if (refusal) return GetRefusalText(edits[i].field, refusal);
  }
  // Checked to fit: the terminator stays.
  for (std::size_t i = 0; i < 3; ++i) {
    std::memset(edits[i].target, 0, edits[i].size);
    std::memcpy(edits[i].target, values[i].data(), values[i].size());
  }
  return {};
}

int CTavoliAPNDlg::WriteOverCard(ApnSettings& wanted) {
  // Only what the card reported whole goes back to it: after a failed read nothing is
  // known of the fields the dialog does not show.
  if (!m_bCardSettingsKnown) return m_lastReadResult == apn::kSimFailure ? apn::kSimFailure : apn::kFailed;
  if (FindUnsendableField(wanted.context) || FindUnsendableField(wanted.auth)) return apn::kFailed;
  WriteReport report = WriteSettingsChecked(*m_pDevice, wanted, m_cardSettings);
  for (const std::string& line : DescribeReport(report, wanted, m_cardSettings))
    std::fprintf(stderr, "apnora: %s\n", line.c_str());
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
  return report.result;
}

void CTavoliAPNDlg::OnModify() {
  ApnSettings wanted = m_cardSettings;
  PrepareNewContext(wanted.context);
  const std::u16string refused = CollectInput(wanted);
  if (wanted.auth.auth_type == -1) {
    LogMessage(kMsgNoAuthType);
    return;
  }
  if (!refused.empty()) {
    LogText(refused);
    return;
  }
  if (!m_pDevice || !m_pDevice->Open()) {
    LogMessage(kMsgModifyFailed);
    return;
  }
  WriteAndRestart(wanted, kMsgModifyWritten, kMsgModifyFailed, m_bModifyPending);
}

void CTavoliAPNDlg::OnDefault() {
  if (!m_pDevice || !m_pDevice->Open()) {
    LogMessage(kMsgDefaultFailed);
    return;
  }
  ApnSettings wanted = m_cardSettings;
  PrepareNewContext(wanted.context);
  CopyField(DefaultApn(), wanted.context.apn);
  CopyField("", wanted.auth.user_name);
  CopyField("", wanted.auth.password);
  wanted.auth.auth_type = kDefaultAuthType;
  WriteAndRestart(wanted, kMsgDefaultWritten, kMsgDefaultFailed, m_bDefaultPending);
}

void CTavoliAPNDlg::WriteAndRestart(ApnSettings& wanted, int written, int failed, int& pending) {
  ui::BusyScope busy(Window());
  // Between the first write and the restart a termination signal waits for a whole state,
  // as on the command line.
  platform::CTerminationHold hold;
  int r = WriteOverCard(wanted);
  if (r == 0 && platform::TerminationPending()) {
    std::fputs("apnora: stopped by a signal: the card holds the new settings but was not "
               "restarted; they take effect when it next starts\n",
               stderr);
    return;
  }
  if (r != 0) {
    LogMessage(r == apn::kSimFailure ? kMsgSimFailure : failed);
    return;
  }
  LogMessage(written);
  pending = 1;
  RestartDevice();
}

void CTavoliAPNDlg::RestartDevice() {
  if (m_pDevice->Reset() == 0) {
    Window().PostMessage(UM_SETTINGS_STATE, 0, 0);
    LogMessage(kMsgRestarting);
  } else {
    LogMessage(kMsgResetFailed);
  }
}

ui::LRESULT CTavoliAPNDlg::OnSettingsState(ui::WPARAM wparam, ui::LPARAM) {
  ui::IDialogWindow& w = Window();
  const bool show = wparam == 1;
  if (show) {
    w.SetItemText(IDC_APN, AnsiToWide(m_settings.context.apn));
    w.SetItemText(IDC_USERNAME, AnsiToWide(m_settings.auth.user_name));
    w.SetItemText(IDC_PASSWORD, AnsiToWide(m_settings.auth.password));
    w.ComboSetCurSel(IDC_AUTH, m_settings.auth.auth_type);
  }
  for (int id : kInputControls) w.EnableItem(id, show);
  return 0;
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
