// Smoothing: vertices that share a quantised position and have similar normals
// share one recomputed normal; those of them with the same uv and colour are
// welded, and the indices remapped.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/bit_utils.h"
#include "core/hash_map.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "importers/mesh_asset.h"
#include "importers/mesh_normals.h"
#include "scratch_arrays.h"

namespace {

constexpr float kQuantisationSteps = 2097152.0f;  // 2^21

// Per axis: the offset and the extent of the bounding box widened by a
// thousandth on each side; an axis with no extent quantises to 0.
struct AxisQuantiser {
    float lo = 0.0f;
    float range = 0.0f;
    bool flat = true;

    u32 quantise(float p) const {
        if (flat) return 0;
        const float q = std::round((p - lo) / range * kQuantisationSteps);
        // Non-finite positions (and anything the widened box cannot hold) go to
        // 0 instead of an undefined conversion.
        if (!(q >= 0.0f) || !(q < 4294967296.0f)) return 0;
        return u32(q) & 0x1FFFFFu;
    }
};

AxisQuantiser make_quantiser(float mn, float mx) {
    AxisQuantiser a;
    if (!(mx > mn)) return a;  // zero extent, or no finite value on this axis
    const float m = (mx - mn) * 0.001f;
    a.lo = mn - m;
    const float hi = mx + m;
    a.range = hi - a.lo;
    a.flat = !(a.range > 0.0f) || !std::isfinite(a.range);
    return a;
}

}  // namespace

void MeshAsset::smooth() {
    const u32 vertexCount = vertices.size();
    if (vertexCount == 0) return;
    Allocator* heap = memory_globals::initialized() ? memory_globals::default_allocator() : nullptr;
    if (!heap) return;
    const RenderVertex* v = vertices.data();

    // 1-3. Quantised position keys, x in bits 3i + 2, y in 3i + 1, z in 3i.
    float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    // Only usable coordinates count: one infinite vertex would make an axis's
    // extent infinite and weld every vertex on it into one.
    for (u32 i = 0; i < vertexCount; ++i)
        for (u32 a = 0; a < 3; ++a) {
            const float p = v[i].position[a];
            if (!(std::fabs(p) <= kMaxMeshCoordinate)) continue;
            if (p < mn[a]) mn[a] = p;
            if (p > mx[a]) mx[a] = p;
        }
    const AxisQuantiser qx = make_quantiser(mn[0], mx[0]);
    const AxisQuantiser qy = make_quantiser(mn[1], mx[1]);
    const AxisQuantiser qz = make_quantiser(mn[2], mx[2]);

    // Every temporary comes from the default allocator.
    ScratchArrays temp;
    u32* groupOf = temp.take<u32>(vertexCount, false);
    u32* groupStart = temp.take_zeroed<u32>(u64(vertexCount) + 1, false);
    SmoothEntry* entries = temp.take<SmoothEntry>(vertexCount, false);
    u32* remap = temp.take<u32>(vertexCount, false);
    u32* representatives = temp.take<u32>(vertexCount, false);
    // 4. Position groups, in the slot order of the core hash map (which
    // decides the numbering of the welded vertices); the map holds each
    // group's number, its members live in one array grouped by number.
    HashMap<u64, u32> groups(heap);
    bool ok = groupOf && groupStart && entries && remap && representatives;
    u32 groupCount = 0;
    for (u32 i = 0; ok && i < vertexCount; ++i) {
        const float3 p = v[i].position;
        // A vertex without a usable position welds with nothing: its key (bit
        // 63 set) is its own.
        const bool usable = std::fabs(p.x) <= kMaxMeshCoordinate && std::fabs(p.y) <= kMaxMeshCoordinate &&
                            std::fabs(p.z) <= kMaxMeshCoordinate;
        const u64 key = usable ? morton_encode3(qx.quantise(p.x)) << 2 | morton_encode3(qy.quantise(p.y)) << 1 |
                                     morton_encode3(qz.quantise(p.z))
                               : 1ull << 63 | i;
        const u32 before = groups.size();
        const u32 slot = groups.insert_key(key);
        if (slot == groups.kNotFound) {
            ok = false;
            break;
        }
        if (groups.size() != before) groups.entry(slot).value = groupCount++;
        groupOf[i] = groups.entry(slot).value;
        ++groupStart[groupOf[i] + 1];
    }
    if (!ok) {
        KIV_LOG_ERROR("ASSETDB", "Mesh asset: out of memory while smoothing %u vertices.", vertexCount);
        return;
    }
    for (u32 g = 0; g < groupCount; ++g) groupStart[g + 1] += groupStart[g];
    {
        // Members in ascending old vertex order; groupOf becomes the fill cursor.
        u32* cursor = remap;
        std::memcpy(cursor, groupStart, u64(groupCount) * sizeof(u32));
        for (u32 i = 0; i < vertexCount; ++i) entries[cursor[groupOf[i]]++] = {v[i].normal, i, 0, -1};
    }

    // 5-6. Cluster each group by normal. A cluster shares one normal; inside
    // it, members with the same uv and colour become one vertex (represented by
    // the lowest old index), while members across a texture or colour seam
    // stay apart with their own uv and colour.
    u32 clusterCount = 0;
    u32 weldedCount = 0;
    u32* clusterOf = temp.take<u32>(vertexCount, false);  // welded vertex -> cluster
    if (!clusterOf) {
        KIV_LOG_ERROR("ASSETDB", "Mesh asset: out of memory while smoothing %u vertices.", vertexCount);
        return;
    }
    auto same_surface = [v](u32 a, u32 b) {
        return std::memcmp(&v[a].uv, &v[b].uv, sizeof(float2)) == 0 && v[a].color == v[b].color;
    };
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        const u32 g = it->value;
        SmoothEntry* group = entries + groupStart[g];
        const u32 size = groupStart[g + 1] - groupStart[g];
        if (size > 1) {
            cluster_normals(group, size, kSmoothNormalThreshold);
            std::sort(group, group + size, [v](const SmoothEntry& a, const SmoothEntry& b) {
                if (a.cluster != b.cluster) return a.cluster < b.cluster;
                const RenderVertex& va = v[a.vertex];
                const RenderVertex& vb = v[b.vertex];
                const int uv = std::memcmp(&va.uv, &vb.uv, sizeof(float2));
                if (uv != 0) return uv < 0;
                if (va.color != vb.color) return va.color < vb.color;
                return a.vertex < b.vertex;
            });
        }
        for (u32 k = 0; k < size; ++k) {
            const bool newCluster = k == 0 || group[k].cluster != group[k - 1].cluster;
            if (newCluster) ++clusterCount;
            if (newCluster || !same_surface(group[k].vertex, group[k - 1].vertex)) {
                representatives[weldedCount] = group[k].vertex;
                clusterOf[weldedCount++] = clusterCount - 1;
            }
            group[k].newIndex = i32(weldedCount - 1);
            remap[group[k].vertex] = weldedCount - 1;
        }
    }

    // 7. The welded vertices keep position, uv and colour of their
    // representative; normals come back below, tangents with their stage.
    RenderVertex* welded = temp.take_zeroed<RenderVertex>(weldedCount, false);
    RenderVertex* clusters = temp.take_zeroed<RenderVertex>(clusterCount, false);
    const u32 indexCount = indices.size() / 3 * 3;
    u32* weldedIndices = temp.take<u32>(indexCount, false);
    if (!welded || !clusters || !weldedIndices) {
        KIV_LOG_ERROR("ASSETDB", "Mesh asset: out of memory while smoothing %u vertices.", vertexCount);
        return;
    }
    for (u32 n = 0; n < weldedCount; ++n) {
        welded[n].position = v[representatives[n]].position;
        welded[n].uv = v[representatives[n]].uv;
        welded[n].color = v[representatives[n]].color;
        clusters[clusterOf[n]].position = welded[n].position;
    }

    // 8. Remap; an index outside the old vertex array stays outside the new one.
    indices.resize(indexCount);
    u32* idx = indices.data();
    for (u32 i = 0; i < indexCount; ++i) {
        if (idx[i] < vertexCount) idx[i] = remap[idx[i]];
        weldedIndices[i] = idx[i];
    }

    // 9. Every normal is generated over the clusters, so that the vertices on
    // either side of a seam get the normal of the surface they share: the
    // mesh stands as the clusters for the generation, then as the welded
    // vertices with their cluster's normal.
    vertices.resize(clusterCount);  // shrinks in place
    std::memcpy(vertices.data(), clusters, u64(clusterCount) * sizeof(RenderVertex));
    for (u32 i = 0; i < indexCount; ++i)
        if (idx[i] < weldedCount) idx[i] = clusterOf[idx[i]];
    generate_missing_normals();
    for (u32 n = 0; n < weldedCount; ++n) welded[n].normal = vertices[clusterOf[n]].normal;
    vertices.resize(weldedCount);  // within the old capacity
    std::memcpy(vertices.data(), welded, u64(weldedCount) * sizeof(RenderVertex));
    std::memcpy(idx, weldedIndices, u64(indexCount) * sizeof(u32));
}
