// The overlay on a window of the private X server: Dear ImGui frames drawn over
// the swap chain's images, the frame buffers kept per image, the overlay moved
// to a new window and swap chain, and the calls made out of order.
#include <GLFW/glfw3.h>

#include <chrono>
#include <functional>
#include <thread>

#include "command_log.h"
#include "core/memory_globals.h"
#include "vulkan/vk_command_buffer.h"
#include "vulkan/vk_overlay_imgui.h"
#include "window_test_support.h"

namespace {

constexpr u32 kRed = bgra8(255, 0, 0, 255);
constexpr u32 kBlack = bgra8(0, 0, 0, 255);

class OverlayTest : public WindowTest {
protected:
    // Builds one overlay frame: a red rectangle over [16, 48) x [16, 40) and a
    // small panel with text at (120, 100).
    void build_overlay_frame() {
        gfx::imgui_start_frame();
        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(16, 16), ImVec2(48, 40), IM_COL32(255, 0, 0, 255));
        ImGui::SetNextWindowPos(ImVec2(120, 100));
        ImGui::SetNextWindowSize(ImVec2(100, 60));
        ImGui::Begin("Profiler");
        ImGui::Text("frame %d", ImGui::GetFrameCount());
        ImGui::End();
        gfx::imgui_render();
    }

    // A frame of the window component: acquire, the rendered image (here a
    // black clear), the overlay over it, read back, present, submit, wait.
    RenderTexture* frame(SwapChain* swapChain, ImGuiBackend* overlay, const Readback* out, u32 draws = 1) {
        build_overlay_frame();
        RenderTexture* image = gfx::request_swap_chain_render_texture(swapChain);
        if (!image) return nullptr;
        begin();
        const float4 black{0.0f, 0.0f, 0.0f, 1.0f};
        gfx::cmdb_clear_render_texture(mCmd, image, &black);
        gfx::cmdb_set_viewport(mCmd, 0, 0, image->mWidth, image->mHeight);
        for (u32 i = 0; i < draws; ++i) gfx::imgui_draw(mCmd, overlay, image);
        if (out) record_readback(image, *out);
        gfx::cmdb_present(mCmd, image, swapChain);
        submit_and_wait();
        return image;
    }

    void expect_overlay_pixels(const Readback& out, u32 width, u32 height) {
        const std::vector<u32> texels = read<u32>(out.buffer, u64(width) * height);
        EXPECT_EQ(texels[30 * width + 30], kRed) << "inside the rectangle";
        EXPECT_EQ(texels[16 * width + 16], kRed) << "its first pixel";
        EXPECT_EQ(texels[40 * width + 48], kBlack) << "past its last pixel";
        EXPECT_EQ(texels[5 * width + 5], kBlack) << "nothing drawn there";
        EXPECT_NE(texels[150 * width + 170], kBlack) << "inside the panel";
    }

    u32 frame_buffers(ImGuiBackend* overlay) { return overlay->mFrameBuffers.size(); }
};

TEST_F(OverlayTest, OverlayIsDrawnOverTheSwapChainImages) {
    constexpr u32 kWidth = 256, kHeight = 192;
    Window* w = window(kWidth, kHeight);
    ASSERT_NE(w, nullptr);
    SwapChain* swapChain = swap_chain(w);
    ASSERT_NE(swapChain, nullptr);
    ImGuiBackend* overlay = this->overlay(w);
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->mPlatformReady && overlay->mRendererReady);
    EXPECT_EQ(overlay->mWindow, w);
    const Readback out = readback(kWidth, kHeight);

    // Drawn twice into one image: one frame buffer. The second pass loads
    // what the first stored: a barrier on the image, in its layout, orders it
    // after the first (the render pass states no dependency of its own).
    std::vector<VkImageMemoryBarrier2> between;
    {
        CommandLog log(mCmd->mCommandBuffer);
        RenderTexture* image = frame(swapChain, overlay, &out, 2);
        ASSERT_NE(image, nullptr);
        const std::vector<size_t> passes = log.indices(LoggedCommand::BeginRendering);
        ASSERT_EQ(passes.size(), 2u);
        for (const VkImageMemoryBarrier2* b : log.image_barriers(passes[0] + 1, passes[1], image->mImage))
            between.push_back(*b);
    }
    ASSERT_EQ(between.size(), 1u);
    EXPECT_EQ(between[0].oldLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(between[0].newLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    EXPECT_TRUE(between[0].srcStageMask & VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT);
    EXPECT_TRUE(between[0].srcAccessMask & VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
    EXPECT_TRUE(between[0].dstStageMask & VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT);
    EXPECT_TRUE(between[0].dstAccessMask & VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT);
    EXPECT_EQ(frame_buffers(overlay), 1u);
    expect_overlay_pixels(out, kWidth, kHeight);
    for (u32 f = 0; f < 5; ++f) ASSERT_NE(frame(swapChain, overlay, &out), nullptr) << "frame " << f;
    EXPECT_EQ(frame_buffers(overlay), 3u) << "one per image";
    expect_overlay_pixels(out, kWidth, kHeight);

    // The window component's restart: the overlay lets go of the window, which
    // is made again with its swap chain, and the overlay is attached to it.
    gfx::imgui_swap_chain_release(overlay);
    EXPECT_EQ(frame_buffers(overlay), 0u);
    EXPECT_FALSE(overlay->mPlatformReady || overlay->mRendererReady);
    gfx::destroy_swap_chain(swapChain);
    gfx::destroy_window(w);
    forget(swapChain);
    forget(w);
    Window* w2 = window(kWidth, kHeight, "again");
    ASSERT_NE(w2, nullptr);
    SwapChain* swapChain2 = swap_chain(w2);
    ASSERT_NE(swapChain2, nullptr);
    EXPECT_TRUE(gfx::imgui_set_window(overlay, w2));
    EXPECT_EQ(overlay->mWindow, w2);
    for (u32 f = 0; f < 4; ++f) ASSERT_NE(frame(swapChain2, overlay, &out), nullptr) << "frame " << f;
    EXPECT_EQ(frame_buffers(overlay), 3u);
    for (RenderTexture& image : swapChain2->mRenderTextures) {
        const OverlayFrameBuffer* cached = overlay->mFrameBuffers.get(&image);
        ASSERT_NE(cached, nullptr);
        EXPECT_EQ(cached->mView, image.mView) << "made for the new image";
    }
    expect_overlay_pixels(out, kWidth, kHeight);
    EXPECT_TRUE(assertion_lines().empty());
}

// After a failed acquisition the window component destroys the swap chain
// without releasing the overlay; the frame buffers of its images go with it.
TEST_F(OverlayTest, DestroyedSwapChainTakesItsFrameBuffers) {
    Window* w = window(200, 200);
    ASSERT_NE(w, nullptr);
    SwapChain* swapChain = gfx::create_swap_chain(mDevice, w, mQueue, ETextureFormat::BGRA8_UNorm);
    ImGuiBackend* overlay = this->overlay(w);
    ASSERT_TRUE(swapChain && overlay);
    for (u32 f = 0; f < 3; ++f) ASSERT_NE(frame(swapChain, overlay, nullptr), nullptr);
    EXPECT_EQ(frame_buffers(overlay), 3u);
    gfx::destroy_swap_chain(swapChain);
    EXPECT_EQ(frame_buffers(overlay), 0u);

    SwapChain* next = swap_chain(w);
    ASSERT_NE(next, nullptr);
    const Readback out = readback(200, 200);
    for (u32 f = 0; f < 3; ++f) ASSERT_NE(frame(next, overlay, &out), nullptr);
    expect_overlay_pixels(out, 200, 200);
    EXPECT_TRUE(assertion_lines().empty());
}

// The overlay's callbacks sit over the window's and pass events on to them.
TEST_F(OverlayTest, WindowInputStillReachesTheQueue) {
    Window* w = window(128, 128);
    ASSERT_NE(w, nullptr);
    ImGuiBackend* overlay = this->overlay(w);
    ASSERT_NE(overlay, nullptr);
    GLFWkeyfun installed = glfwSetKeyCallback(w->mWindow, nullptr);
    glfwSetKeyCallback(w->mWindow, installed);
    ASSERT_NE(installed, &vk_backend::on_key) << "the overlay's callback is in front";
    installed(w->mWindow, GLFW_KEY_F1, 67, GLFW_PRESS, 0);
    GLFWmousebuttonfun button = glfwSetMouseButtonCallback(w->mWindow, nullptr);
    glfwSetMouseButtonCallback(w->mWindow, button);
    button(w->mWindow, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
    const std::vector<InputEvent> events = drain_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, u32(EInputEventType::KeyPress));
    EXPECT_EQ(events[0].key.key, GLFW_KEY_F1);
    EXPECT_EQ(events[1].type, u32(EInputEventType::MouseButton));
    EXPECT_EQ(events[1].button.button, i32(EMouseButton::Right));
    EXPECT_EQ(events[1].button.pressed, 0u);

    gfx::imgui_swap_chain_release(overlay);
    EXPECT_EQ(glfwSetKeyCallback(w->mWindow, nullptr), &vk_backend::on_key) << "the window's own are back";
}

// Calls out of order are refused with one line each and leave the overlay
// working.
TEST_F(OverlayTest, CallsOutOfOrderAreRefused) {
    Window* w = window(160, 160);
    ASSERT_NE(w, nullptr);
    SwapChain* swapChain = swap_chain(w);
    ASSERT_NE(swapChain, nullptr);
    RenderTexture* foreign = render_texture(160, 160, ETextureFormat::RGBA8_UNorm);

    struct Step {
        const char* message;
        std::function<void()> call;
    };
    ImGuiBackend* overlay = nullptr;
    const std::vector<Step> before = {
        {"Vulkan API: imgui_start_frame needs an overlay attached to a window.", [] { gfx::imgui_start_frame(); }},
        {"Vulkan API: imgui_render needs a started overlay frame.", [] { gfx::imgui_render(); }},
        {"Vulkan API: imgui_set_window needs an overlay and a window.",
         [&] { EXPECT_FALSE(gfx::imgui_set_window(nullptr, w)); }},
    };
    for (const Step& s : before) {
        mCapture.logger().clear();
        s.call();
        EXPECT_EQ(assertion_lines().size(), 1u) << s.message;
        EXPECT_EQ(mCapture.logger().count(kAssertTag, s.message), 1u) << s.message;
    }

    overlay = this->overlay(w);
    ASSERT_NE(overlay, nullptr);
    RenderTexture* image = gfx::request_swap_chain_render_texture(swapChain);
    ASSERT_NE(image, nullptr);
    begin();
    gfx::cmdb_set_viewport(mCmd, 0, 0, 160, 160);
    const std::vector<Step> during = {
        {"Vulkan API: An overlay already exists; there is one at a time.",
         [&] { EXPECT_EQ(gfx::create_imgui(mDevice, w, ETextureFormat::BGRA8_UNorm), nullptr); }},
        {"Vulkan API: imgui_render needs a started overlay frame.", [] { gfx::imgui_render(); }},
        {"Vulkan API: imgui_draw needs a rendered overlay frame.", [&] { gfx::imgui_draw(mCmd, overlay, image); }},
        {"Vulkan API: imgui_draw needs a single-sampled target of the overlay's format.",
         [&] {
             build_overlay_frame();
             gfx::imgui_draw(mCmd, overlay, foreign);
         }},
        {"Vulkan API: imgui_draw needs a command buffer, an overlay and a target.",
         [&] { gfx::imgui_draw(mCmd, overlay, nullptr); }},
    };
    for (const Step& s : during) {
        mCapture.logger().clear();
        s.call();
        EXPECT_EQ(assertion_lines().size(), 1u) << s.message;
        EXPECT_EQ(mCapture.logger().count(kAssertTag, s.message), 1u) << s.message;
    }

    // A frame started twice drops the first; the overlay still draws.
    mCapture.logger().clear();
    gfx::imgui_start_frame();
    build_overlay_frame();
    EXPECT_EQ(mCapture.logger().count("Vulkan API", "Vulkan API: The overlay frame before this one was not rendered."),
              1u);
    gfx::imgui_draw(mCmd, overlay, image);
    gfx::cmdb_present(mCmd, image, swapChain);
    submit_and_wait();
    EXPECT_TRUE(assertion_lines().empty());
    EXPECT_EQ(frame_buffers(overlay), 1u);

    // Released from its window, the overlay starts no frame until it has one.
    gfx::imgui_swap_chain_release(overlay);
    mCapture.logger().clear();
    gfx::imgui_start_frame();
    EXPECT_EQ(
        mCapture.logger().count(kAssertTag, "Vulkan API: imgui_start_frame needs an overlay attached to a window."), 1u);
    gfx::imgui_swap_chain_release(overlay);  // twice is harmless
    EXPECT_TRUE(gfx::imgui_set_window(overlay, w));
}

// The bytes in use once they are back at `expected`, or after a second. The
// driver takes its host memory through the engine's callbacks, and the software
// driver's queue thread hands its last blocks of a submission back a little
// after the device is idle; a leak stays.
u64 bytes_in_use_when_settled(u64 expected) {
    for (int i = 0; i < 200 && memory_globals::bytes_in_use() != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return memory_globals::bytes_in_use();
}

// The overlay's memory, ImGui's own included, is the graphics allocator's and
// all of it goes back.
TEST_F(OverlayTest, OverlayReturnsAllItsMemory) {
    Window* w = window(64, 64);
    ASSERT_NE(w, nullptr);
    const u64 before = memory_globals::bytes_in_use();
    ImGuiBackend* overlay = gfx::create_imgui(mDevice, w, ETextureFormat::BGRA8_SRGB);
    ASSERT_NE(overlay, nullptr);
    EXPECT_GT(memory_globals::bytes_in_use(), before + 10000) << "ImGui's context comes from the allocator";
    gfx::imgui_start_frame();
    gfx::imgui_render();
    gfx::destroy_imgui(overlay);
    EXPECT_EQ(vk_backend::live_overlay(), nullptr);
    EXPECT_EQ(bytes_in_use_when_settled(before), before);
}

}  // namespace
