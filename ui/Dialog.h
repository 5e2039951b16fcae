#pragma once
// A dialog: a template, a message map and the handlers behind it. The window that shows
// it (real or headless) calls in through Dispatch, Command and the init/destroy steps.
#include <functional>
#include <map>

#include "ui/DialogTemplate.h"
#include "ui/DialogWindow.h"

namespace ui {

class CDialog {
 public:
  explicit CDialog(DialogTemplate dialog_template);
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  const DialogTemplate& Template() const { return m_template; }

  // Called by the window implementation.
  void Attach(IDialogWindow* window) { m_pWindow = window; }
  virtual bool OnInitDialog() { return true; }
  virtual void OnDestroy() {}
  // Runs the handler mapped to the message; 0 when none is.
  LRESULT Dispatch(unsigned msg, WPARAM wparam, LPARAM lparam);
  // A click on control `id`. A disabled control's click never reaches its handler.
  void Command(int id);
  // The text of the system-menu entries the window offers (command id -> text).
  const std::map<int, std::u16string>& SystemMenu() const { return m_systemMenu; }
  // Keys that stand for system-menu commands where the window has no system menu.
  int HelpCommand() const { return m_helpCommand; }

 protected:
  IDialogWindow& Window() const { return *m_pWindow; }
  bool HasWindow() const { return m_pWindow != nullptr; }

  using MessageHandler = std::function<LRESULT(WPARAM, LPARAM)>;
  void OnMessage(unsigned msg, MessageHandler handler) { m_messages[msg] = std::move(handler); }
  void OnCommand(int id, std::function<void()> handler) { m_commands[id] = std::move(handler); }
  void AddSystemMenuItem(int command, std::u16string text, bool on_help_key);

 private:
  DialogTemplate m_template;
  IDialogWindow* m_pWindow = nullptr;
  std::map<unsigned, MessageHandler> m_messages;
  std::map<int, std::function<void()>> m_commands;
  std::map<int, std::u16string> m_systemMenu;
  int m_helpCommand = 0;
};

}  // namespace ui
