// The native window on the private X server: creation with its surface, the
// window queries, the input callbacks and the events they queue, event
// handling, and what happens without a display.
#include <GLFW/glfw3.h>

#include <cstring>

#include "core/memory_globals.h"
#include "window_test_support.h"

namespace {

using WindowOnDisplayTest = WindowTest;

// Payload fields of a queued event, for comparisons.
struct Expected {
    EInputEventType type;
    f32 a = 0.0f, b = 0.0f;  // cursor x, y; scroll offset
    i32 i = 0;               // key, button
    u8 pressed = 0;
};

void expect_events(const std::vector<InputEvent>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t n = 0; n < want.size(); ++n) {
        const InputEvent& e = got[n];
        const Expected& w = want[n];
        ASSERT_EQ(e.type, u32(w.type)) << "event " << n;
        switch (w.type) {
        case EInputEventType::CursorMove:
            EXPECT_EQ(e.cursor.x, w.a) << "event " << n;
            EXPECT_EQ(e.cursor.y, w.b) << "event " << n;
            break;
        case EInputEventType::Scroll: EXPECT_EQ(e.scroll.offset, w.a) << "event " << n; break;
        case EInputEventType::MouseButton:
            EXPECT_EQ(e.button.button, w.i) << "event " << n;
            EXPECT_EQ(e.button.pressed, w.pressed) << "event " << n;
            break;
        case EInputEventType::KeyPress:
        case EInputEventType::KeyRelease: EXPECT_EQ(e.key.key, w.i) << "event " << n; break;
        default: break;
        }
    }
}

TEST_F(WindowOnDisplayTest, WindowOpensWithItsSurfaceAndCallbacks) {
    const u64 before = memory_globals::bytes_in_use();
    Window* w = gfx::create_window(mDevice, 640, 480, "kiv window");
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w->mWindow, nullptr);
    EXPECT_NE(w->mSurface, VK_NULL_HANDLE);
    EXPECT_EQ(w->mWidth, 640);
    EXPECT_EQ(w->mHeight, 480);
    const WindowCoords size = gfx::window_size(w);
    EXPECT_EQ(size.x, 640);
    EXPECT_EQ(size.y, 480);
    EXPECT_EQ(glfwGetWindowAttrib(w->mWindow, GLFW_CLIENT_API), GLFW_NO_API);
    EXPECT_EQ(glfwGetWindowAttrib(w->mWindow, GLFW_RESIZABLE), GLFW_FALSE);
    EXPECT_FALSE(gfx::window_is_minimized(w));

    // The callbacks in place are the window's own.
    EXPECT_EQ(glfwSetKeyCallback(w->mWindow, nullptr), &vk_backend::on_key);
    EXPECT_EQ(glfwSetMouseButtonCallback(w->mWindow, nullptr), &vk_backend::on_mouse_button);
    EXPECT_EQ(glfwSetCursorPosCallback(w->mWindow, nullptr), &vk_backend::on_cursor_position);
    EXPECT_EQ(glfwSetScrollCallback(w->mWindow, nullptr), &vk_backend::on_scroll);
    EXPECT_EQ(glfwSetWindowCloseCallback(w->mWindow, nullptr), &vk_backend::on_window_close);
    EXPECT_EQ(glfwSetErrorCallback(&vk_backend::on_glfw_error), &vk_backend::on_glfw_error);

    // A title is optional.
    Window* untitled = gfx::create_window(mDevice, 64, 64, nullptr);
    ASSERT_NE(untitled, nullptr);
    gfx::destroy_window(untitled);
    gfx::destroy_window(w);
    EXPECT_EQ(memory_globals::bytes_in_use(), before) << "the window records were not all released";
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Error, "Vulkan API").empty());
    EXPECT_TRUE(assertion_lines().empty());
}

// Positions are in screen coordinates: the window's position plus the position
// inside it.
TEST_F(WindowOnDisplayTest, CursorAndCentreAreInScreenCoordinates) {
    Window* w = window(801, 601);
    ASSERT_NE(w, nullptr);
    glfwSetWindowPos(w->mWindow, 0, 0);
    WindowCoords centre = gfx::window_center(w);
    EXPECT_EQ(centre.x, 400);
    EXPECT_EQ(centre.y, 300);

    glfwSetWindowPos(w->mWindow, 100, 50);
    centre = gfx::window_center(w);
    EXPECT_EQ(centre.x, 500);
    EXPECT_EQ(centre.y, 350);

    vk_backend::on_cursor_position(w->mWindow, 10.0, 20.0);
    expect_events(drain_events(), {{EInputEventType::CursorMove, 110.0f, 70.0f}});

    gfx::window_set_cursor_position(w, 110, 70);
    i32 position[2] = {-1, -1};
    gfx::window_cursor_position(w, position);
    EXPECT_EQ(position[0], 110);
    EXPECT_EQ(position[1], 70);
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(w->mWindow, &x, &y);
    EXPECT_EQ(x, 10.0);
    EXPECT_EQ(y, 20.0);

    gfx::window_show_cursor(w, false);
    EXPECT_EQ(glfwGetInputMode(w->mWindow, GLFW_CURSOR), GLFW_CURSOR_DISABLED);
    gfx::window_show_cursor(w, true);
    EXPECT_EQ(glfwGetInputMode(w->mWindow, GLFW_CURSOR), GLFW_CURSOR_NORMAL);
}

// What the window system reports becomes events in the engine's queue, in
// order; repeats, unknown buttons and unknown actions become nothing.
TEST_F(WindowOnDisplayTest, InputCallbacksQueueEvents) {
    Window* w = window(320, 200);
    ASSERT_NE(w, nullptr);
    GLFWwindow* g = w->mWindow;
    glfwSetWindowPos(g, 0, 0);
    using namespace vk_backend;

    on_key(g, GLFW_KEY_A, 38, GLFW_PRESS, 0);
    on_key(g, GLFW_KEY_A, 38, GLFW_REPEAT, 0);
    on_key(g, GLFW_KEY_A, 38, GLFW_REPEAT, 0);
    on_key(g, GLFW_KEY_A, 38, GLFW_RELEASE, 0);
    on_key(g, GLFW_KEY_UNKNOWN, 200, GLFW_PRESS, 0);  // delivered as it comes

    on_mouse_button(g, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    on_mouse_button(g, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    on_mouse_button(g, GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS, 0);
    on_mouse_button(g, GLFW_MOUSE_BUTTON_MIDDLE, GLFW_RELEASE, 0);
    on_mouse_button(g, GLFW_MOUSE_BUTTON_4, GLFW_PRESS, 0);
    on_mouse_button(g, GLFW_MOUSE_BUTTON_LEFT, GLFW_REPEAT, 0);

    on_scroll(g, 0.0, -2.5);
    on_scroll(g, 3.0, 0.0);  // horizontal only
    on_cursor_position(g, 12.5, 7.25);

    expect_events(drain_events(), {
                                      {EInputEventType::KeyPress, 0, 0, GLFW_KEY_A},
                                      {EInputEventType::KeyRelease, 0, 0, GLFW_KEY_A},
                                      {EInputEventType::KeyPress, 0, 0, GLFW_KEY_UNKNOWN},
                                      {EInputEventType::MouseButton, 0, 0, i32(EMouseButton::Left), 1},
                                      {EInputEventType::MouseButton, 0, 0, i32(EMouseButton::Right), 1},
                                      {EInputEventType::MouseButton, 0, 0, i32(EMouseButton::Middle), 1},
                                      {EInputEventType::MouseButton, 0, 0, i32(EMouseButton::Middle), 0},
                                      {EInputEventType::Scroll, -2.5f},
                                      {EInputEventType::Scroll, 0.0f},
                                      {EInputEventType::CursorMove, 12.5f, 7.25f},
                                  });

    // Events reach the queue through the window system's callback slots too.
    GLFWkeyfun installed = glfwSetKeyCallback(g, nullptr);
    glfwSetKeyCallback(g, installed);
    ASSERT_NE(installed, nullptr);
    installed(g, GLFW_KEY_ESCAPE, 9, GLFW_PRESS, 0);
    expect_events(drain_events(), {{EInputEventType::KeyPress, 0, 0, GLFW_KEY_ESCAPE}});
}

// A window asked to close queues one close event per update and is not polled;
// otherwise each update polls.
TEST_F(WindowOnDisplayTest, HandlingEventsPollsOrReportsTheClose) {
    Window* w = window(160, 120);
    ASSERT_NE(w, nullptr);
    destroy_input_event_queue();
    gfx::window_handle_events(w);
    EXPECT_TRUE(input_events_polled());
    EXPECT_TRUE(drain_events().empty());

    destroy_input_event_queue();
    glfwSetWindowShouldClose(w->mWindow, GLFW_TRUE);
    gfx::window_handle_events(w);
    EXPECT_FALSE(input_events_polled()) << "a closing window is not polled";
    expect_events(drain_events(), {{EInputEventType::WindowClose}});
    gfx::window_handle_events(w);
    expect_events(drain_events(), {{EInputEventType::WindowClose}});
}

// The queue goes with the window.
TEST_F(WindowOnDisplayTest, DestroyingTheWindowDestroysTheQueue) {
    Window* w = gfx::create_window(mDevice, 100, 100, "short-lived");
    ASSERT_NE(w, nullptr);
    vk_backend::on_scroll(w->mWindow, 0.0, 1.0);
    mark_input_events_polled();
    gfx::destroy_window(w);
    InputEvent e;
    EXPECT_FALSE(pop_input_event(&e));
    EXPECT_FALSE(input_events_polled());
    gfx::destroy_window(nullptr);
}

// A window the window system refuses: its reason and one line of our own.
TEST_F(WindowOnDisplayTest, RefusedWindowIsReported) {
    const u64 before = memory_globals::bytes_in_use();
    EXPECT_EQ(gfx::create_window(mDevice, 0, 0, "empty"), nullptr);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: Failed to create window."), 1u);
    EXPECT_EQ(assertion_lines().size(), 1u);
    const std::vector<LoggedLine> glfw = mCapture.logger().lines_with(LogLevel::Error, "Vulkan API");
    ASSERT_EQ(glfw.size(), 1u);
    EXPECT_EQ(glfw[0].text.rfind("GLFW Error: ", 0), 0u) << glfw[0].text;
    EXPECT_EQ(memory_globals::bytes_in_use(), before);
}

// A desktop session that says it is Wayland, with X11 (XWayland) beside it: the
// window still goes to X11, where window positions and cursor warping exist.
// (Window systems that can do both pick by the session otherwise; here the
// Wayland display named does not exist, so picking it would leave no window
// system at all.)
class WaylandSessionTest : public WindowTest {
protected:
    void SetUp() override {
        mSession = new ScopedEnvironment("XDG_SESSION_TYPE", "wayland");
        mWayland = new ScopedEnvironment("WAYLAND_DISPLAY", "kiv-no-such-compositor");
        WindowTest::SetUp();
    }
    void TearDown() override {
        WindowTest::TearDown();
        delete mWayland;
        delete mSession;
    }
    ScopedEnvironment* mSession = nullptr;
    ScopedEnvironment* mWayland = nullptr;
};

TEST_F(WaylandSessionTest, WindowGoesToX11) {
    Window* w = window(201, 101);
    ASSERT_NE(w, nullptr);
#ifdef GLFW_PLATFORM_X11
    EXPECT_EQ(glfwGetPlatform(), GLFW_PLATFORM_X11);
#endif
    glfwSetWindowPos(w->mWindow, 30, 40);
    const WindowCoords centre = gfx::window_center(w);
    EXPECT_EQ(centre.x, 130);
    EXPECT_EQ(centre.y, 90);
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Error, "Vulkan API").empty());
}

// Without a display the device is made off-screen: no window, no swap chain,
// no overlay.
class NoDisplayTest : public CommandTest {
protected:
    void SetUp() override {
        mNoDisplay = new ScopedEnvironment("DISPLAY", nullptr);
        mNoWayland = new ScopedEnvironment("WAYLAND_DISPLAY", nullptr);
        CommandTest::SetUp();
    }
    void TearDown() override {
        CommandTest::TearDown();
        delete mNoWayland;
        delete mNoDisplay;
    }
    ScopedEnvironment* mNoDisplay = nullptr;
    ScopedEnvironment* mNoWayland = nullptr;
};

TEST_F(NoDisplayTest, WindowSwapChainAndOverlayAreRefused) {
    EXPECT_FALSE(mDevice->mWindowSystemAvailable);
    EXPECT_EQ(gfx::create_window(mDevice, 640, 480, "nowhere"), nullptr);
    EXPECT_EQ(gfx::create_swap_chain(mDevice, nullptr, mQueue, ETextureFormat::BGRA8_UNorm), nullptr);
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Error, kAssertTag).empty()) << "no display is not a failure";
    EXPECT_EQ(gfx::create_imgui(mDevice, nullptr, ETextureFormat::BGRA8_UNorm), nullptr);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: The overlay needs a device and a window."), 1u);

    // The device still works off-screen.
    RenderTexture* target = render_texture(8, 8, ETextureFormat::RGBA8_UNorm);
    GraphicsBuffer* out = buffer(8 * 8 * 4, EGraphicsBufferType::Readback);
    const float4 colour{1.0f, 0.0f, 0.0f, 1.0f};
    begin();
    gfx::cmdb_clear_render_texture(mCmd, target, &colour);
    gfx::cmdb_copy_texture_to_buffer(mCmd, target, 0, out, 0);
    submit_and_wait();
    EXPECT_EQ(read<u32>(out, 1)[0], rgba8(255, 0, 0, 255));
}

}  // namespace
