#include "ui/wx/WxDialogWindow.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/cursor.h>
#include <wx/utils.h>
#include <wx/dcclient.h>
#include <wx/evtloop.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/CodePage.h"
#include "platform/SystemServices.h"
#include "ui/DeviceNotification.h"
#include "ui/wx/WxText.h"

namespace ui {
namespace {

class DeviceFdHandler : public wxEventLoopSourceHandler {
 public:
  explicit DeviceFdHandler(WxDialogWindow& window) : m_window(window) {}
  void OnReadWaiting() override { m_window.OnDeviceNotification(); }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override { m_window.OnDeviceNotification(); }

 private:
  WxDialogWindow& m_window;
};

// What the window shows, on the diagnostic channel (APNORA_DEBUG): enough for a person or
// a test to follow the dialog without reading the screen.
void Trace(const char* what, int id, const std::string& detail) {
  platform::SystemServices::Get().DebugOutput("ui: " + std::string(what) + " " +
                                               std::to_string(id) + " " + detail + "\n");
}

unsigned AnchorOf(const ControlTemplate& c) {
  if (c.anchor != kAnchorAuto) return c.anchor;
  switch (c.kind) {
    case ControlKind::ListBox:
      return kGrowWidth | kGrowHeight;
    case ControlKind::Edit:
    case ControlKind::PasswordEdit:
    case ControlKind::DropDownCombo:
    case ControlKind::GroupBox:
      return kGrowWidth;
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
      return kShareRow;
    case ControlKind::Label:
      break;
  }
  return kFixed;
}

long StyleOf(const DialogTemplate& t) {
  long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
  if (t.resizable) style |= wxRESIZE_BORDER | wxMINIMIZE_BOX;
  return style;
}

}  // namespace

WxDialogWindow::WxDialogWindow(wxWindow* parent, CDialog& dialog)
    : wxDialog(parent, wxID_ANY, ToWx(dialog.Template().caption), wxDefaultPosition,
               wxDefaultSize, StyleOf(dialog.Template())),
      m_dialog(dialog) {
  BuildControls();
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { m_dialog.Command(e.GetId()); });
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
    m_dialog.Dispatch(WM_SYSCOMMAND, static_cast<WPARAM>(e.GetId()), 0);
  });
  Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) { ShowSystemMenu(); });
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_F1 && m_dialog.HelpCommand() != 0) {
      m_dialog.Dispatch(WM_SYSCOMMAND, static_cast<WPARAM>(m_dialog.HelpCommand()), 0);
      return;
    }
    // Esc closes the dialog as its title bar's close button does; the toolkit maps Esc
    // only to buttons with its own cancel ids, which a template does not use.
    if (e.GetKeyCode() == WXK_ESCAPE && !e.HasAnyModifiers()) {
      Close();
      return;
    }
    e.Skip();
  });
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxPaintDC dc(this);
    m_paintDc = &dc;
    m_dialog.Dispatch(WM_PAINT, 0, 0);
    m_paintDc = nullptr;
    // Once the window is on the screen and its first picture drawn (the window manager
    // maps it when it will), the dialog may start work that keeps this thread.
    if (!m_shownSent) {
      m_shownSent = true;
      CallAfter([this] {
        if (!m_running) return;
        Trace("painted", m_dialog.Template().id, "");
        m_dialog.Dispatch(WM_SHOWWINDOW, 1, 0);
      });
    }
  });
}

WxDialogWindow::~WxDialogWindow() {
  for (auto& timer : m_timers) timer->Stop();
  UnregisterDeviceNotification();
  m_dialog.Attach(nullptr);
}

void WxDialogWindow::BuildControls() {
  const DialogTemplate& t = m_dialog.Template();
  m_templateClient = ConvertDialogToPixels(wxSize(t.cx, t.cy));
  SetClientSize(m_templateClient);
  bool default_set = false;
  for (const ControlTemplate& c : t.controls) {
    const wxPoint pos = ConvertDialogToPixels(wxPoint(c.x, c.y));
    const wxSize size = ConvertDialogToPixels(wxSize(c.cx, c.cy));
    const wxWindowID id = c.id == kNoControlId ? wxID_ANY : c.id;
    const wxString text = ToWx(c.text);
    wxWindow* made = nullptr;
    switch (c.kind) {
      case ControlKind::Label:
        // One line that ends in "..." where it is too narrow, never a second line under the
        // control below; the whole text is its tip.
        made = new wxStaticText(this, id, text, pos, size,
                                wxST_NO_AUTORESIZE | (c.anchor & kGrowWidth ? wxST_ELLIPSIZE_END : 0));
        break;
      case ControlKind::Edit:
        made = new wxTextCtrl(this, id, text, pos, wxSize(size.x, -1));
        break;
      case ControlKind::PasswordEdit:
        made = new wxTextCtrl(this, id, text, pos, wxSize(size.x, -1), wxTE_PASSWORD);
        break;
      case ControlKind::DropDownCombo:
        // The template's height includes the open list; the closed field takes its own.
        made = new wxComboBox(this, id, text, pos, wxSize(size.x, -1), 0, nullptr, wxCB_DROPDOWN);
        break;
      case ControlKind::ListBox:
        // Long lines scroll sideways rather than end unseen.
        made = new wxListBox(this, id, pos, size, 0, nullptr, wxLB_SINGLE | wxLB_ALWAYS_SB | wxLB_HSCROLL);
        break;
      case ControlKind::PushButton:
      case ControlKind::DefPushButton: {
        auto* button = new wxButton(this, id, text, pos, size);
        if (c.kind == ControlKind::DefPushButton && !default_set) {
          button->SetDefault();
          default_set = true;
        }
        made = button;
        break;
      }
      case ControlKind::GroupBox:
        made = new wxStaticBox(this, id, text, pos, size);
        break;
    }
    if (made) m_placed.push_back({made, made->GetRect(), AnchorOf(c)});
  }
  if (t.resizable) {
    // Smaller than its template the dialog would hide its own buttons.
    SetMinClientSize(m_templateClient);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
      e.Skip();
      Arrange();
    });
  }
  CentreOnScreen();
}

void WxDialogWindow::TracePlaces() {
  for (const ControlTemplate& c : m_dialog.Template().controls) {
    wxWindow* w = c.id == kNoControlId ? nullptr : Item(c.id);
    if (!w) continue;
    const wxRect r = w->GetScreenRect();
    Trace("place", c.id, std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
                             std::to_string(r.height));
  }
}

void WxDialogWindow::Arrange() {
  const wxSize client = GetClientSize();
  const int dx = std::max(0, client.x - m_templateClient.x), dy = std::max(0, client.y - m_templateClient.y);
  for (const Placed& p : m_placed) {
    wxRect r = p.rect;
    if (p.anchor & kGrowWidth) r.width += dx;
    if (p.anchor & kGrowHeight) r.height += dy;
    // A button keeps its share of the row: its centre moves with the width.
    if (p.anchor & kShareRow)
      r.x += static_cast<int>(static_cast<long>(dx) * (p.rect.x + p.rect.width / 2) / std::max(1, m_templateClient.x));
    p.window->SetSize(r);
  }
  if (IsShownOnScreen()) {
    TracePlaces();
    Trace("arranged", m_dialog.Template().id, std::to_string(client.x) + " " + std::to_string(client.y));
  }
}

int WxDialogWindow::Run() {
  m_dialog.Attach(this);
  m_dialog.OnInitDialog();
  m_running = true;
  Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
    e.Skip();
    if (!e.IsShown()) return;
    // Laid out once shown: where each control stands on the screen.
    CallAfter([this] {
      TracePlaces();
      Trace("shown", m_dialog.Template().id, "");
    });
  });
  int result = ShowModal();
  Trace("ended", m_dialog.Template().id, "");
  m_running = false;
  m_dialog.OnDestroy();
  return result;
}

wxWindow* WxDialogWindow::Item(int id) const { return FindWindow(id); }

void WxDialogWindow::SetItemText(int id, const std::u16string& text) {
  wxWindow* w = Item(id);
  if (!w) return;
  const ControlTemplate* t = m_dialog.Template().Find(id);
  if (t && t->kind != ControlKind::PasswordEdit) Trace("text", id, WideToAnsi(text));
  if (auto* edit = dynamic_cast<wxTextCtrl*>(w)) {
    // A limited edit given a longer text would be left empty.
    edit->ChangeValue(ToWx(text));
  } else if (auto* combo = dynamic_cast<wxComboBox*>(w)) {
    combo->ChangeValue(ToWx(text));
  } else {
    w->SetLabel(ToWx(text));
    // A line cut short with "..." shows the rest on pointing.
    if (w->HasFlag(wxST_ELLIPSIZE_END)) w->SetToolTip(ToWx(text));
  }
}

std::u16string WxDialogWindow::GetItemText(int id) const {
  wxWindow* w = Item(id);
  if (!w) return {};
  if (auto* edit = dynamic_cast<wxTextCtrl*>(w)) return FromWx(edit->GetValue());
  if (auto* combo = dynamic_cast<wxComboBox*>(w)) return FromWx(combo->GetValue());
  return FromWx(w->GetLabel());
}

void WxDialogWindow::EnableItem(int id, bool enable) {
  Trace("enable", id, enable ? "1" : "0");
  wxWindow* w = Item(id);
  if (!w) return;
  // A disabled control loses the focus for good; the user finds it back where it was.
  if (!enable && FindFocus() == w) m_focusLeft = id;
  w->Enable(enable);
  if (enable && m_focusLeft == id) {
    m_focusLeft = 0;
    w->SetFocus();
    Trace("focus", id, "");
  }
}

bool WxDialogWindow::IsItemEnabled(int id) const {
  wxWindow* w = Item(id);
  return w && w->IsEnabled();
}

void WxDialogWindow::LimitText(int id, int chars) {
  if (auto* edit = dynamic_cast<wxTextCtrl*>(Item(id))) edit->SetMaxLength(chars);
}

void WxDialogWindow::ComboInsert(int id, int index, const std::u16string& text) {
  auto* combo = dynamic_cast<wxComboBox*>(Item(id));
  if (!combo) return;
  unsigned at = index < 0 || static_cast<unsigned>(index) > combo->GetCount()
                    ? combo->GetCount()
                    : static_cast<unsigned>(index);
  combo->Insert(ToWx(text), at);
}

int WxDialogWindow::ComboGetCurSel(int id) const {
  auto* combo = dynamic_cast<wxComboBox*>(Item(id));
  if (!combo) return -1;
  // Typing into the field may leave an earlier choice marked: the text decides.
  return combo->FindString(combo->GetValue(), true);
}

void WxDialogWindow::ComboSetCurSel(int id, int index) {
  auto* combo = dynamic_cast<wxComboBox*>(Item(id));
  if (!combo) return;
  Trace("choice", id, std::to_string(index));
  if (index < 0 || static_cast<unsigned>(index) >= combo->GetCount()) {
    combo->SetSelection(wxNOT_FOUND);
    combo->ChangeValue(wxString());
    return;
  }
  combo->SetSelection(index);
}

int WxDialogWindow::ListAppend(int id, const std::u16string& text) {
  auto* list = dynamic_cast<wxListBox*>(Item(id));
  Trace("line", id, WideToAnsi(text));
  return list ? list->Append(ToWx(text)) : -1;
}

void WxDialogWindow::ListSetCurSel(int id, int index) {
  auto* list = dynamic_cast<wxListBox*>(Item(id));
  if (!list || index < 0 || static_cast<unsigned>(index) >= list->GetCount()) return;
  list->SetSelection(index);
  list->EnsureVisible(index);
}

void WxDialogWindow::UpdateItemNow(int id) {
  wxWindow* w = Item(id);
  // Before the window is on the screen there is nothing to paint, and the toolkit warns.
  if (!w || !IsShownOnScreen()) return;
  w->Refresh();
  w->Update();
  // GTK paints on its own clock: let it paint now, so the line is seen before a wait.
  // Only drawing runs here, no input: no handler is entered a second time.
  if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI);
}

void WxDialogWindow::SetBusy(bool busy) {
  Trace("busy", m_dialog.Template().id, busy ? "1" : "0");
  if (busy)
    wxBeginBusyCursor();
  else
    wxEndBusyCursor();
}

void WxDialogWindow::PostMessage(unsigned msg, WPARAM wparam, LPARAM lparam) {
  // Queued on this window: what is still queued when it goes is dropped with it. Any thread
  // may post: the toolkit's queue takes events from other threads, and the message is
  // handled on the window's thread.
  CallAfter([this, msg, wparam, lparam] {
    if (m_running) m_dialog.Dispatch(msg, wparam, lparam);
  });
}

void WxDialogWindow::PostMessageAfter(unsigned msg, WPARAM wparam, LPARAM lparam, int delay_ms) {
  // Finished timers stay until the window goes: a dialog posts a handful in its life.
  auto timer = std::make_unique<wxTimer>();
  timer->Bind(wxEVT_TIMER, [this, msg, wparam, lparam](wxTimerEvent&) {
    if (m_running) m_dialog.Dispatch(msg, wparam, lparam);
  });
  timer->StartOnce(delay_ms > 0 ? delay_ms : 1);
  m_timers.push_back(std::move(timer));
}

bool WxDialogWindow::IsIconic() const { return IsIconized(); }

Size WxDialogWindow::ClientSize() const {
  wxSize s = GetClientSize();
  return {s.x, s.y};
}

Size WxDialogWindow::SystemIconSize() const {
  return {wxSystemSettings::GetMetric(wxSYS_ICON_X, this),
          wxSystemSettings::GetMetric(wxSYS_ICON_Y, this)};
}

void WxDialogWindow::DrawIcon(int x, int y) {
  const wxIcon icon = GetIcon();
  if (m_paintDc && icon.IsOk()) m_paintDc->DrawIcon(icon, x, y);
}

int WxDialogWindow::RunModalChild(CDialog& child) {
  auto* window = new WxDialogWindow(this, child);
  int result = window->Run();
  window->Destroy();
  return result;
}

void WxDialogWindow::EndDialog(int result) {
  if (IsModal()) EndModal(result);
}

bool WxDialogWindow::RegisterDeviceNotification() {
  UnregisterDeviceNotification();
  m_watch = platform::DeviceMonitor::Get().Open();
  if (!m_watch || m_watch->Fd() < 0) {
    m_watch.reset();
    return false;
  }
  m_fdHandler = std::make_unique<DeviceFdHandler>(*this);
  m_fdSource = wxEventLoopBase::AddSourceForFD(m_watch->Fd(), m_fdHandler.get(),
                                               wxEVENT_SOURCE_INPUT | wxEVENT_SOURCE_EXCEPTION);
  if (!m_fdSource) {
    m_watch.reset();
    return false;
  }
  return true;
}

void WxDialogWindow::UnregisterDeviceNotification() {
  delete m_fdSource;
  m_fdSource = nullptr;
  m_fdHandler.reset();
  m_watch.reset();
}

void WxDialogWindow::OnDeviceNotification() {
  if (!m_watch) return;
  for (const auto& change : m_watch->Drain()) {
    // A handler may close the window's watch (the dialog ending) while events remain.
    if (!m_watch) break;
    if (DeviceChangeEvent(change)) Trace("device", 0, change.action + " " + change.syspath);
    DeliverDeviceChange(change, [this](WPARAM w, LPARAM l) { m_dialog.Dispatch(WM_DEVICECHANGE, w, l); });
  }
}

void WxDialogWindow::ShowSystemMenu() {
  if (m_dialog.SystemMenu().empty()) return;
  wxMenu menu;
  for (const auto& [command, text] : m_dialog.SystemMenu()) menu.Append(command, ToWx(text));
  PopupMenu(&menu);
}

}  // namespace ui
