#version 460
// Connectivity, the arrangement of each vertex's faces after a pass that
// entered them (include/connectivity.glsl). Step 0, after the counting pass:
// a vertex of at most 8 faces sorts its record; one of more takes a range of
// the overflow list of its count and marks its record so. Step 1, after the
// overflow pass: a vertex of more than 8 faces sorts its range. Sorted, the
// faces are read in one order however the GPU happened to enter them. One
// thread per vertex, 128-vertex groups; a dispatch of fewer groups than
// blocks loops over the rest.
#include "include/scene_geometry.glsl"

layout(local_size_x = 128) in;

layout(push_constant) uniform Push { uint step; } pc;

layout(std430, set = 0, binding = 0) buffer _FaceCounterBufferRW { uint faceCounter[]; };
layout(std430, set = 0, binding = 1) buffer _ConnectivityBufferRW { uint connectivity[]; };
layout(std430, set = 0, binding = 2) buffer _ConnectivityOverflowBufferRW { uint overflowFaces[]; };

// The record's first n faces in ascending order.
void sort_record(uint r, uint n)
{
    uint f[kConnectivityFaces];
    for (uint i = 0u; i < n; ++i) f[i] = connectivity[r + i];
    for (uint i = 1u; i < n; ++i) {
        uint x = f[i];
        uint j = i;
        for (; j > 0u && f[j - 1u] > x; --j) f[j] = f[j - 1u];
        f[j] = x;
    }
    for (uint i = 0u; i < n; ++i) connectivity[r + i] = f[i];
}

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
    uint vertices = min(uint(faceCounter.length()), uint(connectivity.length()) / kConnectivityFaces);
    uint entries = uint(overflowFaces.length());
    uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    for (uint v = gl_GlobalInvocationID.x; v < vertices; v += stride) {
        uint n = faceCounter[v];
        uint r = v * kConnectivityFaces;
        if (pc.step == 0u) {
            if (n <= kConnectivityFaces) {
                sort_record(r, n);
                continue;
            }
            uint first = atomicAdd(overflowFaces[0], n);
            // The list holds three entries per triangle slot of the dynamic
            // meshes: every vertex's range fits.
            if (first + n < entries) {
                connectivity[r] = kSpilledFaces;
                connectivity[r + 1u] = first;
                connectivity[r + 2u] = n;
                connectivity[r + 3u] = 0u;
            } else {
                sort_record(r, kConnectivityFaces);
            }
        } else if (n > kConnectivityFaces && connectivity[r] == kSpilledFaces) {
            // The count becomes what the range holds.
            uint filled = min(connectivity[r + 2u], connectivity[r + 3u]);
            connectivity[r + 2u] = filled;
            sort_range(1u + connectivity[r + 1u], filled);
        }
    }
}
