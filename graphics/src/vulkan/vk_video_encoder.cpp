// The H.264 encoder: creation (reconstructed-picture textures, session and its
// memory, parameter sets, feedback query), destruction, the header and the
// feedback read-back, and the settings. The encode command is in
// vk_video_encode_command.cpp.
#include "vk_video_encoder.h"

#include <string>

#include "core/scratch_scope.h"
#include "graphics/graphics_api.h"
#include "vk_device.h"
#include "vk_host_allocation.h"
#include "vk_resources.h"

const VkVideoEncodeRateControlInfoKHR* VideoRateControl::chain() {
    info.pNext = &h264;
    info.layerCount = 1;
    info.pLayers = &layer;
    h264.pNext = nullptr;
    layer.pNext = &h264Layer;
    h264Layer.pNext = nullptr;
    return &info;
}

namespace vk_backend {

namespace {

constexpr u32 kVirtualBufferMs = 200;
constexpr u32 kInitialVirtualBufferMs = 100;
constexpr u32 kDpbSlots = 2;
constexpr u32 kActiveReferences = 1;

const VkAllocationCallbacks* callbacks() { return host_allocation_callbacks(); }

// The level name as the standard writes it ("4.1").
std::string level_name(StdVideoH264LevelIdc level) {
    switch (level) {
    case STD_VIDEO_H264_LEVEL_IDC_1_0: return "1";
    case STD_VIDEO_H264_LEVEL_IDC_1_1: return "1.1";
    case STD_VIDEO_H264_LEVEL_IDC_1_2: return "1.2";
    case STD_VIDEO_H264_LEVEL_IDC_1_3: return "1.3";
    case STD_VIDEO_H264_LEVEL_IDC_2_0: return "2";
    case STD_VIDEO_H264_LEVEL_IDC_2_1: return "2.1";
    case STD_VIDEO_H264_LEVEL_IDC_2_2: return "2.2";
    case STD_VIDEO_H264_LEVEL_IDC_3_0: return "3";
    case STD_VIDEO_H264_LEVEL_IDC_3_1: return "3.1";
    case STD_VIDEO_H264_LEVEL_IDC_3_2: return "3.2";
    case STD_VIDEO_H264_LEVEL_IDC_4_0: return "4";
    case STD_VIDEO_H264_LEVEL_IDC_4_1: return "4.1";
    case STD_VIDEO_H264_LEVEL_IDC_4_2: return "4.2";
    case STD_VIDEO_H264_LEVEL_IDC_5_0: return "5";
    case STD_VIDEO_H264_LEVEL_IDC_5_1: return "5.1";
    case STD_VIDEO_H264_LEVEL_IDC_5_2: return "5.2";
    case STD_VIDEO_H264_LEVEL_IDC_6_0: return "6";
    case STD_VIDEO_H264_LEVEL_IDC_6_1: return "6.1";
    case STD_VIDEO_H264_LEVEL_IDC_6_2: return "6.2";
    default: return "beyond 6.2";
    }
}

// Whether a stream of the encoder's size at this frame rate and bitrate stays
// within the level its SPS names.
bool within_level(const VideoEncoder* e, i32 frameRate, u64 bitrate) {
    const StdVideoH264LevelIdc needed = h264_level_for(u32(e->mWidth), u32(e->mHeight), u32(frameRate), bitrate);
    return needed != STD_VIDEO_H264_LEVEL_IDC_INVALID && needed <= e->mLevel;
}

// Logs the refusal of an operation given no encoder; true when there is none.
bool missing_encoder(const VideoEncoder* encoder, const char* operation) {
    if (encoder) return false;
    KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: %s was given no video encoder.", operation);
    return true;
}

// The bitrate the device can hold: the requested one, cut to the device's
// maximum (with a warning) when it reports one.
u64 usable_bitrate(const Device* device, u32 bitrate) {
    const u64 maximum = device->mVideoLimits.maxBitrate;
    if (maximum > 0 && bitrate > maximum) {
        KIV_LOG_WARNING(kVulkanApiTag, "Vulkan API: A video bitrate of %u is cut to the device's maximum of %llu.",
                        bitrate, (unsigned long long)maximum);
        return maximum;
    }
    return bitrate;
}

void init_rate_control(VideoRateControl& rc, u64 bitrate, i32 frameRate, i32 gopSize) {
    rc.info = vk_init<VkVideoEncodeRateControlInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_ENCODE_RATE_CONTROL_INFO_KHR);
    rc.info.flags = 0;
    rc.info.rateControlMode = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR;
    rc.info.virtualBufferSizeInMs = kVirtualBufferMs;
    rc.info.initialVirtualBufferSizeInMs = kInitialVirtualBufferMs;
    rc.h264 = vk_init<VkVideoEncodeH264RateControlInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_RATE_CONTROL_INFO_KHR);
    rc.h264.flags = VK_VIDEO_ENCODE_H264_RATE_CONTROL_REGULAR_GOP_BIT_KHR |
                    VK_VIDEO_ENCODE_H264_RATE_CONTROL_REFERENCE_PATTERN_FLAT_BIT_KHR;
    rc.h264.gopFrameCount = u32(gopSize);
    rc.h264.idrPeriod = u32(gopSize);
    rc.h264.consecutiveBFrameCount = 0;
    rc.h264.temporalLayerCount = 1;
    rc.layer = vk_init<VkVideoEncodeRateControlLayerInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_ENCODE_RATE_CONTROL_LAYER_INFO_KHR);
    rc.layer.averageBitrate = bitrate;
    rc.layer.maxBitrate = bitrate;
    rc.layer.frameRateNumerator = u32(frameRate);
    rc.layer.frameRateDenominator = 1;
    rc.h264Layer = vk_init<VkVideoEncodeH264RateControlLayerInfoKHR>(
        VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_RATE_CONTROL_LAYER_INFO_KHR);
    rc.chain();
}

bool create_session(VideoEncoder* e) {
    Device* device = e->mDevice;
    VkVideoSessionCreateInfoKHR info = vk_init<VkVideoSessionCreateInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_SESSION_CREATE_INFO_KHR);
    info.queueFamilyIndex = device->mVideoFamily;
    info.flags = 0;
    info.pVideoProfile = &device->mH264Profile.profile;
    info.pictureFormat = device->mVideoPictures.source.format;
    info.maxCodedExtent = {u32(e->mWidth), u32(e->mHeight)};
    info.referencePictureFormat = device->mVideoPictures.dpb.format;
    info.maxDpbSlots = kDpbSlots;
    info.maxActiveReferencePictures = kActiveReferences;
    info.pStdHeaderVersion = &device->mVideoHeaderVersion;
    if (!vk_check(device->mVideo.createVideoSession(device->mDevice, &info, callbacks(), &e->mSession),
                  "Vulkan API: Failed to create video session.")) {
        e->mSession = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Allocates and binds the memory the session asks for, one allocation per
// requirement; the requirement list lives in the thread's scratch memory.
bool bind_session_memory(VideoEncoder* e) {
    Device* device = e->mDevice;
    const VideoFunctions& f = device->mVideo;
    ScratchScope scratch;
    u32 count = 0;
    if (!vk_check(f.getVideoSessionMemoryRequirements(device->mDevice, e->mSession, &count, nullptr),
                  "Vulkan API: Failed to query the video session's memory requirements."))
        return false;
    if (count == 0) return true;
    VkVideoSessionMemoryRequirementsKHR* requirements = scratch.allocate_array<VkVideoSessionMemoryRequirementsKHR>(count);
    VkBindVideoSessionMemoryInfoKHR* bindings = scratch.allocate_array<VkBindVideoSessionMemoryInfoKHR>(count);
    if (!requirements || !bindings || !e->mSessionMemory.reserve(count)) {
        report_assertion("Vulkan API: Failed to query the video session's memory requirements.");
        return false;
    }
    for (u32 i = 0; i < count; ++i)
        requirements[i] =
            vk_init<VkVideoSessionMemoryRequirementsKHR>(VK_STRUCTURE_TYPE_VIDEO_SESSION_MEMORY_REQUIREMENTS_KHR);
    // The second call may report fewer than the first; never more.
    if (!vk_check(f.getVideoSessionMemoryRequirements(device->mDevice, e->mSession, &count, requirements),
                  "Vulkan API: Failed to query the video session's memory requirements."))
        return false;

    for (u32 i = 0; i < count; ++i) {
        const VkMemoryRequirements& r = requirements[i].memoryRequirements;
        VkMemoryAllocateInfo alloc = vk_init<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        alloc.allocationSize = r.size;
        alloc.memoryTypeIndex = find_memory_type(device->mPhysicalDevice, r.memoryTypeBits,
                                                 VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (!memory_type_fits(device->mPhysicalDevice, alloc.memoryTypeIndex, r.size) ||
            vkAllocateMemory(device->mDevice, &alloc, callbacks(), &memory) != VK_SUCCESS) {
            report_assertion("Vulkan API: Failed to allocate device memory.");
            return false;
        }
        e->mSessionMemory.push_back(memory);
        bindings[i] = vk_init<VkBindVideoSessionMemoryInfoKHR>(VK_STRUCTURE_TYPE_BIND_VIDEO_SESSION_MEMORY_INFO_KHR);
        bindings[i].memoryBindIndex = requirements[i].memoryBindIndex;
        bindings[i].memory = memory;
        bindings[i].memoryOffset = 0;
        bindings[i].memorySize = r.size;
    }
    return vk_check(f.bindVideoSessionMemory(device->mDevice, e->mSession, count, bindings),
                    "Vulkan API: Failed to bind video session memory.");
}

bool create_session_parameters(VideoEncoder* e) {
    Device* device = e->mDevice;
    StdVideoH264SequenceParameterSet sps;
    StdVideoH264PictureParameterSet pps;
    h264_fill_sps(h264_sequence_layout(u32(e->mWidth), u32(e->mHeight), u32(e->mGopSize), e->mLevel), sps);
    h264_fill_pps(pps);

    VkVideoEncodeH264SessionParametersAddInfoKHR add = vk_init<VkVideoEncodeH264SessionParametersAddInfoKHR>(
        VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR);
    add.stdSPSCount = 1;
    add.pStdSPSs = &sps;
    add.stdPPSCount = 1;
    add.pStdPPSs = &pps;
    VkVideoEncodeH264SessionParametersCreateInfoKHR h264 = vk_init<VkVideoEncodeH264SessionParametersCreateInfoKHR>(
        VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR);
    h264.maxStdSPSCount = 1;
    h264.maxStdPPSCount = 1;
    h264.pParametersAddInfo = &add;
    VkVideoSessionParametersCreateInfoKHR info =
        vk_init<VkVideoSessionParametersCreateInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR);
    info.pNext = &h264;
    info.videoSessionParametersTemplate = VK_NULL_HANDLE;
    info.videoSession = e->mSession;
    if (!vk_check(device->mVideo.createVideoSessionParameters(device->mDevice, &info, callbacks(), &e->mParameters),
                  "Vulkan API: Failed to create video session parameters.")) {
        e->mParameters = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool create_feedback_query(VideoEncoder* e) {
    Device* device = e->mDevice;
    VkQueryPoolVideoEncodeFeedbackCreateInfoKHR feedback = vk_init<VkQueryPoolVideoEncodeFeedbackCreateInfoKHR>(
        VK_STRUCTURE_TYPE_QUERY_POOL_VIDEO_ENCODE_FEEDBACK_CREATE_INFO_KHR);
    feedback.pNext = &device->mH264Profile.profile;
    feedback.encodeFeedbackFlags = VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BYTES_WRITTEN_BIT_KHR;
    VkQueryPoolCreateInfo info = vk_init<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
    info.pNext = &feedback;
    info.queryType = VK_QUERY_TYPE_VIDEO_ENCODE_FEEDBACK_KHR;
    info.queryCount = 1;
    if (!vk_check(vkCreateQueryPool(device->mDevice, &info, callbacks(), &e->mFeedbackQuery),
                  "Vulkan API: Failed to create encoder query pool.")) {
        e->mFeedbackQuery = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Destroys whatever part of an encoder exists and frees the record.
void release_encoder(VideoEncoder* e) {
    Device* device = e->mDevice;
    const VideoFunctions& f = device->mVideo;
    if (e->mFeedbackQuery) vkDestroyQueryPool(device->mDevice, e->mFeedbackQuery, callbacks());
    if (e->mParameters) f.destroyVideoSessionParameters(device->mDevice, e->mParameters, callbacks());
    for (VkDeviceMemory memory : e->mSessionMemory) vkFreeMemory(device->mDevice, memory, callbacks());
    if (e->mSession) f.destroyVideoSession(device->mDevice, e->mSession, callbacks());
    destroy_texture(e->mDpb[0]);
    destroy_texture(e->mDpb[1]);
    allocator_delete(e->mAllocator, e);
}

}  // namespace

const void* video_begin_coding_chain(VideoEncoder* e) {
    if (!e->mRateControlApplied) return nullptr;
    const void* rateControl = e->mAppliedRateControl.chain();
    const VideoEncodeLimits& limits = e->mDevice->mVideoLimits;
    if (!limits.requiresGopRemainingFrames && !limits.prefersGopRemainingFrames) return rateControl;
    const H264GopRemaining remaining = h264_gop_remaining(e->mGop);
    e->mGopRemaining = vk_init<VkVideoEncodeH264GopRemainingFrameInfoKHR>(
        VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_GOP_REMAINING_FRAME_INFO_KHR);
    e->mGopRemaining.pNext = rateControl;
    e->mGopRemaining.useGopRemainingFrames = VK_TRUE;
    e->mGopRemaining.gopRemainingI = remaining.i;
    e->mGopRemaining.gopRemainingP = remaining.p;
    e->mGopRemaining.gopRemainingB = remaining.b;
    return &e->mGopRemaining;
}

bool video_encoder_settings_usable(const Device* device, i32 width, i32 height, u32 bitrate, i32 frameRate,
                                   i32 gopSize) {
    if (!device) {
        report_assertion("Vulkan API: create_video_encoder was given no device.");
        return false;
    }
    if (!(device->mCapabilities & u32(EDeviceFeature::VideoEncode)) || device->mVideoQueueCount == 0) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: The device \"%s\" has no H.264 encode; no video encoder is created.",
                      device->mName.c_str());
        return false;
    }
    if (gopSize < 1) {
        report_assertion("Vulkan API: gopSize must be at least 1.");
        return false;
    }
    if (gopSize > kMaxVideoGopSize) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: gopSize must be at most %d; %d was given.", kMaxVideoGopSize,
                      gopSize);
        return false;
    }
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: A video picture has an even, positive width and height; %dx%d was given.",
                      width, height);
        return false;
    }
    const VideoEncodeLimits& limits = device->mVideoLimits;
    if (u32(width) < limits.minExtent[0] || u32(height) < limits.minExtent[1] ||
        u32(width) > device->mVideoMaxExtent[0] || u32(height) > device->mVideoMaxExtent[1]) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: The device encodes pictures from %ux%u to %ux%u; %dx%d was given.",
                      limits.minExtent[0], limits.minExtent[1], device->mVideoMaxExtent[0], device->mVideoMaxExtent[1],
                      width, height);
        return false;
    }
    if (bitrate == 0 || frameRate < 1) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: A video bitrate and frame rate are at least 1; %u and %d were given.",
                      bitrate, frameRate);
        return false;
    }
    // The level the stream needs, which the device must encode.
    const u64 usable = limits.maxBitrate > 0 && bitrate > limits.maxBitrate ? limits.maxBitrate : bitrate;
    const StdVideoH264LevelIdc level = h264_level_for(u32(width), u32(height), u32(frameRate), usable);
    if (level == STD_VIDEO_H264_LEVEL_IDC_INVALID ||
        (limits.maxLevel != STD_VIDEO_H264_LEVEL_IDC_INVALID && level > limits.maxLevel)) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG,
                      "Vulkan API: A %dx%d stream at %d frames per second and %llu bits per second needs H.264 level "
                      "%s; the device encodes up to level %s.",
                      width, height, frameRate, (unsigned long long)usable, level_name(level).c_str(),
                      level_name(limits.maxLevel).c_str());
        return false;
    }
    // What this encoder's design rests on: two reconstructed pictures in textures of
    // their own, one of them referred to, constant-bit-rate control and the
    // bytes-written feedback.
    const char* missing = nullptr;
    if (limits.maxDpbSlots < kDpbSlots || limits.maxActiveReferencePictures < kActiveReferences)
        missing = "two DPB slots with one active reference";
    else if (!(limits.flags & VK_VIDEO_CAPABILITY_SEPARATE_REFERENCE_IMAGES_BIT_KHR))
        missing = "reference pictures in separate images";
    else if (!(limits.rateControlModes & VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR))
        missing = "constant-bit-rate control";
    else if (!(limits.feedbackFlags & VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BYTES_WRITTEN_BIT_KHR))
        missing = "the bytes-written feedback";
    if (missing) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: The device's H.264 encode lacks %s; no video encoder is created.",
                      missing);
        return false;
    }
    return true;
}

VideoEncoder* create_video_encoder(Device* device, i32 width, i32 height, u32 bitrate, i32 frameRate, i32 gopSize) {
    if (!video_encoder_settings_usable(device, width, height, bitrate, frameRate, gopSize)) return nullptr;
    Allocator* allocator = gfx::allocator();
    VideoEncoder* e = allocator_new<VideoEncoder>(allocator, allocator);
    if (!e) return nullptr;
    e->mDevice = device;
    e->mResetPending = 1;
    e->mRateControlDirty = 1;
    e->mWidth = width;
    e->mHeight = height;
    e->mGopSize = gopSize;
    e->mGop = H264GopState{};
    e->mGop.gopSize = u32(gopSize);
    const u64 usable = usable_bitrate(device, bitrate);
    init_rate_control(e->mRateControl, usable, frameRate, gopSize);
    e->mLevel = h264_level_for(u32(width), u32(height), u32(frameRate), usable);

    const char* names[2] = {"DPB0", "DPB1"};
    for (u32 i = 0; i < 2; ++i) e->mDpb[i] = create_video_dpb_texture(device, u32(width), u32(height), names[i]);
    // An encoder missing any part could only record invalid work: it is not
    // handed out.
    if (!e->mDpb[0] || !e->mDpb[1] || !create_session(e) || !bind_session_memory(e) ||
        !create_session_parameters(e) || !create_feedback_query(e)) {
        release_encoder(e);
        return nullptr;
    }
    read_encoded_parameters(e);
    return e;
}

void destroy_video_encoder(VideoEncoder* encoder) {
    if (!encoder) return;
    release_encoder(encoder);
}

void read_encoded_parameters(VideoEncoder* e) {
    Device* device = e->mDevice;
    VkVideoEncodeH264SessionParametersGetInfoKHR h264 = vk_init<VkVideoEncodeH264SessionParametersGetInfoKHR>(
        VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_GET_INFO_KHR);
    h264.writeStdSPS = VK_TRUE;
    h264.writeStdPPS = VK_TRUE;
    h264.stdSPSId = 0;
    h264.stdPPSId = 0;
    VkVideoEncodeSessionParametersGetInfoKHR info = vk_init<VkVideoEncodeSessionParametersGetInfoKHR>(
        VK_STRUCTURE_TYPE_VIDEO_ENCODE_SESSION_PARAMETERS_GET_INFO_KHR);
    info.pNext = &h264;
    info.videoSessionParameters = e->mParameters;
    VkVideoEncodeH264SessionParametersFeedbackInfoKHR h264Feedback =
        vk_init<VkVideoEncodeH264SessionParametersFeedbackInfoKHR>(
            VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_FEEDBACK_INFO_KHR);
    VkVideoEncodeSessionParametersFeedbackInfoKHR feedback = vk_init<VkVideoEncodeSessionParametersFeedbackInfoKHR>(
        VK_STRUCTURE_TYPE_VIDEO_ENCODE_SESSION_PARAMETERS_FEEDBACK_INFO_KHR);
    feedback.pNext = &h264Feedback;

    size_t size = 0;
    const VideoFunctions& f = device->mVideo;
    bool ok = vk_check(f.getEncodedVideoSessionParameters(device->mDevice, &info, nullptr, &size, nullptr),
                       "Vulkan API: Failed to read the encoded video session parameters.");
    if (ok && size > 0xFFFFFFFFu) {
        report_assertion("Vulkan API: Failed to read the encoded video session parameters.");
        ok = false;
    }
    ok = ok && e->mHeader.resize(u32(size), u8(0));
    // The bytes: a result other than success (an incomplete write included)
    // leaves no header rather than a partial one.
    ok = ok && size > 0 &&
         vk_check(f.getEncodedVideoSessionParameters(device->mDevice, &info, &feedback, &size, e->mHeader.data()),
                  "Vulkan API: Failed to read the encoded video session parameters.");
    if (ok && size <= e->mHeader.size())
        e->mHeader.resize(u32(size));
    else
        e->mHeader.clear();
}

u32 video_encoder_bytes_written(VideoEncoder* encoder) {
    if (missing_encoder(encoder, "video_encoder_bytes_written")) return 0;
    if (!encoder->mFeedbackRecorded) {
        // Waiting for a query that no encode was recorded for would never return.
        KIV_LOG_WARNING(kVulkanApiTag, "Vulkan API: video_encoder_bytes_written before any encode was recorded.");
        return 0;
    }
    Device* device = encoder->mDevice;
    // The one feedback value of the pool (bytes written), then the encode's
    // result status: the count means something only for a completed encode.
    struct Feedback {
        u32 bytes;
        i32 status;  // VkQueryResultStatusKHR
    } feedback{0, VK_QUERY_RESULT_STATUS_NOT_READY_KHR};
    if (!vk_check(device->mVideo.getQueryPoolResults(device->mDevice, encoder->mFeedbackQuery, 0, 1, sizeof(feedback),
                                                     &feedback, sizeof(feedback),
                                                     VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_WITH_STATUS_BIT_KHR),
                  "Vulkan API: Failing retrieving video encode stats."))
        return 0;
    switch (feedback.status) {
    case VK_QUERY_RESULT_STATUS_COMPLETE_KHR:
        return feedback.bytes;
    case VK_QUERY_RESULT_STATUS_INSUFFICIENT_BITSTREAM_BUFFER_RANGE_KHR:
        KIV_LOG_ERROR(KIV_ASSERT_TAG,
                      "Vulkan API: The encoded frame did not fit the bitstream buffer's %llu bytes; it has no bitstream.",
                      (unsigned long long)encoder->mBitstreamRange);
        return 0;
    case VK_QUERY_RESULT_STATUS_NOT_READY_KHR:
        report_assertion("Vulkan API: The video encode did not complete; it has no bitstream.");
        return 0;
    default:
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: The video encode failed (status %d); it has no bitstream.",
                      feedback.status);
        return 0;
    }
}

const u8* video_encoder_get_header(VideoEncoder* encoder, u32* size) {
    if (size) *size = 0;
    if (missing_encoder(encoder, "video_encoder_get_header")) return nullptr;
    if (size) *size = encoder->mHeader.size();
    return encoder->mHeader.empty() ? nullptr : encoder->mHeader.data();
}

void video_encoder_set_bitrate(VideoEncoder* encoder, u32 bitrate) {
    if (missing_encoder(encoder, "video_encoder_set_bitrate")) return;
    if (bitrate == 0) {
        report_assertion("Vulkan API: A video bitrate is at least 1; the bitrate is kept.");
        return;
    }
    const u64 usable = usable_bitrate(encoder->mDevice, bitrate);
    if (!within_level(encoder, i32(encoder->mRateControl.layer.frameRateNumerator), usable)) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG,
                      "Vulkan API: A video bitrate of %llu exceeds the stream's H.264 level %s; the bitrate is kept.",
                      (unsigned long long)usable, level_name(encoder->mLevel).c_str());
        return;
    }
    encoder->mRateControl.layer.averageBitrate = usable;
    encoder->mRateControl.layer.maxBitrate = usable;
    encoder->mRateControlDirty = 1;
}

void video_encoder_set_frame_rate(VideoEncoder* encoder, i32 frameRate) {
    if (missing_encoder(encoder, "video_encoder_set_frame_rate")) return;
    if (frameRate < 1) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Vulkan API: A video frame rate is at least 1; %d was given and the rate is kept.",
                      frameRate);
        return;
    }
    if (!within_level(encoder, frameRate, encoder->mRateControl.layer.averageBitrate)) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG,
                      "Vulkan API: A video frame rate of %d exceeds the stream's H.264 level %s; the frame rate is kept.",
                      frameRate, level_name(encoder->mLevel).c_str());
        return;
    }
    encoder->mRateControl.layer.frameRateNumerator = u32(frameRate);
    encoder->mRateControlDirty = 1;
}

void video_encoder_force_idr(VideoEncoder* encoder) {
    if (missing_encoder(encoder, "video_encoder_force_idr")) return;
    encoder->mGop.frameIndex = 0;
}

bool video_encoder_is_idr_frame(VideoEncoder* encoder) {
    if (missing_encoder(encoder, "video_encoder_is_idr_frame")) return false;
    return encoder->mGop.frameIndex == 0;
}

}  // namespace vk_backend
