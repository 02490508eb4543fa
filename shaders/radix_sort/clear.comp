#version 460
// Zeroes the global histogram (256 counts for each of the four passes) once
// per sort.
#include "radix_sort/common.glsl"

layout(local_size_x = 256) in;

layout(set = 0, binding = 0, std430) writeonly buffer b_globalHist { uint globalHist[]; };

void main()
{
    uint t = gl_LocalInvocationIndex;
    for (uint i = t; i < 4u * kRadixBins; i += kGroupSize) globalHist[i] = 0u;
}
