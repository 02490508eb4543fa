#pragma once
// A strict stand-in for the parts of a Vulkan Video driver that the software
// device lacks, for the tests: the queue families with their video properties,
// the H.264 encode capability and format queries, and the results of an encode
// feedback query. Each entry point holds its caller to the documented contract
// and records every breach; it answers as a GPU driver does, and where the
// contract leaves an output undefined (a failed query, the feedback of a failed
// encode) it writes values that look usable, so that a caller who reads them
// anyway is caught.
//
// The entry points are plain functions that a test puts into a device record's
// tables; the state they answer from is process-wide (reset() before use).
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

namespace strict_video {

struct QueueFamily {
    VkQueueFlags flags = 0;
    uint32_t queueCount = 1;
    VkVideoCodecOperationFlagsKHR codecs = 0;  // VkQueueFamilyVideoPropertiesKHR::videoCodecOperations
};

// The encode feedback query of a pool made for the bytes-written feedback alone.
struct EncodeFeedback {
    VkResult result = VK_SUCCESS;  // what vkGetQueryPoolResults returns
    bool available = true;         // the encode has finished
    int32_t status = VK_QUERY_RESULT_STATUS_COMPLETE_KHR;
    uint32_t bytes = 0;            // written by a completed encode
};

struct State {
    std::vector<QueueFamily> families;
    VkResult capabilitiesResult = VK_SUCCESS;
    EncodeFeedback feedback;
    std::vector<std::string> breaches;
};

// Clears the breaches and answers as a GPU with one graphics family and one
// family that encodes H.264.
void reset();
State& state();
// The breaches so far, one a line.
std::string breaches();

// What a failed query or a failed encode leaves in its outputs here.
constexpr uint32_t kUndefinedBytes = 0x00BADBADu;
constexpr uint32_t kMaxCodedExtent = 4096;

VKAPI_ATTR void VKAPI_CALL get_queue_family_properties2(VkPhysicalDevice physicalDevice, uint32_t* count,
                                                        VkQueueFamilyProperties2* properties);
VKAPI_ATTR VkResult VKAPI_CALL get_video_capabilities(VkPhysicalDevice physicalDevice,
                                                      const VkVideoProfileInfoKHR* profile,
                                                      VkVideoCapabilitiesKHR* capabilities);
VKAPI_ATTR VkResult VKAPI_CALL get_video_format_properties(VkPhysicalDevice physicalDevice,
                                                           const VkPhysicalDeviceVideoFormatInfoKHR* info,
                                                           uint32_t* count, VkVideoFormatPropertiesKHR* properties);
// A session is never created by the tests that use these: a call is a breach.
VKAPI_ATTR VkResult VKAPI_CALL create_video_session(VkDevice device, const VkVideoSessionCreateInfoKHR* info,
                                                    const VkAllocationCallbacks* allocator, VkVideoSessionKHR* session);
VKAPI_ATTR VkResult VKAPI_CALL get_query_pool_results(VkDevice device, VkQueryPool pool, uint32_t firstQuery,
                                                      uint32_t queryCount, size_t dataSize, void* data,
                                                      VkDeviceSize stride, VkQueryResultFlags flags);

}  // namespace strict_video
