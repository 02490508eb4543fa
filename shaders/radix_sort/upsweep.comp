#version 460
// Upsweep of one pass: the digit histogram of one partition of keys, stored in
// the pass histogram and added into this pass's part of the global histogram.
#include "radix_sort/common.glsl"

layout(local_size_x = 256) in;

layout(set = 0, binding = 0, std430) readonly buffer b_sort { uint sortKeys[]; };
layout(set = 0, binding = 1, std430) writeonly buffer b_passHist { uint passHist[]; };
layout(set = 0, binding = 2, std430) buffer b_globalHist { uint globalHist[]; };

shared uint s_hist[kRadixBins];

void main()
{
    uint t = gl_LocalInvocationIndex;
    uint part = gl_WorkGroupID.x;
    s_hist[t] = 0u;
    barrier();

    uint start = part * kPartitionSize;
    uint end = min(start + kPartitionSize, pc.count);
    for (uint i = start + t; i < end; i += kGroupSize)
        atomicAdd(s_hist[(sortKeys[i] >> pc.shift) & 0xFFu], 1u);
    barrier();

    uint n = s_hist[t];
    passHist[t * pc.partitions + part] = n;
    if (n != 0u) atomicAdd(globalHist[(pc.shift >> 3u) * kRadixBins + t], n);
}
