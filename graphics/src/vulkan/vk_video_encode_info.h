#pragma once
// The Vulkan structures of one H.264 encode, filled from a frame plan: the
// reference slots that the coding scope binds, the picture and slice
// information, and the encode itself. Kept apart from the recording so that
// what an encode asks of the device can be checked without one.
#include "core/types.h"
#include "vk_common.h"
#include "vk_video_sequence.h"

namespace vk_backend {

// Every structure of one encode, linked to each other: fill it in place and do
// not copy or move it afterwards.
struct H264EncodeRecord {
    VkVideoPictureResourceInfoKHR setupPicture{};
    VkVideoPictureResourceInfoKHR referencePicture{};
    StdVideoEncodeH264ReferenceInfo setupInfo{};
    StdVideoEncodeH264ReferenceInfo referenceInfo{};
    VkVideoEncodeH264DpbSlotInfoKHR setupDpb{};
    VkVideoEncodeH264DpbSlotInfoKHR referenceDpb{};
    // What the coding scope binds: the setup picture (at its slot once that holds
    // a picture, else unassociated), then the reference of a P frame.
    VkVideoReferenceSlotInfoKHR beginSlots[2]{};
    u32 beginSlotCount = 0;
    StdVideoEncodeH264ReferenceListsInfo lists{};
    StdVideoEncodeH264PictureInfo picture{};
    StdVideoEncodeH264SliceHeader slice{};
    VkVideoEncodeH264NaluSliceInfoKHR nalu{};
    VkVideoEncodeH264PictureInfoKHR h264{};
    VkVideoReferenceSlotInfoKHR setupSlot{};
    VkVideoEncodeInfoKHR encode{};
};

// The pictures and the output of one encode.
struct H264EncodeTargets {
    VkExtent2D extent = {0, 0};                          // the encoder's picture size
    VkImageView dpbViews[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};  // the two slots' pictures
    VkImageView inputView = VK_NULL_HANDLE;
    VkBuffer bitstream = VK_NULL_HANDLE;
    u64 bitstreamRange = 0;                              // bytes the encode may write from offset 0
};

void fill_h264_encode_record(H264EncodeRecord& record, const H264FramePlan& plan, const H264EncodeTargets& targets);

// The barrier that follows an encode into a bitstream buffer, on the queue
// that ran it: the encode's writes, made available to what the queue family
// (its capabilities given) can read them with: always the host (a mapped
// bitstream), and copies where the family also has transfer. A copy on another
// queue is ordered by the wait on this queue's submission.
struct BitstreamBarrierScope {
    VkPipelineStageFlags2 srcStages = 0;
    VkAccessFlags2 srcAccess = 0;
    VkPipelineStageFlags2 dstStages = 0;
    VkAccessFlags2 dstAccess = 0;
};
BitstreamBarrierScope bitstream_barrier_scope(VkQueueFlags queueFamilyFlags);

// The coding-control flags an encode records before its frame: a reset (with the
// rate control) when one is pending, the rate control alone when it changed,
// else none.
VkVideoCodingControlFlagsKHR h264_coding_control_flags(bool resetPending, bool rateControlDirty);

}  // namespace vk_backend
