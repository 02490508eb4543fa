#version 460
// Connectivity, the arrangement of the faces of vertices of more than 8
// after a pass that entered them (include/connectivity.glsl). Step 0, after
// the counting pass: each such vertex takes a range of the overflow list of
// its count and marks its record so. Step 1, after the overflow pass: each
// sorts its range, so that its faces are read in one order however the GPU
// happened to enter them (the deformation step sorts a record's 8 itself).
// One thread per vertex, 128-vertex groups; a dispatch of fewer groups than
// blocks loops over the rest.
#include "include/scene_geometry.glsl"

layout(local_size_x = 128) in;

layout(push_constant) uniform Push { uint step; } pc;

layout(std430, set = 0, binding = 0) buffer _FaceCounterBufferRW { uint faceCounter[]; };
layout(std430, set = 0, binding = 1) buffer _ConnectivityBufferRW { uvec4 records[]; };  // two per vertex
layout(std430, set = 0, binding = 2) buffer _ConnectivityOverflowBufferRW { uint overflowFaces[]; };

// Heap sort of overflow entries [first, first + n): n log n for any valence.
void sift_down(uint first, uint root, uint n)
{
    for (;;) {
        uint child = 2u * root + 1u;
        if (child >= n) return;
        if (child + 1u < n && overflowFaces[first + child] < overflowFaces[first + child + 1u]) ++child;
        uint a = overflowFaces[first + root];
        uint b = overflowFaces[first + child];
        if (a >= b) return;
        overflowFaces[first + root] = b;
        overflowFaces[first + child] = a;
        root = child;
    }
}

void sort_range(uint first, uint n)
{
    for (uint start = n / 2u; start > 0u; --start) sift_down(first, start - 1u, n);
    for (uint end = n - 1u; end > 0u; --end) {
        uint top = overflowFaces[first];
        overflowFaces[first] = overflowFaces[first + end];
        overflowFaces[first + end] = top;
        sift_down(first, 0u, end);
    }
}

void main()
{
    // Step 1 has nothing to do when no vertex took a range.
    if (pc.step == 1u && overflowFaces[0] == 0u) return;
    uint vertices = min(uint(faceCounter.length()), uint(records.length()) / 2u);
    uint entries = uint(overflowFaces.length());
    uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    for (uint v = gl_GlobalInvocationID.x; v < vertices; v += stride) {
        uint n = faceCounter[v];
        if (pc.step == 0u) {
            if (n <= kConnectivityFaces) continue;
            uint first = atomicAdd(overflowFaces[0], n);
            // The list holds three entries per triangle slot of the dynamic
            // meshes: every vertex's range fits (else it keeps 8 faces).
            if (first + n < entries) records[2u * v] = uvec4(kSpilledFaces, first, n, 0u);
        } else if (n > kConnectivityFaces && records[2u * v].x == kSpilledFaces) {
            // The count becomes what the range holds.
            uvec4 spill = records[2u * v];
            uint filled = min(spill.z, spill.w);
            records[2u * v].z = filled;
            sort_range(1u + spill.y, filled);
        }
    }
}
