// The native window of a device: creation with its surface, event handling and
// the window queries.
#include "vk_window.h"

#include <GLFW/glfw3.h>

#include "graphics/graphics_api.h"
#include "graphics/input_events.h"
#include "vk_device.h"
#include "vk_host_allocation.h"
#include "vk_overlay.h"

namespace vk_backend {

namespace {

WindowCoords window_position(Window* window) {
    WindowCoords position;
    glfwGetWindowPos(window->mWindow, &position.x, &position.y);
    return position;
}

}  // namespace

Window* create_window(Device* device, i32 width, i32 height, const char* title) {
    if (!device || !device->mWindowSystemAvailable) return nullptr;
    Allocator* allocator = gfx::allocator();
    Window* window = allocator_new<Window>(allocator);
    if (!window) {
        report_assertion("Vulkan API: Failed to create window.");
        return nullptr;
    }
    window->mAllocator = allocator;
    window->mDevice = device;
    window->mWidth = width;
    window->mHeight = height;

    // Installed first, so that the reasons of a failed creation are logged too.
    glfwSetErrorCallback(on_glfw_error);
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    window->mWindow = glfwCreateWindow(width, height, title ? title : "", nullptr, nullptr);
    if (!window->mWindow) {
        // Callbacks and a surface need a window: there is nothing to return.
        report_assertion("Vulkan API: Failed to create window.");
        allocator_delete(allocator, window);
        return nullptr;
    }
    glfwSetWindowCloseCallback(window->mWindow, on_window_close);
    glfwSetKeyCallback(window->mWindow, on_key);
    glfwSetMouseButtonCallback(window->mWindow, on_mouse_button);
    glfwSetCursorPosCallback(window->mWindow, on_cursor_position);
    glfwSetScrollCallback(window->mWindow, on_scroll);

    if (glfwCreateWindowSurface(device->mInstance, window->mWindow, host_allocation_callbacks(), &window->mSurface) !=
        VK_SUCCESS) {
        // A window without a surface can carry no swap chain.
        report_assertion("Vulkan API: Failed to create window surface!");
        glfwDestroyWindow(window->mWindow);
        allocator_delete(allocator, window);
        return nullptr;
    }
    return window;
}

void destroy_window(Window* window) {
    if (!window) return;
    // An overlay still attached to the window lets go of it first.
    overlay_window_destroyed(window);
    vkDestroySurfaceKHR(window->mDevice->mInstance, window->mSurface, host_allocation_callbacks());
    glfwDestroyWindow(window->mWindow);
    destroy_input_event_queue();
    allocator_delete(window->mAllocator, window);
}

void window_handle_events(Window* window) {
    if (!window) return;
    if (glfwWindowShouldClose(window->mWindow)) {
        InputEvent event;
        event.type = u32(EInputEventType::WindowClose);
        push_input_event(event);
        return;
    }
    glfwPollEvents();
    mark_input_events_polled();
}

void window_show_cursor(Window* window, bool show) {
    if (!window) return;
    glfwSetInputMode(window->mWindow, GLFW_CURSOR, show ? GLFW_CURSOR_NORMAL : GLFW_CURSOR_DISABLED);
}

void window_set_cursor_position(Window* window, i32 x, i32 y) {
    if (!window) return;
    const WindowCoords origin = window_position(window);
    glfwSetCursorPos(window->mWindow, double(x) - origin.x, double(y) - origin.y);
}

void window_cursor_position(Window* window, i32* position) {
    if (!window || !position) return;
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(window->mWindow, &x, &y);
    const WindowCoords origin = window_position(window);
    position[0] = i32(x) + origin.x;
    position[1] = i32(y) + origin.y;
}

WindowCoords window_center(Window* window) {
    if (!window) return {};
    const WindowCoords origin = window_position(window);
    const WindowCoords size = window_size(window);
    return {origin.x + size.x / 2, origin.y + size.y / 2};
}

WindowCoords window_size(Window* window) {
    WindowCoords size;
    if (window) glfwGetWindowSize(window->mWindow, &size.x, &size.y);
    return size;
}

bool window_is_minimized(Window* window) {
    return window && glfwGetWindowAttrib(window->mWindow, GLFW_ICONIFIED) != 0;
}

}  // namespace vk_backend
