/*
 * Stands in for a real window by keeping each control's state in a map and calling the dialog's
 * handlers directly on the test's thread. A test's click or message goes to the dialog first, then
 * PumpPosted delivers what the handlers queued before the call returns. Other threads may only
 * post: the queue, its log and m_closed are under m_queueMutex, the rest is not. Create comes
 * first, and Close ends delivery.
 */
#include "ui/headless/HeadlessWindow.h"

#include <chrono>
#include <stdexcept>

#include "ui/DeviceNotification.h"

namespace ui {

HeadlessWindow::HeadlessWindow(CDialog& dialog) : m_dialog(dialog) {}

HeadlessWindow::~HeadlessWindow() {
  // OnDestroy may still use the window, so it runs before the dialog is detached.
  Close();
  m_dialog.Attach(nullptr);
}

bool HeadlessWindow::Create(bool show) {
  if (m_created) return false;
  m_created = true;
  for (const auto& c : m_dialog.Template().controls) {
    if (c.id == kNoControlId) continue;
    Control control;
    control.kind = c.kind;
    control.text = c.text;
    m_controls[c.id] = control;
  }
  // Attached after the controls exist and before OnInitDialog, whose calls look them up by id.
  m_dialog.Attach(this);
  m_dialog.OnInitDialog();
  PumpPosted();
  // On the screen now, as far as a headless window goes.
  if (show) Send(WM_SHOWWINDOW, 1, 0);
  return true;
}

void HeadlessWindow::Close() {
  if (!m_created || m_destroyed) return;
  // Set before OnDestroy, so that a nested Close returns at once and no pump delivers more.
  m_destroyed = true;
  m_dialog.OnDestroy();
  std::lock_guard<std::mutex> lock(m_queueMutex);
  m_closed = true;
  m_queue.clear();
}

void HeadlessWindow::Click(int id) {
  m_dialog.Command(id);
  PumpPosted();
}

void HeadlessWindow::Type(int id, const std::u16string& text) {
  Control& c = Mutable(id);
  if (!c.enabled) return;
  std::u16string typed = text;
  // Typing past the limit is cut, not refused: with limit 4, "12345" leaves "1234".
  if (c.limit >= 0 && typed.size() > static_cast<std::size_t>(c.limit)) typed.resize(c.limit);
  c.text = typed;
  if (c.kind == ControlKind::DropDownCombo) {
    // Typed text that equals an item selects it, the last one among duplicates; other text leaves
    // -1.
    c.selection = -1;
    for (std::size_t i = 0; i < c.items.size(); ++i)
      if (c.items[i] == typed) c.selection = static_cast<int>(i);
  }
}

void HeadlessWindow::SysCommand(WPARAM command) {
  m_dialog.Dispatch(WM_SYSCOMMAND, command, 0);
  PumpPosted();
}

LRESULT HeadlessWindow::Send(unsigned msg, WPARAM wparam, LPARAM lparam) {
  LRESULT r = m_dialog.Dispatch(msg, wparam, lparam);
  PumpPosted();
  return r;
}

void HeadlessWindow::PumpDeviceNotifications() {
  if (!m_watch) return;
  for (const auto& change : m_watch->Drain()) {
    DeliverDeviceChange(change, [this](WPARAM w, LPARAM l) { Send(WM_DEVICECHANGE, w, l); });
  }
}

void HeadlessWindow::PumpPosted() {
  while (!m_destroyed) {
    Posted p{};
    {
      std::unique_lock<std::mutex> lock(m_queueMutex);
      if (m_queue.empty()) {
        // An empty queue ends the pump, except that a busy window may wait up to kBusyWaitMs for a
        // worker's message.
        if (!wait_while_busy || busy_depth <= 0) return;
        if (!m_posted.wait_for(lock, std::chrono::milliseconds(kBusyWaitMs), [this] { return !m_queue.empty(); }))
          return;  // still busy: the test's own checks say what is missing
      }
      p = m_queue.front();
      m_queue.pop_front();
    }
    // Dispatched with the mutex released, since a handler may call PostMessage, which locks it;
    // what it posts is taken by this same loop.
    m_dialog.Dispatch(p.msg, p.wparam, p.lparam);
  }
}

std::vector<HeadlessWindow::Posted> HeadlessWindow::PostedLog() const {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return m_postedLog;
}

const HeadlessWindow::Control& HeadlessWindow::Item(int id) const {
  auto it = m_controls.find(id);
  // An unknown id throws, so a wrong id in a test or handler shows at once.
  if (it == m_controls.end()) throw std::out_of_range("no control " + std::to_string(id));
  return it->second;
}

HeadlessWindow::Control& HeadlessWindow::Mutable(int id) {
  return const_cast<Control&>(Item(id));
}

void HeadlessWindow::SetItemText(int id, const std::u16string& text) {
  Control& c = Mutable(id);
  // A limited edit refuses a longer text as a whole, as the real one does.
  c.text = c.limit >= 0 && text.size() > static_cast<std::size_t>(c.limit) ? u"" : text;
}

std::u16string HeadlessWindow::GetItemText(int id) const { return Item(id).text; }
void HeadlessWindow::EnableItem(int id, bool enable) { Mutable(id).enabled = enable; }
bool HeadlessWindow::IsItemEnabled(int id) const { return Item(id).enabled; }
void HeadlessWindow::LimitText(int id, int chars) { Mutable(id).limit = chars; }

void HeadlessWindow::ComboInsert(int id, int index, const std::u16string& text) {
  Control& c = Mutable(id);
  // A negative index or one past the end appends: with 2 items, -1 and 3 both insert at 2.
  std::size_t at = index < 0 || static_cast<std::size_t>(index) > c.items.size()
                       ? c.items.size()
                       : static_cast<std::size_t>(index);
  c.items.insert(c.items.begin() + static_cast<std::ptrdiff_t>(at), text);
}

int HeadlessWindow::ComboGetCurSel(int id) const { return Item(id).selection; }

void HeadlessWindow::ComboSetCurSel(int id, int index) {
  Control& c = Mutable(id);
  if (index < 0 || static_cast<std::size_t>(index) >= c.items.size()) {
    c.selection = -1;
    c.text.clear();
    return;
  }
  c.selection = index;
  c.text = c.items[static_cast<std::size_t>(index)];
}

int HeadlessWindow::ListAppend(int id, const std::u16string& text) {
  Control& c = Mutable(id);
  c.items.push_back(text);
  return static_cast<int>(c.items.size()) - 1;
}

void HeadlessWindow::ListSetCurSel(int id, int index) { Mutable(id).selection = index; }
void HeadlessWindow::UpdateItemNow(int id) { ++Mutable(id).repaints; }

void HeadlessWindow::PostMessage(unsigned msg, WPARAM wparam, LPARAM lparam) {
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (m_closed) return;
    m_queue.push_back({msg, wparam, lparam});
    m_postedLog.push_back({msg, wparam, lparam});
  }
  m_posted.notify_all();
}

void HeadlessWindow::PostMessageAfter(unsigned msg, WPARAM wparam, LPARAM lparam, int delay_ms) {
  if (m_destroyed) return;
  // No time passes here: the delay is recorded for the test and the message queued at once.
  delays.push_back(delay_ms);
  PostMessage(msg, wparam, lparam);
}

int HeadlessWindow::RunModalChild(CDialog& child) {
  ++m_childrenRun;
  HeadlessWindow window(child);
  window.Create();
  // The driver plays the user while the child is open; without one the child closes right after
  // Create.
  if (child_driver) child_driver(window);
  window.Close();
  return 0;
}

// Only sets the flag; OnDestroy waits for Close.
void HeadlessWindow::EndDialog(int result) { m_ended = true; }

bool HeadlessWindow::RegisterDeviceNotification() {
  m_watch = platform::DeviceMonitor::Get().Open();
  return m_watch != nullptr;
}

void HeadlessWindow::UnregisterDeviceNotification() { m_watch.reset(); }

int HeadlessWindowSystem::RunModal(CDialog& dialog, CDialog* parent) {
  HeadlessWindow window(dialog);
  window.Create();
  if (driver) driver(window);
  window.Close();
  return 0;
}

}  // namespace ui
