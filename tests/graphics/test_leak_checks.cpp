// What the test programs check besides their tests (tests/leak_checker.cpp,
// tests/vulkan_instance_check.cpp): the leak checker takes the validation
// layer's own blocks for no leak and still finds what code the layer calls
// drops; an instance that a test never destroys fails the program.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "address_sanitizer.h"
#include "software_device_copies.h"
#include "synchronisation_checks.h"
#include "test_support.h"
#include "vulkan/vk_device.h"
#include "vulkan/vk_host_allocation.h"

#if KIV_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#if KIV_ADDRESS_SANITIZER
// Drops one block of its own the first time an error of the validation layer
// reaches it (the loader's lines, which come through the same callback, are
// not errors): code that the layer calls (through the messenger callback)
// allocating without freeing. The block's address is kept
// scrambled, where the leak checker cannot see it, so that it can be freed.
class DroppingLogger final : public Logger {
public:
    static constexpr std::uintptr_t kScramble = 0x5a5a5a5a5a5a5a5au;

    void log_v(LogLevel level, const char* tag, const char*, va_list) override {
        if (mScrambled == 0 && level == LogLevel::Error && tag && std::strcmp(tag, "VulkanDebugLayer") == 0)
            mScrambled = reinterpret_cast<std::uintptr_t>(std::malloc(400)) ^ kScramble;
    }
    bool dropped() const { return mScrambled != 0; }
    void free_block() {
        if (mScrambled) std::free(reinterpret_cast<void*>(mScrambled ^ kScramble));
        mScrambled = 0;
    }

private:
    std::uintptr_t mScrambled = 0;
};

Device* validated_device() {
    gfx::request_validation_layer();
    return gfx::create_device(EDeviceSelection::Best, 0);
}
#endif

TEST(LeakChecks, TheValidationLayersBlocksAreNoLeakWhatCodeItCallsDropsIsOne) {
#if !KIV_ADDRESS_SANITIZER
    GTEST_SKIP() << "no leak checker in this build";
#else
    ASSERT_TRUE(gfx::set_backend(GraphicsBackend::Vulkan));
    // The synchronisation checks leave blocks of the layer's own behind once a
    // command buffer was used and the device is gone.
    synchronisation_checks(true);
    Device* device = validated_device();
    synchronisation_checks(false);
    ASSERT_NE(device, nullptr);
    CommandBuffer* cmd = gfx::create_command_buffer(device, EQueueType::Graphics);
    ASSERT_NE(cmd, nullptr);
    gfx::cmdb_reset(cmd);
    EXPECT_EQ(gfx::submit_and_wait(gfx::queue_request(device, EQueueType::Graphics, 0), cmd), EQueueResult::Success);
    gfx::destroy_command_buffer(cmd);
    gfx::destroy_device(device);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the layer's own blocks were taken for leaks";

    // An invalid fence flag makes the layer call the messenger, whose line
    // reaches the logger, which drops its block. (The leak checker prints its
    // report of that block: that report is this test passing.)
    DroppingLogger logger;
    log_globals::override_logger(&logger);
    device = validated_device();
    ASSERT_NE(device, nullptr);
    VkFenceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    info.flags = 0x80;
    VkFence fence = VK_NULL_HANDLE;
    vkCreateFence(device->mDevice, &info, vk_backend::host_allocation_callbacks(), &fence);
    if (fence != VK_NULL_HANDLE) vkDestroyFence(device->mDevice, fence, vk_backend::host_allocation_callbacks());
    gfx::destroy_device(device);
    log_globals::reset_logger();
    gfx::shutdown_backend();
    ASSERT_TRUE(logger.dropped()) << "no error of the layer reached the logger";
    EXPECT_NE(__lsan_do_recoverable_leak_check(), 0) << "a block dropped under the layer's callback was not found";
    logger.free_block();
#endif
}

// Run only by the next test, in a program of its own.
TEST(LeakChecks, DISABLED_LeavesItsInstanceAlive) { ASSERT_NE(plain_instance(), VK_NULL_HANDLE); }

TEST(LeakChecks, AnInstanceNeverDestroyedFailsTheProgram) {
    const std::string command = "/proc/" + std::to_string(getpid()) +
                                "/exe --gtest_also_run_disabled_tests "
                                "--gtest_filter=LeakChecks.DISABLED_LeavesItsInstanceAlive 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof(buffer), child)) output.append(buffer, n);
    const int status = pclose(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << output;
    EXPECT_NE(output.find("[       OK ] LeakChecks.DISABLED_LeavesItsInstanceAlive"), std::string::npos) << output;
    EXPECT_NE(output.find("a Vulkan instance created by LeakChecks.DISABLED_LeavesItsInstanceAlive was never "
                          "destroyed"),
              std::string::npos)
        << output;
}

}  // namespace
