// The read-back components: what reaches the host-readable and the shared
// colour buffers after a frame, and the size checks that keep a buffer whole;
// frames whose packed bytes pass one storage binding, packed in windows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "assetdb/asset_system.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "rendering/renderer.h"
#include "graphics/input_events.h"
#include "rendering/renderer_components.h"
#include "frame_image_support.h"
#include "graphics/device_limits_testing.h"
#include "rendering_test_support.h"

namespace {

Allocator* heap() { return memory_globals::default_allocator(); }

constexpr u32 kSize = 32;

// A pixel that still holds the mark the test filled the buffer with.
bool image_is_marked(const u8* p) { return p[0] == 0xEE && p[1] == 0xEE && p[2] == 0xEE; }

// Fills "ColorRT" with a colour before the components read it (priority 255
// runs before theirs).
bool paint(Renderer* renderer, void* event, void* userData) {
    const float4* colour = static_cast<const float4*>(userData);
    gfx::cmdb_clear_render_texture(static_cast<RenderEvent*>(event)->commandBuffer, renderer->color_target(), colour);
    return true;
}

class RendererComponentsTest : public RendererGpuTest {
protected:
    void TearDown() override {
        for (GraphicsBuffer* b : mBuffers) gfx::destroy_graphics_buffer(b);
        mBuffers.clear();
        RendererGpuTest::TearDown();
    }
    void init() {
        mRenderer->add_callback(EInjectionPoint::PostRender, paint, 255, &mColour);
        mRenderer->callbacks().sort();
        RendererDesc desc{mDevice, kSize, kSize, u32(ETextureFormat::RGBA8_SRGB)};
        ASSERT_TRUE(mRenderer->init(desc, assets_dir().c_str()));
        mRenderer->main_camera().set_resolution(uint2(kSize, kSize));
    }
    GraphicsBuffer* readback_buffer(u64 bytes, u8 fill) {
        GraphicsBuffer* b = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Readback, 0, "test colour");
        mBuffers.push_back(b);
        std::vector<u8> bytesOf(bytes, fill);
        u8* mapped = static_cast<u8*>(gfx::graphics_buffer_map(b));
        std::memcpy(mapped, bytesOf.data(), bytes);
        gfx::graphics_buffer_unmap(b);
        return b;
    }
    // The bytes "ColorRT" stores, RGBA.
    std::vector<u8> stored() {
        const u64 bytes = u64(kSize) * kSize * 4;
        GraphicsBuffer* b = readback_buffer(bytes, 0);
        begin();
        gfx::cmdb_copy_texture_to_buffer(mCmd, mRenderer->color_target(), 0, b, 0);
        submit_and_wait();
        return read_buffer(b, bytes);
    }

    float4 mColour = float4(1.0f, 0.5f, 0.25f, 1.0f);
    InteropReadbackComponent mInterop;  // registered: outlives the renderer's release
    std::vector<GraphicsBuffer*> mBuffers;
};

TEST_F(RendererComponentsTest, InteropReadbackPacksTheStoredBytesAsRgb) {
    InteropReadbackComponent& interop = mInterop;
    ASSERT_EQ(InteropReadbackComponent::register_callbacks(mRenderer->callbacks(), &interop, 0), 0u);
    init();
    const u64 bytes = u64(kSize) * kSize * 3;
    interop.mColorBuffer = readback_buffer(bytes + 12, 0xEE);
    interop.mColorBufferBytes = u32(bytes);
    EXPECT_EQ(mRenderer->render(-1), render_result::kNoScene);
    const std::vector<u8> rgba = stored();
    const std::vector<u8> rgb = read_buffer(interop.mColorBuffer, bytes + 12);
    ASSERT_EQ(rgba[0], 255);  // the clear went in as linear values and is stored as sRGB
    ASSERT_GT(rgba[1], 128);
    for (u32 p = 0; p < kSize * kSize; ++p)
        for (u32 c = 0; c < 3; ++c) ASSERT_EQ(rgb[p * 3 + c], rgba[p * 4 + c]) << p << " " << c;
    for (u64 i = bytes; i < bytes + 12; ++i) EXPECT_EQ(rgb[i], 0xEE) << "written past the image: " << i;
    EXPECT_EQ(pack_color_workgroups(pack_color_groups(640, 480)), 2400u);
}

TEST_F(RendererComponentsTest, InteropReadbackLeavesASmallBufferUntouched) {
    InteropReadbackComponent& interop = mInterop;
    InteropReadbackComponent::register_callbacks(mRenderer->callbacks(), &interop, 0);
    init();
    const char* text = "InteropReadbackComponent: Color buffer size is smaller than the required readback size.";
    EXPECT_EQ(mRenderer->render(-1), render_result::kNoScene);  // no buffer handed over yet
    EXPECT_EQ(mCapture.logger().count(kAssertTag, text), 1u);
    const u64 bytes = u64(kSize) * kSize * 3 - 1;
    interop.mColorBuffer = readback_buffer(bytes, 0xEE);
    interop.mColorBufferBytes = u32(bytes);
    EXPECT_EQ(mRenderer->render(-1), render_result::kNoScene);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, text), 2u);
    for (u8 b : read_buffer(interop.mColorBuffer, bytes)) ASSERT_EQ(b, 0xEE);
}

TEST_F(RendererComponentsTest, ReadbackCopiesWholeRegionOrPacked) {
    auto* readback = static_cast<ReadbackComponent*>(heap()->allocate(sizeof(ReadbackComponent), 8));
    new (readback) ReadbackComponent();
    ReadbackComponent::register_callbacks(mRenderer->callbacks(), readback, 127);
    init();
    ASSERT_NE(readback->mBuffer, nullptr);
    EXPECT_EQ(mRenderer->render(-1), render_result::kNoScene);
    const std::vector<u8> rgba = stored();
    std::vector<u8> whole = read_buffer(readback->mBuffer, rgba.size());
    EXPECT_EQ(whole, rgba);

    readback->mMode = ReadbackComponent::kPacked;
    readback->mX = 4;
    readback->mY = 2;
    readback->mWidth = 8;
    readback->mHeight = 3;
    EXPECT_EQ(mRenderer->render(-1), render_result::kNoScene);
    const std::vector<u8> packed = read_buffer(readback->mBuffer, 8 * 3 * 3);
    for (u32 p = 0; p < 24; ++p)
        for (u32 c = 0; c < 3; ++c) ASSERT_EQ(packed[p * 3 + c], rgba[p * 4 + c]) << p;

    readback->mX = kSize - 7;  // 8 wide from here runs past the target
    EXPECT_EQ(mRenderer->render(-1), render_result::kNoScene);
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Readback component: Readback region exceeds viewport size."), 1u);

    mRenderer->release();
    EXPECT_EQ(readback->mBuffer, nullptr);
    EXPECT_EQ(readback->mPackProgram, nullptr);
    mRenderer.reset();
    heap()->deallocate(readback);
}

// ------------------------------------------------------------ frames larger than one binding

// The packed frame passes what one storage binding reaches (the device's
// range is lowered so that a small frame does): it is packed in windows, each
// bound at its first byte. The range is lowered only for the read-back, by a
// callback that runs just before it, so that the passes draw the same frame.
class LargeFrameTest : public FrameImageTest {
protected:
    void TearDown() override {
        device_limits_testing::use_device_limits();
        FrameImageTest::TearDown();
    }
    static bool lower_range(Renderer*, void*, void* userData) {
        device_limits_testing::lower_storage_buffer_range(*static_cast<const u64*>(userData));
        return true;
    }
    // Renders a camera with the storage range lowered to `range` bytes while
    // the frame is read back.
    Image render_with_range(i32 camera, u64 range) {
        mRange = range;
        Image image = render(camera);
        device_limits_testing::use_device_limits();
        return image;
    }
    void add_range_callback() {
        renderer().add_callback(EInjectionPoint::PostRender, lower_range, 1, &mRange);
        renderer().callbacks().sort();
    }
    // Fills the shared colour buffer: what no pack writes keeps this.
    void mark_color(u8 value) {
        u8* mapped = static_cast<u8*>(gfx::graphics_buffer_map(mColor));
        ASSERT_NE(mapped, nullptr);
        std::memset(mapped, value, (mColorBytes + 3) & ~u64(3));
        gfx::graphics_buffer_unmap(mColor);
    }

    u64 mRange = 0;
};

// A red block fills the bottom rows edge to edge under the sky. Odd sizes: the
// rows, the frame and the windows end inside words, and the frame's last byte
// is the colour buffer's last.
TEST_F(LargeFrameTest, AFrameLargerThanOneBindingComesBackWhole) {
    constexpr u32 kW = 61, kH = 47;
    start(kW, kH);
    SceneAsset scene(*memory_globals::default_allocator());
    scene.cameraArray.push_back(scene_parts::camera(uint2(kW, kH)));
    scene.instanceArray.push_back(scene_parts::primitive(1, "block", EPrimitiveType::Box, float3(0.0f, -2.2f, -4.0f),
                                                         float3(20.0f, 2.0f, 1.0f), float3(0.8f, 0.05f, 0.05f)));
    scene.lightArray.push_back(scene_parts::sun(float3(0.0f, -0.5f, -1.0f), 3.0f));
    load(scene);
    add_range_callback();

    mark_color(0xEE);
    const Image whole = render(0);
    ASSERT_FALSE(whole.empty());
    save_png(whole, "large_frame_one_window");

    // 1024 bytes a binding: windows of 1008 bytes (336 pixels), nine of them.
    device_limits_testing::lower_storage_buffer_range(1024);
    EXPECT_EQ(pack_color_window_bytes(gfx::device_limits(mServer->device())), 1008u);
    device_limits_testing::use_device_limits();
    mark_color(0xEE);
    const Image windowed = render_with_range(0, 1024);
    ASSERT_FALSE(windowed.empty());
    save_png(windowed, "large_frame_windows");

    // The bottom rows show the block, the top ones the sky, in both.
    for (const Image* image : {&whole, &windowed}) {
        EXPECT_GT(mean_channel(*image, 0, kH - 4, kW, kH, 0), mean_channel(*image, 0, kH - 4, kW, kH, 1) + 100.0);
        EXPECT_GT(mean_channel(*image, 0, 0, kW, 4, 2), mean_channel(*image, 0, 0, kW, 4, 0)) << "sky at the top";
        // The last pixel is the block's, as its neighbour is.
        const u8* last = image->at(kW - 1, kH - 1);
        const u8* left = image->at(kW - 2, kH - 1);
        for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(last[c], left[c], 8) << "channel " << c;
    }
    EXPECT_EQ(windowed.rgb, whole.rgb);
    for (u32 y = 0; y < kH; ++y) {
        bool marked = true;
        for (u32 x = 0; x < kW; ++x) marked = marked && image_is_marked(windowed.at(x, y));
        ASSERT_FALSE(marked) << "row " << y << " was not written";
    }
    EXPECT_EQ(errors(), 0u);
    for (const char* tag : {"Vulkan API", "VulkanAPI"})
        for (const LoggedLine& l : mCapture.logger().lines_with(LogLevel::Warning, tag)) ADD_FAILURE() << l.text;
}

}  // namespace

namespace {

// Input events reach the window component's listeners at the next update, in
// order; a close event closes it. No window is needed for that.
struct Listener {
    std::vector<u32> types;
    static bool call(Renderer*, void* event, void* userData) {
        static_cast<Listener*>(userData)->types.push_back(static_cast<InputEvent*>(event)->type);
        return true;
    }
};

TEST(WindowComponentTest, UpdateHandsQueuedEventsToTheListenersAndCloses) {
    Renderer renderer(heap());
    WindowComponent window(heap());
    window.mOpen = true;
    ASSERT_EQ(WindowComponent::register_callbacks(renderer.callbacks(), &window, 127), 0u);
    Listener listener;
    RendererCallback entry;
    entry.function = Listener::call;
    entry.userData = &listener;
    window.mInputListeners.push_back(entry);

    for (u32 type : {u32(EInputEventType::KeyPress), u32(EInputEventType::KeyRelease), u32(EInputEventType::Scroll)}) {
        InputEvent event;
        event.type = type;
        push_input_event(event);
    }
    EXPECT_TRUE(renderer.update(0.0f));
    EXPECT_EQ(listener.types, (std::vector<u32>{5, 6, 3}));
    EXPECT_TRUE(window.mOpen);
    InputEvent out;
    EXPECT_FALSE(pop_input_event(&out)) << "every event was taken";

    InputEvent close;
    close.type = u32(EInputEventType::WindowClose);
    push_input_event(close);
    EXPECT_TRUE(renderer.update(0.0f));
    EXPECT_FALSE(window.mOpen);
    EXPECT_EQ(listener.types.size(), 4u);
    destroy_input_event_queue();
}

}  // namespace
