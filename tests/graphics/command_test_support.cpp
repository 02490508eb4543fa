// The command-recording fixture.
#include "command_test_support.h"

#include <cstdio>
#include <cstdlib>

#include "core/memory_globals.h"
#include "synchronisation_checks.h"

void CommandTest::SetUp() {
    // Hazards between recorded commands are reported as errors.
    synchronisation_checks(true);
    VulkanDeviceTest::SetUp();
    synchronisation_checks(false);
    if (HasFatalFailure()) return;

    Allocator* allocator = memory_globals::default_allocator();
    mLibrary = allocator_new<ShaderLibrary>(allocator, allocator);
    mLibrary->set_root_path(KIV_COMMAND_SHADERS_DIR);
    mLibrary->load();
    ASSERT_GT(mLibrary->shader_count(), 0u) << "the tests' shader library did not load";

    mQueue = gfx::queue_request(mDevice, EQueueType::Graphics, 0);
    ASSERT_NE(mQueue, nullptr);
    mCmd = gfx::create_command_buffer(mDevice, EQueueType::Graphics);
    ASSERT_NE(mCmd, nullptr);
}

void CommandTest::TearDown() {
    if (HasFailure())
        for (const LoggedLine& l : mCapture.logger().lines())
            if (l.tag != "VulkanDebugLayer") std::printf("  log [%s] %s\n", l.tag.c_str(), l.text.c_str());
    for (auto it = mCleanup.rbegin(); it != mCleanup.rend(); ++it) (*it)();
    mCleanup.clear();
    if (mCmd) gfx::destroy_command_buffer(mCmd);
    mCmd = nullptr;
    if (mLibrary) allocator_delete(memory_globals::default_allocator(), mLibrary);
    mLibrary = nullptr;
    for (const LoggedLine& l : validation_messages())
        if (l.level == LogLevel::Warning) ADD_FAILURE() << "validation warning: " << l.text;
    VulkanDeviceTest::TearDown();
}

bool CommandTest::ray_tracing() const { return gfx::device_has_feature(mDevice, u32(EDeviceFeature::RayTracing)); }

const ShaderRecord* CommandTest::shader(u32 slot) const { return mLibrary->get_shader(slot); }

GraphicsBuffer* CommandTest::buffer(u64 size, EGraphicsBufferType type, u32 flags, const char* name) {
    GraphicsBuffer* b = gfx::create_graphics_buffer(mDevice, size, 4, type, flags, name);
    EXPECT_NE(b, nullptr);
    if (b) on_teardown([b] { gfx::destroy_graphics_buffer(b); });
    return b;
}

Texture* CommandTest::texture(ETextureDimension dimension, u32 width, u32 height, u32 depth, u32 mips,
                              ETextureFormat format, u8 unorderedAccess) {
    const float4 clear{0.0f, 0.0f, 0.0f, 0.0f};
    Texture* t = gfx::create_texture(mDevice, dimension, width, height, depth, mips, unorderedAccess, format, &clear,
                                     "test texture");
    EXPECT_NE(t, nullptr);
    if (t) on_teardown([t] { gfx::destroy_texture(t); });
    return t;
}

RenderTexture* CommandTest::render_texture(u32 width, u32 height, ETextureFormat format, ESampleCount samples,
                                           ETextureDimension dimension, u32 depth, u32 mips, u8 unorderedAccess) {
    const float4 clear{0.0f, 0.0f, 0.0f, 0.0f};
    RenderTexture* t = gfx::create_render_texture(mDevice, dimension, width, height, depth, mips, samples,
                                                  unorderedAccess, format, &clear, "test target");
    EXPECT_NE(t, nullptr);
    if (t) on_teardown([t] { gfx::destroy_render_texture(t); });
    return t;
}

ConstantBuffer* CommandTest::constant_buffer(u32 size) {
    ConstantBuffer* c = gfx::create_constant_buffer(mDevice, size, EConstantBufferType::Staged);
    EXPECT_NE(c, nullptr);
    if (c) on_teardown([c] { gfx::destroy_constant_buffer(c); });
    return c;
}

ComputeShader* CommandTest::compute(u32 slot) {
    ComputeShader* s = gfx::create_compute_shader(mDevice, shader(slot));
    EXPECT_NE(s, nullptr);
    if (s) on_teardown([s] { gfx::destroy_compute_shader(s); });
    return s;
}

GraphicsPipeline* CommandTest::graphics(const GraphicsPipelineDescriptor& descriptor, u32 vertexSlot,
                                        u32 fragmentSlot) {
    GraphicsPipeline* p = gfx::create_graphics_pipeline(mDevice, &descriptor, shader(vertexSlot), shader(fragmentSlot));
    EXPECT_NE(p, nullptr);
    if (p) on_teardown([p] { gfx::destroy_graphics_pipeline(p); });
    return p;
}

RTPipeline* CommandTest::ray_tracing_pipeline(u32 rayGen, u32 miss, u32 hit) {
    RTPipeline* p = gfx::create_rt_pipeline(mDevice, shader(rayGen), shader(miss), shader(hit));
    EXPECT_NE(p, nullptr);
    if (p) on_teardown([p] { gfx::destroy_rt_pipeline(p); });
    return p;
}

GraphicsBuffer* CommandTest::upload(const void* data, u64 bytes, u32 flags) {
    GraphicsBuffer* b = buffer(bytes, EGraphicsBufferType::Upload, flags, "test upload");
    if (b) gfx::graphics_buffer_upload(b, data, bytes, 0);
    return b;
}

void CommandTest::submit_and_wait() {
    ASSERT_EQ(gfx::submit_and_wait(mQueue, mCmd), EQueueResult::Success);
}

std::vector<LoggedLine> CommandTest::validation_messages() {
    std::vector<LoggedLine> out;
    for (const LoggedLine& l : mCapture.logger().lines())
        if (l.tag == "VulkanDebugLayer" && (l.level == LogLevel::Error || l.level == LogLevel::Warning))
            out.push_back(l);
    return out;
}
