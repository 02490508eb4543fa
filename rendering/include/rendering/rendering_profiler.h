#pragma once
// RenderingProfiler: the last frame's timings at two levels, four CPU phases of
// the renderer (steady clock) and seventeen GPU stages (a pair of timestamps
// recorded around each pass), with a Dear ImGui window that draws them as bars.
//
// Per frame: new_frame; phase 1 around pre-rendering with stage 0 inside (and
// stages 3 and 4 inside stage 0); phase 2 around the frame function with stage
// 2 around the mode's passes; collect; phase 3 around post-rendering with
// stage 1 inside (read by the next frame's collect). Phase 0 brackets the
// renderer's update. Nothing is allocated per frame.
#include "core/allocator.h"
#include "core/math/vector_types.h"
#include "core/types.h"
#include "core/vector.h"
#include "graphics/graphics_types.h"

// One measured interval, in microseconds (GPU stages: start and end in raw
// ticks, duration in microseconds).
struct ProfilerTiming {
    u64 start = 0;
    u64 end = 0;
    u64 duration = 0;

    // Start and end set and different, and longer than one microsecond.
    bool valid() const { return start != 0 && end != 0 && start != end && duration > 1; }
};
static_assert(sizeof(ProfilerTiming) == 24);

enum class ProfilerPhase : u32 {
    Update = 0,
    PreRender = 1,
    Render = 2,
    PostRender = 3,
    Count = 4,
};

enum class ProfilerStage : u32 {
    PreRender = 0,
    PostRender = 1,
    Render = 2,
    UpdateGeometry = 3,
    UpdateRTAS = 4,
    Batch = 5,
    Sky = 6,
    VGPass = 7,
    ReferencePT = 8,
    FPTIndirect = 9,
    Denoise = 10,
    FPTDirect = 11,
    Forward = 12,
    GaussianSplatting = 13,
    PostProcess = 14,
    Debug = 15,
    VoxelLightFieldTrace = 16,
    Count = 17,
};

constexpr u32 kProfilerPhaseCount = u32(ProfilerPhase::Count);
constexpr u32 kProfilerStageCount = u32(ProfilerStage::Count);

// Names by number; "Unkown" for a number outside the table.
const char* profiler_phase_name(u32 phase);   // "Update", "Pre Render", "Render", "Post Render"
const char* profiler_phase_label(u32 phase);  // the window's labels: phase 3 is "PostRender"
const char* profiler_stage_name(u32 stage);   // long names: debug markers and colours
const char* profiler_stage_label(u32 stage);  // short labels of the window
// Row of a stage's bar in the window: 0 for stages 0-2, 2 for stage 14, else 1.
u32 profiler_stage_row(u32 stage);
// Debug-marker colour of a stage: bytes 0, 1, 2 of the 64-bit FNV-1a hash of its
// long name as red, green, blue (each / 255), alpha 1.
float4 profiler_stage_color(u32 stage);

class RenderingProfiler {
public:
    explicit RenderingProfiler(Allocator* allocator);
    ~RenderingProfiler();
    RenderingProfiler(const RenderingProfiler&) = delete;
    RenderingProfiler& operator=(const RenderingProfiler&) = delete;

    // Sizes the tables and creates one timestamp query per stage. False (with a
    // line) when a table cannot be sized or a query cannot be created; the
    // stages without a query then record nothing and read as zeros.
    bool init(Device* device);
    // Destroys the queries and empties the tables.
    void release();

    // Zeroes every phase and stage timing.
    void new_frame();
    // The steady clock in microseconds as the phase's start / end.
    void begin_phase(ProfilerPhase phase);
    void end_phase(ProfilerPhase phase);
    // Debug marker plus first timestamp / second timestamp plus end of marker.
    void begin_stage(CommandBuffer* cmd, ProfilerStage stage);
    void end_stage(CommandBuffer* cmd, ProfilerStage stage);
    // Phase durations, and every stage's timestamps read back (waits for the
    // GPU). A stage not recorded since its last read reads as zeros.
    void collect();

    // Draws the "Rendering Profiler" window into the current Dear ImGui frame.
    void draw_window() const;

    const ProfilerTiming& phase_timing(ProfilerPhase phase) const;
    const ProfilerTiming& stage_timing(ProfilerStage stage) const;
    bool initialized() const { return mQueries.size() == kProfilerStageCount; }

    Allocator* mAllocator;
    Vector<ProfilerTiming> mPhaseTimings;  // 4
    Vector<Query*> mQueries;               // 17
    Vector<ProfilerTiming> mStageTimings;  // 17
    Vector<float4> mStageColors;           // 17
};
