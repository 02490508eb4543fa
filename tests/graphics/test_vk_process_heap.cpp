// The process heap under a device that runs on the CPU: freed memory stays for
// the next draw instead of going back to the kernel after every free, and goes
// back once the last such device is gone.
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "address_sanitizer.h"
#include "test_support.h"
#include "vulkan/vk_device.h"
#include "vulkan/vk_process_heap.h"

using namespace vk_backend;

namespace {

TEST(ProcessHeap, TheUsersOwnMallocSettingsAreLeftAlone) {
    struct Case {
        const char* tunables;
        const char* trim;
        const char* mmap;
        const char* topPad;
        bool ours;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, true},
        {"glibc.rtld.optional_static_tls=512", nullptr, nullptr, nullptr, true},
        {"glibc.malloc.trim_threshold=0", nullptr, nullptr, nullptr, false},
        {"glibc.pthread.rseq=0:glibc.malloc.arena_max=2", nullptr, nullptr, nullptr, false},
        {nullptr, "131072", nullptr, nullptr, false},
        {nullptr, nullptr, "0", nullptr, false},
        {nullptr, nullptr, nullptr, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(process_heap_is_ours(c.tunables, c.trim, c.mmap, c.topPad), c.ours)
            << (c.tunables ? c.tunables : "-") << " " << (c.trim ? c.trim : "-") << " " << (c.mmap ? c.mmap : "-");
}

// Page faults of a thread of its own (its own arena, as the driver's queue
// thread) in its last of three rounds of filling 512 blocks of 64 KiB, each
// below the size glibc maps on its own, and freeing them: the freed top of the
// arena, 32 MiB, is either kept or given back to be faulted in again.
[[maybe_unused]] long faults_in_the_last_round_of_blocks() {
    long faults = -1;
    std::thread worker([&] {
        constexpr size_t kBlock = 64u << 10;
        for (int round = 0; round < 3; ++round) {
            rusage before{};
            getrusage(RUSAGE_THREAD, &before);
            void* blocks[512] = {};
            for (void*& block : blocks) {
                block = std::malloc(kBlock);
                if (block) std::memset(block, round + 1, kBlock);
                asm volatile("" ::"r"(block) : "memory");  // the fill is kept
            }
            for (int i = 511; i >= 0; --i) std::free(blocks[i]);
            rusage after{};
            getrusage(RUSAGE_THREAD, &after);
            faults = after.ru_minflt - before.ru_minflt;
        }
    });
    worker.join();
    return faults;
}

// Whether the thresholds are ours to set here; the reason to skip otherwise.
const char* heap_thresholds_not_ours() {
#if !defined(__GLIBC__)
    return "the thresholds are glibc's";
#elif KIV_ADDRESS_SANITIZER
    return "the address sanitizer's allocator takes no malloc thresholds";
#else
    if (!process_heap_is_ours(std::getenv("GLIBC_TUNABLES"), std::getenv("MALLOC_TRIM_THRESHOLD_"),
                              std::getenv("MALLOC_MMAP_THRESHOLD_"), std::getenv("MALLOC_TOP_PAD_")))
        return "the environment sets the malloc thresholds";
    return nullptr;
#endif
}

// 32 MiB is 8192 pages: kept, the last round faults next to none of them;
// given back after the frees, it faults them all again.
constexpr long kKeptFaults = 64;
constexpr long kReturnedFaults = 4096;

TEST_F(VulkanDeviceTest, FreedHeapMemoryIsKeptUnderACpuDevice) {
    if (const char* reason = heap_thresholds_not_ours()) GTEST_SKIP() << reason;
    // The device here is lavapipe's: creating it applied the thresholds.
    ASSERT_TRUE(mDevice->mKeepsProcessHeap);
    const long faults = faults_in_the_last_round_of_blocks();
    ASSERT_GE(faults, 0);
    EXPECT_LT(faults, kKeptFaults);
}

TEST_F(VulkanDeviceTest, FreedHeapMemoryGoesBackWithTheLastCpuDevice) {
    // Kept, the arenas that each device's threads happen to take stay resident:
    // a process that makes devices again and again grows until every arena is full.
    if (const char* reason = heap_thresholds_not_ours()) GTEST_SKIP() << reason;
    Device* second = gfx::create_device(EDeviceSelection::Best, 0);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->mKeepsProcessHeap);
    gfx::destroy_device(mDevice);
    mDevice = nullptr;
    EXPECT_LT(faults_in_the_last_round_of_blocks(), kKeptFaults) << "one device is left";
    gfx::destroy_device(second);
    EXPECT_GT(faults_in_the_last_round_of_blocks(), kReturnedFaults) << "no device is left";
    // The next device keeps it again.
    mDevice = gfx::create_device(EDeviceSelection::Best, 0);
    ASSERT_NE(mDevice, nullptr);
    EXPECT_LT(faults_in_the_last_round_of_blocks(), kKeptFaults);
}

}  // namespace
