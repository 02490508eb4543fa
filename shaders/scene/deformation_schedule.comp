#version 460
// Deformation, step 2: lists the 128-vertex blocks and the instances
// (meshlets) of every dynamic entity in the two schedules and counts them
// into the group counts of the two indirect dispatches. One thread per entity.
#include "include/scene_geometry.glsl"

layout(local_size_x = 32) in;

layout(push_constant) uniform Push { uint entityCount; } pc;

layout(std430, set = 0, binding = 0) readonly buffer _EntityBuffer { GpuEntity entities[]; };
layout(std430, set = 0, binding = 1) buffer _IndirectArgsBufferRW { uint args[]; };
layout(std430, set = 0, binding = 2) buffer _VertexScheduleBufferRW { uint vertexSchedule[]; };
layout(std430, set = 0, binding = 3) buffer _InstanceScheduleBufferRW { uint instanceSchedule[]; };

void main()
{
    uint e = gl_GlobalInvocationID.x;
    if (e >= pc.entityCount || e >= entities.length()) return;
    if (entities[e].dynamicMesh == 0u) return;

    uint blocks = entities[e].vertexBlockCount;
    uint firstBlock = entities[e].firstVertexBlock;
    uint base = atomicAdd(args[0], blocks);
    for (uint b = 0u; b < blocks; ++b)
        if (base + b < vertexSchedule.length()) vertexSchedule[base + b] = firstBlock + b;

    uint meshlets = entities[e].meshletCount;
    uint firstInstance = entities[e].firstInstance;
    base = atomicAdd(args[3], meshlets);
    for (uint i = 0u; i < meshlets; ++i)
        if (base + i < instanceSchedule.length()) instanceSchedule[base + i] = firstInstance + i;
}
