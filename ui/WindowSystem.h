#pragma once
// Runs dialogs modally. The program links the real window system, which installs itself;
// unit tests install the headless one for a scope.
#include "ui/Dialog.h"

namespace ui {

// RunModal's result when no window can be shown (no window system, no display).
inline constexpr int kNoWindow = -1;

class IWindowSystem {
 public:
  virtual ~IWindowSystem() = default;
  // Shows the dialog (over `parent` when given) until it ends; returns its end code, or
  // kNoWindow.
  virtual int RunModal(CDialog& dialog, CDialog* parent) = 0;
};

// The installed window system, or nullptr.
IWindowSystem* WindowSystem();
int RunModal(CDialog& dialog);

class WindowSystemScope {
 public:
  explicit WindowSystemScope(IWindowSystem& system);
  ~WindowSystemScope();
  WindowSystemScope(const WindowSystemScope&) = delete;
  WindowSystemScope& operator=(const WindowSystemScope&) = delete;

 private:
  IWindowSystem* m_prev;
};

}  // namespace ui
