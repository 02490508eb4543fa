#pragma once
// The H.264 encoder: one Vulkan Video encode session for a fixed picture size,
// two reconstructed-picture textures used in turn as setup and reference slots,
// a constant-bit-rate rate controller, the encoded SPS and PPS, and one
// encode-feedback query for the bytes written. Frames are an IDR frame followed
// by P frames, each referring to the one before it, with a new IDR frame every
// GOP (vk_video_sequence.h has the arithmetic).
//
// Only a device with H.264 encode and a video-encode queue family makes an
// encoder; every operation given a null encoder logs one line and does nothing.
#include "core/allocator.h"
#include "core/vector.h"
#include "graphics/graphics_types.h"
#include "vk_common.h"
#include "vk_video_sequence.h"

// The constant-bit-rate settings, kept as the structure chain that the coding
// control and the begin-coding calls take. The structures point at each other:
// chain() links them where they are.
struct VideoRateControl {
    VkVideoEncodeRateControlInfoKHR info{};
    VkVideoEncodeH264RateControlInfoKHR h264{};
    VkVideoEncodeRateControlLayerInfoKHR layer{};
    VkVideoEncodeH264RateControlLayerInfoKHR h264Layer{};

    const VkVideoEncodeRateControlInfoKHR* chain();
};

struct VideoEncoder {
    explicit VideoEncoder(Allocator* allocator)
        : mAllocator(allocator), mSessionMemory(allocator), mHeader(allocator) {}

    Allocator* mAllocator = nullptr;
    Device* mDevice = nullptr;
    u8 mResetPending = 1;       // the next encode resets the session
    u8 mRateControlDirty = 1;   // the next encode applies the rate control
    i32 mWidth = 0;
    i32 mHeight = 0;
    i32 mGopSize = 1;           // frames per GOP, also the IDR period
    // The stream's level (its SPS): the lowest that holds the picture size,
    // frame rate and bitrate the encoder was made for.
    StdVideoH264LevelIdc mLevel = STD_VIDEO_H264_LEVEL_IDC_INVALID;
    vk_backend::H264GopState mGop;          // GOP frame index and the two slots' state
    VkVideoSessionKHR mSession = VK_NULL_HANDLE;
    Vector<VkDeviceMemory> mSessionMemory;  // one allocation per memory requirement
    VkVideoSessionParametersKHR mParameters = VK_NULL_HANDLE;  // one SPS, one PPS
    Texture* mDpb[2] = {};      // "DPB0", "DPB1"
    VkQueryPool mFeedbackQuery = VK_NULL_HANDLE;  // one encode-feedback query
    Vector<u8> mHeader;         // the encoded SPS and PPS
    VideoRateControl mRateControl;         // as set by the caller
    VideoRateControl mAppliedRateControl;  // as the session holds it
    bool mRateControlApplied = false;      // the session holds mAppliedRateControl
    bool mFeedbackRecorded = false;        // an encode has recorded the feedback query
    u64 mBitstreamRange = 0;               // bytes of bitstream buffer the last encode could write
    // The frames left in the GOP, given with each coding scope that carries rate
    // control where the device asks for them.
    VkVideoEncodeH264GopRemainingFrameInfoKHR mGopRemaining{};
};

namespace vk_backend {

// Slots 141 to 148 of the function table.
VideoEncoder* create_video_encoder(Device* device, i32 width, i32 height, u32 bitrate, i32 frameRate, i32 gopSize);
void destroy_video_encoder(VideoEncoder* encoder);
// The bytes of bitstream the last encode wrote; waits for it. 0 with one line
// when the encode did not complete: it failed, or its frame did not fit the
// bitstream buffer (the feedback then holds no count).
u32 video_encoder_bytes_written(VideoEncoder* encoder);
const u8* video_encoder_get_header(VideoEncoder* encoder, u32* size);
void video_encoder_set_bitrate(VideoEncoder* encoder, u32 bitrate);
void video_encoder_set_frame_rate(VideoEncoder* encoder, i32 frameRate);
void video_encoder_force_idr(VideoEncoder* encoder);
bool video_encoder_is_idr_frame(VideoEncoder* encoder);

// Slot 99: records the encoding of one frame of the input texture (the encoder's
// size, two-plane 4:2:0) into the bitstream buffer, on a command buffer made for
// the video-encode queue.
void cmdb_encode_video(CommandBuffer* cmd, VideoEncoder* encoder, Texture* input, GraphicsBuffer* bitstream);

// Reads the encoded SPS and PPS of the session parameters into the header.
void read_encoded_parameters(VideoEncoder* encoder);

// The chain a coding scope begins with: the rate control the session holds
// (null when it holds none), preceded where the device asks for it by the
// frames left in the GOP before the next frame (filled into encoder->mGopRemaining).
const void* video_begin_coding_chain(VideoEncoder* encoder);

// Whether the device can make an encoder of these settings, by its capabilities
// and limits alone (nothing is created); logs the one reason when it cannot.
bool video_encoder_settings_usable(const Device* device, i32 width, i32 height, u32 bitrate, i32 frameRate,
                                   i32 gopSize);

}  // namespace vk_backend
