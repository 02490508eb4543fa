// The read-back components: what reaches the host-readable and the shared
// colour buffers after a frame, and the size checks that keep a buffer whole.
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
#include "rendering_test_support.h"

namespace {

Allocator* heap() { return memory_globals::default_allocator(); }

constexpr u32 kSize = 32;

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
