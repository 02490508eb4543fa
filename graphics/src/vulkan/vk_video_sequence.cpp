// Parameter sets and GOP sequencing of the H.264 encoder.
#include "vk_video_sequence.h"

#include <cstring>

#include "core/bit_utils.h"

namespace vk_backend {

namespace {

constexpr u32 kMacroblock = 16;

// The counter width field of a value range: log2 of the range less 4 when the
// range needs more than the 16 values that a field of 0 gives.
u8 counter_width_minus4(u32 range) {
    const u32 bits = ceil_log2(range);
    return bits >= 5 ? u8(bits - 4) : u8(0);
}

}  // namespace

const H264LevelLimits* h264_level_table(u32* count) {
    static const H264LevelLimits kLevels[] = {
        {STD_VIDEO_H264_LEVEL_IDC_1_0, 1485, 99, 396, 64},
        {STD_VIDEO_H264_LEVEL_IDC_1_1, 3000, 396, 900, 192},
        {STD_VIDEO_H264_LEVEL_IDC_1_2, 6000, 396, 2376, 384},
        {STD_VIDEO_H264_LEVEL_IDC_1_3, 11880, 396, 2376, 768},
        {STD_VIDEO_H264_LEVEL_IDC_2_0, 11880, 396, 2376, 2000},
        {STD_VIDEO_H264_LEVEL_IDC_2_1, 19800, 792, 4752, 4000},
        {STD_VIDEO_H264_LEVEL_IDC_2_2, 20250, 1620, 8100, 4000},
        {STD_VIDEO_H264_LEVEL_IDC_3_0, 40500, 1620, 8100, 10000},
        {STD_VIDEO_H264_LEVEL_IDC_3_1, 108000, 3600, 18000, 14000},
        {STD_VIDEO_H264_LEVEL_IDC_3_2, 216000, 5120, 20480, 20000},
        {STD_VIDEO_H264_LEVEL_IDC_4_0, 245760, 8192, 32768, 20000},
        {STD_VIDEO_H264_LEVEL_IDC_4_1, 245760, 8192, 32768, 50000},
        {STD_VIDEO_H264_LEVEL_IDC_4_2, 522240, 8704, 34816, 50000},
        {STD_VIDEO_H264_LEVEL_IDC_5_0, 589824, 22080, 110400, 135000},
        {STD_VIDEO_H264_LEVEL_IDC_5_1, 983040, 36864, 184320, 240000},
        {STD_VIDEO_H264_LEVEL_IDC_5_2, 2073600, 36864, 184320, 240000},
        {STD_VIDEO_H264_LEVEL_IDC_6_0, 4177920, 139264, 696320, 240000},
        {STD_VIDEO_H264_LEVEL_IDC_6_1, 8355840, 139264, 696320, 480000},
        {STD_VIDEO_H264_LEVEL_IDC_6_2, 16711680, 139264, 696320, 800000},
    };
    *count = u32(sizeof(kLevels) / sizeof(kLevels[0]));
    return kLevels;
}

StdVideoH264LevelIdc h264_level_for(u32 width, u32 height, u32 frameRate, u64 bitrate) {
    const u64 widthInMbs = (u64(width) + kMacroblock - 1) / kMacroblock;
    const u64 heightInMbs = (u64(height) + kMacroblock - 1) / kMacroblock;
    const u64 frameMbs = widthInMbs * heightInMbs;
    constexpr u64 kReferenceFrames = 1;
    u32 count = 0;
    const H264LevelLimits* levels = h264_level_table(&count);
    for (u32 i = 0; i < count; ++i) {
        const H264LevelLimits& l = levels[i];
        // Neither side of the picture longer than sqrt(8 MaxFS) macroblocks.
        const u64 side = 8ull * l.maxFrameMbs;
        if (frameMbs <= l.maxFrameMbs && widthInMbs * widthInMbs <= side && heightInMbs * heightInMbs <= side &&
            frameMbs * frameRate <= l.maxMbsPerSecond && frameMbs * kReferenceFrames <= l.maxDpbMbs &&
            bitrate <= u64(l.maxBitrateKbps) * 1000u)
            return l.level;
    }
    return STD_VIDEO_H264_LEVEL_IDC_INVALID;
}

H264SequenceLayout h264_sequence_layout(u32 width, u32 height, u32 gopSize, StdVideoH264LevelIdc level) {
    H264SequenceLayout l;
    l.level = level;
    const u32 codedWidth = (width + kMacroblock - 1) / kMacroblock * kMacroblock;
    const u32 codedHeight = (height + kMacroblock - 1) / kMacroblock * kMacroblock;
    l.widthInMbs = codedWidth / kMacroblock;
    l.heightInMbs = codedHeight / kMacroblock;
    l.cropped = codedWidth != width || codedHeight != height;
    // 4:2:0 frame pictures crop in units of two luma samples both ways.
    l.cropRight = l.cropped ? (codedWidth - width) / 2 : 0;
    l.cropBottom = l.cropped ? (codedHeight - height) / 2 : 0;
    // frame_num runs to gopSize - 1, the picture order count to 2 (gopSize - 1).
    l.log2MaxFrameNumMinus4 = counter_width_minus4(gopSize);
    l.log2MaxPocLsbMinus4 = counter_width_minus4(2 * gopSize);
    return l;
}

void h264_fill_sps(const H264SequenceLayout& layout, StdVideoH264SequenceParameterSet& sps) {
    std::memset(&sps, 0, sizeof(sps));
    sps.flags.direct_8x8_inference_flag = 1;
    sps.flags.frame_mbs_only_flag = 1;
    sps.flags.frame_cropping_flag = layout.cropped ? 1 : 0;
    sps.profile_idc = STD_VIDEO_H264_PROFILE_IDC_MAIN;
    sps.level_idc = layout.level;
    sps.chroma_format_idc = STD_VIDEO_H264_CHROMA_FORMAT_IDC_420;
    sps.seq_parameter_set_id = 0;
    sps.bit_depth_luma_minus8 = 0;
    sps.bit_depth_chroma_minus8 = 0;
    sps.log2_max_frame_num_minus4 = layout.log2MaxFrameNumMinus4;
    sps.pic_order_cnt_type = STD_VIDEO_H264_POC_TYPE_0;
    sps.log2_max_pic_order_cnt_lsb_minus4 = layout.log2MaxPocLsbMinus4;
    sps.max_num_ref_frames = 1;
    sps.pic_width_in_mbs_minus1 = layout.widthInMbs - 1;
    sps.pic_height_in_map_units_minus1 = layout.heightInMbs - 1;
    sps.frame_crop_right_offset = layout.cropRight;
    sps.frame_crop_bottom_offset = layout.cropBottom;
}

void h264_fill_pps(StdVideoH264PictureParameterSet& pps) {
    std::memset(&pps, 0, sizeof(pps));
    pps.flags.deblocking_filter_control_present_flag = 1;
    pps.flags.entropy_coding_mode_flag = 1;
    pps.seq_parameter_set_id = 0;
    pps.pic_parameter_set_id = 0;
    pps.weighted_bipred_idc = STD_VIDEO_H264_WEIGHTED_BIPRED_IDC_DEFAULT;
}

H264FramePlan h264_plan_frame(const H264GopState& state) {
    H264FramePlan p;
    const u32 gop = state.gopSize > 0 ? state.gopSize : 1u;
    const u32 n = state.frameIndex % gop;
    p.frameIndex = n;
    p.idr = n == 0;
    p.isReference = gop > 1;
    p.setupSlot = n % 2;
    p.referenceSlot = 1 - p.setupSlot;
    p.setupSlotBeginIndex = state.slotValid[p.setupSlot] ? i32(p.setupSlot) : -1;
    p.hasReference = n > 0;
    p.frameNum = n & 0xFFFFu;
    p.picOrderCnt = i32(2 * n);
    p.idrPicId = p.idr ? state.nextIdrPicId : u16(0);
    if (p.hasReference) {
        p.referenceFrameNum = (n - 1) & 0xFFFFu;
        p.referencePicOrderCnt = i32(2 * n) - 2;
        p.referenceIsIdr = n == 1;
    }
    p.nextFrameIndex = (n + 1) % gop;
    return p;
}

H264GopRemaining h264_gop_remaining(const H264GopState& state) {
    const u32 gop = state.gopSize > 0 ? state.gopSize : 1u;
    const u32 n = state.frameIndex % gop;
    H264GopRemaining r;
    r.i = n == 0 ? 1u : 0u;
    r.p = n == 0 ? gop - 1 : gop - n;
    return r;
}

void h264_commit_frame(H264GopState& state, const H264FramePlan& plan) {
    // A picture that is not a reference leaves its slot empty: the encode does
    // not set the slot up, so it cannot be named as holding a picture later.
    state.slotValid[plan.setupSlot] = plan.isReference ? 1 : 0;
    if (plan.idr) state.nextIdrPicId = u16(state.nextIdrPicId ^ 1u);
    state.frameIndex = plan.nextFrameIndex;
}

}  // namespace vk_backend
