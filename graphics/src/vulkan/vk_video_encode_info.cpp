// The Vulkan structures of one H.264 encode.
#include "vk_video_encode_info.h"

namespace vk_backend {

namespace {

VkVideoPictureResourceInfoKHR picture_resource(VkExtent2D extent, VkImageView view) {
    VkVideoPictureResourceInfoKHR r =
        vk_init<VkVideoPictureResourceInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_PICTURE_RESOURCE_INFO_KHR);
    r.codedOffset = {0, 0};
    r.codedExtent = extent;
    r.baseArrayLayer = 0;
    r.imageViewBinding = view;
    return r;
}

StdVideoH264PictureType picture_type(bool idr) {
    return idr ? STD_VIDEO_H264_PICTURE_TYPE_IDR : STD_VIDEO_H264_PICTURE_TYPE_P;
}

}  // namespace

void fill_h264_encode_record(H264EncodeRecord& r, const H264FramePlan& plan, const H264EncodeTargets& t) {
    r = H264EncodeRecord{};
    const u32 s = plan.setupSlot;
    const u32 ref = plan.referenceSlot;

    // The two pictures and what they hold.
    r.setupPicture = picture_resource(t.extent, t.dpbViews[s]);
    r.referencePicture = picture_resource(t.extent, t.dpbViews[ref]);
    r.setupInfo.primary_pic_type = picture_type(plan.idr);
    r.setupInfo.FrameNum = plan.frameNum;
    r.setupInfo.PicOrderCnt = plan.picOrderCnt;
    r.referenceInfo.primary_pic_type = picture_type(plan.referenceIsIdr);
    r.referenceInfo.FrameNum = plan.referenceFrameNum;
    r.referenceInfo.PicOrderCnt = plan.referencePicOrderCnt;
    r.setupDpb = vk_init<VkVideoEncodeH264DpbSlotInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_DPB_SLOT_INFO_KHR);
    r.setupDpb.pStdReferenceInfo = &r.setupInfo;
    r.referenceDpb = vk_init<VkVideoEncodeH264DpbSlotInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_DPB_SLOT_INFO_KHR);
    r.referenceDpb.pStdReferenceInfo = &r.referenceInfo;

    r.beginSlots[0] = vk_init<VkVideoReferenceSlotInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR);
    r.beginSlots[0].pNext = &r.setupDpb;
    r.beginSlots[0].slotIndex = plan.setupSlotBeginIndex;
    r.beginSlots[0].pPictureResource = &r.setupPicture;
    r.beginSlots[1] = vk_init<VkVideoReferenceSlotInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR);
    r.beginSlots[1].pNext = &r.referenceDpb;
    r.beginSlots[1].slotIndex = i32(ref);
    r.beginSlots[1].pPictureResource = &r.referencePicture;
    r.beginSlotCount = plan.hasReference ? 2u : 1u;

    // The picture: IDR or P, one slice, a P frame predicted from the frame before.
    for (u32 i = 0; i < STD_VIDEO_H264_MAX_NUM_LIST_REF; ++i) {
        r.lists.RefPicList0[i] = STD_VIDEO_H264_NO_REFERENCE_PICTURE;
        r.lists.RefPicList1[i] = STD_VIDEO_H264_NO_REFERENCE_PICTURE;
    }
    r.lists.RefPicList0[0] = u8(ref);
    r.picture.flags.IdrPicFlag = plan.idr ? 1 : 0;
    r.picture.flags.is_reference = plan.isReference ? 1 : 0;
    r.picture.seq_parameter_set_id = 0;
    r.picture.pic_parameter_set_id = 0;
    r.picture.idr_pic_id = plan.idrPicId;
    r.picture.primary_pic_type = picture_type(plan.idr);
    r.picture.frame_num = plan.frameNum;
    r.picture.PicOrderCnt = plan.picOrderCnt;
    r.picture.pRefLists = plan.hasReference ? &r.lists : nullptr;
    r.slice.slice_type = plan.idr ? STD_VIDEO_H264_SLICE_TYPE_I : STD_VIDEO_H264_SLICE_TYPE_P;
    r.nalu = vk_init<VkVideoEncodeH264NaluSliceInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_NALU_SLICE_INFO_KHR);
    r.nalu.constantQp = 0;  // the rate control chooses
    r.nalu.pStdSliceHeader = &r.slice;
    r.h264 = vk_init<VkVideoEncodeH264PictureInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PICTURE_INFO_KHR);
    r.h264.naluSliceEntryCount = 1;
    r.h264.pNaluSliceEntries = &r.nalu;
    r.h264.pStdPictureInfo = &r.picture;
    r.h264.generatePrefixNalu = VK_FALSE;

    // The encode writes the reconstruction to the setup slot and reads the
    // reference of a P frame.
    r.setupSlot = r.beginSlots[0];
    r.setupSlot.slotIndex = i32(s);
    r.encode = vk_init<VkVideoEncodeInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_ENCODE_INFO_KHR);
    r.encode.pNext = &r.h264;
    r.encode.dstBuffer = t.bitstream;
    r.encode.dstBufferOffset = 0;
    r.encode.dstBufferRange = t.bitstreamRange;
    r.encode.srcPictureResource = picture_resource(t.extent, t.inputView);
    r.encode.pSetupReferenceSlot = &r.setupSlot;
    r.encode.referenceSlotCount = plan.hasReference ? 1u : 0u;
    r.encode.pReferenceSlots = plan.hasReference ? &r.beginSlots[1] : nullptr;
}

BitstreamBarrierScope bitstream_barrier_scope(VkQueueFlags queueFamilyFlags) {
    BitstreamBarrierScope scope;
    scope.srcStages = VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR;
    scope.srcAccess = VK_ACCESS_2_VIDEO_ENCODE_WRITE_BIT_KHR;
    scope.dstStages = VK_PIPELINE_STAGE_2_HOST_BIT;
    scope.dstAccess = VK_ACCESS_2_HOST_READ_BIT;
    // Transfer stages exist on families with transfer, graphics or compute.
    if (queueFamilyFlags & (VK_QUEUE_TRANSFER_BIT | VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) {
        scope.dstStages |= VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
        scope.dstAccess |= VK_ACCESS_2_TRANSFER_READ_BIT;
    }
    return scope;
}

VkVideoCodingControlFlagsKHR h264_coding_control_flags(bool resetPending, bool rateControlDirty) {
    if (resetPending) return VK_VIDEO_CODING_CONTROL_RESET_BIT_KHR | VK_VIDEO_CODING_CONTROL_ENCODE_RATE_CONTROL_BIT_KHR;
    if (rateControlDirty) return VK_VIDEO_CODING_CONTROL_ENCODE_RATE_CONTROL_BIT_KHR;
    return 0;
}

}  // namespace vk_backend
