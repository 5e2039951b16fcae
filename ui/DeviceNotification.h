#pragma once
// USB device arrivals and removals as WM_DEVICECHANGE events: every USB device counts
// (the card is told apart by detection, not here); its interfaces and ttys do not.
#include <optional>

#include "platform/DeviceMonitor.h"
#include "ui/WindowMessages.h"

namespace ui {

std::optional<WPARAM> DeviceChangeEvent(const platform::DeviceChange& change);

}  // namespace ui
