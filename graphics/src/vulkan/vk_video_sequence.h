#pragma once
// The picture-independent side of the H.264 encoder: the sequence and picture
// parameter sets that follow from the picture size and the GOP size, and the
// order of frames inside a GOP (frame types, frame numbers, picture order counts,
// and which of the two reconstructed-picture slots each frame writes and reads).
// Plain functions over plain records: nothing here touches a device.
#include "core/types.h"
#include "vk_common.h"

namespace vk_backend {

// Largest GOP the parameter sets can describe: picture order counts run to
// 2 x (GOP size - 1) and must fit the 16-bit counter of the slice headers.
constexpr i32 kMaxVideoGopSize = 32768;

// The limits of one H.264 level (Rec. ITU-T H.264, Annex A, Table A-1): what a
// stream of that level may ask of a decoder.
struct H264LevelLimits {
    StdVideoH264LevelIdc level;
    u32 maxMbsPerSecond;  // MaxMBPS
    u32 maxFrameMbs;      // MaxFS
    u32 maxDpbMbs;        // MaxDpbMbs
    u32 maxBitrateKbps;   // MaxBR, in 1000 bit/s for the VCL of the Main profile
};
// Levels 1 to 6.2 in increasing order (level 1b, a Baseline-profile level, left out).
const H264LevelLimits* h264_level_table(u32* count);

// The lowest level whose limits hold a Main-profile stream of width x height
// pictures (coded in whole macroblocks) at frameRate frames per second and
// bitrate bits per second with one reference frame: frame size, macroblock
// rate, picture width and height (each at most sqrt(8 MaxFS) macroblocks),
// DPB size and bit rate. STD_VIDEO_H264_LEVEL_IDC_INVALID when none does.
StdVideoH264LevelIdc h264_level_for(u32 width, u32 height, u32 frameRate, u64 bitrate);

// What the SPS says about the picture size and the GOP.
struct H264SequenceLayout {
    u32 widthInMbs = 0;   // width aligned up to 16, in macroblocks
    u32 heightInMbs = 0;  // height aligned up to 16, in macroblocks
    bool cropped = false; // the coded size is larger than the picture
    u32 cropRight = 0;    // in chroma samples (two luma columns each)
    u32 cropBottom = 0;   // in chroma rows (two luma rows each)
    u8 log2MaxFrameNumMinus4 = 0;
    u8 log2MaxPocLsbMinus4 = 0;
    StdVideoH264LevelIdc level = STD_VIDEO_H264_LEVEL_IDC_4_1;
};

// The layout of a width x height picture coded in GOPs of gopSize frames (1 to
// kMaxVideoGopSize) at the given level.
H264SequenceLayout h264_sequence_layout(u32 width, u32 height, u32 gopSize, StdVideoH264LevelIdc level);

// The one SPS (id 0): Main profile, the layout's level, 4:2:0, 8 bit, frame
// pictures only, one reference frame, picture order count type 0, and the
// layout's size, cropping and counter widths.
void h264_fill_sps(const H264SequenceLayout& layout, StdVideoH264SequenceParameterSet& sps);
// The one PPS (id 0 over SPS 0): CABAC, with deblocking-filter control.
void h264_fill_pps(StdVideoH264PictureParameterSet& pps);

// Where the encoder stands in its GOP.
struct H264GopState {
    u32 gopSize = 1;
    u32 frameIndex = 0;          // the next frame's index in the GOP; 0 is an IDR frame
    u8 slotValid[2] = {0, 0};    // the slot holds a reconstructed reference picture
    u16 nextIdrPicId = 0;        // idr_pic_id of the next IDR frame
};

// Everything about one frame that does not depend on its pixels.
struct H264FramePlan {
    u32 frameIndex = 0;          // n
    bool idr = false;            // n == 0
    bool isReference = false;    // later frames may refer to it (GOP size above 1)
    u32 setupSlot = 0;           // n mod 2: receives this frame's reconstruction
    i32 setupSlotBeginIndex = -1;  // the setup slot's index when coding begins: -1 while it holds nothing
    bool hasReference = false;   // n > 0: refers to the frame before it
    u32 referenceSlot = 0;       // 1 - setupSlot
    u32 frameNum = 0;            // n, 16 bits
    i32 picOrderCnt = 0;         // 2n
    u16 idrPicId = 0;            // of an IDR frame; consecutive IDR frames differ
    // The reference picture (meaningful when hasReference).
    u32 referenceFrameNum = 0;   // n - 1
    i32 referencePicOrderCnt = 0;  // 2n - 2
    bool referenceIsIdr = false; // n == 1
    u32 nextFrameIndex = 0;      // (n + 1) mod GOP size
};

// The plan of the next frame.
H264FramePlan h264_plan_frame(const H264GopState& state);

// The frames of each type left in the GOP before the next frame is encoded
// (that frame included), for a rate controller that asks for them
// (VkVideoEncodeH264GopRemainingFrameInfoKHR): one I frame and the P frames
// after it at the start of a GOP, then the P frames still to come.
struct H264GopRemaining {
    u32 i = 0;
    u32 p = 0;
    u32 b = 0;
};
H264GopRemaining h264_gop_remaining(const H264GopState& state);
// Moves the state past a planned frame: its setup slot holds a reference
// picture when the frame is one, and the index moves on.
void h264_commit_frame(H264GopState& state, const H264FramePlan& plan);

}  // namespace vk_backend
