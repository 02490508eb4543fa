#pragma once
// Fixture of the tests that open windows: a private X server (Xvfb, on a display
// number it picks itself) for the whole test suite, DISPLAY pointing at it while
// the suite runs, and the command-recording fixture's device created on that
// display. Without Xvfb the tests are skipped.
//
// Windows, swap chains and the overlay made through the fixture are destroyed
// at the end of each test, before the device.
#include <string>
#include <vector>

#include "command_test_support.h"
#include "graphics/input_events.h"
#include "vulkan/vk_device.h"
#include "vulkan/vk_overlay.h"
#include "vulkan/vk_swap_chain.h"
#include "vulkan/vk_window.h"

// A private X server run by the test program.
class XvfbServer {
public:
    // Starts Xvfb; false when it is not installed or does not come up.
    bool start();
    void stop();
    bool running() const { return mPid > 0; }
    const std::string& display() const { return mDisplay; }  // ":N"

private:
    int mPid = -1;
    std::string mDisplay;
};

// Sets or clears an environment variable for a scope and restores it after.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value);
    ~ScopedEnvironment();

private:
    std::string mName;
    std::string mOld;
    bool mHadOld = false;
};

// A BGRA8 texel as it sits in memory, given as (r, g, b, a).
constexpr u32 bgra8(u32 r, u32 g, u32 b, u32 a) { return rgba8(b, g, r, a); }

class WindowTest : public CommandTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Made through the table; destroyed at the end of the test unless the test
    // destroys them itself (and forgets them with forget()).
    Window* window(i32 width, i32 height, const char* title = "kiv test window");
    SwapChain* swap_chain(Window* window, ETextureFormat format = ETextureFormat::BGRA8_UNorm);
    ImGuiBackend* overlay(Window* window, ETextureFormat format = ETextureFormat::BGRA8_UNorm);
    void forget(const void* record);

    // Swap-chain images are BGRA, which the buffer copies do not take: their
    // bytes reach a buffer through an RGBA8 texture of the same size (the image
    // copy moves bytes, not colours).
    struct Readback {
        RenderTexture* staging = nullptr;
        GraphicsBuffer* buffer = nullptr;
    };
    Readback readback(u32 width, u32 height);
    void record_readback(RenderTexture* image, const Readback& out);

    // Every event queued so far, in order.
    std::vector<InputEvent> drain_events();

    // Lines logged at ERROR under the assertion tag.
    std::vector<LoggedLine> assertion_lines() { return mCapture.logger().lines_with(LogLevel::Error, kAssertTag); }

private:
    static XvfbServer sServer;
    static ScopedEnvironment* sDisplay;
    bool mStarted = false;
    std::vector<Window*> mWindows;
    std::vector<SwapChain*> mSwapChains;
    ImGuiBackend* mOverlay = nullptr;
};
