// The Vulkan device on the platform's driver, with the validation layer on.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "graphics/device_identity.h"
#include "graphics/exported_memory.h"
#include "software_device_copies.h"
#include "strict_export_layer.h"
#include "test_support.h"
#include "vulkan/vk_conversions.h"
#include "vulkan/vk_debug_messenger.h"
#include "vulkan/vk_device.h"
#include "vulkan/vk_host_allocation.h"

using namespace vk_backend;

namespace {

TEST_F(VulkanDeviceTest, CreatedWithTheRequiredAndOptionalGroups) {
    EXPECT_STRNE(gfx::device_name(mDevice), "");
    // The native handle is the VkDevice itself, cast to void*.
    EXPECT_EQ(gfx::device_native_handle(mDevice), static_cast<void*>(mDevice->mDevice));

    EXPECT_TRUE(gfx::device_has_feature(mDevice, u32(EDeviceFeature::RayTracing)));
    EXPECT_TRUE(gfx::device_has_feature(mDevice, u32(EDeviceFeature::ExternalMemory)));
    EXPECT_TRUE(gfx::device_has_feature(mDevice, u32(EDeviceFeature::DebugUtils)));
    EXPECT_FALSE(gfx::device_has_feature(mDevice, u32(EDeviceFeature::VideoEncode)));
    // The argument is a mask that must be present in full. The empty mask 0 is true, and one
    // missing bit makes a pair false.
    EXPECT_TRUE(gfx::device_has_feature(mDevice, 0));
    EXPECT_TRUE(gfx::device_has_feature(mDevice, EDeviceFeature::RayTracing | EDeviceFeature::ExternalMemory));
    EXPECT_FALSE(gfx::device_has_feature(mDevice, EDeviceFeature::RayTracing | EDeviceFeature::VideoEncode));

    // The ray-tracing entry points and properties come from the driver.
    EXPECT_GT(mDevice->mRayTracingProperties.shaderGroupHandleSize, 0u);
    EXPECT_GT(mDevice->mRayTracingProperties.shaderGroupBaseAlignment, 0u);
    const RayTracingProperties& rt = mDevice->mRayTracingProperties;
    // The aligned handle size is a whole multiple of the handle alignment and is not below the raw
    // size.
    EXPECT_EQ(rt.shaderGroupHandleSizeAligned % rt.shaderGroupHandleAlignment, 0u);
    EXPECT_GE(rt.shaderGroupHandleSizeAligned, rt.shaderGroupHandleSize);
    // A one-triangle bottom-level geometry without buffer addresses is enough to ask the driver
    // for sizes. The call goes through the device's own ray-tracing function table, so a nonzero
    // size shows that table was filled.
    VkAccelerationStructureGeometryKHR geometry =
        vk_init<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    geometry.geometry.triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
    geometry.geometry.triangles.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
    // Stride 12 is three 4-byte floats, matching R32G32B32_SFLOAT. maxVertex 2 is the highest
    // index of the triangle's three vertices.
    geometry.geometry.triangles.vertexStride = 12;
    geometry.geometry.triangles.maxVertex = 2;
    geometry.geometry.triangles.indexType = VK_INDEX_TYPE_UINT32;
    VkAccelerationStructureBuildGeometryInfoKHR build =
        vk_init<VkAccelerationStructureBuildGeometryInfoKHR>(
            VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    build.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    build.geometryCount = 1;
    build.pGeometries = &geometry;
    // One primitive count per geometry, here a single triangle.
    const u32 triangles = 1;
    VkAccelerationStructureBuildSizesInfoKHR sizes =
        vk_init<VkAccelerationStructureBuildSizesInfoKHR>(
            VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
    mDevice->mRayTracing.getAccelerationStructureBuildSizes(
        mDevice->mDevice, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &build, &triangles, &sizes);
    EXPECT_GT(sizes.accelerationStructureSize, 0u);

    // The driver under test reports a vendor id outside the three mapped ones.
    EXPECT_EQ(gfx::device_get_vendor(mDevice), EGPUVendor::Other);
    EXPECT_GT(mDevice->mTimestampPeriod, 0.0f);
    EXPECT_GT(gfx::device_get_memory_size(mDevice), 0u);
    // A fresh device has no buffer or texture memory counted yet.
    EXPECT_EQ(gfx::device_get_memory_buffers(mDevice), 0u);
    EXPECT_EQ(gfx::device_get_memory_textures(mDevice), 0u);
}

// Allocates exportable memory and takes an opaque file descriptor for it through the device's
// stored entry point.
TEST_F(VulkanDeviceTest, ExternalMemoryExportsAFileDescriptor) {
    const VkDevice device = mDevice->mDevice;
    VkExportMemoryAllocateInfo exportInfo =
        vk_init<VkExportMemoryAllocateInfo>(VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO);
    exportInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    VkMemoryAllocateInfo allocation = vk_init<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocation.pNext = &exportInfo;
    allocation.allocationSize = 4096;
    allocation.memoryTypeIndex = 0;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateMemory(device, &allocation, host_allocation_callbacks(), &memory), VK_SUCCESS);

    VkMemoryGetFdInfoKHR fdInfo = vk_init<VkMemoryGetFdInfoKHR>(VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR);
    fdInfo.memory = memory;
    fdInfo.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    int fd = -1;
    // A successful export hands the descriptor to the caller, so the test closes it before freeing
    // the memory.
    EXPECT_EQ(mDevice->mGetMemoryHandle(device, &fdInfo, &fd), VK_SUCCESS);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    vkFreeMemory(device, memory, host_allocation_callbacks());
}

TEST_F(VulkanDeviceTest, QueuesWithTheirFencesAndSemaphores) {
    // The result is used as the number of graphics queues. It must be at least 1, no more than
    // kMaxQueuesPerFamily, and equal to the number of queues the device holds.
    const u32 graphicsQueues = gfx::device_get_queue_family_index(mDevice, EQueueType::Graphics);
    ASSERT_GE(graphicsQueues, 1u);
    EXPECT_LE(graphicsQueues, kMaxQueuesPerFamily);
    EXPECT_EQ(mDevice->mGraphicsQueues.size(), graphicsQueues);
    // No video-encode family on this device.
    EXPECT_EQ(gfx::device_get_queue_family_index(mDevice, EQueueType::VideoEncode), 0u);
    // A queue type with no family also reports 0. Requests for such a type, or for an index equal
    // to the count, return null.
    EXPECT_EQ(gfx::device_get_queue_family_index(mDevice, EQueueType(2)), 0u);
    EXPECT_EQ(gfx::queue_request(mDevice, EQueueType::VideoEncode, 0), nullptr);
    EXPECT_EQ(gfx::queue_request(mDevice, EQueueType(2), 0), nullptr);
    EXPECT_EQ(gfx::queue_request(mDevice, EQueueType::Graphics, graphicsQueues), nullptr);

    CommandQueue* queue = gfx::queue_request(mDevice, EQueueType::Graphics, 0);
    ASSERT_NE(queue, nullptr);
    // A request returns the queue made with the device, not a new one, so two requests for index 0
    // give the same pointer.
    EXPECT_EQ(gfx::queue_request(mDevice, EQueueType::Graphics, 0), queue);
    for (u32 i = 0; i < graphicsQueues; ++i) {
        CommandQueue* q = gfx::queue_request(mDevice, EQueueType::Graphics, i);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->mDevice, mDevice);
        EXPECT_NE(q->mQueue, VK_NULL_HANDLE);
        // Each queue starts at frame 0 with its own fence, plus one image semaphore and one render
        // semaphore for each frame in flight.
        EXPECT_EQ(q->mFrameIndex, 0u);
        ASSERT_NE(q->mFence, VK_NULL_HANDLE);
        // The fence starts unsignalled, ready for the first submission.
        EXPECT_EQ(vkGetFenceStatus(mDevice->mDevice, q->mFence), VK_NOT_READY);
        for (u32 f = 0; f < kFramesInFlight; ++f) {
            EXPECT_NE(q->mImageSemaphores[f], VK_NULL_HANDLE);
            EXPECT_NE(q->mRenderSemaphores[f], VK_NULL_HANDLE);
        }
    }
}

TEST_F(VulkanDeviceTest, WithoutADisplayTheDeviceWorksOffScreen) {
    // Skipped when a display variable is set, since then a window system may be present.
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "a display is present";
    EXPECT_FALSE(mDevice->mWindowSystemAvailable);
    mCapture.logger().clear();
    // Without a window system the request fails quietly: it returns null and logs no line.
    EXPECT_EQ(gfx::create_window(mDevice, 640, 480, "window"), nullptr);
    EXPECT_TRUE(mCapture.logger().lines().empty());
}

TEST_F(VulkanDeviceTest, DestroyingReportsLiveObjects) {
    // A clean device reports nothing.
    Device* clean = gfx::create_device(EDeviceSelection::Best, 0);
    ASSERT_NE(clean, nullptr);
    gfx::destroy_device(clean);
    const char* leakLine = "Vulkan API: Vulkan Device has still active resources, memory leak detected.";
    // The second device, made beside the fixture's own and destroyed before creating anything,
    // logs no leak.
    EXPECT_EQ(mCapture.logger().count(kAssertTag, leakLine), 0u);

    // One live texture: one line for all kinds, and the device is destroyed anyway.
    mDevice->mTextureCount.fetch_add(1);
    // The counters are raised by hand instead of creating objects. Two kinds are live, yet only
    // one leak line is expected.
    mDevice->mSamplerCount.fetch_add(2);
    gfx::destroy_device(mDevice);
    // The fixture's pointer is cleared, since the device it named is gone.
    mDevice = nullptr;
    EXPECT_EQ(mCapture.logger().count(kAssertTag, leakLine), 1u);
}

TEST_F(VulkanDeviceTest, ValidationErrorsReachTheLog) {
    // An invalid flag on purpose: the layer's report must arrive as an error line,
    // which is what makes every other test fail on a validation error.
    VkFenceCreateInfo info = vk_init<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    // The flag is set on purpose, so the layer reports the call.
    info.flags = 0x80;
    VkFence fence = VK_NULL_HANDLE;
    vkCreateFence(mDevice->mDevice, &info, host_allocation_callbacks(), &fence);
    // The layer's report is collected by validation_errors.
    EXPECT_FALSE(validation_errors().empty());
    if (fence != VK_NULL_HANDLE) vkDestroyFence(mDevice->mDevice, fence, host_allocation_callbacks());
    // Cleared so the expected error line stays within this test.
    mCapture.logger().clear();
}

// Records layout transitions, a clear, a copy and a buffer barrier, submits them
// and waits: the validation layer checks every layout the transitions tracked.
TEST_F(VulkanDeviceTest, RecordedBarriersAndTheirAllocations) {
    const VkDevice device = mDevice->mDevice;
    const VkAllocationCallbacks* cb = host_allocation_callbacks();
    ASSERT_NE(cb, nullptr);

    VkImageCreateInfo imageInfo = vk_init<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    imageInfo.extent = {16, 16, 1};
    // Two mip levels, so each transition and the clear cover more than one subresource.
    imageInfo.mipLevels = 2;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateImage(device, &imageInfo, cb, &image), VK_SUCCESS);
    VkMemoryRequirements imageNeeds;
    vkGetImageMemoryRequirements(device, image, &imageNeeds);

    VkBufferCreateInfo bufferInfo = vk_init<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    // 16 x 16 texels of 4 bytes make 1024 bytes. That holds mip 0 only, which is all the copy
    // below writes.
    bufferInfo.size = vk_surface_size(16, 16, imageInfo.format);
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateBuffer(device, &bufferInfo, cb, &buffer), VK_SUCCESS);
    VkMemoryRequirements bufferNeeds;
    vkGetBufferMemoryRequirements(device, buffer, &bufferNeeds);

    VkMemoryAllocateInfo allocation = vk_init<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocation.allocationSize = imageNeeds.size;
    VkDeviceMemory imageMemory = VK_NULL_HANDLE, bufferMemory = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateMemory(device, &allocation, cb, &imageMemory), VK_SUCCESS);
    allocation.allocationSize = bufferNeeds.size;
    ASSERT_EQ(vkAllocateMemory(device, &allocation, cb, &bufferMemory), VK_SUCCESS);
    ASSERT_EQ(vkBindImageMemory(device, image, imageMemory, 0), VK_SUCCESS);
    ASSERT_EQ(vkBindBufferMemory(device, buffer, bufferMemory, 0), VK_SUCCESS);

    VkCommandPoolCreateInfo poolInfo = vk_init<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = mDevice->mGraphicsFamily;
    VkCommandPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateCommandPool(device, &poolInfo, cb, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo cmdInfo =
        vk_init<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    cmdInfo.commandPool = pool;
    cmdInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cmdInfo.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateCommandBuffers(device, &cmdInfo, &cmd), VK_SUCCESS);

    // Snapshots are taken just before recording, so the growth checked afterwards comes from
    // recording alone.
    const u64 heapBytesBefore = memory_globals::bytes_in_use();
    const HostAllocationCounts before = host_allocation_counts();
    VkCommandBufferBeginInfo begin = vk_init<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    ASSERT_EQ(vkBeginCommandBuffer(cmd, &begin), VK_SUCCESS);
    // The tracked layout lives in a u32 that each transition reads and updates. The 2 and 1 are
    // the mip and layer counts.
    u32 layout = VK_IMAGE_LAYOUT_UNDEFINED;
    transition_image_layout(cmd, image, 2, 1, &layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, 0);
    EXPECT_EQ(layout, u32(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL));
    // Already there: nothing is recorded and the layout stays.
    transition_image_layout(cmd, image, 2, 1, &layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, 0);
    EXPECT_EQ(layout, u32(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL));
    VkClearColorValue red{};
    red.float32[0] = 1.0f;
    red.float32[3] = 1.0f;
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 2, 0, 1};
    // Every clear covers both mips. Repeating it adds recorded work without changing the result.
    for (u32 i = 0; i < 64; ++i)
        vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &red, 1, &range);
    // Goes through GENERAL before TRANSFER_SRC, so the layer also checks a transition out of
    // GENERAL.
    transition_image_layout(cmd, image, 2, 1, &layout, VK_IMAGE_LAYOUT_GENERAL, 0, 0);
    transition_image_layout(cmd, image, 2, 1, &layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0, 0);
    EXPECT_EQ(layout, u32(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL));
    VkBufferImageCopy region{};
    // Copies mip 0, layer 0, tightly packed to offset 0 of the buffer.
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {16, 16, 1};
    vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    barrier_after_transfer(cmd, buffer);
    ASSERT_EQ(vkEndCommandBuffer(cmd), VK_SUCCESS);
    const HostAllocationCounts after = host_allocation_counts();

    // Whatever the driver allocated while recording went through the engine's
    // callbacks, and every command-scope block came from the arena.
    EXPECT_GT(after.arenaBlocks + after.allocatorBlocks, before.arenaBlocks + before.allocatorBlocks);
    // No command-scope block overflowed the arena while recording.
    EXPECT_EQ(after.arenaOverflows, before.arenaOverflows);
    EXPECT_GT(memory_globals::bytes_in_use(), heapBytesBefore);

    CommandQueue* queue = gfx::queue_request(mDevice, EQueueType::Graphics, 0);
    ASSERT_NE(queue, nullptr);
    VkSubmitInfo submit = vk_init<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    // The queue's own fence marks completion. It is reset afterwards, so it is unsignalled again
    // for later submissions.
    ASSERT_EQ(vkQueueSubmit(queue->mQueue, 1, &submit, queue->mFence), VK_SUCCESS);
    ASSERT_EQ(vkWaitForFences(device, 1, &queue->mFence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    ASSERT_EQ(vkResetFences(device, 1, &queue->mFence), VK_SUCCESS);

    void* mapped = nullptr;
    ASSERT_EQ(vkMapMemory(device, bufferMemory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    const u8* texel = static_cast<const u8*>(mapped);
    // Red 1, 0, 0, 1 in R8G8B8A8_UNORM is the bytes 255, 0, 0, 255. The first texel's red, green
    // and alpha are checked.
    EXPECT_EQ(texel[0], 255);
    EXPECT_EQ(texel[1], 0);
    EXPECT_EQ(texel[3], 255);
    vkUnmapMemory(device, bufferMemory);

    // Destroying the pool also frees the command buffer allocated from it.
    vkDestroyCommandPool(device, pool, cb);
    vkDestroyBuffer(device, buffer, cb);
    vkDestroyImage(device, image, cb);
    vkFreeMemory(device, bufferMemory, cb);
    vkFreeMemory(device, imageMemory, cb);
}

// --- Device choice -----------------------------------------------------------

TEST(VulkanDeviceSelection, ByIndexAndByVendor) {
    ScopedLogCapture capture;
    // Heap bytes before the backend is set. Shutdown must return to this.
    const u64 before = memory_globals::bytes_in_use();
    ASSERT_TRUE(gfx::set_backend(GraphicsBackend::Vulkan));

    Device* first = gfx::create_device(EDeviceSelection::ByIndex, 0);
    ASSERT_NE(first, nullptr);
    // This machine offers one device: index 1 is past the end.
    u32 count = 0;
    // The loader's device count, read through the first device's instance. An index equal to the
    // count is then one past the last device.
    vkEnumeratePhysicalDevices(first->mInstance, &count, nullptr);
    gfx::destroy_device(first);
    capture.logger().clear();
    EXPECT_EQ(gfx::create_device(EDeviceSelection::ByIndex, count), nullptr);
    // No vendor has the id 0xFFFF.
    EXPECT_EQ(gfx::create_device(EDeviceSelection::ByVendor, u32(EGPUVendor::Other)), nullptr);
    // A selection value with no meaning also yields no device.
    EXPECT_EQ(gfx::create_device(EDeviceSelection(9), 0), nullptr);
    // A selection that matches nothing is no failure of its own.
    EXPECT_TRUE(capture.logger().lines_with(LogLevel::Error, kAssertTag).empty());

    gfx::shutdown_backend();
    // Shutting down returns every heap byte that the devices and the backend took.
    EXPECT_EQ(memory_globals::bytes_in_use(), before);
}

// The devices looked through for a UUID are the first kMaxPhysicalDevices the
// loader offers, in its order: the listing fills no more entries than it says
// and names each as the loader does, and a device is created by UUID among
// exactly those. The software device listed many times over, each copy told
// apart by its UUID (the last keeps the driver's own).
TEST(VulkanDeviceSelection, ListingAndCreationByUuidLookThroughTheSameDevices) {
    ScopedLogCapture capture;
    ASSERT_TRUE(gfx::set_backend(GraphicsBackend::Vulkan));
    // The layer tells the devices apart, so each copy below carries its own UUID.
    StrictExportLayer layer(0, EStrictDedication::None);
    ASSERT_TRUE(layer.ready());
    layer.tell_devices_apart(true);
    struct Case {
        u32 copies;    // devices the loader offers
        u32 capacity;  // entries the caller has room for
        u32 filled;    // entries filled
    };
    const Case cases[] = {
        {17, kMaxPhysicalDevices, 17},  // past the sixteenth
        {17, 4, 4},                     // a short array
        {kMaxPhysicalDevices + 1, kMaxPhysicalDevices, kMaxPhysicalDevices},  // one past those looked through
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.copies) + " devices, room for " + std::to_string(c.capacity));
        // Makes the loader offer c.copies devices for this case only.
        SoftwareDeviceCopies copies(c.copies);
        ASSERT_TRUE(copies.ready());
        const std::vector<LoaderDevice> loader = loader_devices();
        ASSERT_EQ(loader.size(), c.copies);

        // One entry more than the caller says it has: it stays as it was.
        std::vector<PhysicalDeviceIdentity> out(c.capacity + 1);
        // A 0xAB sentinel in the entry just past the capacity shows that the listing wrote no
        // further.
        std::memset(out[c.capacity].uuid, 0xAB, sizeof(out[c.capacity].uuid));
        u32 offered = 0;
        // Returns the entries filled: no more than the capacity, nor more than the devices looked
        // through. offered still reports every device the loader offers.
        EXPECT_EQ(gfx::physical_device_identities(out.data(), c.capacity, &offered), c.filled);
        EXPECT_EQ(offered, c.copies);
        for (u32 i = 0; i < c.filled; ++i) {
            EXPECT_EQ(std::string(out[i].name), loader[i].name) << "device " << i;
            EXPECT_EQ(std::memcmp(out[i].uuid, loader[i].uuid, VK_UUID_SIZE), 0) << "device " << i;
        }
        EXPECT_EQ(out[c.capacity].uuid[0], 0xAB);
        // The short-array case stops here; the UUID checks need the full listing.
        if (c.capacity < kMaxPhysicalDevices) continue;

        // The last device looked through is found by its UUID; one past them is not.
        const u32 last = c.filled - 1;
        // With 17 devices and full room, last is index 16. One past the limit, it is the last
        // device looked through.
        Device* device = gfx::create_device_with_uuid(loader[last].uuid);
        ASSERT_NE(device, nullptr);
        u8 uuid[VK_UUID_SIZE];
        EXPECT_TRUE(gfx::device_uuid(device, uuid));
        EXPECT_EQ(std::memcmp(uuid, loader[last].uuid, VK_UUID_SIZE), 0);
        gfx::destroy_device(device);
        if (c.copies > kMaxPhysicalDevices) {
            // The device just past those looked through is offered by the loader, yet it is not
            // found by UUID.
            EXPECT_EQ(gfx::create_device_with_uuid(loader[kMaxPhysicalDevices].uuid), nullptr);
        }
    }
    gfx::shutdown_backend();
}

// Builds a summary with the host heap first and the device-local heap after it. A size of 0 leaves
// that heap out, so heapCount is 0 to 2.
PhysicalDeviceSummary summary(VkPhysicalDeviceType type, VkDeviceSize localHeap, VkDeviceSize hostHeap = 0) {
    PhysicalDeviceSummary s;
    s.type = type;
    s.heapCount = 0;
    if (hostHeap) s.heaps[s.heapCount++] = VkMemoryHeap{hostHeap, 0};
    if (localHeap) s.heaps[s.heapCount++] = VkMemoryHeap{localHeap, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    return s;
}

TEST(VulkanDeviceSelection, BestPrefersTheLargestLocalHeapOfTheBestType) {
    constexpr VkDeviceSize GiB = 1ull << 30;
    const PhysicalDeviceSummary integratedThenDiscrete[] = {
        summary(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 2 * GiB),
        summary(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 8 * GiB, 32 * GiB),
    };
    // The discrete GPU, device 1, is chosen over the integrated one.
    EXPECT_EQ(pick_best_physical_device(integratedThenDiscrete, 2), 1);

    const PhysicalDeviceSummary largerIntegrated[] = {
        summary(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 16 * GiB),
        summary(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 8 * GiB),
    };
    // Here the integrated GPU with 16 GiB of local heap wins over the discrete one with 8 GiB.
    EXPECT_EQ(pick_best_physical_device(largerIntegrated, 2), 0);

    // Ties keep the earlier device; a lower type never replaces a higher one.
    const PhysicalDeviceSummary ties[] = {
        summary(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 8 * GiB),
        summary(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 8 * GiB),
        summary(VK_PHYSICAL_DEVICE_TYPE_CPU, 64 * GiB),
    };
    // Device 0 is kept. Device 1 only ties it, and the CPU device does not replace either, despite
    // its 64 GiB.
    EXPECT_EQ(pick_best_physical_device(ties, 3), 0);

    const PhysicalDeviceSummary noLocalHeap[] = {summary(VK_PHYSICAL_DEVICE_TYPE_CPU, 0, 4 * GiB)};
    // A device with no device-local heap is not picked, which gives -1. An empty list gives -1
    // too.
    EXPECT_EQ(pick_best_physical_device(noLocalHeap, 1), -1);
    EXPECT_EQ(pick_best_physical_device(nullptr, 0), -1);

    // Type scores run from 4 for discrete down to 0 for other.
    EXPECT_EQ(device_type_score(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), 4u);
    EXPECT_EQ(device_type_score(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU), 3u);
    EXPECT_EQ(device_type_score(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU), 2u);
    EXPECT_EQ(device_type_score(VK_PHYSICAL_DEVICE_TYPE_CPU), 1u);
    EXPECT_EQ(device_type_score(VK_PHYSICAL_DEVICE_TYPE_OTHER), 0u);
}

// Each suppression needs a name and a reason longer than 20 characters. Each must be matched by
// its own id and text fragment. An id not in the list is not suppressed.
TEST(VulkanValidationSuppressions, EachIdCarriesItsReason) {
    u32 count = 0;
    const SuppressedValidationMessage* list = suppressed_validation_messages(&count);
    for (u32 i = 0; i < count; ++i) {
        EXPECT_STRNE(list[i].messageIdName, "");
        EXPECT_GT(std::strlen(list[i].reason), 20u);
        EXPECT_TRUE(validation_message_suppressed(list[i].messageIdNumber, list[i].textFragment));
    }
    EXPECT_FALSE(validation_message_suppressed(0x12345678, "anything"));
}

// --- Host allocation ---------------------------------------------------------

class HostAllocationTest : public ::testing::Test {
protected:
    // Records heap bytes before the backend exists, so TearDown can check that shutdown returns
    // all of them.
    void SetUp() override {
        mBefore = memory_globals::bytes_in_use();
        ASSERT_TRUE(gfx::set_backend(GraphicsBackend::Vulkan));
        // The callbacks exist only while the backend is set; TearDown checks they are null again.
        mCallbacks = host_allocation_callbacks();
        ASSERT_NE(mCallbacks, nullptr);
        // The arena that command-scope blocks are expected to come from.
        mArena = gfx::temporary_allocator();
    }
    void TearDown() override {
        gfx::shutdown_backend();
        EXPECT_EQ(host_allocation_callbacks(), nullptr);
        EXPECT_EQ(memory_globals::bytes_in_use(), mBefore);
    }
    // These wrappers call the callback function pointers the way a driver would, passing the
    // callbacks' user data.
    void* allocate(size_t size, size_t alignment, VkSystemAllocationScope scope) {
        return mCallbacks->pfnAllocation(mCallbacks->pUserData, size, alignment, scope);
    }
    void* reallocate(void* p, size_t size, size_t alignment, VkSystemAllocationScope scope) {
        return mCallbacks->pfnReallocation(mCallbacks->pUserData, p, size, alignment, scope);
    }
    void release(void* p) { mCallbacks->pfnFree(mCallbacks->pUserData, p); }

    u64 mBefore = 0;
    const VkAllocationCallbacks* mCallbacks = nullptr;
    ArenaAllocator* mArena = nullptr;
};

TEST_F(HostAllocationTest, CommandScopeComesFromTheArena) {
    // No internal-allocation notifications and no user data are installed.
    EXPECT_EQ(mCallbacks->pfnInternalAllocation, nullptr);
    EXPECT_EQ(mCallbacks->pfnInternalFree, nullptr);
    EXPECT_EQ(mCallbacks->pUserData, nullptr);

    // Even a zero-byte request returns a non-null block, placed in the arena and aligned to 8.
    void* command = allocate(0, 1, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(mArena->owns(command));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(command) % 8, 0u);
    EXPECT_EQ(mArena->live_count(), 1u);

    const u64 heapBefore = memory_globals::bytes_in_use();
    // Every other scope goes to the heap allocator that memory_globals counts, and each release
    // brings the count back.
    for (VkSystemAllocationScope scope : {VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, VK_SYSTEM_ALLOCATION_SCOPE_CACHE,
                                          VK_SYSTEM_ALLOCATION_SCOPE_DEVICE, VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE}) {
        void* other = allocate(0, 1, scope);
        ASSERT_NE(other, nullptr);
        EXPECT_FALSE(mArena->owns(other));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(other) % 8, 0u);
        EXPECT_GT(memory_globals::bytes_in_use(), heapBefore);
        release(other);
        EXPECT_EQ(memory_globals::bytes_in_use(), heapBefore);
    }
    // A 256-byte alignment is honoured inside the arena.
    void* aligned = allocate(100, 256, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
    EXPECT_TRUE(mArena->owns(aligned));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 256, 0u);

    release(command);
    release(aligned);
    // Releasing null changes nothing.
    release(nullptr);
    EXPECT_EQ(mArena->live_count(), 0u);
    // With no block live, the arena rewinds to offset 0.
    EXPECT_EQ(mArena->offset(), 0u);
}

// Reallocation keeps a block with the allocator that owns it, whatever scope is given.
TEST_F(HostAllocationTest, ReallocationStaysWithTheOwningAllocator) {
    // An arena block reallocated under another scope stays in the arena...
    char* block = static_cast<char*>(allocate(16, 8, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND));
    ASSERT_TRUE(mArena->owns(block));
    std::memcpy(block, "arena block 0123", 16);
    // Grows from 16 to 64 bytes and keeps the first 16.
    char* grown = static_cast<char*>(reallocate(block, 64, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(mArena->owns(grown));
    EXPECT_EQ(std::memcmp(grown, "arena block 0123", 16), 0);
    // The old arena block is released when it is moved, which leaves one live block.
    EXPECT_EQ(mArena->live_count(), 1u);

    // ...and a block of the allocator stays there under the command scope.
    const u64 heapBefore = memory_globals::bytes_in_use();
    char* object = static_cast<char*>(allocate(16, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    std::memcpy(object, "object block 012", 16);
    char* moved = static_cast<char*>(reallocate(object, 256, 8, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND));
    ASSERT_NE(moved, nullptr);
    EXPECT_FALSE(mArena->owns(moved));
    EXPECT_EQ(std::memcmp(moved, "object block 012", 16), 0);
    // The arena still holds only the grown block.
    EXPECT_EQ(mArena->live_count(), 1u);

    // A reallocation to 0 bytes frees the block, as the driver expects.
    EXPECT_EQ(reallocate(moved, 0, 8, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND), nullptr);
    // Freeing the moved block returns the heap to where it was before the object block.
    EXPECT_EQ(memory_globals::bytes_in_use(), heapBefore);
    EXPECT_EQ(reallocate(grown, 0, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT), nullptr);
    EXPECT_EQ(mArena->live_count(), 0u);

    // A null block is allocated by scope.
    void* fresh = reallocate(nullptr, 32, 8, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
    // A null block is treated as a fresh request, here served from the arena because of its
    // command scope.
    EXPECT_TRUE(mArena->owns(fresh));
    release(fresh);
}

TEST_F(HostAllocationTest, AFullArenaNeverHandsOutMemoryBeyondIt) {
    ScopedLogCapture capture;
    const HostAllocationCounts before = host_allocation_counts();
    // Most of the arena in one block.
    char* big = static_cast<char*>(allocate(gfx::kTemporaryArenaBytes - 4096, 16, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND));
    // Leaves 4096 bytes of the arena free, fewer than the 8192 asked next.
    ASSERT_TRUE(mArena->owns(big));
    std::memset(big, 0x5A, 64);

    // The next command-scope block does not fit: it comes from the allocator.
    void* overflow = allocate(8192, 8, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
    // The arena is full, but the request still succeeds.
    ASSERT_NE(overflow, nullptr);
    EXPECT_FALSE(mArena->owns(overflow));
    // The overflow is logged once as an arena out-of-memory line.
    EXPECT_EQ(capture.logger().count(kAssertTag, "Arena Allocator: Out of memory."), 1u);

    // Growing the big block moves it out of the arena with its contents.
    char* moved =
        static_cast<char*>(reallocate(big, gfx::kTemporaryArenaBytes, 16, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND));
    ASSERT_NE(moved, nullptr);
    // Growing to the full arena size cannot fit, so the block moves to the allocator with its
    // first 64 bytes intact.
    EXPECT_FALSE(mArena->owns(moved));
    for (u32 i = 0; i < 64; ++i) ASSERT_EQ(moved[i], 0x5A) << i;
    EXPECT_EQ(mArena->live_count(), 0u);
    // The 8192-byte request and the move both count as arena overflows, hence two.
    EXPECT_EQ(host_allocation_counts().arenaOverflows, before.arenaOverflows + 2);

    release(overflow);
    release(moved);
}

}  // namespace
