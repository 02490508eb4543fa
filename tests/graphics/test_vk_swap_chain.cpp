// Swap chains on a window of the private X server: creation, acquisition,
// clearing, drawing and presenting frame after frame, recreation after the window
// changed size, and the refusals.
#include "window_test_support.h"

#include <GLFW/glfw3.h>

#include <algorithm>

#include "vulkan/vk_command_buffer.h"
#include "vulkan/vk_device.h"
#include "vulkan/vk_host_allocation.h"

namespace {

struct DrawPush {
    float color[4];
    float instanceOffset;
    float pad[11];
};

class SwapChainTest : public WindowTest {
protected:
    GraphicsPipeline* flat_colour_pipeline(ETextureFormat format) {
        GraphicsPipelineDescriptor d;
        d.renderTargetFormats[0] = u32(format);
        d.cullMode = u32(ECullMode::None);
        return graphics(d, kFullscreenTriangleShader, kFlatColorShader);
    }

    // One frame as the window component records it: acquire, clear the whole
    // image, draw over its left half, read it back, present, submit and wait.
    // Null (and nothing recorded) when no image could be acquired.
    RenderTexture* frame(SwapChain* swapChain, GraphicsPipeline* pipeline, const float4& clear, const float4& left,
                         const Readback* out) {
        RenderTexture* image = gfx::request_swap_chain_render_texture(swapChain);
        if (!image) return nullptr;
        begin();
        gfx::cmdb_clear_render_texture(mCmd, image, &clear);
        gfx::cmdb_set_render_targets(mCmd, image);
        gfx::cmdb_set_viewport(mCmd, 0, 0, image->mWidth / 2, image->mHeight);
        DrawPush push{};
        push.color[0] = left.x;
        push.color[1] = left.y;
        push.color[2] = left.z;
        push.color[3] = left.w;
        gfx::cmdb_set_graphics_pipeline_push_constants(mCmd, pipeline, &push);
        gfx::cmdb_draw(mCmd, pipeline, 1, 1, EPrimitiveTopology::Triangles, 0);
        if (out) record_readback(image, *out);
        gfx::cmdb_present(mCmd, image, swapChain);
        submit_and_wait();
        return image;
    }
};

TEST_F(SwapChainTest, FramesAreClearedDrawnAndPresented) {
    constexpr u32 kWidth = 320, kHeight = 240;
    Window* w = window(kWidth, kHeight);
    ASSERT_NE(w, nullptr);
    SwapChain* swapChain = swap_chain(w);
    ASSERT_NE(swapChain, nullptr);
    ASSERT_EQ(swapChain->mRenderTextures.size(), 3u);
    for (RenderTexture& image : swapChain->mRenderTextures) {
        u32 width = 0, height = 0, depth = 0;
        gfx::render_texture_get_size(&image, &width, &height, &depth);
        EXPECT_EQ(width, kWidth);
        EXPECT_EQ(height, kHeight);
        EXPECT_EQ(depth, 1u);
        EXPECT_NE(image.mView, VK_NULL_HANDLE);
    }
    GraphicsPipeline* pipeline = flat_colour_pipeline(ETextureFormat::BGRA8_UNorm);
    const Readback out = readback(kWidth, kHeight);
    ASSERT_TRUE(pipeline && out.staging && out.buffer);

    std::vector<RenderTexture*> seen;
    for (u32 f = 0; f < 7; ++f) {
        const float shade = float(f) / 8.0f;
        const float4 clear{0.0f, 0.0f, 1.0f, 1.0f};
        const float4 left{1.0f, shade, 0.0f, 1.0f};
        RenderTexture* image = frame(swapChain, pipeline, clear, left, &out);
        ASSERT_NE(image, nullptr) << "frame " << f;
        if (std::find(seen.begin(), seen.end(), image) == seen.end()) seen.push_back(image);
        EXPECT_EQ(mQueue->mFrameIndex, (f + 1) % 3) << "one step per presentation";

        const std::vector<u32> texels = read<u32>(out.buffer, u64(kWidth) * kHeight);
        const u32 g = u32(shade * 255.0f + 0.5f);
        for (u32 y = 0; y < kHeight; y += 7)
            for (u32 x = 0; x < kWidth; x += 5) {
                const u32 want = x < kWidth / 2 ? bgra8(255, g, 0, 255) : bgra8(0, 0, 255, 255);
                ASSERT_EQ(texels[y * kWidth + x], want) << "frame " << f << " pixel (" << x << ", " << y << ")";
            }
    }
    EXPECT_EQ(seen.size(), 3u) << "every image of the swap chain was presented";
    EXPECT_TRUE(assertion_lines().empty());
    EXPECT_TRUE(mCapture.logger().lines_with(LogLevel::Warning, "Vulkan API").empty());
}

// The window grows under the swap chain: frames go on as the window component
// drives them (a failed acquisition drops the swap chain, the next frame makes
// a new one) until the images have the window's new size. When the window
// system reports the change is up to it, so the frames are counted, not timed.
TEST_F(SwapChainTest, SwapChainIsRecreatedAfterTheWindowChangedSize) {
    Window* w = window(320, 240);
    ASSERT_NE(w, nullptr);
    SwapChain* swapChain = swap_chain(w);
    GraphicsPipeline* pipeline = flat_colour_pipeline(ETextureFormat::BGRA8_UNorm);
    ASSERT_TRUE(swapChain && pipeline);
    const float4 blue{0.0f, 0.0f, 1.0f, 1.0f}, red{1.0f, 0.0f, 0.0f, 1.0f};
    ASSERT_NE(frame(swapChain, pipeline, blue, red, nullptr), nullptr);

    glfwSetWindowSize(w->mWindow, 400, 300);
    u32 recreated = 0, presented = 0;
    bool resized = false;
    for (u32 f = 0; f < 10 && !resized; ++f) {
        if (!swapChain) {
            swapChain = gfx::create_swap_chain(mDevice, w, mQueue, ETextureFormat::BGRA8_UNorm);
            ASSERT_NE(swapChain, nullptr);
            ++recreated;
        }
        const u32 frameIndex = mQueue->mFrameIndex;
        RenderTexture* image = frame(swapChain, pipeline, blue, red, nullptr);
        if (!image) {
            // Out of date: reported by the result alone.
            gfx::destroy_swap_chain(swapChain);
            if (recreated == 0) forget(swapChain);
            swapChain = nullptr;
            continue;
        }
        ++presented;
        EXPECT_EQ(mQueue->mFrameIndex, (frameIndex + 1) % 3) << "a presentation steps on even when it warns";
        resized = image->mWidth == 400 && image->mHeight == 300;
    }
    EXPECT_TRUE(resized) << "no frame of the new size within ten frames";
    // When the presentation itself reported the swap chain out of date, the
    // validation layers of Debian 12 (1.3.239) and 13 (1.4.309) keep counting
    // that image as acquired and hold it against the next swap chain on the
    // surface; the presentation did release it.
    mCapture.logger().remove("VulkanDebugLayer", "VUID-vkAcquireNextImageKHR-surface-07783");
    EXPECT_GE(recreated, 1u);
    if (swapChain && recreated > 0) gfx::destroy_swap_chain(swapChain);
    if (recreated == 0) forget(swapChain);
    EXPECT_TRUE(assertion_lines().empty());
    for (const LoggedLine& l : mCapture.logger().lines_with(LogLevel::Warning, "Vulkan API"))
        EXPECT_EQ(l.text, "Swap chain is out of date or suboptimal, it needs to be recreated.");
}

// The window component's own resize: overlay aside, the swap chain and the
// window are destroyed and made again at the new size.
TEST_F(SwapChainTest, WindowAndSwapChainAreRemadeAtANewSize) {
    GraphicsPipeline* pipeline = flat_colour_pipeline(ETextureFormat::BGRA8_SRGB);
    ASSERT_NE(pipeline, nullptr);
    const float4 black{0.0f, 0.0f, 0.0f, 1.0f}, white{1.0f, 1.0f, 1.0f, 1.0f};
    const u32 sizes[][2] = {{256, 192}, {200, 150}, {333, 111}};
    for (const auto& size : sizes) {
        Window* w = gfx::create_window(mDevice, i32(size[0]), i32(size[1]), "resized");
        ASSERT_NE(w, nullptr);
        SwapChain* swapChain = gfx::create_swap_chain(mDevice, w, mQueue, ETextureFormat::BGRA8_SRGB);
        ASSERT_NE(swapChain, nullptr);
        const Readback out = readback(size[0], size[1]);
        for (u32 f = 0; f < 3; ++f) {
            RenderTexture* image = frame(swapChain, pipeline, black, white, &out);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->mWidth, size[0]);
            EXPECT_EQ(image->mHeight, size[1]);
        }
        const std::vector<u32> texels = read<u32>(out.buffer, u64(size[0]) * size[1]);
        EXPECT_EQ(texels[0], bgra8(255, 255, 255, 255));
        EXPECT_EQ(texels[u64(size[0]) * size[1] - 1], bgra8(0, 0, 0, 255));
        gfx::destroy_swap_chain(swapChain);
        gfx::destroy_window(w);
    }
    EXPECT_TRUE(assertion_lines().empty());
}

// What a swap chain cannot be made for is refused with one line and nothing
// is left behind.
TEST_F(SwapChainTest, RefusalsLogOneLineEach) {
    Window* w = window(128, 128);
    ASSERT_NE(w, nullptr);
    struct Case {
        Window* window;
        CommandQueue* queue;
        ETextureFormat format;
        const char* message;
    } cases[] = {
        {w, mQueue, ETextureFormat::RGBA8_UNorm,
         "Vulkan API: The window's surface does not offer the swap chain format 13."},
        {nullptr, mQueue, ETextureFormat::BGRA8_UNorm, "Vulkan API: A swap chain needs a window and a command queue."},
        {w, nullptr, ETextureFormat::BGRA8_UNorm, "Vulkan API: A swap chain needs a window and a command queue."},
    };
    for (const Case& c : cases) {
        mCapture.logger().clear();
        EXPECT_EQ(gfx::create_swap_chain(mDevice, c.window, c.queue, c.format), nullptr) << c.message;
        const std::vector<LoggedLine> lines = mCapture.logger().lines();
        ASSERT_EQ(lines.size(), 1u) << c.message;
        EXPECT_EQ(lines[0].tag, kAssertTag);
        EXPECT_EQ(lines[0].text, c.message);
    }
    mCapture.logger().clear();
    EXPECT_EQ(gfx::request_swap_chain_render_texture(nullptr), nullptr);
    gfx::destroy_swap_chain(nullptr);
    EXPECT_TRUE(mCapture.logger().lines().empty());
}

// The image count asked of a surface: three, or the surface's own minimum when
// that is higher, or its maximum when that is lower (0 is no maximum).
TEST(SwapChainImages, RequestFollowsTheSurfaceLimits) {
    EXPECT_EQ(vk_backend::swap_chain_image_request(2, 0), 3u);
    EXPECT_EQ(vk_backend::swap_chain_image_request(3, 3), 3u);
    EXPECT_EQ(vk_backend::swap_chain_image_request(4, 0), 4u);
    EXPECT_EQ(vk_backend::swap_chain_image_request(5, 8), 5u);
    EXPECT_EQ(vk_backend::swap_chain_image_request(1, 2), 2u);
}

// A driver that gives four images (more than the three asked for, or a surface
// whose minimum is four): every image gets a render texture and is presented,
// image 3 with a render semaphore of its own, and three frames stay in flight.
// The swap chain is made here with four images and handed to the backend as
// create_swap_chain hands over its own.
TEST_F(SwapChainTest, FourImagesAreEachPresented) {
    constexpr u32 kWidth = 64, kHeight = 48;
    Window* w = window(kWidth, kHeight);
    ASSERT_NE(w, nullptr);
    VkSurfaceCapabilitiesKHR capabilities;
    ASSERT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(mDevice->mPhysicalDevice, w->mSurface, &capabilities),
              VK_SUCCESS);
    VkSwapchainCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = w->mSurface;
    info.minImageCount = 4;
    info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
    info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    info.imageExtent = capabilities.currentExtent;
    info.imageArrayLayers = 1;
    info.imageUsage =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkSwapchainKHR handle = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateSwapchainKHR(mDevice->mDevice, &info, vk_backend::host_allocation_callbacks(), &handle), VK_SUCCESS);
    SwapChain* swapChain =
        vk_backend::adopt_swap_chain(mDevice, mQueue, handle, VK_FORMAT_B8G8R8A8_UNORM, capabilities.currentExtent);
    ASSERT_NE(swapChain, nullptr);
    ASSERT_GE(swapChain->mRenderTextures.size(), 4u);
    const u32 images = swapChain->mRenderTextures.size();
    EXPECT_EQ(swapChain->mExtraRenderSemaphores.size(), images - 3);
    GraphicsPipeline* pipeline = flat_colour_pipeline(ETextureFormat::BGRA8_UNorm);
    const Readback out = readback(kWidth, kHeight);
    ASSERT_TRUE(pipeline && out.staging && out.buffer);

    std::vector<RenderTexture*> seen;
    for (u32 f = 0; f < 3 * images; ++f) {
        const float4 clear{0.0f, 1.0f, 0.0f, 1.0f};
        const float4 left{1.0f, 0.0f, 1.0f, 1.0f};
        RenderTexture* image = frame(swapChain, pipeline, clear, left, &out);
        ASSERT_NE(image, nullptr) << "frame " << f;
        if (std::find(seen.begin(), seen.end(), image) == seen.end()) seen.push_back(image);
        EXPECT_EQ(mQueue->mFrameIndex, (f + 1) % 3);
        const std::vector<u32> texels = read<u32>(out.buffer, u64(kWidth) * kHeight);
        EXPECT_EQ(texels[0], bgra8(255, 0, 255, 255)) << "frame " << f;
        EXPECT_EQ(texels[kWidth - 1], bgra8(0, 255, 0, 255)) << "frame " << f;
    }
    EXPECT_EQ(seen.size(), images) << "every image of the swap chain was presented";
    EXPECT_TRUE(assertion_lines().empty());
    gfx::destroy_swap_chain(swapChain);
}

}  // namespace
