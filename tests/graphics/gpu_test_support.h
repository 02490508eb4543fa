#pragma once
// A device on the validation layer with a graphics queue and a command buffer,
// for tests that move data through the GPU. At the end of each test every
// resource must have been destroyed.
#include <vector>

#include "test_support.h"
#include "vulkan/vk_command_buffer.h"
#include "vulkan/vk_device.h"
#include "vulkan/vk_resources.h"

class GpuWorkTest : public VulkanDeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Resets the command buffer for recording.
    void begin();
    // Closes, submits and waits for the command buffer.
    void submit_and_wait();
    void expect_no_live_resources();
    // The first size bytes of a host-visible buffer.
    std::vector<u8> read_buffer(GraphicsBuffer* buffer, u64 size);

    CommandQueue* mQueue = nullptr;
    CommandBuffer* mCmd = nullptr;
};

// n bytes of a repeating pattern that starts at seed.
std::vector<u8> byte_pattern(size_t n, u8 seed);
