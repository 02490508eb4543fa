#include "gpu_test_support.h"

void GpuWorkTest::SetUp() {
    VulkanDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    mQueue = gfx::queue_request(mDevice, EQueueType::Graphics, 0);
    ASSERT_NE(mQueue, nullptr);
    mCmd = gfx::create_command_buffer(mDevice, EQueueType::Graphics);
    ASSERT_NE(mCmd, nullptr);
}

void GpuWorkTest::TearDown() {
    if (mCmd) gfx::destroy_command_buffer(mCmd);
    mCmd = nullptr;
    if (mDevice) expect_no_live_resources();
    VulkanDeviceTest::TearDown();
}

void GpuWorkTest::begin() { gfx::cmdb_reset(mCmd); }

void GpuWorkTest::submit_and_wait() {
    ASSERT_EQ(gfx::submit_and_wait(mQueue, mCmd), EQueueResult::Success);
}

void GpuWorkTest::expect_no_live_resources() {
    EXPECT_EQ(mDevice->mBufferCount.load(), 0u);
    EXPECT_EQ(mDevice->mBufferBytes.load(), 0u);
    EXPECT_EQ(mDevice->mTextureCount.load(), 0u);
    EXPECT_EQ(mDevice->mTextureBytes.load(), 0u);
    EXPECT_EQ(mDevice->mSamplerCount.load(), 0u);
    EXPECT_EQ(mDevice->mAccelerationStructureCount.load(), 0u);
    EXPECT_EQ(mDevice->mComputeShaderCount.load(), 0u);
    EXPECT_EQ(mDevice->mGraphicsPipelineCount.load(), 0u);
    EXPECT_EQ(mDevice->mRTPipelineCount.load(), 0u);
}

std::vector<u8> GpuWorkTest::read_buffer(GraphicsBuffer* buffer, u64 size) {
    const u8* mapped = static_cast<const u8*>(gfx::graphics_buffer_map(buffer));
    std::vector<u8> out(mapped, mapped + size);
    gfx::graphics_buffer_unmap(buffer);
    return out;
}

std::vector<u8> byte_pattern(size_t n, u8 seed) {
    std::vector<u8> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = u8(seed + i * 7);
    return bytes;
}
