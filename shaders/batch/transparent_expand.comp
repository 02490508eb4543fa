#version 460
// The forward pass's transparent instances in the order of their sorted runs
// (rendering/transparent_runs.h): "_SortedRuns" holds the run indices back to
// front (the payload of the runs' sort), and each run's entries follow one
// another in list order in "_TransparentOrderRW" after its four header words,
// which is what a stable sort of the entries by their runs' keys gives.
//
// Step 0 (one work group): where each run's entries start, the counts of the
// runs before it in sorted order, into "_RunStartsRW" (by run index).
// Step 1 (one invocation per entry, from `first`): every entry to its place,
// its run's start plus its place within the run.
#include "include/meshlet_batches.glsl"

layout(local_size_x = 256) in;

layout(set = 0, binding = 0, std430) readonly buffer _TransparentBuffer
{
    uint transparentWords[];
};
layout(set = 0, binding = 1, std430) readonly buffer _SortedRuns
{
    uint sortedRuns[];
};
layout(set = 0, binding = 2, std430) buffer _RunStartsRW
{
    uint runStarts[];
};
layout(set = 0, binding = 3, std430) writeonly buffer _TransparentOrderRW
{
    uint order[];
};

layout(push_constant) uniform Push
{
    uint runCount;
    uint listCount;  // entries of the instance list
    uint step;       // 0: the runs' starts, 1: the entries
    uint first;      // step 1: the entry of this dispatch's first invocation
} pc;

const uint kRunWords = 8u;
const uint kGroupSize = 256u;

uint word(uint i) { return i < uint(transparentWords.length()) ? transparentWords[i] : 0u; }
uint run_word(uint run, uint w) { return word(run * kRunWords + w); }

shared uint s_scan[kGroupSize];

void runs_starts()
{
    uint t = gl_LocalInvocationIndex;
    uint runs = min(pc.runCount, min(uint(sortedRuns.length()), uint(runStarts.length())));
    uint carry = 0u;
    for (uint chunk = 0u; chunk < runs; chunk += kGroupSize) {
        uint p = chunk + t;
        uint run = p < runs ? sortedRuns[p] : 0xFFFFFFFFu;
        uint count = run < pc.runCount ? run_word(run, 2u) : 0u;
        // Inclusive sum over the group, then the start before this run.
        s_scan[t] = count;
        barrier();
        for (uint offset = 1u; offset < kGroupSize; offset <<= 1u) {
            uint add = t >= offset ? s_scan[t - offset] : 0u;
            barrier();
            s_scan[t] += add;
            barrier();
        }
        if (run < pc.runCount && run < uint(runStarts.length()))
            runStarts[run] = carry + s_scan[t] - count;
        carry += s_scan[kGroupSize - 1u];
        barrier();
    }
}

void main()
{
    if (pc.step == 0u) {
        runs_starts();
        return;
    }
    uint entry = pc.first + gl_GlobalInvocationID.x;
    if (entry >= pc.listCount)
        return;
    uint list = pc.runCount * kRunWords;
    uint run = word(list + pc.listCount + entry);
    if (run >= pc.runCount || run >= uint(runStarts.length()))
        return;
    uint place = runStarts[run] + (entry - run_word(run, 1u));
    uint w = kBatchHeaderWords + place;
    if (w < uint(order.length()))
        order[w] = word(list + entry);
}
