#version 460
// Writes the GpuInstance index of every instance at its place in its batch;
// inside a group the instances keep their order.
#include "include/frame_constants.glsl"
#include "include/meshlet_batches.glsl"
#include "include/scene_geometry.glsl"

layout(local_size_x = 32) in;

KIV_DECLARE_GLOBAL_CB(0, 0);
layout(set = 0, binding = 1, std430) readonly buffer _InstanceBuffer
{
    GpuInstance instances[];
};
layout(set = 0, binding = 2, std430) readonly buffer _ClassificationBufferRW
{
    uint classification[];
};
layout(set = 0, binding = 3, std430) writeonly buffer _IndirectionBufferRW
{
    uint indirection[];
};
// The draw records are final here; bound so that the chain shares one set of names.
layout(set = 0, binding = 4, std430) readonly buffer _IndDrawBuffRW
{
    uint drawArguments[];
};

shared uint laneBatch[kBatchGroupSize];

void main()
{
    uint lane = gl_LocalInvocationID.x;
    uint i = gl_GlobalInvocationID.x;
    bool valid = i < _GlobalCB.instanceCount;
    uint batch = valid ? batch_of_flags(instances[i].flags) : kBatchCount;
    laneBatch[lane] = batch;
    barrier();
    if (!valid)
        return;
    uint before = 0u;
    for (uint l = 0u; l < lane; ++l)
        before += laneBatch[l] == batch ? 1u : 0u;
    uint word = kBatchHeaderWords + gl_WorkGroupID.x * kBatchCount + batch;
    if (word >= uint(classification.length()))
        return;
    uint position = kBatchHeaderWords + classification[word] + before;
    if (position < uint(indirection.length()))
        indirection[position] = i;
}
