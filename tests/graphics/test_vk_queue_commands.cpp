// Submission and waiting on a queue, timestamp queries, buffer copies and the
// present marker.
#include <chrono>

#include "command_test_support.h"
#include "vulkan/vk_command_buffer.h"
#include "vulkan/vk_device.h"
#include "vulkan/vk_resources.h"

namespace {

class QueueCommandTest : public CommandTest {
protected:
    // Records one dispatch that fills `count` words of `out` with i + add.
    void fill(ComputeShader* shader, ConstantBuffer* params, GraphicsBuffer* out, u32 add) {
        gfx::cmdb_set_compute_shader_cbuffer(mCmd, shader, "_FillCB", params);
        gfx::cmdb_set_compute_shader_buffer(mCmd, shader, "_OutputBufferRW", out);
        u32 push[16] = {add};
        gfx::cmdb_set_compute_shader_push_constants(mCmd, shader, push);
        gfx::cmdb_dispatch(mCmd, shader, 64, 1, 1, true);
    }

    ConstantBuffer* params(u32 count) {
        ConstantBuffer* cb = constant_buffer(16);
        const u32 p[4] = {count, 1, 0, 0};
        gfx::cbuffer_set_data(cb, p, sizeof(p));
        return cb;
    }
};

TEST_F(QueueCommandTest, QueueRequestsByTypeAndIndex) {
    EXPECT_EQ(gfx::queue_request(mDevice, EQueueType::Graphics, 0), mQueue);
    EXPECT_EQ(gfx::queue_request(mDevice, EQueueType::Graphics, 0), mQueue);
    EXPECT_EQ(gfx::queue_request(mDevice, EQueueType::Graphics, 1000), nullptr);
    EXPECT_EQ(gfx::queue_request(mDevice, EQueueType(2), 0), nullptr);
    if (!gfx::device_has_feature(mDevice, u32(EDeviceFeature::VideoEncode))) {
        EXPECT_EQ(gfx::queue_request(mDevice, EQueueType::VideoEncode, 0), nullptr);
    }
}

// The fence starts unsignalled and each wait resets it: a wait with nothing
// submitted would never return, so it returns at once and says so.
TEST_F(QueueCommandTest, WaitWithoutASubmissionReturnsAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(gfx::cmdq_wait(mQueue), EQueueResult::Success);
    begin();
    submit_and_wait();
    EXPECT_EQ(gfx::cmdq_wait(mQueue), EQueueResult::Success);  // the submission was already waited for
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(mCapture.logger().count("Vulkan API", "Vulkan API: cmdq_wait without a submission to wait for."), 2u);
    EXPECT_FALSE(mQueue->mSubmitted);
}

// A second submission before the wait waits for the first one, whose fence it
// would otherwise reuse while still pending; both recordings run.
TEST_F(QueueCommandTest, SubmissionsWithoutAWaitBetweenThemBothRun) {
    ComputeShader* shader = compute(kFillShader);
    ConstantBuffer* cb = params(4096);
    GraphicsBuffer* a = buffer(4096 * 4, EGraphicsBufferType::Default);
    GraphicsBuffer* readA = buffer(4096 * 4, EGraphicsBufferType::Readback);
    GraphicsBuffer* b = buffer(4096 * 4, EGraphicsBufferType::Default);
    GraphicsBuffer* readB = buffer(4096 * 4, EGraphicsBufferType::Readback);
    CommandBuffer* second = gfx::create_command_buffer(mDevice, EQueueType::Graphics);
    ASSERT_NE(second, nullptr);
    on_teardown([second] { gfx::destroy_command_buffer(second); });

    begin();
    gfx::cmdb_upload_constant_buffer(mCmd, cb);
    fill(shader, cb, a, 1);
    gfx::cmdb_barrier_graphics_buffer(mCmd, a);
    gfx::cmdb_copy_graphics_buffer(mCmd, a, 0, readA, 0, 4096 * 4);
    gfx::cmdb_close(mCmd);
    ASSERT_EQ(gfx::cmdq_submit(mQueue, mCmd), EQueueResult::Success);

    // The shader's groups belong to one recording at a time: a second compute
    // shader records into the second command buffer.
    ComputeShader* other = compute(kFillShader);
    CommandBuffer* first = mCmd;
    mCmd = second;
    begin();
    gfx::cmdb_upload_constant_buffer(mCmd, cb);
    fill(other, cb, b, 2);
    gfx::cmdb_barrier_graphics_buffer(mCmd, b);
    gfx::cmdb_copy_graphics_buffer(mCmd, b, 0, readB, 0, 4096 * 4);
    submit_and_wait();
    mCmd = first;

    const std::vector<u32> va = read<u32>(readA, 4096), vb = read<u32>(readB, 4096);
    for (u32 i = 0; i < 4096; ++i) {
        ASSERT_EQ(va[i], i + 1);
        ASSERT_EQ(vb[i], i + 2);
    }
}

TEST_F(QueueCommandTest, TimestampsIncreaseAcrossMeasuredStretches) {
    ComputeShader* shader = compute(kFillShader);
    ConstantBuffer* cb = params(4096);
    GraphicsBuffer* out = buffer(4096 * 4, EGraphicsBufferType::Default);
    Query* first = gfx::create_query(mDevice);
    Query* second = gfx::create_query(mDevice);
    Query* unused = gfx::create_query(mDevice);
    ASSERT_TRUE(first && second && unused);
    on_teardown([=] {
        gfx::destroy_query(first);
        gfx::destroy_query(second);
        gfx::destroy_query(unused);
    });

    begin();
    gfx::cmdb_upload_constant_buffer(mCmd, cb);
    gfx::cmdb_enable_query(mCmd, first);
    fill(shader, cb, out, 0);
    gfx::cmdb_disable_query(mCmd, first);
    gfx::cmdb_barrier_graphics_buffer(mCmd, out);
    gfx::cmdb_enable_query(mCmd, second);
    fill(shader, cb, out, 1);
    gfx::cmdb_disable_query(mCmd, second);
    gfx::cmdb_enable_query(mCmd, unused);  // never closed: reads as zero
    submit_and_wait();

    u64 b1 = 0, e1 = 0, d1 = 0, b2 = 0, e2 = 0, d2 = 0;
    gfx::query_read_timestamps(first, &b1, &e1, &d1);
    gfx::query_read_timestamps(second, &b2, &e2, &d2);
    EXPECT_GT(b1, 0u);
    EXPECT_LE(b1, e1);
    EXPECT_LE(e1, b2);
    EXPECT_LE(b2, e2);
    EXPECT_LT(b1, e2);
    u64 b = 1, e = 1, d = 1;
    gfx::query_read_timestamps(unused, &b, &e, &d);
    EXPECT_EQ(b + e + d, 0u);
    gfx::query_read_timestamps(first, &b, &e, &d);  // a read clears the pair
    EXPECT_EQ(b + e + d, 0u);
}

// Copies start at their offsets and stay inside both buffers.
TEST_F(QueueCommandTest, BufferCopiesHonourTheirOffsets) {
    std::vector<u8> bytes(64);
    for (u32 i = 0; i < 64; ++i) bytes[i] = u8(i + 1);
    GraphicsBuffer* source = upload(bytes);
    GraphicsBuffer* zeros = upload(std::vector<u8>(64, 0));
    GraphicsBuffer* destination = buffer(64, EGraphicsBufferType::Readback);

    begin();
    gfx::cmdb_copy_graphics_buffer(mCmd, zeros, 0, destination, 0, 64);
    // 100 bytes asked: 48 remain after the source offset, 24 after the
    // destination's; 24 are copied.
    gfx::cmdb_copy_graphics_buffer(mCmd, source, 16, destination, 40, 100);
    gfx::cmdb_copy_graphics_buffer(mCmd, source, 64, destination, 0, 8);  // past the source's end
    submit_and_wait();

    const std::vector<u8> got = read<u8>(destination, 64);
    for (u32 i = 0; i < 64; ++i) ASSERT_EQ(got[i], i >= 40 ? u8(i - 40 + 17) : u8(0)) << "byte " << i;
    EXPECT_EQ(mCapture.logger().count(kAssertTag, "Vulkan API: cmdb_copy_graphics_buffer: an offset lies past its "
                                                  "buffer."),
              1u);
}

TEST_F(QueueCommandTest, PresentMarksTheRecordingUntilTheNextReset) {
    RenderTexture* image = render_texture(8, 8, ETextureFormat::RGBA8_UNorm);
    SwapChain* swapChain = reinterpret_cast<SwapChain*>(image);  // only stored, never looked into here
    begin();
    gfx::cmdb_present(mCmd, image, swapChain);
    EXPECT_EQ(image->mLayout, u32(VK_IMAGE_LAYOUT_PRESENT_SRC_KHR));
    EXPECT_EQ(mCmd->mPresent, 1u);
    EXPECT_EQ(mCmd->mSwapChain, swapChain);
    gfx::cmdb_close(mCmd);
    begin();
    EXPECT_EQ(mCmd->mPresent, 0u);
    EXPECT_EQ(mCmd->mSwapChain, nullptr);
    EXPECT_EQ(mCmd->mRenderTargetCount, 0u);
    submit_and_wait();
    EXPECT_EQ(mQueue->mFrameIndex, 0u) << "a submission without the marker presents nothing";
}

}  // namespace
