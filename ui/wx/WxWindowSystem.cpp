// The window system of the program: wxWidgets on GTK 3, started on the first dialog. It is
// the dialog module's: the program loads the module and asks its entry for it.
#include <fontconfig/fontconfig.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ui/WindowModule.h"
#include "ui/WindowSystem.h"
#include "ui/wx/WxDialogWindow.h"
#include "ui/wx/WxText.h"

namespace ui {
namespace {

void ReportAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
  // The default handler asks on screen and waits for an answer nobody gives.
  std::fprintf(stderr, "apnora: wx assertion %s failed at %s:%d (%s): %s\n",
               cond.utf8_str().data(), file.utf8_str().data(), line, func.utf8_str().data(),
               msg.utf8_str().data());
}

// Without a font that has Japanese every label is a row of boxes: say so where a person
// reading them can act on it.
bool HasJapaneseFont() {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=ja"));
  FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr));
  FcFontSet* fonts = pattern && fields ? FcFontList(nullptr, pattern, fields) : nullptr;
  const bool found = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  if (fields) FcObjectSetDestroy(fields);
  if (pattern) FcPatternDestroy(pattern);
  return found;
}

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

class WxWindowSystem : public IWindowSystem {
 public:
  int RunModal(CDialog& dialog, CDialog* parent) override {
    if (!Start()) return kNoWindow;
    auto* window = new WxDialogWindow(nullptr, dialog);
    int result = window->Run();
    window->Destroy();
    if (!parent) Stop();
    return result;
  }

 private:
  bool Start() {
    if (m_started) return true;
    if (!HasDisplay()) return false;
    wxSetAssertHandler(ReportAssert);
    // The dialog draws nothing with OpenGL, yet GTK's start-up loads the GL driver (on a
    // software renderer that maps a whole compiler: about half the program's memory).
    // A user's own setting stands.
    setenv("GDK_GL", "disable", 0);
    wxApp::SetInstance(new wxApp());
    static char arg0[] = "apnora";
    static char* argv[] = {arg0, nullptr};
    int argc = 1;
    if (!wxEntryStart(argc, argv)) return false;
    if (!wxTheApp || !wxTheApp->CallOnInit()) {
      wxEntryCleanup();
      return false;
    }
    m_started = true;
    if (!HasJapaneseFont())
      std::fputs("apnora: no Japanese font is installed: the dialog's texts show as boxes "
                 "(install fonts-noto-cjk or fonts-ipafont-gothic)\n",
                 stderr);
    return true;
  }

  void Stop() {
    if (!m_started) return;
    wxTheApp->OnExit();
    wxEntryCleanup();
    m_started = false;
  }

  bool m_started = false;
};

WxWindowSystem g_wxWindowSystem;

}  // namespace
}  // namespace ui

// The module's one entry (ui::WindowModuleEntry).
extern "C" __attribute__((visibility("default"))) ui::IWindowSystem* apnora_window_system(
    const char* version) {
  return version && std::strcmp(version, APNORA_VERSION) == 0 ? &ui::g_wxWindowSystem : nullptr;
}
static_assert(std::is_same_v<decltype(&apnora_window_system), ui::WindowModuleEntry>);
