/*
 * Checks how a device change maps to a window event, and in which order a dialog runs its handlers
 * and posted messages. The second test drives a small dialog through a headless window and
 * compares the order its handlers recorded.
 */
#include "ui/DeviceNotification.h"

#include <gtest/gtest.h>

#include "ui/Dialog.h"
#include "ui/headless/HeadlessWindow.h"

namespace {

TEST(DeviceChangeEvent, OnlyUsbDevicesComeAndGo) {
  // The nullopt rows differ from the accepted ones in the action, the device type, the subsystem,
  // or everything at once.
  struct Case {
    platform::DeviceChange change;
    std::optional<ui::WPARAM> event;
  } cases[] = {
      {{"add", "usb", "usb_device", "/sys/a", ""}, ui::DBT_DEVICEARRIVAL},
      {{"remove", "usb", "usb_device", "/sys/a", ""}, ui::DBT_DEVICEREMOVECOMPLETE},
      {{"bind", "usb", "usb_device", "/sys/a", ""}, std::nullopt},
      {{"add", "usb", "usb_interface", "/sys/a", ""}, std::nullopt},
      {{"remove", "tty", "", "/sys/a", "/dev/ttyUSB0"}, std::nullopt},
      {{"", "", "", "", ""}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::DeviceChangeEvent(c.change), c.event) << c.change.action << c.change.devtype;
}

// Messages posted by a handler run after it returns, in order, and a disabled control's
// click never reaches its handler.
TEST(Dialog, PostedMessagesRunAfterTheHandlerAndDisabledControlsAreInert) {
  class Probe : public ui::CDialog {
   public:
    Probe()
        : CDialog({1, u"probe", 10, 10, false, {{7, ui::ControlKind::PushButton, 0, 0, 5, 5, u"b"}}}) {
      OnCommand(7, [this] {
        Window().PostMessage(ui::WM_USER + 1, 1, 0);
        Window().PostMessage(ui::WM_USER + 1, 2, 0);
        // Pushed after both posts, so a leading 0 proves that posting did not run the message
        // handler on the spot.
        order.push_back(0);
      });
      OnMessage(ui::WM_USER + 1, [this](ui::WPARAM w, ui::LPARAM) {
        order.push_back(static_cast<int>(w));
        return 0;
      });
    }
    std::vector<int> order;
  } probe;
  ui::HeadlessWindow window(probe);
  window.Create();
  window.Click(7);
  EXPECT_EQ(probe.order, (std::vector<int>{0, 1, 2}));
  window.EnableItem(7, false);
  // Goes to the dialog directly, not through the window's Click; the size staying at 3 shows the
  // handler did not run.
  probe.Command(7);
  EXPECT_EQ(probe.order.size(), 3u);
  // A message without a registered handler yields 0.
  EXPECT_EQ(probe.Dispatch(ui::WM_USER + 99, 0, 0), 0);
}

}  // namespace
