// The H.264 encoder's picture-independent logic, against values worked out by
// hand: parameter sets from the picture and GOP sizes, the frame sequence of
// GOPs (types, frame numbers, picture order counts, slots), the structures one
// encode hands the device, and when the session is reset or its rate control set.
#include <gtest/gtest.h>

#include <vector>

#include "vulkan/vk_video_encode_info.h"
#include "vulkan/vk_video_formats.h"
#include "vulkan/vk_video_sequence.h"

using namespace vk_backend;

namespace {

struct LayoutCase {
    u32 width, height, gop;
    u32 widthInMbs, heightInMbs;
    bool cropped;
    u32 cropRight, cropBottom;
    u8 frameNumMinus4, pocLsbMinus4;
};

// Macroblocks are 16 x 16; crops count pairs of luma samples; frame_num runs to
// gop - 1 and the picture order count to 2 (gop - 1).
const LayoutCase kLayouts[] = {
    // 1088 coded rows, 8 cropped = 4 pairs; ceil_log2(30) = 5, ceil_log2(60) = 6.
    {1920, 1080, 30, 120, 68, true, 0, 4, 1, 2},
    // Multiples of 16; ceil_log2(16) = 4 (field 0), ceil_log2(32) = 5.
    {1280, 720, 16, 80, 45, false, 0, 0, 0, 1},
    // 1366 -> 1376: 10 columns = 5 pairs; ceil_log2(1) = 0, ceil_log2(2) = 1.
    {1366, 768, 1, 86, 48, true, 5, 0, 0, 0},
    // The smallest even picture in one macroblock; the largest GOP: 2^15 and 2^16.
    {2, 2, 32768, 1, 1, true, 7, 7, 11, 12},
    // ceil_log2(17) = 5, ceil_log2(34) = 6; ceil_log2(8) = 3 and ceil_log2(16) = 4 stay at 0.
    {640, 480, 17, 40, 30, false, 0, 0, 1, 2},
    {3840, 2160, 8, 240, 135, false, 0, 0, 0, 0},
    {720, 486, 2, 45, 31, true, 0, 5, 0, 0},
};

TEST(VideoSequence, LayoutAndParameterSetsFollowThePictureAndGopSizes) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " gop " << c.gop);
        const H264SequenceLayout l = h264_sequence_layout(c.width, c.height, c.gop, STD_VIDEO_H264_LEVEL_IDC_5_1);
        EXPECT_EQ(l.widthInMbs, c.widthInMbs);
        EXPECT_EQ(l.heightInMbs, c.heightInMbs);
        EXPECT_EQ(l.cropped, c.cropped);
        EXPECT_EQ(l.cropRight, c.cropRight);
        EXPECT_EQ(l.cropBottom, c.cropBottom);
        EXPECT_EQ(l.log2MaxFrameNumMinus4, c.frameNumMinus4);
        EXPECT_EQ(l.log2MaxPocLsbMinus4, c.pocLsbMinus4);
        // The counters cover a whole GOP.
        EXPECT_GE(1u << (l.log2MaxFrameNumMinus4 + 4), c.gop);
        EXPECT_GT(1u << (l.log2MaxPocLsbMinus4 + 4), 2 * (c.gop - 1));

        StdVideoH264SequenceParameterSet sps;
        h264_fill_sps(l, sps);
        EXPECT_EQ(sps.pic_width_in_mbs_minus1, c.widthInMbs - 1);
        EXPECT_EQ(sps.pic_height_in_map_units_minus1, c.heightInMbs - 1);
        EXPECT_EQ(sps.flags.frame_cropping_flag, c.cropped ? 1u : 0u);
        EXPECT_EQ(sps.frame_crop_left_offset, 0u);
        EXPECT_EQ(sps.frame_crop_right_offset, c.cropRight);
        EXPECT_EQ(sps.frame_crop_top_offset, 0u);
        EXPECT_EQ(sps.frame_crop_bottom_offset, c.cropBottom);
        EXPECT_EQ(sps.log2_max_frame_num_minus4, c.frameNumMinus4);
        EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb_minus4, c.pocLsbMinus4);
        // What does not depend on the sizes.
        EXPECT_EQ(sps.profile_idc, STD_VIDEO_H264_PROFILE_IDC_MAIN);
        EXPECT_EQ(sps.level_idc, STD_VIDEO_H264_LEVEL_IDC_5_1) << "the layout's level";
        EXPECT_EQ(sps.chroma_format_idc, STD_VIDEO_H264_CHROMA_FORMAT_IDC_420);
        EXPECT_EQ(sps.seq_parameter_set_id, 0);
        EXPECT_EQ(sps.bit_depth_luma_minus8, 0);
        EXPECT_EQ(sps.bit_depth_chroma_minus8, 0);
        EXPECT_EQ(sps.pic_order_cnt_type, STD_VIDEO_H264_POC_TYPE_0);
        EXPECT_EQ(sps.max_num_ref_frames, 1);
        EXPECT_EQ(sps.flags.direct_8x8_inference_flag, 1u);
        EXPECT_EQ(sps.flags.frame_mbs_only_flag, 1u);
        EXPECT_EQ(sps.flags.vui_parameters_present_flag, 0u);
        EXPECT_EQ(sps.pOffsetForRefFrame, nullptr);
        EXPECT_EQ(sps.pScalingLists, nullptr);
        EXPECT_EQ(sps.pSequenceParameterSetVui, nullptr);
    }

    StdVideoH264PictureParameterSet pps;
    h264_fill_pps(pps);
    EXPECT_EQ(pps.seq_parameter_set_id, 0);
    EXPECT_EQ(pps.pic_parameter_set_id, 0);
    EXPECT_EQ(pps.flags.entropy_coding_mode_flag, 1u);
    EXPECT_EQ(pps.flags.deblocking_filter_control_present_flag, 1u);
    EXPECT_EQ(pps.flags.transform_8x8_mode_flag, 0u);
    EXPECT_EQ(pps.num_ref_idx_l0_default_active_minus1, 0);
    EXPECT_EQ(pps.pic_init_qp_minus26, 0);
    EXPECT_EQ(pps.pScalingLists, nullptr);
}

// One frame of a sequence as worked out by hand; -1 stands for "no reference".
struct FrameRow {
    bool idr;
    u32 setupSlot;
    i32 beginIndex;
    i32 referenceSlot;
    u32 frameNum;
    i32 poc;
    i32 referenceFrameNum;
    i32 referencePoc;
    bool referenceIsIdr;
    u16 idrPicId;
};

std::vector<H264FramePlan> run(H264GopState& state, u32 frames) {
    std::vector<H264FramePlan> plans;
    for (u32 i = 0; i < frames; ++i) {
        plans.push_back(h264_plan_frame(state));
        h264_commit_frame(state, plans.back());
    }
    return plans;
}

void expect_rows(const std::vector<H264FramePlan>& plans, const std::vector<FrameRow>& rows) {
    ASSERT_EQ(plans.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const H264FramePlan& p = plans[i];
        const FrameRow& r = rows[i];
        EXPECT_EQ(p.idr, r.idr);
        EXPECT_EQ(p.setupSlot, r.setupSlot);
        EXPECT_EQ(p.setupSlotBeginIndex, r.beginIndex);
        EXPECT_EQ(p.hasReference, r.referenceSlot >= 0);
        if (r.referenceSlot >= 0) {
            EXPECT_EQ(i32(p.referenceSlot), r.referenceSlot);
            EXPECT_EQ(i32(p.referenceFrameNum), r.referenceFrameNum);
            EXPECT_EQ(p.referencePicOrderCnt, r.referencePoc);
            EXPECT_EQ(p.referenceIsIdr, r.referenceIsIdr);
        }
        EXPECT_EQ(p.frameNum, r.frameNum);
        EXPECT_EQ(p.picOrderCnt, r.poc);
        if (r.idr) {
            EXPECT_EQ(p.idrPicId, r.idrPicId);
        }
    }
}

TEST(VideoSequence, GopOfThreeAlternatesSlotsAndRefersToTheFrameBefore) {
    H264GopState state;
    state.gopSize = 3;
    const std::vector<H264FramePlan> plans = run(state, 7);
    expect_rows(plans, {
                           // idr  s  begin ref fn poc rfn rpoc rIdr idrId
                           {true, 0, -1, -1, 0, 0, 0, 0, false, 0},
                           {false, 1, -1, 0, 1, 2, 0, 0, true, 0},
                           {false, 0, 0, 1, 2, 4, 1, 2, false, 0},
                           {true, 0, 0, -1, 0, 0, 0, 0, false, 1},
                           {false, 1, 1, 0, 1, 2, 0, 0, true, 0},
                           {false, 0, 0, 1, 2, 4, 1, 2, false, 0},
                           {true, 0, 0, -1, 0, 0, 0, 0, false, 0},
                       });
    for (const H264FramePlan& p : plans) EXPECT_TRUE(p.isReference);
    EXPECT_EQ(state.frameIndex, 1u);
}

TEST(VideoSequence, GopOfOneMakesEveryFrameAnUnreferencedIdrInSlotZero) {
    H264GopState state;
    state.gopSize = 1;
    const std::vector<H264FramePlan> plans = run(state, 4);
    // No frame is a reference, so slot 0 never holds one when coding begins,
    // and consecutive IDR frames carry different idr_pic_id values.
    expect_rows(plans, {
                           {true, 0, -1, -1, 0, 0, 0, 0, false, 0},
                           {true, 0, -1, -1, 0, 0, 0, 0, false, 1},
                           {true, 0, -1, -1, 0, 0, 0, 0, false, 0},
                           {true, 0, -1, -1, 0, 0, 0, 0, false, 1},
                       });
    for (const H264FramePlan& p : plans) EXPECT_FALSE(p.isReference);
    EXPECT_EQ(state.slotValid[0], 0);
    EXPECT_EQ(state.slotValid[1], 0);
}

TEST(VideoSequence, ForcedIdrAfterThreeFramesWritesTheFourthToSlotZero) {
    H264GopState state;
    state.gopSize = 30;
    run(state, 3);
    state.frameIndex = 0;  // what video_encoder_force_idr does
    const std::vector<H264FramePlan> plans = run(state, 2);
    // Frame 2 left its picture in slot 0, which the IDR frame overwrites in place.
    expect_rows(plans, {
                           {true, 0, 0, -1, 0, 0, 0, 0, false, 1},
                           {false, 1, 1, 0, 1, 2, 0, 0, true, 0},
                       });
}

TEST(VideoSequence, LongGopKeepsCountingWithinItsCounters) {
    H264GopState state;
    state.gopSize = 16;
    const std::vector<H264FramePlan> plans = run(state, 17);
    EXPECT_EQ(plans[15].frameNum, 15u);
    EXPECT_EQ(plans[15].picOrderCnt, 30);
    EXPECT_EQ(plans[15].setupSlot, 1u);
    EXPECT_EQ(plans[15].referenceFrameNum, 14u);
    EXPECT_TRUE(plans[16].idr);
    EXPECT_EQ(plans[16].setupSlot, 0u);
}

TEST(VideoSequence, EncodeStructuresOfAnIdrAndAPFrame) {
    H264GopState state;
    state.gopSize = 4;
    H264EncodeTargets targets;
    targets.extent = {1920, 1080};
    targets.dpbViews[0] = reinterpret_cast<VkImageView>(uintptr_t(0x10));
    targets.dpbViews[1] = reinterpret_cast<VkImageView>(uintptr_t(0x11));
    targets.inputView = reinterpret_cast<VkImageView>(uintptr_t(0x20));
    targets.bitstream = reinterpret_cast<VkBuffer>(uintptr_t(0x30));
    targets.bitstreamRange = 4096;

    // The IDR frame: one slot bound (not yet holding a picture), no reference.
    H264FramePlan plan = h264_plan_frame(state);
    h264_commit_frame(state, plan);
    H264EncodeRecord idr;
    fill_h264_encode_record(idr, plan, targets);
    EXPECT_EQ(idr.beginSlotCount, 1u);
    EXPECT_EQ(idr.beginSlots[0].slotIndex, -1);
    EXPECT_EQ(idr.beginSlots[0].pPictureResource->imageViewBinding, targets.dpbViews[0]);
    EXPECT_EQ(idr.encode.pSetupReferenceSlot->slotIndex, 0);
    EXPECT_EQ(idr.encode.pSetupReferenceSlot->pPictureResource->imageViewBinding, targets.dpbViews[0]);
    EXPECT_EQ(idr.encode.referenceSlotCount, 0u);
    EXPECT_EQ(idr.encode.pReferenceSlots, nullptr);
    EXPECT_EQ(idr.picture.flags.IdrPicFlag, 1u);
    EXPECT_EQ(idr.picture.flags.is_reference, 1u);
    EXPECT_EQ(idr.picture.primary_pic_type, STD_VIDEO_H264_PICTURE_TYPE_IDR);
    EXPECT_EQ(idr.picture.pRefLists, nullptr);
    EXPECT_EQ(idr.slice.slice_type, STD_VIDEO_H264_SLICE_TYPE_I);
    EXPECT_EQ(idr.encode.srcPictureResource.imageViewBinding, targets.inputView);
    EXPECT_EQ(idr.encode.srcPictureResource.codedExtent.width, 1920u);
    EXPECT_EQ(idr.encode.srcPictureResource.codedExtent.height, 1080u);
    EXPECT_EQ(idr.encode.dstBuffer, targets.bitstream);
    EXPECT_EQ(idr.encode.dstBufferOffset, 0u);
    EXPECT_EQ(idr.encode.dstBufferRange, 4096u);
    const auto* h264 = static_cast<const VkVideoEncodeH264PictureInfoKHR*>(idr.encode.pNext);
    ASSERT_NE(h264, nullptr);
    EXPECT_EQ(h264->sType, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PICTURE_INFO_KHR);
    EXPECT_EQ(h264->naluSliceEntryCount, 1u);
    EXPECT_EQ(h264->pNaluSliceEntries->constantQp, 0);
    EXPECT_EQ(h264->pStdPictureInfo, &idr.picture);
    EXPECT_EQ(h264->generatePrefixNalu, VK_FALSE);

    // The first P frame: slot 1 set up, slot 0 (the IDR picture) referred to.
    plan = h264_plan_frame(state);
    h264_commit_frame(state, plan);
    H264EncodeRecord p;
    fill_h264_encode_record(p, plan, targets);
    EXPECT_EQ(p.beginSlotCount, 2u);
    EXPECT_EQ(p.beginSlots[0].slotIndex, -1);
    EXPECT_EQ(p.beginSlots[0].pPictureResource->imageViewBinding, targets.dpbViews[1]);
    EXPECT_EQ(p.beginSlots[1].slotIndex, 0);
    EXPECT_EQ(p.beginSlots[1].pPictureResource->imageViewBinding, targets.dpbViews[0]);
    EXPECT_EQ(p.encode.pSetupReferenceSlot->slotIndex, 1);
    ASSERT_EQ(p.encode.referenceSlotCount, 1u);
    EXPECT_EQ(p.encode.pReferenceSlots->slotIndex, 0);
    const auto* reference = static_cast<const VkVideoEncodeH264DpbSlotInfoKHR*>(p.encode.pReferenceSlots->pNext);
    EXPECT_EQ(reference->pStdReferenceInfo->primary_pic_type, STD_VIDEO_H264_PICTURE_TYPE_IDR);
    EXPECT_EQ(reference->pStdReferenceInfo->FrameNum, 0u);
    EXPECT_EQ(reference->pStdReferenceInfo->PicOrderCnt, 0);
    const auto* setup = static_cast<const VkVideoEncodeH264DpbSlotInfoKHR*>(p.encode.pSetupReferenceSlot->pNext);
    EXPECT_EQ(setup->pStdReferenceInfo->primary_pic_type, STD_VIDEO_H264_PICTURE_TYPE_P);
    EXPECT_EQ(setup->pStdReferenceInfo->FrameNum, 1u);
    EXPECT_EQ(setup->pStdReferenceInfo->PicOrderCnt, 2);
    EXPECT_EQ(p.picture.flags.IdrPicFlag, 0u);
    EXPECT_EQ(p.picture.frame_num, 1u);
    EXPECT_EQ(p.picture.PicOrderCnt, 2);
    EXPECT_EQ(p.slice.slice_type, STD_VIDEO_H264_SLICE_TYPE_P);
    ASSERT_EQ(p.picture.pRefLists, &p.lists);
    EXPECT_EQ(p.lists.num_ref_idx_l0_active_minus1, 0);
    EXPECT_EQ(p.lists.RefPicList0[0], 0);
    for (u32 i = 1; i < STD_VIDEO_H264_MAX_NUM_LIST_REF; ++i) EXPECT_EQ(p.lists.RefPicList0[i], 0xFF);
    for (u32 i = 0; i < STD_VIDEO_H264_MAX_NUM_LIST_REF; ++i) EXPECT_EQ(p.lists.RefPicList1[i], 0xFF);

    // The second P frame sets up slot 0, which holds the IDR picture by now.
    plan = h264_plan_frame(state);
    H264EncodeRecord p2;
    fill_h264_encode_record(p2, plan, targets);
    EXPECT_EQ(p2.beginSlots[0].slotIndex, 0);
    EXPECT_EQ(p2.beginSlots[1].slotIndex, 1);
    EXPECT_EQ(p2.lists.RefPicList0[0], 1);
    EXPECT_EQ(p2.encode.pSetupReferenceSlot->slotIndex, 0);
}

TEST(VideoSequence, ResetOnceThenRateControlOnlyAfterAChange) {
    const VkVideoCodingControlFlagsKHR both =
        VK_VIDEO_CODING_CONTROL_RESET_BIT_KHR | VK_VIDEO_CODING_CONTROL_ENCODE_RATE_CONTROL_BIT_KHR;
    EXPECT_EQ(h264_coding_control_flags(true, true), both);   // the first encode after creation
    EXPECT_EQ(h264_coding_control_flags(false, false), 0u);   // every further one
    EXPECT_EQ(h264_coding_control_flags(false, true), VkVideoCodingControlFlagsKHR(VK_VIDEO_CODING_CONTROL_ENCODE_RATE_CONTROL_BIT_KHR));
}

}  // namespace

// The level is the lowest whose limits (Rec. ITU-T H.264 Table A-1) hold the
// frame size, the macroblock rate, each side of the picture (at most
// sqrt(8 MaxFS) macroblocks) and the bitrate: 4K frames need more than 4.1.
TEST(VideoSequence, LevelFollowsTheFrameSizeRateAndBitrate) {
    struct Case {
        u32 width, height, fps;
        u64 bitrate;
        StdVideoH264LevelIdc level;
        const char* why;
    };
    const Case cases[] = {
        {176, 144, 15, 64000, STD_VIDEO_H264_LEVEL_IDC_1_0, "99 macroblocks at 1485 a second"},
        {352, 288, 30, 2000000, STD_VIDEO_H264_LEVEL_IDC_2_0, "396 at 11880; 2 Mbit/s is above 1.3's 768 kbit/s"},
        {1280, 720, 30, 5000000, STD_VIDEO_H264_LEVEL_IDC_3_1, "3600 macroblocks at 108000"},
        {1280, 720, 60, 5000000, STD_VIDEO_H264_LEVEL_IDC_3_2, "216000 a second"},
        {1920, 1080, 30, 5000000, STD_VIDEO_H264_LEVEL_IDC_4_0, "8160 macroblocks at 244800"},
        {1920, 1080, 30, 40000000, STD_VIDEO_H264_LEVEL_IDC_4_1, "40 Mbit/s is above 4's 20"},
        {1920, 1080, 60, 5000000, STD_VIDEO_H264_LEVEL_IDC_4_2, "489600 a second"},
        {3840, 2160, 30, 20000000, STD_VIDEO_H264_LEVEL_IDC_5_1, "32400 macroblocks: beyond 4.1's 8192"},
        {3840, 2160, 60, 20000000, STD_VIDEO_H264_LEVEL_IDC_5_2, "1944000 a second"},
        {7680, 4320, 30, 50000000, STD_VIDEO_H264_LEVEL_IDC_6_0, "129600 macroblocks"},
        {4096, 128, 1, 1000, STD_VIDEO_H264_LEVEL_IDC_4_0, "256 macroblocks wide: sqrt(8 MaxFS) >= 256 from 4"},
        {8192, 8192, 30, 1000, STD_VIDEO_H264_LEVEL_IDC_INVALID, "262144 macroblocks: no level"},
        {1920, 1080, 30, 900000000, STD_VIDEO_H264_LEVEL_IDC_INVALID, "900 Mbit/s: no level"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(h264_level_for(c.width, c.height, c.fps, c.bitrate), c.level)
            << c.width << "x" << c.height << "@" << c.fps << ": " << c.why;
    // The table rises with the level.
    u32 count = 0;
    const H264LevelLimits* levels = h264_level_table(&count);
    ASSERT_EQ(count, 19u);
    for (u32 i = 1; i < count; ++i) {
        EXPECT_GT(levels[i].level, levels[i - 1].level);
        EXPECT_GE(levels[i].maxMbsPerSecond, levels[i - 1].maxMbsPerSecond);
        EXPECT_GE(levels[i].maxFrameMbs, levels[i - 1].maxFrameMbs);
    }
}

// Before each frame, the rate controller may be told the frames of each type
// left in the GOP, that frame included: one I and gop - 1 P at its start.
TEST(VideoSequence, GopRemainingCountsTheFramesLeftBeforeEachFrame) {
    H264GopState state;
    state.gopSize = 4;
    const u32 expected[][2] = {{1, 3}, {0, 3}, {0, 2}, {0, 1}, {1, 3}};
    for (const auto& e : expected) {
        const H264GopRemaining r = h264_gop_remaining(state);
        EXPECT_EQ(r.i, e[0]) << "frame " << state.frameIndex;
        EXPECT_EQ(r.p, e[1]) << "frame " << state.frameIndex;
        EXPECT_EQ(r.b, 0u);
        h264_commit_frame(state, h264_plan_frame(state));
    }
    H264GopState single;
    single.gopSize = 1;
    const H264GopRemaining r = h264_gop_remaining(single);
    EXPECT_EQ(r.i, 1u);
    EXPECT_EQ(r.p, 0u);
}

// The barrier after an encode names only stages the queue family has: the
// encode's writes, for the host always, for copies where the family has them.
TEST(VideoSequence, BitstreamBarrierNamesTheStagesOfTheEncodeQueue) {
    const BitstreamBarrierScope encodeOnly = bitstream_barrier_scope(VK_QUEUE_VIDEO_ENCODE_BIT_KHR);
    EXPECT_EQ(encodeOnly.srcStages, VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR);
    EXPECT_EQ(encodeOnly.srcAccess, VK_ACCESS_2_VIDEO_ENCODE_WRITE_BIT_KHR);
    EXPECT_EQ(encodeOnly.dstStages, VK_PIPELINE_STAGE_2_HOST_BIT);
    EXPECT_EQ(encodeOnly.dstAccess, VK_ACCESS_2_HOST_READ_BIT);
    const BitstreamBarrierScope withTransfer =
        bitstream_barrier_scope(VK_QUEUE_VIDEO_ENCODE_BIT_KHR | VK_QUEUE_TRANSFER_BIT);
    EXPECT_EQ(withTransfer.dstStages, VK_PIPELINE_STAGE_2_HOST_BIT | VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT);
    EXPECT_EQ(withTransfer.dstAccess, VK_ACCESS_2_HOST_READ_BIT | VK_ACCESS_2_TRANSFER_READ_BIT);
}

// The encoder's images: one kind for input and reconstructed pictures where
// the driver offers both usages together, each its own otherwise.
TEST(VideoSequence, PictureKindsFollowWhatTheDriverOffersForEachUsage) {
    auto entry = [](VkFormat format, VkImageTiling tiling, VkImageCreateFlags flags = 0) {
        VkVideoFormatPropertiesKHR e{};
        e.sType = VK_STRUCTURE_TYPE_VIDEO_FORMAT_PROPERTIES_KHR;
        e.format = format;
        e.imageTiling = tiling;
        e.imageCreateFlags = flags;
        return e;
    };
    constexpr VkFormat kNv12 = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
    constexpr VkFormat kOther = VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM;
    constexpr VkImageUsageFlags kSrc = VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR;
    constexpr VkImageUsageFlags kDpb = VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR;
    const VkVideoFormatPropertiesKHR nv12Linear = entry(kNv12, VK_IMAGE_TILING_LINEAR);
    const VkVideoFormatPropertiesKHR nv12 = entry(kNv12, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT);
    const VkVideoFormatPropertiesKHR other = entry(kOther, VK_IMAGE_TILING_OPTIMAL);

    // Offered together: one kind, optimal tiling chosen, the driver's flags kept.
    const VkVideoFormatPropertiesKHR both[] = {nv12Linear, nv12};
    VideoPictureFormats f = choose_video_picture_formats(both, 2, &nv12, 1, &nv12, 1);
    EXPECT_TRUE(f.usable);
    EXPECT_TRUE(f.combined);
    EXPECT_EQ(f.source.usage, kSrc | kDpb);
    EXPECT_EQ(f.dpb.format, kNv12);
    EXPECT_EQ(f.source.tiling, VK_IMAGE_TILING_OPTIMAL);
    EXPECT_EQ(f.source.flags, VkImageCreateFlags(VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT));

    // Refused together: separate images, the DPB in the format offered for it.
    f = choose_video_picture_formats(nullptr, 0, &nv12Linear, 1, &other, 1);
    EXPECT_TRUE(f.usable);
    EXPECT_FALSE(f.combined);
    EXPECT_EQ(f.source.format, kNv12);
    EXPECT_EQ(f.source.tiling, VK_IMAGE_TILING_LINEAR);
    EXPECT_EQ(f.source.usage, kSrc);
    EXPECT_EQ(f.dpb.format, kOther);
    EXPECT_EQ(f.dpb.usage, kDpb);
    const VkVideoFormatPropertiesKHR dpbChoices[] = {other, nv12};
    EXPECT_EQ(choose_video_picture_formats(nullptr, 0, &nv12, 1, dpbChoices, 2).dpb.format, kNv12)
        << "the input's format where the DPB may have it";

    // No two-plane 4:2:0 input, or no DPB format: no encoder.
    EXPECT_FALSE(choose_video_picture_formats(nullptr, 0, &other, 1, &nv12, 1).usable);
    EXPECT_FALSE(choose_video_picture_formats(nullptr, 0, &nv12, 1, nullptr, 0).usable);
}
