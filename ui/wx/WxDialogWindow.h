#pragma once
// A dialog shown by wxWidgets: the template's controls placed in dialog units, button
// clicks, the about entry (context menu and F1), posted messages and USB device events
// routed to the dialog's handlers.
#include <wx/dialog.h>
#include <wx/evtloopsrc.h>
#include <wx/timer.h>

#include <memory>
#include <vector>

#include "platform/DeviceMonitor.h"
#include "ui/Dialog.h"

class wxDC;

namespace ui {

class WxDialogWindow : public wxDialog, public IDialogWindow {
 public:
  WxDialogWindow(wxWindow* parent, CDialog& dialog);
  ~WxDialogWindow() override;

  // Initialises the dialog, shows it until it ends, then runs its destroy step.
  int Run();

  void SetItemText(int id, const std::u16string& text) override;
  std::u16string GetItemText(int id) const override;
  void EnableItem(int id, bool enable) override;
  bool IsItemEnabled(int id) const override;
  void LimitText(int id, int chars) override;
  void ComboInsert(int id, int index, const std::u16string& text) override;
  int ComboGetCurSel(int id) const override;
  void ComboSetCurSel(int id, int index) override;
  int ListAppend(int id, const std::u16string& text) override;
  void ListSetCurSel(int id, int index) override;
  void UpdateItemNow(int id) override;
  void SetBusy(bool busy) override;
  void PostMessage(unsigned msg, WPARAM wparam, LPARAM lparam) override;
  void PostMessageAfter(unsigned msg, WPARAM wparam, LPARAM lparam, int delay_ms) override;
  bool IsIconic() const override;
  Size ClientSize() const override;
  Size SystemIconSize() const override;
  void DrawIcon(int x, int y) override;
  int RunModalChild(CDialog& child) override;
  void EndDialog(int result) override;
  bool RegisterDeviceNotification() override;
  void UnregisterDeviceNotification() override;

  // The udev monitor's fd became readable.
  void OnDeviceNotification();

 private:
  void BuildControls();
  // Places the controls for the client size from their template places and anchors.
  void Arrange();
  // Where each control stands on the screen, on the diagnostic channel.
  void TracePlaces();
  wxWindow* Item(int id) const;
  void ShowSystemMenu();

  CDialog& m_dialog;
  bool m_running = false;
  std::unique_ptr<platform::IDeviceWatch> m_watch;
  std::unique_ptr<wxEventLoopSourceHandler> m_fdHandler;
  wxEventLoopSource* m_fdSource = nullptr;
  wxDC* m_paintDc = nullptr;
  // Delayed messages' timers, stopped with the window.
  std::vector<std::unique_ptr<wxTimer>> m_timers;
  // The control that had the focus when it was disabled: it gets it back when enabled.
  int m_focusLeft = 0;
  bool m_shownSent = false;
  struct Placed {
    wxWindow* window;
    wxRect rect;  // at the template's size
    unsigned anchor;
  };
  std::vector<Placed> m_placed;
  wxSize m_templateClient;
};

}  // namespace ui
