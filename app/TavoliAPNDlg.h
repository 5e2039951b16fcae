#pragma once
// The main dialog: the card's status line, the APN settings of context 16 in three edits
// and a combo box, Read / Modify / Default, and a list that logs what happens. The card
// work (detection, reads, writes, the restart) runs as jobs on the dialog's card worker,
// one at a time, while the window stays live: the window thread collects a job's inputs,
// and what the job shows is applied on the window thread when the job ends. Detection and
// the reaction to USB arrivals and removals live in DeviceDetection.cpp.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/CardWorker.h"
#include "apn/ApnResult.h"

#include "apn/ApnFields.h"
#include "apn/ApnSettings.h"
#include "apn/ChangeSequence.h"
#include "platform/ModemManagerInhibitor.h"
#include "ui/Dialog.h"

class CDevice;

class CTavoliAPNDlg : public ui::CDialog {
 public:
  // Control ids of template 102.
  enum : int {
    IDC_STATUS = 1000,
    // The settings' edits, combo box and labels are their rows' (device/ApnFields.h).
    IDC_APN = FieldOf(InputField::Apn).dialog_control,
    IDC_USERNAME = FieldOf(InputField::UserName).dialog_control,
    IDC_PASSWORD = FieldOf(InputField::Password).dialog_control,
    IDC_LOG = 1005,
    IDC_READ = 1006,
    IDC_MODIFY = 3,
    IDC_DEFAULT = 1007,
    IDC_STATUS_CAPTION = 1008,
    IDC_APN_CAPTION = FieldOf(InputField::Apn).caption_control,
    IDC_USERNAME_CAPTION = FieldOf(InputField::UserName).caption_control,
    IDC_PASSWORD_CAPTION = FieldOf(InputField::Password).caption_control,
    IDC_AUTH = FieldOf(InputField::AuthType).dialog_control,
    IDC_AUTH_CAPTION = FieldOf(InputField::AuthType).caption_control,
  };
  static constexpr int kTemplateId = 102;
  static constexpr unsigned UM_SETTINGS_STATE = ui::WM_USER + 100;
  static constexpr unsigned UM_REDETECT = ui::WM_USER + 101;
  // A card job ended: what it shows is applied, the input is given back.
  static constexpr unsigned UM_CARD_DONE = ui::WM_USER + 102;
  // A card job has something to show before it ends (a wait that it is in).
  static constexpr unsigned UM_CARD_PROGRESS = ui::WM_USER + 103;
  static constexpr ui::WPARAM IDM_ABOUTBOX = 0x10;

  CTavoliAPNDlg();
  ~CTavoliAPNDlg() override;

  bool OnInitDialog() override;
  void OnDestroy() override;

  // Handlers, public for the window and for tests.
  void OnRead();
  void OnModify();
  void OnDefault();
  ui::LRESULT OnSettingsState(ui::WPARAM wparam, ui::LPARAM lparam);
  void OnSysCommand(ui::WPARAM id);
  void OnPaint();
  // Runs on the card worker. `settle_ms`: how long the card may take to be listed (and
  // so ready) after its arrival or, on the MBIM path, while the system sets it up; looked
  // for again in short steps meanwhile, so a card that is there is taken at once.
  void DetectDevice(std::int64_t settle_ms = 0);
  // wParam 1: after the card's arrival.
  ui::LRESULT OnRedetect(ui::WPARAM, ui::LPARAM);
  bool OnDeviceChange(ui::WPARAM event, ui::LPARAM data);

  CDevice* Device() const { return m_pDevice.get(); }
  // ModemManager keeps off the card while the dialog has it, also through the card's
  // restart; lifted when another card is found, when the dialog ends, and by the dialog
  // mode's clean-up on a termination signal.
  platform::CModemManagerInhibitor& Inhibitor() { return m_inhibitor; }
  const ApnSettings& Settings() const { return m_settings; }
  bool ModifyPending() const { return m_bModifyPending != 0; }
  bool DefaultPending() const { return m_bDefaultPending != 0; }
  // A card job runs (or its end is not applied yet).
  bool CardBusy() const { return m_bJobRunning; }

 private:
  // The edits and the combo as a change of every setting (the type left out when none is
  // chosen); the reason, naming the field, when a text cannot be written to the card, else
  // empty.
  std::u16string CollectInput(ChangeRequest& request);
  // Writes `wanted` over what the card last reported; 0 or the failing result code, with
  // the refusal or the lines that say what the card holds.
  apn::Status WriteOverCard(ApnSettings& wanted, ChangeRefusal& refusal, std::vector<std::string>& lines);
  // Writes, logs `written` and marks `pending` before the restart; logs the SIM failure or
  // `failed` otherwise, each followed by its reason.
  void WriteAndRestart(ApnSettings& wanted, int written, int failed, int& pending);
  void RestartDevice();
  // Zeroes the record, reads the card into it and remembers whether the read was whole.
  apn::Status LoadSettings();
  // Hands `work` to the card worker with the window busy: input disabled, busy pointer.
  // False (and nothing done) while another job runs.
  bool StartCardJob(std::function<void()> work);
  void OnCardDone();
  // What the card work shows: applied at once on the window thread, recorded on the
  // worker and applied when its job ends (or, after FlushShown, a moment later).
  void Show(std::function<void()> change);
  void FlushShown();
  void RunShown();
  // While a job runs the input's state is what it gets back at the job's end.
  void EnableInput(int id, bool enable);
  void ApplySettingsState(bool show, const ApnSettings& settings);
  void ShowSettingsState(bool show);
  // Runs on the worker: starts a detection job, or asks for one after the running job.
  void RequestDetection(std::int64_t settle_ms);
  void LogMessage(int code);
  // The message of `code`, then the failure's reason on a line of its own (the reason the
  // command line prints).
  void LogFailure(int code, const apn::Status& failure);
  // A failed read: the SIM failure as such, anything else as the read's failure.
  void LogReadFailure(const apn::Status& result);
  // Appends the line, selects it so that it is in view, and paints the list at once.
  void LogText(const std::u16string& text);
  void SetStatus(const std::u16string& text);
  void DetectSerial(std::int64_t settle_ms);
  // False when ModemManager keeps the card: the status line says why.
  bool KeepModemManagerOffForDialog();
  void DetectMbim(std::int64_t settle_ms);
  void ShowLoadedSettings();

  std::unique_ptr<CDevice> m_pDevice;
  // Declared after the device: destroyed before it, once the port is closed.
  platform::CModemManagerInhibitor m_inhibitor;
  ApnSettings m_settings;
  // What the card last reported whole (or last accepted): the base of every write, so a
  // field nobody read is never sent.
  ApnSettings m_cardSettings;
  // What the edits were last given: a text shown decoded or escaped that the user left
  // alone goes back as these bytes. Only touched on the window thread.
  ApnSettings m_shownSettings;
  bool m_bCardSettingsKnown = false;
  // The last read's result: a write without a whole read says why the read failed.
  apn::Status m_lastReadResult;
  bool m_bDevNotify = false;
  int m_bModifyPending = 0;
  int m_bDefaultPending = 0;
  bool m_bArrivalSeen = false;
  // The first detection waits for the window to be on the screen.
  bool m_bShown = false;
  // Only touched on the window thread.
  bool m_bJobRunning = false;
  bool m_bDetectionWanted = false;
  std::int64_t m_wantedSettleMs = 0;
  bool m_savedEnabled[7] = {};
  // What the running job shows, in order.
  std::mutex m_shownMutex;
  std::vector<std::function<void()>> m_shown;
  // The sysfs path of the last card found; kept while it is away, so its return is
  // known. Empty until a card was found: then any arrival may be it.
  std::string m_cardPath;
  // Last: stopped (and joined) before anything its jobs use is destroyed.
  CCardWorker m_worker;
};

// The operator's default APN, a build setting.
const char* DefaultApn();
