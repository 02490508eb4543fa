#pragma once
// The native window of a device: a window-system window without a client API,
// of fixed size, with one Vulkan surface on the device's instance. Its input
// callbacks translate what the window system reports into input events
// (graphics/input_events.h); nothing here interprets them.
#include "core/allocator.h"
#include "graphics/graphics_types.h"
#include "vk_common.h"

struct GLFWwindow;

struct Window {
    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;  // owner of the instance the surface lives on
    GLFWwindow* mWindow = nullptr;
    VkSurfaceKHR mSurface = VK_NULL_HANDLE;
    i32 mWidth = 0;   // as requested at creation
    i32 mHeight = 0;
};

namespace vk_backend {

// A window needs the device's window system; without one (no display, or the
// window system failed to start) there is no window and the result is null
// without a message, and the device keeps working off-screen. A window that
// cannot be made, or whose surface cannot be made, is reported and null.
Window* create_window(Device* device, i32 width, i32 height, const char* title);
// Destroys the surface and the window, and with them the input event queue.
void destroy_window(Window* window);
// Once per engine update: a window asked to close queues WindowClose and is not
// polled; otherwise the window system is polled (running the input callbacks).
void window_handle_events(Window* window);
void window_show_cursor(Window* window, bool show);
// Positions in screen coordinates: the window's position plus the position
// inside it.
void window_set_cursor_position(Window* window, i32 x, i32 y);
void window_cursor_position(Window* window, i32* position);
WindowCoords window_center(Window* window);
WindowCoords window_size(Window* window);
bool window_is_minimized(Window* window);

// The window's input callbacks, installed by create_window (vk_window_input.cpp).
void on_window_close(GLFWwindow* window);
void on_key(GLFWwindow* window, int key, int scancode, int action, int mods);
void on_mouse_button(GLFWwindow* window, int button, int action, int mods);
void on_cursor_position(GLFWwindow* window, double x, double y);
void on_scroll(GLFWwindow* window, double xOffset, double yOffset);
void on_glfw_error(int code, const char* description);

}  // namespace vk_backend
