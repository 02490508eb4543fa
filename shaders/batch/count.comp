#version 460
// Counts the instances of each batch per group of 32 instances, and adds the
// counts to the batch totals.
#include "include/frame_constants.glsl"
#include "include/meshlet_batches.glsl"
#include "include/scene_geometry.glsl"

layout(local_size_x = 32) in;

KIV_DECLARE_GLOBAL_CB(0, 0);
layout(set = 0, binding = 1, std430) readonly buffer _InstanceBuffer
{
    GpuInstance instances[];
};
layout(set = 0, binding = 2, std430) buffer _ClassificationBufferRW
{
    uint classification[];
};

shared uint groupCounts[kBatchCount];

void main()
{
    uint lane = gl_LocalInvocationID.x;
    uint i = gl_GlobalInvocationID.x;
    if (lane < kBatchCount)
        groupCounts[lane] = 0u;
    barrier();
    if (i < _GlobalCB.instanceCount)
        atomicAdd(groupCounts[batch_of_flags(instances[i].flags)], 1u);
    barrier();
    if (lane < kBatchCount) {
        uint n = groupCounts[lane];
        uint word = kBatchHeaderWords + gl_WorkGroupID.x * kBatchCount + lane;
        if (word < uint(classification.length()))
            classification[word] = n;
        if (n != 0u)
            atomicAdd(classification[lane], n);
    }
}
