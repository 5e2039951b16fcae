#pragma once
// What a dialog's handlers may do to their window and its controls, by control id. The
// real window and the headless one for unit tests implement it.
#include <string>

#include "ui/WindowMessages.h"

namespace ui {

class CDialog;

struct Size {
  int cx = 0, cy = 0;
};

class IDialogWindow {
 public:
  virtual ~IDialogWindow() = default;

  virtual void SetItemText(int id, const std::u16string& text) = 0;
  virtual std::u16string GetItemText(int id) const = 0;
  virtual void EnableItem(int id, bool enable) = 0;
  virtual bool IsItemEnabled(int id) const = 0;
  // Edits: at most `chars` characters can be typed or set.
  virtual void LimitText(int id, int chars) = 0;

  virtual void ComboInsert(int id, int index, const std::u16string& text) = 0;
  // The item the field shows, -1 when its text names no item.
  virtual int ComboGetCurSel(int id) const = 0;
  // -1 clears the field.
  virtual void ComboSetCurSel(int id, int index) = 0;

  // Appends a line; returns its index.
  virtual int ListAppend(int id, const std::u16string& text) = 0;
  // Selects the line and scrolls it into view.
  virtual void ListSetCurSel(int id, int index) = 0;
  // Draws the control now instead of at the next idle moment.
  virtual void UpdateItemNow(int id) = 0;

  // Card work under way: the pointer shows it over the window (nested calls count).
  virtual void SetBusy(bool busy) = 0;

  // Queues a message for the dialog; it is handled on the window's thread after the current
  // handler returns. The one call that any thread may make (a worker's result comes back
  // this way); a message posted after the window closed is dropped.
  virtual void PostMessage(unsigned msg, WPARAM wparam, LPARAM lparam) = 0;
  // The same once `delay_ms` have passed: a wait that leaves the window painted and live.
  // On the window's thread only.
  virtual void PostMessageAfter(unsigned msg, WPARAM wparam, LPARAM lparam, int delay_ms) = 0;

  virtual bool IsIconic() const = 0;
  virtual Size ClientSize() const = 0;
  virtual Size SystemIconSize() const = 0;
  // Paints the dialog's icon at a client position (only while minimised).
  virtual void DrawIcon(int x, int y) = 0;

  // Runs another dialog modally over this one; returns its end code.
  virtual int RunModalChild(CDialog& child) = 0;
  virtual void EndDialog(int result) = 0;

  // USB device arrivals and removals reach the dialog as WM_DEVICECHANGE while registered.
  virtual bool RegisterDeviceNotification() = 0;
  virtual void UnregisterDeviceNotification() = 0;
};

}  // namespace ui
