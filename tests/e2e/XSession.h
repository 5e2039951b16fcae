#pragma once
// An X server of the test's own (Xvfb, its display number read back through -displayfd)
// with a window manager when one is installed, and real input into it through the XTest
// extension; the dialog's window saved as PNG.
#include <string>

typedef struct _XDisplay Display;

namespace e2e {

class XSession {
 public:
  XSession();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool Ok() const { return m_display != nullptr; }
  // ":N", for the DISPLAY of the program under test.
  std::string DisplayName() const { return m_name; }

  // Whether a window manager (openbox) runs on the display: windows get frames and focus
  // as on a desktop.
  bool HasWindowManager() const { return m_wmPid > 0; }

  void Click(int x, int y);
  // One key pressed and released (an X keysym: XK_Return, XK_Escape, XK_F1).
  void Press(unsigned long keysym);
  // Selects the focused field's whole text and types `text` over it (ASCII).
  void ReplaceText(const std::string& text);
  // Asks the window manager's way for the top-level window with the largest area to close.
  bool CloseTopWindow();
  // Asks for the top-level window to be resized to a client area of w x h pixels, as a user
  // dragging its border would.
  bool ResizeTopWindow(int w, int h);
  // Saves the largest shown top-level window as a PNG; false when nothing is shown.
  bool SaveTopWindowPng(const std::string& path);

 private:
  void Key(unsigned long keysym, bool shift, bool control);
  unsigned long TopWindow();

  void StartWindowManager();

  int m_pid = -1;
  int m_wmPid = -1;
  std::string m_name;
  Display* m_display = nullptr;
};

}  // namespace e2e
