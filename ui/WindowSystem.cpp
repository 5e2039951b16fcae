/*
 * Holds the one installed window system in a plain pointer that scopes swap and put back, so
 * nested scopes must end in reverse order.
 */
#include "ui/WindowSystem.h"

namespace ui {
namespace {
// Only the main thread shows windows.
IWindowSystem* g_pWindowSystem = nullptr;
}  // namespace

IWindowSystem* WindowSystem() { return g_pWindowSystem; }

int RunModal(CDialog& dialog) {
  return g_pWindowSystem ? g_pWindowSystem->RunModal(dialog, nullptr) : kNoWindow;
}

WindowSystemScope::WindowSystemScope(IWindowSystem& system) : m_prev(g_pWindowSystem) {
  g_pWindowSystem = &system;
}

WindowSystemScope::~WindowSystemScope() { g_pWindowSystem = m_prev; }

}  // namespace ui
