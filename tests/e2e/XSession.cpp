/*
 * Runs Xvfb and, when it can be started, openbox as child processes, and acts on that display as a
 * user would. The constructor opens one connection that the input and window methods share without
 * checking it, so callers must see Ok() return true first. Input goes out as XTest events, flushed
 * and followed by a fixed pause, because nothing here learns when the program has reacted. The
 * window methods look up their target anew on each call through TopWindow(). The destructor ends
 * the window manager first, then the connection, then the server.
 */
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace e2e {
namespace {

void Pause(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

}  // namespace

XSession::XSession() {
  int fds[2];
  if (pipe(fds) != 0) return;
  // Made before the fork, since building a string may allocate memory, which the child must not
  // do. Xvfb inherits the descriptor and is told its number.
  const std::string fd_text = std::to_string(fds[1]);
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls: the test runs threads under a preload with locks.
    close(fds[0]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x1024x24",
           "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    // _exit skips the test's exit handlers and buffers. It also closes the pipe, so the parent
    // reads end of file, gets no number and Ok() stays false.
    _exit(127);
  }
  // The parent must drop its copy of the write end, or a server that dies early would never show
  // up as end of file.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  m_pid = pid;
  std::string number;
  // The 10 second limit applies to each byte, not to the whole number. Reading ends at the line
  // break, at end of file or on an error: "99\n" gives ":99".
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // m_pid is already set, so the destructor still ends and reaps the server.
  if (number.empty()) return;
  m_name = ":" + number;
  m_display = XOpenDisplay(m_name.c_str());
  int event, error, major, minor;
  // Without XTest no input could be sent, so the connection is given up and Ok() reports false.
  if (m_display && !XTestQueryExtension(m_display, &event, &error, &major, &minor)) {
    XCloseDisplay(m_display);
    m_display = nullptr;
  }
  if (m_display) StartWindowManager();
}

void XSession::StartWindowManager() {
  // Built before fork: the child only execs.
  const std::string display = "DISPLAY=" + m_name;
  // The window manager gets just these three variables, so a preload set for the test is not
  // passed on. The strings are locals that live past the fork, and the array must end with a null
  // pointer.
  std::vector<char*> env;
  std::string home = std::string("HOME=") + (getenv("HOME") ? getenv("HOME") : "/tmp");
  std::string path = std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  env.push_back(const_cast<char*>(display.c_str()));
  env.push_back(home.data());
  env.push_back(path.data());
  env.push_back(nullptr);
  // Opened here: under the test's preload a child must not open files before exec.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    // Copies made by dup2 do not carry O_CLOEXEC: outputs 1 and 2 survive the exec while the
    // original descriptor closes.
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execle("/usr/bin/openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr), env.data());
    _exit(127);
  }
  if (null >= 0) close(null);
  if (pid < 0) return;
  // Running once it has put its check window on the root window.
  const Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
  // Up to 100 looks, 50 ms apart, about 5 seconds.
  for (int waited = 0; waited < 5000; waited += 50) {
    // This call also reaps the child, so m_wmPid stays -1 and the destructor leaves that process
    // id alone.
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;  // not installed, or it failed
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), check, 0, 1, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success && data) {
      XFree(data);
      // XGetWindowProperty returns Success for a missing property too; only a nonzero count shows
      // that it is there.
      if (count > 0) {
        m_wmPid = pid;
        return;
      }
    }
    Pause(50);
  }
  // Still alive after the wait, so it is kept as running and the destructor will end it.
  m_wmPid = pid;
}

XSession::~XSession() {
  if (m_wmPid > 0) {
    kill(m_wmPid, SIGTERM);
    waitpid(m_wmPid, nullptr, 0);
  }
  if (m_display) XCloseDisplay(m_display);
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
}

void XSession::Click(int x, int y) {
  // Coordinates count from the screen's corner, not from the dialog's; -1 means the screen the
  // pointer is on.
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
  // Modifiers go down before the key and come up after it, in reverse order, so none stays pressed
  // for the next call.
  if (control) XTestFakeKeyEvent(m_display, control_code, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(m_display, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(m_display, code, True, CurrentTime);
  XTestFakeKeyEvent(m_display, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(m_display, shift_code, False, CurrentTime);
  if (control) XTestFakeKeyEvent(m_display, control_code, False, CurrentTime);
  XFlush(m_display);
  Pause(20);
}

void XSession::Press(unsigned long keysym) {
  Key(keysym, false, false);
  Pause(100);
}

void XSession::ReplaceText(const std::string& text) {
  Key(XK_a, false, true);
  Key(XK_Delete, false, false);
  for (char ch : text) {
    KeySym sym = static_cast<unsigned char>(ch);
    KeyCode code = XKeysymToKeycode(m_display, sym);
    // For printable ASCII the keysym equals the character code. Shift is needed when the key's
    // unshifted symbol is another one: 'A' sits on the key that gives 'a', so it needs shift,
    // while 'a' does not.
    bool shift = XkbKeycodeToKeysym(m_display, code, 0, 0) != sym;
    Key(sym, shift, false);
  }
  Pause(100);
}

namespace {

// The application's own window in a frame the window manager put around it: the first
// window below `w` (or `w` itself) that carries WM_STATE.
Window ClientOf(Display* display, Window w, Atom wm_state, int depth = 0) {
  Atom type = None;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // A length of 0 fetches no data; only the type is wanted, and it stays None when the window
  // lacks the property.
  XGetWindowProperty(display, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
  if (data) XFree(data);
  if (type != None) return w;
  // Windows down to five levels below the start are tested, but no deeper.
  if (depth > 4) return 0;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(display, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = ClientOf(display, children[i], wm_state, depth + 1);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

unsigned long XSession::TopWindow() {
  Window root = DefaultRootWindow(m_display), parent, *children = nullptr;
  unsigned count = 0;
  Window best = 0;
  long best_area = 0;
  if (!XQueryTree(m_display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    // Unmapped windows are skipped, as programs often keep hidden helper windows under the root.
    if (!XGetWindowAttributes(m_display, children[i], &a) || a.map_state != IsViewable) continue;
    long area = static_cast<long>(a.width) * a.height;
    if (area > best_area) best_area = area, best = children[i];
  }
  if (children) XFree(children);
  // Without a window manager there are no frames, so the child of the root is already the
  // program's own window.
  if (!best || m_wmPid <= 0) return best;
  const Window client = ClientOf(m_display, best, XInternAtom(m_display, "WM_STATE", False));
  return client ? client : best;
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
  // An empty event mask sends the message to the client that created the window. True means that
  // the request was sent, not that the window has closed.
  XSendEvent(m_display, w, False, NoEventMask, &e);
  XFlush(m_display);
  return true;
}

bool XSession::ResizeTopWindow(int w, int h) {
  Window top = TopWindow();
  if (!top) return false;
  XResizeWindow(m_display, top, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFlush(m_display);
  Pause(300);
  return true;
}

bool XSession::SaveTopWindowPng(const std::string& path) {
  Window w = TopWindow();
  if (!w) return false;
  XWindowAttributes a;
  XGetWindowAttributes(m_display, w, &a);
  // A window partly off the screen cannot be read: no picture then, and no end of the test
  // by Xlib's default handler.
  XSync(m_display, False);
  // The handler is process-wide. The sync before it delivers older errors to the previous handler,
  // and the one after the read collects late errors before that handler is put back.
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XImage* image = XGetImage(m_display, w, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  XSync(m_display, False);
  XSetErrorHandler(previous);
  if (!image) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A libpng error jumps back to this setjmp with a nonzero value; ok then becomes false and the
  // release calls at the end still run.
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
        // The shifts fit the masks of a 24-bit screen, 8 bits each for red, green and blue: pixel
        // 0x123456 becomes the bytes 0x12, 0x34, 0x56.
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
