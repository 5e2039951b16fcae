#pragma once
// A window without a screen, for unit tests of dialog handlers: controls are plain state
// created from the template, posted messages wait in a queue that runs after each
// delivered event, as a real event loop would run them. Any thread may post; while the
// dialog says it is busy (a worker's job under way) the queue is waited on, so that each
// step of a test sees the window idle again, unless the test asks otherwise.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DeviceMonitor.h"
#include "ui/Dialog.h"
#include "ui/WindowSystem.h"

namespace ui {

class HeadlessWindow : public IDialogWindow {
 public:
  struct Control {
    ControlKind kind;
    std::u16string text;
    bool enabled = true;
    int limit = -1;
    std::vector<std::u16string> items;  // combo items or list lines
    int selection = -1;
    int repaints = 0;
  };
  struct Posted {
    unsigned msg;
    WPARAM wparam;
    LPARAM lparam;
  };

  explicit HeadlessWindow(CDialog& dialog);
  ~HeadlessWindow() override;

  // Builds the controls, runs the dialog's initialisation, then the posted messages, then
  // (when `show`) the message that the window is on the screen.
  bool Create(bool show = true);
  // The user closes the window: the destroy step runs once.
  void Close();

  // User input. Each is followed by the posted messages, like a return to the loop.
  void Click(int id);
  void Type(int id, const std::u16string& text);
  void SysCommand(WPARAM command);
  LRESULT Send(unsigned msg, WPARAM wparam, LPARAM lparam);
  void SetIconic(bool iconic) { m_iconic = iconic; }
  // Delivers pending device notifications of the registered watch.
  void PumpDeviceNotifications();
  // Runs queued messages until none is left and, with `wait_while_busy`, the window is
  // no longer busy (waiting for posts up to kBusyWaitMs, then giving up).
  void PumpPosted();
  bool wait_while_busy = true;
  static constexpr int kBusyWaitMs = 20000;

  const Control& Item(int id) const;
  std::vector<Posted> PostedLog() const;
  std::vector<std::u16string> ListLines(int id) const { return Item(id).items; }
  bool Registered() const { return m_watch != nullptr; }
  bool Ended() const { return m_ended; }
  int ChildrenRun() const { return m_childrenRun; }
  // Runs inside a child dialog's modal loop (for the about box's own test).
  std::function<void(HeadlessWindow&)> child_driver;
  std::vector<std::pair<int, int>> drawn_icons;

  // IDialogWindow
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
  void SetBusy(bool busy) override { busy_depth += busy ? 1 : -1; }
  int busy_depth = 0;
  void PostMessage(unsigned msg, WPARAM wparam, LPARAM lparam) override;
  // No clock here: the message is queued at once, its delay recorded.
  void PostMessageAfter(unsigned msg, WPARAM wparam, LPARAM lparam, int delay_ms) override;
  std::vector<int> delays;
  bool IsIconic() const override { return m_iconic; }
  Size ClientSize() const override { return {674, 406}; }
  Size SystemIconSize() const override { return {32, 32}; }
  void DrawIcon(int x, int y) override { drawn_icons.emplace_back(x, y); }
  int RunModalChild(CDialog& child) override;
  void EndDialog(int result) override;
  bool RegisterDeviceNotification() override;
  void UnregisterDeviceNotification() override;

 private:
  Control& Mutable(int id);

  CDialog& m_dialog;
  std::map<int, Control> m_controls;
  mutable std::mutex m_queueMutex;
  std::condition_variable m_posted;
  std::deque<Posted> m_queue;
  std::vector<Posted> m_postedLog;
  bool m_closed = false;  // under m_queueMutex: posts are dropped
  std::unique_ptr<platform::IDeviceWatch> m_watch;
  bool m_created = false;
  bool m_destroyed = false;
  bool m_ended = false;
  bool m_iconic = false;
  int m_childrenRun = 0;
};

// Runs each dialog in a headless window; `driver` plays the user while it is open.
class HeadlessWindowSystem : public IWindowSystem {
 public:
  std::function<void(HeadlessWindow&)> driver;
  int RunModal(CDialog& dialog, CDialog* parent) override;
};

}  // namespace ui
