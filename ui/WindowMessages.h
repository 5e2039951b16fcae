#pragma once
// The window messages and device-change events the dialogs speak, with the values the
// handlers were written against.
#include <cstdint>

namespace ui {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

inline constexpr unsigned WM_DESTROY = 0x0002;
inline constexpr unsigned WM_PAINT = 0x000F;
inline constexpr unsigned WM_CLOSE = 0x0010;
// Sent once, with wParam 1, when the window is first on the screen and painted.
inline constexpr unsigned WM_SHOWWINDOW = 0x0018;
inline constexpr unsigned WM_QUERYDRAGICON = 0x0037;
inline constexpr unsigned WM_SYSCOMMAND = 0x0112;
inline constexpr unsigned WM_DEVICECHANGE = 0x0219;
inline constexpr unsigned WM_USER = 0x0400;

inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

// What WM_DEVICECHANGE's lParam points to for an arrival or removal, valid during the
// call: the device's sysfs path. lParam 0: the device is not known.
struct DeviceBroadcast {
  const char* sys_path;
};

// Command ids of the standard buttons.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// System-menu commands carry their own bits in the low four.
inline constexpr WPARAM kSysCommandMask = 0xFFF0;

}  // namespace ui
