#pragma once
// The native window of a device.
#include "graphics/graphics_types.h"

namespace vk_backend {

// A window needs the device's window system; without one (no display, or the
// window system failed to start) there is no window and the result is null, and
// the device keeps working off-screen.
Window* create_window(Device* device, i32 width, i32 height, const char* title);

}  // namespace vk_backend
