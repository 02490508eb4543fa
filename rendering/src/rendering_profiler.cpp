// The rendering profiler: CPU phases on the steady clock, GPU stages through
// timestamp queries, and its overlay window.
#include "rendering/rendering_profiler.h"

#include <chrono>

#include "core/bit_utils.h"
#include "core/log.h"
#include "graphics/graphics_api.h"

namespace {

// Returned by the name and label getters for any index past their tables.
constexpr const char* kUnknown = "Unkown";

// Indexed by ProfilerPhase value; the labels are the text drawn on the overlay's CPU bars.
constexpr const char* kPhaseNames[kProfilerPhaseCount] = {"Update", "Pre Render", "Render", "Post Render"};
constexpr const char* kPhaseLabels[kProfilerPhaseCount] = {"Update", "Pre Render", "Render", "PostRender"};

// Indexed by ProfilerStage value, so the order must follow that enum. The names also title the GPU
// debug events and seed each stage's colour, while the labels go on the chart bars.
constexpr const char* kStageNames[kProfilerStageCount] = {
    "Pre Render", "Post Render",  "Render",       "UpdateGeometry", "UpdateRTAS",         "Batch",
    "Sky",        "VGPass",       "Reference PT", "FPT Indirect",   "Denoise",            "FPT Direct",
    "Forward",    "Gaussian Splatting", "Post Process", "Debug",    "Voxel Light Field Trace",
};
constexpr const char* kStageLabels[kProfilerStageCount] = {
    "PreR", "PstT", "Rdr", "UpGeo", "UpRTAS", "Bch", "Sky", "VG", "PTRef",
    "FPTInd", "Denoise", "FPTDir", "Fwd", "GS", "PP", "Dbg", "VLFTrace",
};

// 64-bit FNV-1a with its standard offset basis and prime. It depends only on the text, so a stage
// name gets the same colour in every run.
u64 fnv1a64(const char* text) {
    u64 h = 0xcbf29ce484222325ull;
    for (const char* p = text; *p; ++p) {
        h ^= u8(*p);
        h *= 0x100000001b3ull;
    }
    return h;
}

// The steady clock does not go backwards, so a phase ended after it began gets a non-negative
// span. Nanoseconds are truncated to whole microseconds.
u64 steady_microseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return u64(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) / 1000u;
}

// A function-local static, so the timing getters can return a zeroed reference for any index
// outside their tables.
const ProfilerTiming& zero_timing() {
    static const ProfilerTiming zero;
    return zero;
}

}  // namespace

const char* profiler_phase_name(u32 phase) { return phase < kProfilerPhaseCount ? kPhaseNames[phase] : kUnknown; }
const char* profiler_phase_label(u32 phase) { return phase < kProfilerPhaseCount ? kPhaseLabels[phase] : kUnknown; }
const char* profiler_stage_name(u32 stage) { return stage < kProfilerStageCount ? kStageNames[stage] : kUnknown; }
const char* profiler_stage_label(u32 stage) { return stage < kProfilerStageCount ? kStageLabels[stage] : kUnknown; }

// Chart row for a stage: stages numbered up to Render go on row 0, PostProcess alone on row 2, and
// all others on row 1.
u32 profiler_stage_row(u32 stage) {
    if (stage <= u32(ProfilerStage::Render)) return 0;
    if (stage == u32(ProfilerStage::PostProcess)) return 2;
    return 1;
}

// The low three bytes of the name's hash become red, green and blue, with alpha 1. Out-of-range
// stages share the colour of the fallback name.
float4 profiler_stage_color(u32 stage) {
    const u64 h = fnv1a64(profiler_stage_name(stage));
    return float4{float(h & 0xFF) / 255.0f, float((h >> 8) & 0xFF) / 255.0f, float((h >> 16) & 0xFF) / 255.0f, 1.0f};
}

RenderingProfiler::RenderingProfiler(Allocator* allocator)
    : mAllocator(allocator),
      mPhaseTimings(allocator),
      mQueries(allocator),
      mStageTimings(allocator),
      mStageColors(allocator) {}

// Only reports when release was skipped; the queries themselves are not destroyed here.
RenderingProfiler::~RenderingProfiler() {
    if (!mQueries.empty()) report_assertion("RenderingProfiler: Destroyed before release; its queries are lost.");
    mStageColors.release();
    mStageTimings.release();
    mQueries.release();
    mPhaseTimings.release();
}

// Calling init again first releases the old queries. Without a device every query is null and init
// returns false, but the tables stay sized: stages still emit debug events and read back zero
// timings.
bool RenderingProfiler::init(Device* device) {
    if (!mQueries.empty()) release();
    if (!mPhaseTimings.resize(kProfilerPhaseCount) || !mQueries.resize(kProfilerStageCount) ||
        !mStageTimings.resize(kProfilerStageCount) || !mStageColors.resize(kProfilerStageCount)) {
        report_assertion("RenderingProfiler: Out of memory for the profiler's tables.");
        // Allocation failure leaves the tables empty, so the stage and phase calls do nothing.
        release();
        return false;
    }
    bool ok = true;
    for (u32 s = 0; s < kProfilerStageCount; ++s) {
        mQueries.mData[s] = device ? gfx::create_query(device) : nullptr;
        if (!mQueries.mData[s]) ok = false;
        mStageTimings.mData[s] = ProfilerTiming{};
        mStageColors.mData[s] = profiler_stage_color(s);
    }
    for (ProfilerTiming& t : mPhaseTimings) t = ProfilerTiming{};
    if (!ok) report_assertion("RenderingProfiler: Failed to create the stage queries.");
    return ok;
}

// Stage colours are kept. With the other tables empty, begin, end and collect do nothing until
// init runs again.
void RenderingProfiler::release() {
    for (Query* q : mQueries)
        if (q) gfx::destroy_query(q);
    mQueries.clear();
    mPhaseTimings.clear();
    mStageTimings.clear();
}

void RenderingProfiler::new_frame() {
    for (ProfilerTiming& t : mPhaseTimings) t = ProfilerTiming{};
    for (ProfilerTiming& t : mStageTimings) t = ProfilerTiming{};
}

void RenderingProfiler::begin_phase(ProfilerPhase phase) {
    if (u32(phase) < mPhaseTimings.size()) mPhaseTimings.mData[u32(phase)].start = steady_microseconds();
}

void RenderingProfiler::end_phase(ProfilerPhase phase) {
    if (u32(phase) < mPhaseTimings.size()) mPhaseTimings.mData[u32(phase)].end = steady_microseconds();
}

void RenderingProfiler::begin_stage(CommandBuffer* cmd, ProfilerStage stage) {
    const u32 s = u32(stage);
    if (s >= mQueries.size()) return;  // out of the table, or not initialised
    // The debug event opens before the query and closes after it, so the two nest.
    gfx::cmdb_start_event(cmd, kStageNames[s], &mStageColors.mData[s]);
    if (mQueries.mData[s]) gfx::cmdb_enable_query(cmd, mQueries.mData[s]);
}

void RenderingProfiler::end_stage(CommandBuffer* cmd, ProfilerStage stage) {
    const u32 s = u32(stage);
    if (s >= mQueries.size()) return;
    if (mQueries.mData[s]) gfx::cmdb_disable_query(cmd, mQueries.mData[s]);
    gfx::cmdb_end_event(cmd);
}

void RenderingProfiler::collect() {
    // A phase whose end is not after its start, because it was never ended or never begun, gets
    // duration 0.
    for (ProfilerTiming& t : mPhaseTimings) t.duration = t.end > t.start ? t.end - t.start : 0;
    // Stages read back the queries that begin_stage and end_stage recorded; a stage without a
    // query is reset to zero.
    for (u32 s = 0; s < mQueries.size() && s < mStageTimings.size(); ++s) {
        ProfilerTiming& t = mStageTimings.mData[s];
        if (mQueries.mData[s])
            gfx::query_read_timestamps(mQueries.mData[s], &t.start, &t.end, &t.duration);
        else
            t = ProfilerTiming{};
    }
}

const ProfilerTiming& RenderingProfiler::phase_timing(ProfilerPhase phase) const {
    return u32(phase) < mPhaseTimings.size() ? mPhaseTimings.mData[u32(phase)] : zero_timing();
}

const ProfilerTiming& RenderingProfiler::stage_timing(ProfilerStage stage) const {
    return u32(stage) < mStageTimings.size() ? mStageTimings.mData[u32(stage)] : zero_timing();
}
