#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace e2e {
namespace {

void Pause(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

}  // namespace

XSession::XSession() {
  int fds[2];
  if (pipe(fds) != 0) return;
  const std::string fd_text = std::to_string(fds[1]);
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls: the test runs threads under a preload with locks.
    close(fds[0]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x1024x24",
           "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  m_pid = pid;
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return;
  m_name = ":" + number;
  m_display = XOpenDisplay(m_name.c_str());
  int event, error, major, minor;
  if (m_display && !XTestQueryExtension(m_display, &event, &error, &major, &minor)) {
    XCloseDisplay(m_display);
    m_display = nullptr;
  }
}

XSession::~XSession() {
  if (m_display) XCloseDisplay(m_display);
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
}

void XSession::Click(int x, int y) {
  XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
  XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
  XFlush(m_display);
  Pause(150);
}

void XSession::Key(unsigned long keysym, bool shift, bool control) {
  KeyCode code = XKeysymToKeycode(m_display, keysym);
  KeyCode shift_code = XKeysymToKeycode(m_display, XK_Shift_L);
  KeyCode control_code = XKeysymToKeycode(m_display, XK_Control_L);
  if (control) XTestFakeKeyEvent(m_display, control_code, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(m_display, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(m_display, code, True, CurrentTime);
  XTestFakeKeyEvent(m_display, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(m_display, shift_code, False, CurrentTime);
  if (control) XTestFakeKeyEvent(m_display, control_code, False, CurrentTime);
  XFlush(m_display);
  Pause(20);
}

void XSession::ReplaceText(const std::string& text) {
  Key(XK_a, false, true);
  Key(XK_Delete, false, false);
  for (char ch : text) {
    KeySym sym = static_cast<unsigned char>(ch);
    KeyCode code = XKeysymToKeycode(m_display, sym);
    bool shift = XkbKeycodeToKeysym(m_display, code, 0, 0) != sym;
    Key(sym, shift, false);
  }
  Pause(100);
}

unsigned long XSession::TopWindow() {
  Window root = DefaultRootWindow(m_display), parent, *children = nullptr;
  unsigned count = 0;
  Window best = 0;
  long best_area = 0;
  if (!XQueryTree(m_display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(m_display, children[i], &a) || a.map_state != IsViewable) continue;
    long area = static_cast<long>(a.width) * a.height;
    if (area > best_area) best_area = area, best = children[i];
  }
  if (children) XFree(children);
  return best;
}

bool XSession::CloseTopWindow() {
  Window w = TopWindow();
  if (!w) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(m_display, w, False, NoEventMask, &e);
  XFlush(m_display);
  return true;
}

bool XSession::SaveTopWindowPng(const std::string& path) {
  Window w = TopWindow();
  if (!w) return false;
  XWindowAttributes a;
  XGetWindowAttributes(m_display, w, &a);
  XImage* image = XGetImage(m_display, w, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!image) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = f && png && info && setjmp(png_jmpbuf(png)) == 0;
  if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(a.width), static_cast<png_uint_32>(a.height),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(a.width) * 3);
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        row[x * 3] = static_cast<png_byte>((p & image->red_mask) >> 16);
        row[x * 3 + 1] = static_cast<png_byte>((p & image->green_mask) >> 8);
        row[x * 3 + 2] = static_cast<png_byte>(p & image->blue_mask);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  if (f) std::fclose(f);
  XDestroyImage(image);
  return ok;
}

}  // namespace e2e
