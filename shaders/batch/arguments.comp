#version 460
// One group: turns the per-group counts into batch positions and writes the
// four indirect draw records and the indirection header.
#include "include/meshlet_batches.glsl"

layout(local_size_x = 4) in;

layout(set = 0, binding = 0, std430) buffer _ClassificationBufferRW
{
    uint classification[];
};
layout(set = 0, binding = 1, std430) buffer _IndDrawBuffRW
{
    uint drawArguments[];
};
layout(set = 0, binding = 2, std430) buffer _IndirectionBufferRW
{
    uint indirection[];
};

void main()
{
    uint b = gl_LocalInvocationID.x;
    uint total = 0u;
    uint first = 0u;
    for (uint c = 0u; c < kBatchCount; ++c) {
        uint n = classification[c];
        if (c < b)
            first += n;
        total += n;
    }
    uint groups = (total + kBatchGroupSize - 1u) / kBatchGroupSize;
    uint storedGroups = (uint(classification.length()) - kBatchHeaderWords) / kBatchCount;
    groups = min(groups, storedGroups);
    uint position = first;
    for (uint g = 0u; g < groups; ++g) {
        uint word = kBatchHeaderWords + g * kBatchCount + b;
        uint n = classification[word];
        classification[word] = position;
        position += n;
    }
    drawArguments[b * 4u + 0u] = 192u;  // 64 triangle slots
    drawArguments[b * 4u + 1u] = classification[b];
    drawArguments[b * 4u + 2u] = 0u;
    drawArguments[b * 4u + 3u] = first;
    indirection[b] = first;
}
