// The encode command of the H.264 encoder: the checks of its arguments, session
// reset and rate-control updates, the layouts of the pictures, and the coding
// scope with the feedback query around the encode (whose structures
// vk_video_encode_info.cpp fills).
#include "vk_command_buffer.h"
#include "vk_conversions.h"
#include "vk_device.h"
#include "vk_resources.h"
#include "vk_video_encode_info.h"
#include "vk_video_encoder.h"

namespace vk_backend {

namespace {

// Moves a picture to a video layout on the video-encode queue. The queue may
// have no transfer or shader stages, so the barrier names all commands for
// whatever wrote the picture before (a copy or a shader on the graphics queue,
// finished before this submission), and the encode as what comes next.
void transition_picture(VkCommandBuffer cmd, Texture* texture, VkImageLayout layout) {
    if (texture->mLayout == u32(layout)) return;
    VkImageMemoryBarrier2 barrier = vk_init<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR;
    barrier.dstAccessMask = VK_ACCESS_2_VIDEO_ENCODE_READ_BIT_KHR;
    if (layout == VK_IMAGE_LAYOUT_VIDEO_ENCODE_DPB_KHR) barrier.dstAccessMask |= VK_ACCESS_2_VIDEO_ENCODE_WRITE_BIT_KHR;
    barrier.oldLayout = VkImageLayout(texture->mLayout);
    barrier.newLayout = layout;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = texture->mImage;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, texture->mMipCount, 0, 1};
    record_barriers(cmd, nullptr, 0, nullptr, 0, &barrier, 1);
    texture->mLayout = u32(layout);
}

// Begins a coding scope with the session, its parameters and the reference slots;
// names the rate control the session holds, if any (the scope must state it),
// with the frames left in the GOP where the device asks for them.
void begin_coding(CommandBuffer* cmd, VideoEncoder* e, const VkVideoReferenceSlotInfoKHR* slots, u32 slotCount) {
    VkVideoBeginCodingInfoKHR begin = vk_init<VkVideoBeginCodingInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_BEGIN_CODING_INFO_KHR);
    begin.pNext = video_begin_coding_chain(e);
    begin.videoSession = e->mSession;
    begin.videoSessionParameters = e->mParameters;
    begin.referenceSlotCount = slotCount;
    begin.pReferenceSlots = slots;
    e->mDevice->mVideo.cmdBeginVideoCoding(cmd->mCommandBuffer, &begin);
}

void end_coding(CommandBuffer* cmd, VideoEncoder* e) {
    VkVideoEndCodingInfoKHR end = vk_init<VkVideoEndCodingInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_END_CODING_INFO_KHR);
    e->mDevice->mVideo.cmdEndVideoCoding(cmd->mCommandBuffer, &end);
}

// A coding scope of its own around one coding-control command: a session reset
// and/or the caller's rate control. The header is read again afterwards.
void video_coding_control(CommandBuffer* cmd, VideoEncoder* e, VkVideoCodingControlFlagsKHR flags) {
    begin_coding(cmd, e, nullptr, 0);
    VkVideoCodingControlInfoKHR control = vk_init<VkVideoCodingControlInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_CODING_CONTROL_INFO_KHR);
    control.flags = flags;
    control.pNext = e->mRateControl.chain();
    e->mDevice->mVideo.cmdControlVideoCoding(cmd->mCommandBuffer, &control);
    end_coding(cmd, e);
    if (flags & VK_VIDEO_CODING_CONTROL_ENCODE_RATE_CONTROL_BIT_KHR) {
        e->mAppliedRateControl = e->mRateControl;
        e->mRateControlApplied = true;
    }
    read_encoded_parameters(e);
}

// What the encode command checks before recording anything: the records, the
// queue the command buffer runs on, and the input and output resources.
bool encode_arguments_usable(CommandBuffer* cmd, VideoEncoder* e, Texture* input, GraphicsBuffer* bitstream) {
    if (!cmd || !e || !input || !bitstream) {
        report_assertion("Vulkan API: cmdb_encode_video needs a command buffer, an encoder, an input texture and a "
                         "bitstream buffer.");
        return false;
    }
    if (cmd->mDevice != e->mDevice || cmd->mQueueFamily != e->mDevice->mVideoFamily) {
        report_assertion("Vulkan API: cmdb_encode_video records on a command buffer made for the video-encode queue.");
        return false;
    }
    if (!is_video_format(input->mFormat)) {
        report_assertion("Vulkan API: The video encoder's input is a two-plane 4:2:0 (NV12) texture.");
        return false;
    }
    if (input->mWidth != u32(e->mWidth) || input->mHeight != u32(e->mHeight)) {
        report_assertion("Vulkan API: The provided image is not the right resolution for the video encoder.");
        // A larger picture is encoded from its top-left corner; a smaller one would
        // be read past its edges.
        if (input->mWidth < u32(e->mWidth) || input->mHeight < u32(e->mHeight)) return false;
    }
    const u64 alignment = e->mDevice->mVideoLimits.bitstreamSizeAlignment;
    if (!(bitstream->mFlags & u32(EGraphicsBufferFlags::VideoBitstream)) ||
        (bitstream->mFlags & u32(EGraphicsBufferFlags::Exportable)) || bitstream->mSize < alignment) {
        report_assertion("Vulkan API: The video encoder writes into a VideoBitstream buffer.");
        return false;
    }
    return true;
}

}  // namespace

void cmdb_encode_video(CommandBuffer* cmd, VideoEncoder* e, Texture* input, GraphicsBuffer* bitstream) {
    if (!encode_arguments_usable(cmd, e, input, bitstream)) return;
    const VkCommandBuffer vkCmd = cmd->mCommandBuffer;

    // The first encode resets the session (which then holds no rate control and
    // no reference pictures) and applies the rate control; a later change of
    // bitrate or frame rate is applied before the next frame.
    const VkVideoCodingControlFlagsKHR control = h264_coding_control_flags(e->mResetPending, e->mRateControlDirty);
    if (control & VK_VIDEO_CODING_CONTROL_RESET_BIT_KHR) {
        transition_picture(vkCmd, e->mDpb[0], VK_IMAGE_LAYOUT_VIDEO_ENCODE_DPB_KHR);
        transition_picture(vkCmd, e->mDpb[1], VK_IMAGE_LAYOUT_VIDEO_ENCODE_DPB_KHR);
        e->mRateControlApplied = false;
        e->mGop.slotValid[0] = 0;
        e->mGop.slotValid[1] = 0;
    }
    if (control) video_coding_control(cmd, e, control);
    e->mResetPending = 0;
    e->mRateControlDirty = 0;

    transition_picture(vkCmd, input, VK_IMAGE_LAYOUT_VIDEO_ENCODE_SRC_KHR);
    vkCmdResetQueryPool(vkCmd, e->mFeedbackQuery, 0, 1);

    const H264FramePlan plan = h264_plan_frame(e->mGop);
    H264EncodeTargets targets;
    targets.extent = {u32(e->mWidth), u32(e->mHeight)};
    targets.dpbViews[0] = e->mDpb[0]->mView;
    targets.dpbViews[1] = e->mDpb[1]->mView;
    targets.inputView = input->mView;
    targets.bitstream = bitstream->mBuffer;
    // The whole buffer, in the device's size granularity.
    const u64 alignment = e->mDevice->mVideoLimits.bitstreamSizeAlignment;
    targets.bitstreamRange = bitstream->mSize / alignment * alignment;
    e->mBitstreamRange = targets.bitstreamRange;
    H264EncodeRecord record;
    fill_h264_encode_record(record, plan, targets);

    begin_coding(cmd, e, record.beginSlots, record.beginSlotCount);
    vkCmdBeginQuery(vkCmd, e->mFeedbackQuery, 0, 0);
    e->mDevice->mVideo.cmdEncodeVideo(vkCmd, &record.encode);
    vkCmdEndQuery(vkCmd, e->mFeedbackQuery, 0);
    end_coding(cmd, e);
    e->mFeedbackRecorded = true;
    h264_commit_frame(e->mGop, plan);
}

}  // namespace vk_backend
