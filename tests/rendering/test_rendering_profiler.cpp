// The rendering profiler: names, CPU phases, GPU timestamps on the device and
// the bars of its window.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "core/bit_utils.h"
#include "core/memory_globals.h"
#include "rendering/rendering_profiler.h"
#include "rendering_test_support.h"

namespace {

TEST(RenderingProfilerNames, PhasesAndStagesByNumber) {
    const char* phases[] = {"Update", "Pre Render", "Render", "Post Render"};
    for (u32 p = 0; p < 4; ++p) EXPECT_STREQ(profiler_phase_name(p), phases[p]);
    // Labels are checked separately from names because they can differ: phase 3 has the label
    // "PostRender" but the name "Post Render", while phase 1 has the same text for both.
    EXPECT_STREQ(profiler_phase_label(3), "PostRender");
    EXPECT_STREQ(profiler_phase_label(1), "Pre Render");

    struct Stage {
        ProfilerStage stage;
        const char* name;
        const char* label;
        // The row of the window that the stage's bar is expected to sit in, compared with
        // profiler_stage_row.
        u32 row;
    };
    const Stage stages[] = {
        {ProfilerStage::PreRender, "Pre Render", "PreR", 0},
        {ProfilerStage::PostRender, "Post Render", "PstT", 0},
        {ProfilerStage::Render, "Render", "Rdr", 0},
        {ProfilerStage::UpdateGeometry, "UpdateGeometry", "UpGeo", 1},
        {ProfilerStage::Denoise, "Denoise", "Denoise", 1},
        {ProfilerStage::GaussianSplatting, "Gaussian Splatting", "GS", 1},
        {ProfilerStage::PostProcess, "Post Process", "PP", 2},
        {ProfilerStage::VoxelLightFieldTrace, "Voxel Light Field Trace", "VLFTrace", 1},
    };
    for (const Stage& s : stages) {
        EXPECT_STREQ(profiler_stage_name(u32(s.stage)), s.name);
        EXPECT_STREQ(profiler_stage_label(u32(s.stage)), s.label);
        EXPECT_EQ(profiler_stage_row(u32(s.stage)), s.row) << s.name;
    }
    // 4 is one past the four phases, so it is checked only as a phase number; 17 and the largest
    // u32 are checked against both tables.
    for (u32 outside : {4u, 17u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(profiler_phase_name(outside == 4 ? 4 : outside), "Unkown");
        if (outside != 4) {
            EXPECT_STREQ(profiler_stage_name(outside), "Unkown");
            EXPECT_STREQ(profiler_stage_label(outside), "Unkown");
        }
    }

    // Debug-marker colour: low three bytes of FNV-1a("Sky").
    u64 h = 0xcbf29ce484222325ull;
    // Each byte is XORed in and then multiplied by the prime, wrapping at 64 bits; only the low
    // three bytes of the result feed the colour, as x, y and z over 255, and alpha stays 1.
    for (const char* c = "Sky"; *c; ++c) h = (h ^ u8(*c)) * 0x100000001b3ull;
    const float4 color = profiler_stage_color(u32(ProfilerStage::Sky));
    EXPECT_FLOAT_EQ(color.x, float(h & 0xFF) / 255.0f);
    EXPECT_FLOAT_EQ(color.y, float((h >> 8) & 0xFF) / 255.0f);
    EXPECT_FLOAT_EQ(color.z, float((h >> 16) & 0xFF) / 255.0f);
    EXPECT_FLOAT_EQ(color.w, 1.0f);
}

TEST(ProfilerTimingTest, ValidOnlyWithBothEndsAndMoreThanAMicrosecond) {
    // Fields run start, end, duration: {10, 20, 10} is the only valid case, since a zero start or
    // end, an end equal to its start, or a duration of 1 each fail.
    EXPECT_TRUE((ProfilerTiming{10, 20, 10}.valid()));
    EXPECT_FALSE((ProfilerTiming{0, 20, 20}.valid()));
    EXPECT_FALSE((ProfilerTiming{10, 0, 10}.valid()));
    EXPECT_FALSE((ProfilerTiming{10, 10, 5}.valid()));
    EXPECT_FALSE((ProfilerTiming{10, 11, 1}.valid()));
}

class RenderingProfilerTest : public RenderingGpuTest {
protected:
    void TearDown() override {
        mProfiler.release();
        mStorage.reset();  // its tables go back before the memory check
        RenderingGpuTest::TearDown();
    }
    // The profiler is held in an optional so TearDown can destroy it before the base class checks
    // memory; mStorage is declared before mProfiler, so the reference binds to a constructed
    // object.
    std::optional<RenderingProfiler> mStorage{std::in_place, memory_globals::default_allocator()};
    RenderingProfiler& mProfiler = *mStorage;
};

TEST_F(RenderingProfilerTest, CpuPhasesMeasureTheSteadyClock) {
    ASSERT_TRUE(mProfiler.init(mDevice));
    mProfiler.new_frame();
    mProfiler.begin_phase(ProfilerPhase::Render);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    mProfiler.end_phase(ProfilerPhase::Render);
    mProfiler.collect();
    const ProfilerTiming& render = mProfiler.phase_timing(ProfilerPhase::Render);
    EXPECT_TRUE(render.valid());
    // Durations are in microseconds, so a 3 ms sleep gives at least 3000; the upper bound of 3 s
    // only allows for a slow machine.
    EXPECT_GE(render.duration, 3000u);
    EXPECT_LT(render.duration, 3000000u);
    // The duration must be derived from the two stored ends, not measured separately.
    EXPECT_EQ(render.duration, render.end - render.start);
    EXPECT_FALSE(mProfiler.phase_timing(ProfilerPhase::Update).valid()) << "a phase that did not run";

    // An end before its start (a bracket left open from an earlier frame) reads as nothing.
    mProfiler.end_phase(ProfilerPhase::Update);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Begin comes after end here, so the stored start is later than the end and collect must
    // report a duration of 0 rather than a wrapped value.
    mProfiler.begin_phase(ProfilerPhase::Update);
    mProfiler.collect();
    EXPECT_EQ(mProfiler.phase_timing(ProfilerPhase::Update).duration, 0u);

    // new_frame clears the phase timings, so the Render phase measured above reads as zero.
    mProfiler.new_frame();
    EXPECT_EQ(mProfiler.phase_timing(ProfilerPhase::Render).start, 0u);
    EXPECT_EQ(mProfiler.phase_timing(ProfilerPhase::Render).duration, 0u);
}

TEST_F(RenderingProfilerTest, GpuStagesReadTheTimestampsOfWhatRanAndZerosOtherwise) {
    ASSERT_TRUE(mProfiler.init(mDevice));
    EXPECT_TRUE(mProfiler.initialized());
    // Enough copying for the timestamps to lie more than a microsecond apart.
    constexpr u64 kBytes = 32ull << 20;
    GraphicsBuffer* a = gfx::create_graphics_buffer(mDevice, kBytes, 4, EGraphicsBufferType::Default, 0, "a");
    GraphicsBuffer* b = gfx::create_graphics_buffer(mDevice, kBytes, 4, EGraphicsBufferType::Default, 0, "b");
    ASSERT_TRUE(a && b);

    mProfiler.new_frame();
    begin();
    // Render is opened first and closed last, so its timestamps must bracket Forward's.
    mProfiler.begin_stage(mCmd, ProfilerStage::Render);
    mProfiler.begin_stage(mCmd, ProfilerStage::Forward);
    for (int i = 0; i < 4; ++i) {
        gfx::cmdb_copy_graphics_buffer(mCmd, a, 0, b, 0, kBytes);
        gfx::cmdb_copy_graphics_buffer(mCmd, b, 0, a, 0, kBytes);
    }
    mProfiler.end_stage(mCmd, ProfilerStage::Forward);
    mProfiler.end_stage(mCmd, ProfilerStage::Render);
    submit_and_wait();
    // The timestamps can only be read after submit_and_wait, once the GPU has written them.
    mProfiler.collect();

    const ProfilerTiming& render = mProfiler.stage_timing(ProfilerStage::Render);
    const ProfilerTiming& forward = mProfiler.stage_timing(ProfilerStage::Forward);
    EXPECT_TRUE(render.valid()) << render.start << " " << render.end << " " << render.duration;
    EXPECT_TRUE(forward.valid());
    EXPECT_GT(render.end, render.start);
    EXPECT_LE(render.start, forward.start) << "stage 2 encloses the passes";
    EXPECT_GE(render.end, forward.end);
    EXPECT_GE(render.duration, forward.duration);
    const ProfilerTiming& denoise = mProfiler.stage_timing(ProfilerStage::Denoise);
    EXPECT_EQ(denoise.start, 0u);
    EXPECT_EQ(denoise.end, 0u);
    EXPECT_EQ(denoise.duration, 0u);

    // Read once: the next collect without new recording reads zeros.
    mProfiler.collect();
    EXPECT_FALSE(mProfiler.stage_timing(ProfilerStage::Render).valid());
    EXPECT_EQ(mProfiler.stage_timing(ProfilerStage::Render).duration, 0u);

    // Numbers outside the table record nothing.
    begin();
    // Stage 17 is outside the table, so these calls must not write a timestamp and the read must
    // return an invalid timing.
    mProfiler.begin_stage(mCmd, ProfilerStage(17));
    mProfiler.end_stage(mCmd, ProfilerStage(17));
    submit_and_wait();
    EXPECT_FALSE(mProfiler.stage_timing(ProfilerStage(17)).valid());

    gfx::destroy_graphics_buffer(a);
    gfx::destroy_graphics_buffer(b);
    mProfiler.release();
    EXPECT_FALSE(mProfiler.initialized());
}

TEST(RenderingProfilerUninitialised, StagesAndReadsAreHarmless) {
    // The profiler is never given a device, so every call below, including those with a null
    // command buffer, must do nothing, and reads must stay invalid.
    RenderingProfiler profiler(memory_globals::default_allocator());
    profiler.new_frame();
    profiler.begin_stage(nullptr, ProfilerStage::Render);
    profiler.end_stage(nullptr, ProfilerStage::Render);
    profiler.begin_phase(ProfilerPhase::Render);
    profiler.collect();
    EXPECT_FALSE(profiler.stage_timing(ProfilerStage::Render).valid());
    profiler.release();
}

// The window drawn into a Dear ImGui frame without a backend.
class ProfilerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        mContext = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // A null IniFilename stops ImGui from reading or writing window settings, so each run
        // starts from the same layout.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280.0f, 720.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Building the font atlas, together with a display size and delta time, is what NewFrame
        // needs when no backend is present.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // The timing tables are sized by hand because init is never called, and the tests write
        // into them directly.
        mProfiler.mPhaseTimings.resize(kProfilerPhaseCount);
        mProfiler.mStageTimings.resize(kProfilerStageCount);
    }
    void TearDown() override {
        ImGui::DestroyContext(mContext);
        mProfiler.release();
    }

    // Draws one frame; x extents of the vertices of each colour.
    struct Extent {
        float left = 1e9f, right = -1e9f;
        u32 vertices = 0;
    };
    Extent draw_and_find(ImU32 color) {
        ImGui::NewFrame();
        mProfiler.draw_window();
        ImGui::Render();
        Extent e;
        const ImDrawData* data = ImGui::GetDrawData();
        // Every draw list is scanned, and only vertices whose packed colour equals the bar's
        // colour are counted; a filled bar shows up as 4 such vertices.
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                if (v.col == color) {
                    e.left = std::min(e.left, v.pos.x);
                    e.right = std::max(e.right, v.pos.x);
                    ++e.vertices;
                }
        return e;
    }
    // The alpha byte is forced to opaque; the tests expect bars to carry exactly this colour for
    // each stage or phase number.
    static ImU32 bar_color(u32 seed) { return ImU32(hash_u32(seed + 666u) | 0xFF000000u); }

    ImGuiContext* mContext = nullptr;
    RenderingProfiler mProfiler{memory_globals::default_allocator()};
};

TEST_F(ProfilerWindowTest, ALoneTimingSpansNinetyPercentOfTheGpuChartAndAllOfTheCpuChart) {
    mProfiler.mStageTimings[u32(ProfilerStage::Batch)] = ProfilerTiming{5000, 9000, 4000};
    mProfiler.mPhaseTimings[u32(ProfilerPhase::Render)] = ProfilerTiming{100, 600, 500};
    // The first frame only settles the window's size, so widths measured on it would not be
    // comparable.
    draw_and_find(0);  // the first frame lays the window out
    const Extent gpu = draw_and_find(bar_color(u32(ProfilerStage::Batch)));
    const Extent cpu = draw_and_find(bar_color(u32(ProfilerPhase::Render)));
    ASSERT_EQ(gpu.vertices, 4u);
    ASSERT_EQ(cpu.vertices, 4u);
    // A lone bar spans 90% of the GPU chart but all of the CPU chart, so the 4000 µs GPU bar and
    // the 500 µs CPU bar differ in width only by that ratio, and both start at the same x.
    EXPECT_NEAR((gpu.right - gpu.left) / (cpu.right - cpu.left), 0.9f, 0.01f);
    EXPECT_FLOAT_EQ(gpu.left, cpu.left);
}

TEST_F(ProfilerWindowTest, BarsArePlacedByStartAndEndAndInvalidTimingsDrawNothing) {
    // Batch spans 1000–2000 and Sky spans 2000–3000, so the bars must touch and have equal widths.
    mProfiler.mStageTimings[u32(ProfilerStage::Batch)] = ProfilerTiming{1000, 2000, 1000};
    mProfiler.mStageTimings[u32(ProfilerStage::Sky)] = ProfilerTiming{2000, 3000, 1000};
    // Debug lasts only 1 µs, Denoise never ran, and FPTDirect has no start; each fails valid() and
    // must draw no vertices.
    mProfiler.mStageTimings[u32(ProfilerStage::Debug)] = ProfilerTiming{1000, 1001, 1};       // too short
    mProfiler.mStageTimings[u32(ProfilerStage::Denoise)] = ProfilerTiming{0, 0, 0};           // did not run
    mProfiler.mStageTimings[u32(ProfilerStage::FPTDirect)] = ProfilerTiming{0, 50000, 50000};  // no start
    draw_and_find(0);
    const Extent batch = draw_and_find(bar_color(u32(ProfilerStage::Batch)));
    const Extent sky = draw_and_find(bar_color(u32(ProfilerStage::Sky)));
    EXPECT_EQ(batch.vertices, 4u);
    EXPECT_EQ(sky.vertices, 4u);
    EXPECT_NEAR(batch.right, sky.left, 0.01f);
    EXPECT_NEAR(batch.right - batch.left, sky.right - sky.left, 0.01f);
    EXPECT_EQ(draw_and_find(bar_color(u32(ProfilerStage::Debug))).vertices, 0u);
    EXPECT_EQ(draw_and_find(bar_color(u32(ProfilerStage::Denoise))).vertices, 0u);
    EXPECT_EQ(draw_and_find(bar_color(u32(ProfilerStage::FPTDirect))).vertices, 0u);
}

TEST_F(ProfilerWindowTest, NothingValidDrawsAnEmptyWindow) {
    draw_and_find(0);
    // With every timing still zero, no stage number may draw a bar in that stage's colour.
    for (u32 s = 0; s < kProfilerStageCount; ++s) EXPECT_EQ(draw_and_find(bar_color(s)).vertices, 0u) << s;
}

}  // namespace
