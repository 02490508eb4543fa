#version 460
// The centres of the transparent runs of dynamic meshes
// (rendering/transparent_runs.h), for this frame's order: one group per
// dynamic run finds the bounds of the corners of its drawn triangles (the
// slots below the entity's active triangle count) in the vertices the caller
// gave this frame, and writes their centre, in the entity's own space, to
// entry d of "_TransparentCentresRW" (w 1). A run without a triangle that
// names a vertex of the buffer keeps the entity's origin (w 0).
#include "include/scene_geometry.glsl"

layout(local_size_x = 64) in;

layout(set = 0, binding = 0, std430) readonly buffer _EntityBuffer
{
    GpuEntity entities[];
};
layout(set = 0, binding = 1, std430) readonly buffer _InstanceBuffer
{
    GpuInstance instances[];
};
layout(set = 0, binding = 2, std430) readonly buffer _MeshletBuffer
{
    uint meshletIndices[];
};
layout(set = 0, binding = 3, std430) readonly buffer _VertexBuffer
{
    uint vertexWords[];
};
layout(set = 0, binding = 4, std430) readonly buffer _TransparentBuffer
{
    uint transparentWords[];
};
layout(set = 0, binding = 5, std430) writeonly buffer _TransparentCentresRW
{
    vec4 centres[];
};

layout(push_constant) uniform Push
{
    uint runCount;
    uint listCount;     // entries of the instance list
    uint dynamicCount;  // dynamic runs
} pc;

const uint kRunWords = 8u;

shared vec3 groupLow[64];
shared vec3 groupHigh[64];

uint word(uint i) { return i < uint(transparentWords.length()) ? transparentWords[i] : 0u; }

void main()
{
    uint d = gl_WorkGroupID.x;
    uint lane = gl_LocalInvocationID.x;
    uint run = word(pc.runCount * kRunWords + 2u * pc.listCount + d);
    uint entity = word(run * kRunWords);
    uint first = word(run * kRunWords + 1u);
    uint count = word(run * kRunWords + 2u);
    uint drawn = 0u, firstInstance = 0u;
    if (entity < uint(entities.length())) {
        drawn = entities[entity].activeTriangleCount;
        firstInstance = entities[entity].firstInstance;
    }

    vec3 low = vec3(3.402823466e38), high = vec3(-3.402823466e38);
    uint vertices = uint(vertexWords.length()) / kVertexWords;
    for (uint k = lane; k < count * kMeshletIndices; k += 64u) {
        uint instance = word(pc.runCount * kRunWords + first + k / kMeshletIndices);
        if (instance >= uint(instances.length()) || instance < firstInstance)
            continue;
        uint corner = k % kMeshletIndices;
        if ((instance - firstInstance) * kMeshletTriangles + corner / 3u >= drawn)
            continue;
        uint i = instances[instance].meshlet * kMeshletIndices + corner;
        if (i >= uint(meshletIndices.length()))
            continue;
        uint v = meshletIndices[i];
        if (v >= vertices)
            continue;
        uint w = v * kVertexWords + kVertexPosition;
        vec3 p = uintBitsToFloat(uvec3(vertexWords[w], vertexWords[w + 1u], vertexWords[w + 2u]));
        low = min(low, p);
        high = max(high, p);
    }
    groupLow[lane] = low;
    groupHigh[lane] = high;
    barrier();
    for (uint stride = 32u; stride > 0u; stride >>= 1u) {
        if (lane < stride) {
            groupLow[lane] = min(groupLow[lane], groupLow[lane + stride]);
            groupHigh[lane] = max(groupHigh[lane], groupHigh[lane + stride]);
        }
        barrier();
    }
    if (lane == 0u && d < uint(centres.length())) {
        bool bounded = all(lessThanEqual(groupLow[0], groupHigh[0]));
        centres[d] = bounded ? vec4(0.5 * (groupLow[0] + groupHigh[0]), 1.0) : vec4(0.0);
    }
}
