#version 460
// Connectivity, step 1: empties the face slots and the face counter of every
// vertex, and the overflow list. One thread per vertex, 128-vertex groups; a
// dispatch of fewer groups than blocks loops over the rest.
#include "include/scene_geometry.glsl"

layout(local_size_x = 128) in;

layout(std430, set = 0, binding = 0) buffer _ConnectivityBufferRW { uint connectivity[]; };
layout(std430, set = 0, binding = 1) buffer _FaceCounterBufferRW { uint faceCounter[]; };
layout(std430, set = 0, binding = 2) buffer _ConnectivityOverflowBufferRW { uint overflowFaces[]; };

void main()
{
    if (gl_GlobalInvocationID.x == 0u) overflowFaces[0] = 0u;
    uint vertices = min(uint(faceCounter.length()), uint(connectivity.length()) / kConnectivityFaces);
    uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    for (uint v = gl_GlobalInvocationID.x; v < vertices; v += stride) {
        faceCounter[v] = 0u;
        for (uint i = 0u; i < kConnectivityFaces; ++i) connectivity[v * kConnectivityFaces + i] = kNoFace;
    }
}
