#pragma once
// Helpers of normal generation and smoothing; the operations themselves are
// members of MeshAsset (mesh_asset.h).
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"

// The angle at corner p of a triangle with other corners a and b, in radians
// within [0, pi/2]: the cosine of the edge directions is clamped to [0, 1], so
// an obtuse corner and a corner with a zero-length edge both weigh pi/2.
float corner_angle(const float3& p, const float3& a, const float3& b);

// One vertex while smoothing: its stored normal, its old index, its cluster
// inside its position group (-1 while unassigned) and its welded index (-1
// until assigned).
struct SmoothEntry {
    float3 normal;
    u32 vertex;
    i32 cluster;
    i32 newIndex;
};

// Numbers the clusters of a group in order: each entry still unassigned seeds
// cluster c and gathers every unassigned entry k with dot(normal k, seed
// normal) >= threshold. Normals are used as stored (a zero normal joins no
// cluster and gathers none). Cost is linear in the group size per cluster that
// can gather anything; entries too short to ever reach the threshold are
// numbered without a scan.
void cluster_normals(Vector<SmoothEntry>& group, float threshold);
// The same over count entries in place.
void cluster_normals(SmoothEntry* group, u32 count, float threshold);

// The uv layout rule (uv_layout_mirrored, kUvLayoutTolerance) is the math
// library's (core/math/uv_layout.h).

// Threshold of the normal clustering when smoothing (about 25.8 degrees).
constexpr float kSmoothNormalThreshold = 0.9f;
