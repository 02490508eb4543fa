// The window's input callbacks: window-system input becomes input events.
#include <GLFW/glfw3.h>

#include "graphics/input_events.h"
#include "vk_window.h"

namespace vk_backend {

namespace {

InputEvent event_of(EInputEventType type) {
    InputEvent event;
    event.type = u32(type);
    return event;
}

}  // namespace

// Closing is read through the window's close flag when events are handled.
void on_window_close(GLFWwindow*) {}

void on_key(GLFWwindow*, int key, int, int action, int) {
    if (action != GLFW_PRESS && action != GLFW_RELEASE) return;  // repeats are not events
    InputEvent event = event_of(action == GLFW_PRESS ? EInputEventType::KeyPress : EInputEventType::KeyRelease);
    event.key.key = key;
    push_input_event(event);
}

void on_mouse_button(GLFWwindow*, int button, int action, int) {
    EMouseButton which;
    switch (button) {
    case GLFW_MOUSE_BUTTON_LEFT: which = EMouseButton::Left; break;
    case GLFW_MOUSE_BUTTON_RIGHT: which = EMouseButton::Right; break;
    case GLFW_MOUSE_BUTTON_MIDDLE: which = EMouseButton::Middle; break;
    default: return;
    }
    if (action != GLFW_PRESS && action != GLFW_RELEASE) return;
    InputEvent event = event_of(EInputEventType::MouseButton);
    event.button.button = i32(which);
    event.button.pressed = action == GLFW_PRESS ? 1 : 0;
    push_input_event(event);
}

void on_cursor_position(GLFWwindow* window, double x, double y) {
    int windowX = 0, windowY = 0;
    glfwGetWindowPos(window, &windowX, &windowY);
    InputEvent event = event_of(EInputEventType::CursorMove);
    event.cursor.x = f32(windowX + x);
    event.cursor.y = f32(windowY + y);
    push_input_event(event);
}

void on_scroll(GLFWwindow*, double, double yOffset) {
    InputEvent event = event_of(EInputEventType::Scroll);
    event.scroll.offset = f32(yOffset);
    push_input_event(event);
}

void on_glfw_error(int, const char* description) {
    KIV_LOG_ERROR(kVulkanApiTag, "GLFW Error: %s", description ? description : "");
}

}  // namespace vk_backend
