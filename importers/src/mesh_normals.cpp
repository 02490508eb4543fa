// Triangle assignment to sub-meshes, normal generation and tangent evaluation.
#include "importers/mesh_normals.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "importers/mesh_asset.h"
#include "scratch_arrays.h"

namespace {

// A triangle is degenerate when an edge, or the distance of a corner from
// the line of the other two, is within this fraction of the mesh's size: the
// rounding of its coordinates, where its normal has no direction left.
constexpr float kDegenerateFraction = 1.1920929e-7f;  // 2^-23

// The power of two that brings the mesh's largest coordinate (of its usable
// positions) to [1, 2), so that the degenerate test and the normals read the
// same whatever unit the mesh is modelled in, with edges far from the float
// range's ends; 0 when every position is at the origin or unusable.
float unit_scale(const RenderVertex* v, u32 count) {
    float size = 0.0f;
    for (u32 i = 0; i < count; ++i)
        for (const float c : {v[i].position.x, v[i].position.y, v[i].position.z})
            if (std::fabs(c) <= kMaxMeshCoordinate) size = std::max(size, std::fabs(c));  // false for NaN
    if (size == 0.0f) return 0.0f;
    int exponent = 0;
    std::frexp(size, &exponent);
    return std::ldexp(1.0f, std::min(1 - exponent, 127));  // a finite factor for a denormal size too
}

bool finite3(const float3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// v / |v|, computed so that a long but finite vector does not overflow to
// infinity on the way; (0, 0, 0) for a zero or non-finite length.
float3 normalize_safe(const float3& v) {
    const float len = float3_length(v);
    if (std::isfinite(len)) return len > 0.0f ? v / len : float3();
    if (!finite3(v)) return float3();
    const float m = std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
    const float3 s = v / m;
    const float l = float3_length(s);
    return l > 0.0f ? s / l : float3();
}

}  // namespace

float corner_angle(const float3& p, const float3& a, const float3& b) {
    const float3 u = float3_normalize(a - p);
    const float3 v = float3_normalize(b - p);
    float c = float3_dot(u, v);
    c = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;  // NaN -> 0
    // In double precision: C libraries differ in the last bit of the single
    // precision arc cosine (Debian 13's rounds it correctly, Debian 12's
    // does not), and so would the normals made from these weights.
    return float(std::acos(double(c)));
}

void MeshAsset::assign_triangles_to_submeshes(const Vector<u32>& triangleIndices, const Vector<u32>& triangleSubmeshes) {
    const u32 triangleCount = triangleIndices.size() / 3;
    const u32 submeshCount = submeshes.size();
    ScratchArrays scratch;
    u32* counters = scratch.take_zeroed<u32>(submeshCount);
    // The new stream starts all zero, so a slot that no triangle fills (when
    // the counts disagree with the triangles) holds (0, 0, 0), never old data.
    indices.clear();
    if (!counters || !indices.resize(3 * triangleCount)) {
        indices.clear();
        KIV_LOG_ERROR("ASSETDB", "Mesh asset: out of memory while sorting %u triangles into sub-meshes.", triangleCount);
        return;
    }
    const u32* src = triangleIndices.data();
    u32* dst = indices.data();
    u32 refused = 0;
    for (u32 i = 0; i < triangleCount; ++i) {
        const u32 s = i < triangleSubmeshes.size() ? triangleSubmeshes.data()[i] : submeshCount;
        if (s >= submeshCount) {
            ++refused;
            continue;
        }
        const SubMesh& range = submeshes.data()[s];
        const u64 position = u64(range.first) + counters[s];
        if (counters[s] >= range.count || position >= triangleCount) {
            ++refused;
            continue;
        }
        ++counters[s];
        std::memcpy(dst + 3 * position, src + 3 * u64(i), 3 * sizeof(u32));
    }
    if (refused)
        KIV_LOG_WARNING("ASSETDB",
                        "Mesh asset: %u of %u triangles have no room in their sub-mesh range and were left out.",
                        refused, triangleCount);
}

void MeshAsset::generate_missing_normals() {
    const u32 vertexCount = vertices.size();
    if (vertexCount == 0) return;
    ScratchArrays scratch;
    float* weights = scratch.take_zeroed<float>(vertexCount);
    float3* sums = scratch.take_zeroed<float3>(vertexCount);
    if (!weights || !sums) {
        KIV_LOG_ERROR("ASSETDB", "Mesh asset: out of memory while generating normals for %u vertices.", vertexCount);
        return;
    }
    RenderVertex* v = vertices.data();
    const u32* idx = indices.data();
    const u32 triangleCount = indices.size() / 3;
    // Edges are measured in the mesh's own size (exactly: a power of two).
    const float scale = unit_scale(v, vertexCount);
    const float3 origin(0.0f, 0.0f, 0.0f);
    for (u32 t = 0; t < triangleCount; ++t) {
        const u32 i0 = idx[3 * u64(t)], i1 = idx[3 * u64(t) + 1], i2 = idx[3 * u64(t) + 2];
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) continue;
        const float3 p0 = v[i0].position;
        const float3 e1 = (v[i1].position - p0) * scale;
        const float3 e2 = (v[i2].position - p0) * scale;
        // "Not above" also drops NaN lengths, so a vertex with a NaN position
        // cannot spread NaN into its neighbours' normals.
        const float l1 = float3_length(e1), l2 = float3_length(e2);
        if (!(l1 > kDegenerateFraction) || !(l2 > kDegenerateFraction)) continue;
        float3 n = float3_cross(e1, e2);
        const float nl = float3_length(n);
        // |e1 x e2| / |e| is the distance of the third corner from the line
        // of the longer edge.
        if (!(nl > kDegenerateFraction * std::max(l1, l2)) || !std::isfinite(nl)) continue;
        n = n / nl;
        const float w0 = corner_angle(origin, e1, e2);
        const float w1 = corner_angle(e1, e2, origin);
        const float w2 = corner_angle(e2, origin, e1);
        sums[i0] += n * w0;
        weights[i0] += w0;
        sums[i1] += n * w1;
        weights[i1] += w1;
        sums[i2] += n * w2;
        weights[i2] += w2;
    }
    for (u32 i = 0; i < vertexCount; ++i) {
        if (!(weights[i] > 0.0f)) continue;
        if (float3_length(v[i].normal) != 0.0f) continue;  // a NaN length counts as not 0
        const float3 m = sums[i] / weights[i];
        v[i].normal = float3_normalize(m);
    }
}

namespace {

// The unit tangent of one side of a vertex from the sum of its triangles'
// tangents there, or, where they give none, one built from the vertex normal
// n: with s = 1 when n.z >= 0 and -1 otherwise, and k = 1 / (s + n.z),
// (s n.x n.x k - 1, s k n.x n.y, s n.x), which is perpendicular to a unit n.
float3 side_tangent(const float3& sum, const float3& n) {
    float3 tangent = sum;
    if (float3_length(tangent) == 0.0f) {
        const float s = n.z >= 0.0f ? 1.0f : -1.0f;
        const float k = 1.0f / (s + n.z);
        tangent = float3(s * n.x * n.x * k - 1.0f, s * k * n.x * n.y, s * n.x);
    }
    return normalize_safe(tangent);
}

// The triangles around a vertex, by the side of their uv layout.
constexpr u8 kUnmirroredSide = 1;
constexpr u8 kMirroredSide = 2;

}  // namespace

void MeshAsset::evaluate_tangents() {
    const u32 vertexCount = vertices.size();
    if (vertexCount == 0) return;
    ScratchArrays scratch;
    // Per vertex one tangent sum over its triangles read unmirrored and one
    // over those laid mirrored, each triangle's tangent added with the sign of
    // its layout (reversed where mirrored), and which sides its triangles'
    // layouts tell.
    float3* sums[2] = {scratch.take_zeroed<float3>(vertexCount), scratch.take_zeroed<float3>(vertexCount)};
    u8* sides = scratch.take_zeroed<u8>(vertexCount);
    const u32 triangleCount = indices.size() / 3;
    u8* triangleSides = scratch.take_zeroed<u8>(triangleCount);
    if (!sums[0] || !sums[1] || !sides || !triangleSides) {
        KIV_LOG_ERROR("ASSETDB", "Mesh asset: out of memory while evaluating tangents for %u vertices.", vertexCount);
        return;
    }
    RenderVertex* v = vertices.data();
    u32* idx = indices.data();
    for (u32 t = 0; t < triangleCount; ++t) {
        const u32 i0 = idx[3 * u64(t)], i1 = idx[3 * u64(t) + 1], i2 = idx[3 * u64(t) + 2];
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) continue;
        // A triangle whose uvs are laid mirrored has its dP/du against its
        // unmirrored neighbours': it adds its tangent reversed, and the
        // shading turns it back by the same rule. One whose layout tells no
        // side (a sliver, a triangle without area at a sphere's pole) is read
        // as unmirrored but doubles no vertex.
        const int sign = uv_layout_sign(v[i0].position, v[i1].position, v[i2].position, v[i0].uv, v[i1].uv, v[i2].uv);
        const bool mirrored = sign > 0;
        const u8 side = sign > 0 ? kMirroredSide : (sign < 0 ? kUnmirroredSide : 0);
        triangleSides[t] = side;
        sides[i0] |= side;
        sides[i1] |= side;
        sides[i2] |= side;
        const float3 e1 = v[i1].position - v[i0].position;
        const float3 e2 = v[i2].position - v[i0].position;
        const float du1 = v[i1].uv.x - v[i0].uv.x, dv1 = v[i1].uv.y - v[i0].uv.y;
        const float du2 = v[i2].uv.x - v[i0].uv.x, dv2 = v[i2].uv.y - v[i0].uv.y;
        const float det = du1 * dv2 - dv1 * du2;
        if (det == 0.0f) continue;
        float3 tangent = (e1 * dv2 - e2 * dv1) / det;
        // A near-zero det (or NaN input) gives an infinite or NaN tangent that
        // would wipe out every other contribution of the vertex: left out.
        if (!finite3(tangent)) continue;
        if (mirrored) tangent = -tangent;
        float3* sum = sums[mirrored ? 1 : 0];
        sum[i0] += tangent;
        sum[i1] += tangent;
        sum[i2] += tangent;
    }

    // A vertex on a mirror seam, which triangles of both sides share, is
    // doubled: the copy takes the mirrored side's triangles and tangent, as
    // if the file had given the seam twice. No single tangent serves both
    // sides of every seam: across u their tangents point opposite ways, across
    // v the same way, and across a turned island neither.
    u32 seamVertices = 0;
    for (u32 i = 0; i < vertexCount; ++i) seamVertices += sides[i] == (kUnmirroredSide | kMirroredSide);
    u32* copyOf = seamVertices ? scratch.take<u32>(vertexCount) : nullptr;
    const u64 grown = u64(vertexCount) + seamVertices;
    if (seamVertices && (!copyOf || grown > 0xFFFFFFFFull || !vertices.resize(u32(grown)))) {
        // The seam keeps its shared vertices, each with the sum of both sides.
        KIV_LOG_ERROR("ASSETDB",
                      "Mesh asset: out of memory while doubling %u mirror seam vertices; their tangents are summed "
                      "over both sides.",
                      seamVertices);
        for (u32 i = 0; i < vertexCount; ++i) sides[i] = kUnmirroredSide;
        seamVertices = 0;
    }
    v = vertices.data();
    if (seamVertices) {
        u32 next = vertexCount;
        for (u32 i = 0; i < vertexCount; ++i) {
            if (sides[i] != (kUnmirroredSide | kMirroredSide)) continue;
            copyOf[i] = next;
            v[next++] = v[i];
        }
        for (u32 t = 0; t < triangleCount; ++t) {
            if (triangleSides[t] != kMirroredSide) continue;
            u32* corner = idx + 3 * u64(t);
            for (u32 k = 0; k < 3; ++k)
                if (sides[corner[k]] == (kUnmirroredSide | kMirroredSide)) corner[k] = copyOf[corner[k]];
        }
    }
    // A vertex of one side keeps the sum of all its triangles.
    for (u32 i = 0; i < vertexCount; ++i) {
        if (sides[i] == (kUnmirroredSide | kMirroredSide)) {
            v[i].tangent = side_tangent(sums[0][i], v[i].normal);
            v[copyOf[i]].tangent = side_tangent(sums[1][i], v[i].normal);
        } else {
            v[i].tangent = side_tangent(sums[0][i] + sums[1][i], v[i].normal);
        }
    }
}

void cluster_normals(Vector<SmoothEntry>& group, float threshold) { cluster_normals(group.data(), group.size(), threshold); }

void cluster_normals(SmoothEntry* e, u32 n, float threshold) {
    for (u32 i = 0; i < n; ++i) e[i].cluster = -1;
    if (n == 0) return;

    // By Cauchy-Schwarz dot(a, b) <= |a| |b|: an entry whose length times the
    // longest length stays clearly below the threshold can neither join a
    // cluster nor gather one, so it is numbered without a scan. The margin
    // keeps float rounding on the safe side: such entries are still compared.
    constexpr u32 kStackEntries = 64;
    u32 stackActive[kStackEntries];
    ScratchArrays scratch;
    u32* active = n <= kStackEntries ? stackActive : scratch.take<u32>(n, false);
    double longest = 0.0;
    for (u32 i = 0; i < n; ++i) {
        const double l = std::sqrt(double(e[i].normal.x) * e[i].normal.x + double(e[i].normal.y) * e[i].normal.y +
                                   double(e[i].normal.z) * e[i].normal.z);
        if (l > longest) longest = l;
    }
    const double reach = double(threshold) * (1.0 - 1e-3);
    auto may_match = [&](const float3& v) {
        const double l = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
        return l * longest >= reach;  // false for NaN
    };
    u32 activeCount = 0;
    if (active) {
        for (u32 i = 0; i < n; ++i)
            if (may_match(e[i].normal)) active[activeCount++] = i;
    }

    i32 cluster = 0;
    for (u32 j = 0; j < n; ++j) {
        if (e[j].cluster != -1) continue;
        e[j].cluster = cluster;
        const float3 seed = e[j].normal;
        if (!active) {
            // No memory for the active list: the plain scan over the group.
            for (u32 k = 0; k < n; ++k)
                if (e[k].cluster == -1 && float3_dot(e[k].normal, seed) >= threshold) e[k].cluster = cluster;
        } else if (may_match(seed)) {
            // Entries before j are all assigned; compact the unassigned ones
            // while scanning.
            u32 kept = 0;
            for (u32 a = 0; a < activeCount; ++a) {
                const u32 k = active[a];
                if (e[k].cluster == -1 && float3_dot(e[k].normal, seed) >= threshold) e[k].cluster = cluster;
                if (e[k].cluster == -1) active[kept++] = k;
            }
            activeCount = kept;
        }
        ++cluster;
    }
}
