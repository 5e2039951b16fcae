#include "ui/Dialog.h"

namespace ui {

CDialog::CDialog(DialogTemplate dialog_template) : m_template(std::move(dialog_template)) {}

CDialog::~CDialog() = default;

LRESULT CDialog::Dispatch(unsigned msg, WPARAM wparam, LPARAM lparam) {
  auto it = m_messages.find(msg);
  if (it == m_messages.end()) return 0;
  return it->second(wparam, lparam);
}

void CDialog::Command(int id) {
  // Toolkits deliver a programmatic or queued click even to a disabled button.
  if (m_pWindow && !m_pWindow->IsItemEnabled(id)) return;
  auto it = m_commands.find(id);
  if (it != m_commands.end()) it->second();
}

void CDialog::AddSystemMenuItem(int command, std::u16string text, bool on_help_key) {
  m_systemMenu[command] = std::move(text);
  if (on_help_key) m_helpCommand = command;
}

}  // namespace ui
