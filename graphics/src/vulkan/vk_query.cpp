// Timestamp queries: a pool of two timestamps around one measured stretch.
#include "graphics/graphics_api.h"
#include "vk_device.h"
#include "vk_host_allocation.h"
#include "vk_queue.h"
#include "vk_resources.h"

namespace vk_backend {

Query* create_query(Device* device) {
    VkQueryPoolCreateInfo info = vk_init<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = 2;
    VkQueryPool pool = VK_NULL_HANDLE;
    if (!vk_check(vkCreateQueryPool(device->mDevice, &info, host_allocation_callbacks(), &pool),
                  "Vulkan API: Failed to create time query."))
        return nullptr;
    Query* q = allocator_new<Query>(gfx::allocator());
    if (!q) {
        vkDestroyQueryPool(device->mDevice, pool, host_allocation_callbacks());
        return nullptr;
    }
    q->mAllocator = gfx::allocator();
    q->mDevice = device;
    q->mPool = pool;
    return q;
}

void destroy_query(Query* query) {
    if (!query) return;
    vkDestroyQueryPool(query->mDevice->mDevice, query->mPool, host_allocation_callbacks());
    allocator_delete(query->mAllocator, query);
}

void query_read_timestamps(Query* query, u64* begin, u64* end, u64* durationMicroseconds) {
    u64 ticks[2] = {0, 0};
    u64 duration = 0;
    if (query->mWritten && !query->mDevice->failed()) {
        // Read without waiting: cmdq_wait is the one place that waits for the
        // GPU, and timestamps whose submission failed never arrive (a wait
        // for them would not return). Those read as not measured.
        const VkResult result = vkGetQueryPoolResults(query->mDevice->mDevice, query->mPool, 0, 2, sizeof(ticks),
                                                      ticks, sizeof(u64), VK_QUERY_RESULT_64_BIT);
        if (result == VK_ERROR_DEVICE_LOST) note_device_failure(query->mDevice, EQueueResult::DeviceLost);
        if (result != VK_SUCCESS && result != VK_NOT_READY && result != VK_ERROR_DEVICE_LOST)
            report_assertion("Vulkan API: Failed to retrieve timestamps.");
        if (result != VK_SUCCESS) ticks[0] = ticks[1] = 0;
        const u64 elapsed = ticks[1] >= ticks[0] ? ticks[1] - ticks[0] : 0;
        duration = u64(double(elapsed) * double(query->mDevice->mTimestampPeriod)) / 1000;
        query->mWritten = 0;
    }
    if (begin) *begin = ticks[0];
    if (end) *end = ticks[1];
    if (durationMicroseconds) *durationMicroseconds = duration;
}

}  // namespace vk_backend
