// What submissions and waits report when the driver fails them, with the
// failures produced by the strict export layer as a GPU driver's: a lost
// device, a refused submission (both leave the device out of use: nothing runs
// any more, and nothing waits for it), or a wait that failed while the work
// still finished (the device stays of use).
#include <memory>

#include "command_test_support.h"
#include "graphics/device_failure.h"
#include "strict_export_layer.h"
#include "strict_queue_failure.h"
#include "vulkan/vk_device.h"

namespace {

struct QueueFailureCase {
    const char* name;
    EStrictQueueCall call;
    VkResult driver;        // what the driver answers
    EQueueResult submit;    // what the submission reports
    EQueueResult wait;      // and the wait (after a submission that went through)
    EQueueResult failure;   // what ended the device's use, Success while it is of use
};

class StrictQueueFailureTest : public CommandTest, public ::testing::WithParamInterface<QueueFailureCase> {
protected:
    void SetUp() override {
        mLayer = std::make_unique<StrictExportLayer>(0, EStrictDedication::None);
        ASSERT_TRUE(mLayer->ready());
        mFailure = std::make_unique<StrictQueueFailure>();
        ASSERT_TRUE(mFailure->ready());
        CommandTest::SetUp();
    }
    void TearDown() override {
        // The loader says that it added the layer from the environment.
        mCapture.logger().remove("VulkanDebugLayer", "VK_INSTANCE_LAYERS");
        CommandTest::TearDown();
        mFailure.reset();
        mLayer.reset();
    }

    // Records a fill of `out` (4096 words of i + add) and its copy to `read`.
    void record_fill(GraphicsBuffer* out, GraphicsBuffer* read, u32 add) {
        begin();
        ConstantBuffer* cb = constant_buffer(16);
        const u32 p[4] = {4096, 1, 0, 0};
        gfx::cbuffer_set_data(cb, p, sizeof(p));
        gfx::cmdb_upload_constant_buffer(mCmd, cb);
        ComputeShader* shader = compute(kFillShader);
        gfx::cmdb_set_compute_shader_cbuffer(mCmd, shader, "_FillCB", cb);
        gfx::cmdb_set_compute_shader_buffer(mCmd, shader, "_OutputBufferRW", out);
        u32 push[16] = {add};
        gfx::cmdb_set_compute_shader_push_constants(mCmd, shader, push);
        gfx::cmdb_dispatch(mCmd, shader, 64, 1, 1, true);
        gfx::cmdb_barrier_graphics_buffer(mCmd, out);
        gfx::cmdb_copy_graphics_buffer(mCmd, out, 0, read, 0, 4096 * 4);
        gfx::cmdb_close(mCmd);
    }
    bool filled(GraphicsBuffer* read, u32 add) {
        const std::vector<u32> v = CommandTest::read<u32>(read, 4096);
        for (u32 i = 0; i < 4096; ++i)
            if (v[i] != i + add) return false;
        return true;
    }

    std::unique_ptr<StrictExportLayer> mLayer;
    std::unique_ptr<StrictQueueFailure> mFailure;
};

// The failure comes back from the call it happened in, without a line of the
// backend's own (the caller reports it). A wait that failed for want of
// memory still leaves nothing of the work running, and the next submission
// runs. A lost device, or one that refused a submission, is out of use for
// good: later submissions and waits fail at once with the same result, the
// timestamps of work that never ran read as not measured instead of being
// waited for, and every object can still be destroyed.
TEST_P(StrictQueueFailureTest, TheDriversFailureComesBackFromTheCallThatMetIt) {
    const QueueFailureCase& c = GetParam();
    GraphicsBuffer* out = buffer(4096 * 4, EGraphicsBufferType::Default);
    GraphicsBuffer* read = buffer(4096 * 4, EGraphicsBufferType::Readback);
    Query* query = gfx::create_query(mDevice);
    ASSERT_NE(query, nullptr);
    on_teardown([query] { gfx::destroy_query(query); });

    mFailure->fail(c.call, 1, c.driver);
    record_fill(out, read, 1);
    const EQueueResult submitted = gfx::cmdq_submit(mQueue, mCmd);
    EXPECT_EQ(submitted, c.submit);
    if (submitted == EQueueResult::Success) {
        EXPECT_EQ(gfx::cmdq_wait(mQueue), c.wait);
    }
    EXPECT_EQ(mFailure->failed(), 1u);
    EXPECT_EQ(gfx::device_failure(mDevice), c.failure);
    const bool usable = c.failure == EQueueResult::Success;
    EXPECT_FALSE(mQueue->mSubmitted) << "nothing is left for a later wait";
    if (usable) {
        EXPECT_TRUE(filled(read, 1)) << "the work finished before the wait returned";
    }
    EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Error, "KIV][ASSERT_FAILURE").size(), 0u);

    if (usable) {
        record_fill(out, read, 7);
        EXPECT_EQ(gfx::cmdq_submit(mQueue, mCmd), EQueueResult::Success);
        EXPECT_EQ(gfx::cmdq_wait(mQueue), EQueueResult::Success);
        EXPECT_TRUE(filled(read, 7));
        return;
    }
    record_fill(out, read, 7);
    EXPECT_EQ(gfx::cmdq_submit(mQueue, mCmd), c.failure);
    EXPECT_EQ(gfx::cmdq_wait(mQueue), c.failure);
    begin();
    gfx::cmdb_enable_query(mCmd, query);
    gfx::cmdb_disable_query(mCmd, query);
    EXPECT_EQ(gfx::submit_and_wait(mQueue, mCmd), c.failure);
    u64 begin = 1, end = 1, duration = 1;
    gfx::query_read_timestamps(query, &begin, &end, &duration);
    EXPECT_EQ(begin + end + duration, 0u);
    EXPECT_EQ(mFailure->failed(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, StrictQueueFailureTest,
    ::testing::Values(
        QueueFailureCase{"SubmitOutOfDeviceMemory", EStrictQueueCall::Submit, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                         EQueueResult::OutOfDeviceMemory, EQueueResult::Success, EQueueResult::OutOfDeviceMemory},
        QueueFailureCase{"WaitOutOfHostMemory", EStrictQueueCall::Wait, VK_ERROR_OUT_OF_HOST_MEMORY,
                         EQueueResult::Success, EQueueResult::OutOfHostMemory, EQueueResult::Success},
        QueueFailureCase{"SubmitDeviceLost", EStrictQueueCall::Submit, VK_ERROR_DEVICE_LOST, EQueueResult::DeviceLost,
                         EQueueResult::Success, EQueueResult::DeviceLost},
        QueueFailureCase{"WaitDeviceLost", EStrictQueueCall::Wait, VK_ERROR_DEVICE_LOST, EQueueResult::Success,
                         EQueueResult::DeviceLost, EQueueResult::DeviceLost}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
