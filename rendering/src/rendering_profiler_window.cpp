// The profiler's overlay window: one bar chart of the GPU stages and one of the
// CPU phases, each bar labelled with its duration in milliseconds.
#include <imgui.h>

#include <cstdio>

#include "core/bit_utils.h"
#include "rendering/rendering_profiler.h"

namespace {

// Three rows of 30 fit within the chart's height of 100.
constexpr float kRowHeight = 30.0f;
constexpr float kChartHeight = 100.0f;

// One bar: a timing read in place, its row, a colour seed and its label.
struct Bar {
    const ProfilerTiming* timing;
    u32 row;
    u32 colorSeed;
    const char* label;
};

// Draws the valid bars, scaled so that the earliest start and the latest end
// span `widthFactor` of the available width.
void draw_chart(const char* id, const Bar* bars, u32 count, float widthFactor) {
    ImGui::BeginChild(id, ImVec2(0.0f, kChartHeight), true);
    // `first` starts at the largest u64, so any valid start replaces it.
    u64 first = ~0ull;
    u64 last = 0;
    for (u32 i = 0; i < count; ++i) {
        if (!bars[i].timing->valid()) continue;
        if (bars[i].timing->start < first) first = bars[i].timing->start;
        if (bars[i].timing->end > last) last = bars[i].timing->end;
    }
    // With no valid bar, or all of them at one instant, nothing is drawn and no division by zero
    // happens.
    if (last > first) {
        const double scale = 1.0 / double(last - first);
        const float width = ImGui::GetContentRegionAvail().x;
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        ImDrawList* drawList = ImGui::GetWindowDrawList();
        for (u32 i = 0; i < count; ++i) {
            const ProfilerTiming& t = *bars[i].timing;
            if (!t.valid()) continue;
            // Example: span 1000 to 3000, a bar from 1500 to 2500, width 800 and factor 0.9 put
            // the bar's left edge at 180 and its right edge at 540.
            const float left = origin.x + float(double(width) * double(t.start - first) * scale * widthFactor);
            const float right = origin.x + float(double(width) * double(t.end - first) * scale * widthFactor);
            const float top = origin.y + kRowHeight * float(bars[i].row);
            // Colour comes from a hash of the seed with alpha forced to opaque; it is not the
            // colour of the stage's debug event.
            const ImU32 color = ImU32(hash_u32(bars[i].colorSeed + 666u) | 0xFF000000u);
            drawList->AddRectFilled(ImVec2(left, top), ImVec2(right, top + kRowHeight), color);
            char text[64];
            // The duration is multiplied by 0.001 for the millisecond text: 2500 reads "2.50 ms".
            snprintf(text, sizeof(text), "%s: %.2f ms", bars[i].label, double(t.duration) * 0.001);
            drawList->AddText(ImVec2(left + 3.0f, top + 2.0f), IM_COL32_WHITE, text);
        }
    }
    ImGui::EndChild();
}

}  // namespace

void RenderingProfiler::draw_window() const {
    ImGui::SetNextWindowSize(ImVec2(960.0f, 290.0f), ImGuiCond_Once);
    if (ImGui::Begin("Rendering Profiler")) {
        if (ImGui::CollapsingHeader("GPU", ImGuiTreeNodeFlags_DefaultOpen)) {
            Bar bars[kProfilerStageCount];
            u32 n = 0;
            // The count is capped by the table size, so an uninitialised profiler draws an empty
            // chart.
            for (u32 s = 0; s < kProfilerStageCount && s < mStageTimings.size(); ++s)
                bars[n++] = Bar{&mStageTimings.mData[s], profiler_stage_row(s), s, profiler_stage_label(s)};
            draw_chart("GPU", bars, n, 0.9f);
        }
        if (ImGui::CollapsingHeader("CPU", ImGuiTreeNodeFlags_DefaultOpen)) {
            Bar bars[kProfilerPhaseCount];
            u32 n = 0;
            for (u32 p = 0; p < kProfilerPhaseCount && p < mPhaseTimings.size(); ++p)
                bars[n++] = Bar{&mPhaseTimings.mData[p], p, p, profiler_phase_label(p)};
            draw_chart("CPU", bars, n, 1.0f);
        }
    }
    ImGui::End();
}
