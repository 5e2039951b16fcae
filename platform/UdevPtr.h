/*
 * Lets one smart pointer template own a udev context, enumeration or device, dropping its
 * reference through the overload for that type.
 */
#pragma once
// Owning pointers for libudev objects.
#include <libudev.h>

#include <memory>

namespace platform {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

}  // namespace platform
