#include "strict_video_driver.h"

#include <cstring>

namespace strict_video {

namespace {

// All of the driver's state; reset() replaces it wholesale, so breaches and test settings never
// carry over from an earlier test.
State g_state;

void breach(const std::string& what) { g_state.breaches.push_back(what); }

// x & (x - 1) clears the lowest set bit, so 0x4 gives 0x4 & 0x3 = 0 and passes, while 0x6 gives
// 0x6 & 0x5 = 0x4 and fails; zero is rejected first.
bool single_bit(uint32_t flags) { return flags != 0 && (flags & (flags - 1)) == 0; }

// Returns the first structure of the type in the pNext chain, or null if it is absent or the chain
// is empty.
const VkBaseInStructure* find_in(const void* next, VkStructureType type) {
    for (auto* s = static_cast<const VkBaseInStructure*>(next); s; s = s->pNext)
        if (s->sType == type) return s;
    return nullptr;
}

// The same walk over an output chain, so the caller can write into what it finds.
VkBaseOutStructure* find_out(void* next, VkStructureType type) {
    for (auto* s = static_cast<VkBaseOutStructure*>(next); s; s = s->pNext)
        if (s->sType == type) return s;
    return nullptr;
}

// The profile of every query here: H.264 encode, described completely.
bool h264_encode_profile(const VkVideoProfileInfoKHR* profile, const char* call) {
    const std::string where = std::string(call) + ": ";
    // Without a profile of the right sType none of its fields can be read, so this case returns at
    // once.
    if (!profile || profile->sType != VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR) {
        breach(where + "no video profile");
        return false;
    }
    // The later checks all run even after one fails, so one call can record several breaches; the
    // result is false if any failed.
    bool ok = true;
    if (profile->videoCodecOperation != VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR) {
        breach(where + "a profile other than H.264 encode");
        ok = false;
    }
    // Each of these fields is a bitmask, but a profile must name exactly one value in each: 8-bit
    // luma alone passes, 8-bit together with 10-bit fails.
    if (!single_bit(profile->chromaSubsampling) || !single_bit(profile->lumaBitDepth) ||
        !single_bit(profile->chromaBitDepth)) {
        breach(where + "a profile's subsampling or bit depths are not one value each");
        ok = false;
    }
    if (!find_in(profile->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PROFILE_INFO_KHR)) {
        breach(where + "an H.264 encode profile without VkVideoEncodeH264ProfileInfoKHR");
        ok = false;
    }
    return ok;
}

}  // namespace

// Family 0 is a general graphics, compute and transfer family with 16 queues and no codecs; family
// 1 has one queue for video encode and transfer and reports H.264 encode.
void reset() {
    g_state = State{};
    g_state.families = {
        {VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, 16, 0},
        {VK_QUEUE_VIDEO_ENCODE_BIT_KHR | VK_QUEUE_TRANSFER_BIT, 1, VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR},
    };
}

State& state() { return g_state; }

// One breach per line, each ending in a newline; empty when none was recorded.
std::string breaches() {
    std::string text;
    for (const std::string& b : g_state.breaches) text += b + "\n";
    return text;
}

VKAPI_ATTR void VKAPI_CALL get_queue_family_properties2(VkPhysicalDevice, uint32_t* count,
                                                        VkQueueFamilyProperties2* properties) {
    // Without a count there is nowhere to answer, so nothing is written.
    if (!count) {
        breach("vkGetPhysicalDeviceQueueFamilyProperties2 without a count");
        return;
    }
    const uint32_t available = uint32_t(g_state.families.size());
    // The first call of the two-call pattern: only the number of families is reported.
    if (!properties) {
        *count = available;
        return;
    }
    // At most as many entries as the caller made room for: a count of 1 with two families fills
    // only family 0 and leaves *count at 1.
    const uint32_t written = *count < available ? *count : available;
    for (uint32_t i = 0; i < written; ++i) {
        VkQueueFamilyProperties2& p = properties[i];
        // An element with the wrong sType is left unwritten but still counted in *count, and the
        // loop goes on to the next.
        if (p.sType != VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2) {
            breach("vkGetPhysicalDeviceQueueFamilyProperties2: an element is not a VkQueueFamilyProperties2");
            continue;
        }
        const QueueFamily& f = g_state.families[i];
        // Zeroed first, so every field not set below reads as zero.
        p.queueFamilyProperties = VkQueueFamilyProperties{};
        p.queueFamilyProperties.queueFlags = f.flags;
        p.queueFamilyProperties.queueCount = f.queueCount;
        p.queueFamilyProperties.timestampValidBits = 64;
        p.queueFamilyProperties.minImageTransferGranularity = {1, 1, 1};
        // Only the video-family queries are answered: the codec mask as set by reset(), and
        // result-status support only for a family with a codec, that is family 1; any other
        // chained structure is a breach, and the walk continues past it.
        for (auto* s = static_cast<VkBaseOutStructure*>(p.pNext); s; s = s->pNext) {
            if (s->sType == VK_STRUCTURE_TYPE_QUEUE_FAMILY_VIDEO_PROPERTIES_KHR) {
                reinterpret_cast<VkQueueFamilyVideoPropertiesKHR*>(s)->videoCodecOperations = f.codecs;
            } else if (s->sType == VK_STRUCTURE_TYPE_QUEUE_FAMILY_QUERY_RESULT_STATUS_PROPERTIES_KHR) {
                reinterpret_cast<VkQueueFamilyQueryResultStatusPropertiesKHR*>(s)->queryResultStatusSupport =
                    f.codecs != 0 ? VK_TRUE : VK_FALSE;
            } else {
                breach("vkGetPhysicalDeviceQueueFamilyProperties2: a structure this driver does not know is chained");
            }
        }
    }
    *count = written;
}

VKAPI_ATTR VkResult VKAPI_CALL get_video_capabilities(VkPhysicalDevice, const VkVideoProfileInfoKHR* profile,
                                                      VkVideoCapabilitiesKHR* capabilities) {
    const char* call = "vkGetPhysicalDeviceVideoCapabilitiesKHR";
    // A bad profile is rejected before the output is looked at, so its breaches come first.
    if (!h264_encode_profile(profile, call)) return VK_ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR;
    if (!capabilities || capabilities->sType != VK_STRUCTURE_TYPE_VIDEO_CAPABILITIES_KHR) {
        breach(std::string(call) + ": no VkVideoCapabilitiesKHR");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // Both structures must be chained; they are found anywhere in the chain and in either order.
    auto* encode = reinterpret_cast<VkVideoEncodeCapabilitiesKHR*>(
        find_out(capabilities->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_CAPABILITIES_KHR));
    auto* h264 = reinterpret_cast<VkVideoEncodeH264CapabilitiesKHR*>(
        find_out(capabilities->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_CAPABILITIES_KHR));
    if (!encode || !h264) {
        breach(std::string(call) + ": an encode profile's query without the encode and H.264 capability structures");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // What a GPU answers. On failure the outputs are undefined: they are
    // written all the same.
    capabilities->flags = VK_VIDEO_CAPABILITY_SEPARATE_REFERENCE_IMAGES_BIT_KHR;
    capabilities->minBitstreamBufferOffsetAlignment = 256;
    capabilities->minBitstreamBufferSizeAlignment = 256;
    capabilities->pictureAccessGranularity = {16, 16};
    capabilities->minCodedExtent = {32, 32};
    capabilities->maxCodedExtent = {kMaxCodedExtent, kMaxCodedExtent};
    capabilities->maxDpbSlots = 17;
    capabilities->maxActiveReferencePictures = 16;
    std::strncpy(capabilities->stdHeaderVersion.extensionName, VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_EXTENSION_NAME,
                 VK_MAX_EXTENSION_NAME_SIZE - 1);
    capabilities->stdHeaderVersion.specVersion = VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_SPEC_VERSION;
    encode->flags = VK_VIDEO_ENCODE_CAPABILITY_INSUFFICIENT_BITSTREAM_BUFFER_RANGE_DETECTION_BIT_KHR;
    encode->rateControlModes = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR | VK_VIDEO_ENCODE_RATE_CONTROL_MODE_VBR_BIT_KHR;
    encode->maxRateControlLayers = 1;
    encode->maxBitrate = 100000000;
    encode->maxQualityLevels = 1;
    encode->encodeInputPictureGranularity = {16, 16};
    encode->supportedEncodeFeedbackFlags =
        VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BUFFER_OFFSET_BIT_KHR | VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BYTES_WRITTEN_BIT_KHR;
    h264->maxLevelIdc = STD_VIDEO_H264_LEVEL_IDC_5_2;
    h264->maxSliceCount = 1;
    h264->maxPPictureL0ReferenceCount = 1;
    h264->maxTemporalLayerCount = 1;
    // The result is the test's choice in capabilitiesResult, so a test can fail an otherwise
    // well-formed query after the outputs are filled.
    return g_state.capabilitiesResult;
}

VKAPI_ATTR VkResult VKAPI_CALL get_video_format_properties(VkPhysicalDevice, const VkPhysicalDeviceVideoFormatInfoKHR* info,
                                                           uint32_t* count, VkVideoFormatPropertiesKHR* properties) {
    const char* call = "vkGetPhysicalDeviceVideoFormatPropertiesKHR";
    // The info and the count are both required; neither is optional in this call.
    if (!info || !count) {
        breach(std::string(call) + " without its info or count");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    auto* list = reinterpret_cast<const VkVideoProfileListInfoKHR*>(
        find_in(info->pNext, VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR));
    // The profiles come from a chained list, which must hold at least one.
    if (!list || list->profileCount == 0) {
        breach(std::string(call) + ": no video profile list chained");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // Every profile in the list must be H.264 encode; the first one that is not stops the query.
    for (uint32_t i = 0; i < list->profileCount; ++i)
        if (!h264_encode_profile(&list->pProfiles[i], call)) return VK_ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR;
    const VkImageUsageFlags video =
        VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR | VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR;
    // A usage with neither encode source nor DPB is answered as unsupported without a breach, as
    // it is a legal question with a negative answer.
    if (!(info->imageUsage & video)) return VK_ERROR_IMAGE_USAGE_NOT_SUPPORTED_KHR;
    // One format, two-plane 4:2:0, for either usage and both together.
    if (!properties) {
        *count = 1;
        return VK_SUCCESS;
    }
    // Room for no elements: nothing is written and the one format is withheld.
    if (*count == 0) return VK_INCOMPLETE;
    // Only the first element is checked, as it is the only one written.
    if (properties[0].sType != VK_STRUCTURE_TYPE_VIDEO_FORMAT_PROPERTIES_KHR) {
        breach(std::string(call) + ": an element is not a VkVideoFormatPropertiesKHR");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    VkVideoFormatPropertiesKHR& p = properties[0];
    p.format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
    p.componentMapping = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                          VK_COMPONENT_SWIZZLE_IDENTITY};
    p.imageCreateFlags = 0;
    p.imageType = VK_IMAGE_TYPE_2D;
    p.imageTiling = VK_IMAGE_TILING_OPTIMAL;
    // The usage asked for comes back with transfer destination and sampled added: encode source
    // alone yields source, transfer destination and sampled.
    p.imageUsageFlags = info->imageUsage | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    *count = 1;
    return VK_SUCCESS;
}

// Every call is recorded as a breach and fails; the output handle is never written.
VKAPI_ATTR VkResult VKAPI_CALL create_video_session(VkDevice, const VkVideoSessionCreateInfoKHR*,
                                                    const VkAllocationCallbacks*, VkVideoSessionKHR*) {
    breach("vkCreateVideoSessionKHR: no session is made here");
    return VK_ERROR_INITIALIZATION_FAILED;
}

// The pool has one query and one feedback value (bytes written). A query's
// results are that value, then its availability or its result status where
// asked for, each 32 or 64 bits wide.
VKAPI_ATTR VkResult VKAPI_CALL get_query_pool_results(VkDevice, VkQueryPool, uint32_t firstQuery, uint32_t queryCount,
                                                      size_t dataSize, void* data, VkDeviceSize stride,
                                                      VkQueryResultFlags flags) {
    const char* call = "vkGetQueryPoolResults";
    const EncodeFeedback& f = g_state.feedback;
    // Query 0 is the only query, so any other range is a breach.
    if (firstQuery != 0 || queryCount != 1) {
        breach(std::string(call) + ": queries outside the pool of one");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // Status and availability would both take the slot after the feedback value, so asking for
    // both is a breach.
    if ((flags & VK_QUERY_RESULT_WITH_STATUS_BIT_KHR) && (flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT)) {
        breach(std::string(call) + ": both the result status and the availability asked for");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // Slot width and space needed: 64-bit with status takes 8 * 2 = 16 bytes, plain 32-bit results
    // take 4.
    const size_t width = (flags & VK_QUERY_RESULT_64_BIT) ? 8 : 4;
    const bool trailer = (flags & (VK_QUERY_RESULT_WITH_STATUS_BIT_KHR | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT)) != 0;
    const size_t needed = width * (trailer ? 2 : 1);
    // With a single query the stride is never used to step, but it and the data must still be
    // multiples of the slot width.
    if (!data || dataSize < needed || stride % width != 0 || reinterpret_cast<uintptr_t>(data) % width != 0) {
        breach(std::string(call) + ": the results do not fit the data given or are misaligned");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // A failure set by the test is returned before anything is written.
    if (f.result != VK_SUCCESS) return f.result;

    // Writes slot `index` at its width; 32-bit results keep only the low 32 bits of the value.
    auto put = [&](size_t index, uint64_t value) {
        char* at = static_cast<char*>(data) + index * width;
        if (width == 8) {
            std::memcpy(at, &value, 8);
        } else {
            const uint32_t narrow = uint32_t(value);
            std::memcpy(at, &narrow, 4);
        }
    };
    // With the wait flag the query counts as available even when the feedback says it is not yet.
    const bool available = f.available || (flags & VK_QUERY_RESULT_WAIT_BIT);
    if (!available) {
        // Nothing but the trailer is written for a query that is not available.
        if (trailer) put(1, 0);
        return VK_NOT_READY;
    }
    // The feedback of an encode that did not complete is undefined.
    put(0, f.status > 0 ? f.bytes : kUndefinedBytes);
    // The status goes through int64_t so a negative status sign-extends: -1 becomes
    // 0xFFFFFFFFFFFFFFFF in 64 bits, and truncates to 0xFFFFFFFF, still -1, in 32 bits.
    if (flags & VK_QUERY_RESULT_WITH_STATUS_BIT_KHR) put(1, uint64_t(int64_t(f.status)));
    if (flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT) put(1, 1);
    return VK_SUCCESS;
}

}  // namespace strict_video
