#include "rendering/structure_layout.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr u32 kNone = 0xFFFFFFFFu;

// A corner of a piece: the barycentrics of the triangle's second and third
// vertices in units of 2^-15. Halving an edge averages two corners; after at
// most 15 halvings every coordinate is still a whole number of units.
struct Corner {
    u32 b1;
    u32 b2;
};

Corner midpoint(Corner a, Corner b) { return {(a.b1 + b.b1) / 2, (a.b2 + b.b2) / 2}; }

u32 pack(Corner c) { return c.b1 | (c.b2 << 16); }

struct Triangle {
    double p[3][3];  // the mesh triangle's vertices
};

// The point of a triangle at a corner.
void corner_position(const Triangle& t, Corner c, double out[3]) {
    const double b1 = double(c.b1) / StructureLayout::kBarycentricUnit;
    const double b2 = double(c.b2) / StructureLayout::kBarycentricUnit;
    for (u32 k = 0; k < 3; ++k) out[k] = t.p[0][k] + (t.p[1][k] - t.p[0][k]) * b1 + (t.p[2][k] - t.p[0][k]) * b2;
}

double distance(const double a[3], const double b[3]) {
    const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return std::sqrt(x * x + y * y + z * z);
}

double longest_edge(const float3& a, const float3& b, const float3& c) {
    const double p[3][3] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}};
    return std::max(std::max(distance(p[0], p[1]), distance(p[1], p[2])), distance(p[2], p[0]));
}

// The pieces of a long triangle: its longest edge halved until every piece's
// longest edge is at most `limit` or the halvings run out. Each piece keeps
// the triangle's winding. Calls emit(c0, c1, c2) per piece.
template <class Emit>
void cut(const Triangle& t, Corner c0, Corner c1, Corner c2, u32 halvings, double limit, Emit&& emit) {
    double p[3][3];
    corner_position(t, c0, p[0]);
    corner_position(t, c1, p[1]);
    corner_position(t, c2, p[2]);
    const double e01 = distance(p[0], p[1]), e12 = distance(p[1], p[2]), e20 = distance(p[2], p[0]);
    const double longest = std::max(std::max(e01, e12), e20);
    if (longest <= limit || halvings == 0) {
        emit(c0, c1, c2);
        return;
    }
    if (e01 >= e12 && e01 >= e20) {
        const Corner m = midpoint(c0, c1);
        cut(t, c0, m, c2, halvings - 1, limit, emit);
        cut(t, m, c1, c2, halvings - 1, limit, emit);
    } else if (e12 >= e20) {
        const Corner m = midpoint(c1, c2);
        cut(t, c0, c1, m, halvings - 1, limit, emit);
        cut(t, c0, m, c2, halvings - 1, limit, emit);
    } else {
        const Corner m = midpoint(c2, c0);
        cut(t, c0, c1, m, halvings - 1, limit, emit);
        cut(t, m, c1, c2, halvings - 1, limit, emit);
    }
}

// Orders the leaves so that the tree a builder makes by halving the list in
// order ([first, mid] and [mid + 1, last], the first half the larger) halves
// them in space: each range is split at its median along the widest axis of
// its leaves' centres.
void order_leaves(u32* order, const Vector<float3>& centres, Vector<u32>& stack) {
    stack.clear();
    const u32 n = centres.size();
    if (n < 3) return;
    stack.push_back(0);
    stack.push_back(n);
    while (!stack.empty()) {
        const u32 count = stack[stack.size() - 1];
        const u32 first = stack[stack.size() - 2];
        stack.pop_back();
        stack.pop_back();
        if (count < 3) continue;
        float3 lo = centres[order[first]], hi = lo;
        for (u32 i = first + 1; i < first + count; ++i) {
            const float3& c = centres[order[i]];
            for (u32 k = 0; k < 3; ++k) {
                lo.e[k] = std::min(lo.e[k], c.e[k]);
                hi.e[k] = std::max(hi.e[k], c.e[k]);
            }
        }
        u32 axis = 0;
        for (u32 k = 1; k < 3; ++k)
            if (hi.e[k] - lo.e[k] > hi.e[axis] - lo.e[axis]) axis = k;
        const u32 left = (count + 1) / 2;
        if (hi.e[axis] > lo.e[axis])
            std::nth_element(order + first, order + first + left, order + first + count,
                             [&](u32 a, u32 b) { return centres[a].e[axis] < centres[b].e[axis]; });
        stack.push_back(first);
        stack.push_back(left);
        stack.push_back(first + left);
        stack.push_back(count - left);
    }
}

}  // namespace

bool build_structure_layout(const RenderVertex* vertices, u32 vertexCount, const u32* slots, u32 slotCount,
                            u32 firstVertex, StructureLayout& out) {
    out.positions.clear();
    out.indices.clear();
    out.map.clear();
    out.leafCount = out.pieceCount = out.longCount = 0;
    if (!vertices || !slots || vertexCount == 0 || slotCount == 0) return false;
    Allocator* allocator = out.map.allocator();

    // The mesh's triangles (local indices) and the length of their longest edge.
    auto local = [&](u32 slot, u32 corner) {
        const u32 v = slots[3 * slot + corner];
        return v >= firstVertex && v - firstVertex < vertexCount ? v - firstVertex : kNone;
    };
    Vector<f32> edges(allocator);
    Vector<f32> sorted(allocator);
    if (!edges.resize(slotCount, -1.0f)) return false;
    for (u32 s = 0; s < slotCount; ++s) {
        const u32 a = local(s, 0), b = local(s, 1), c = local(s, 2);
        if (a == kNone || b == kNone || c == kNone || a == b || b == c || c == a) continue;
        const f32 e = f32(longest_edge(vertices[a].position, vertices[b].position, vertices[c].position));
        if (!(e > 0.0f) || !std::isfinite(e)) continue;
        edges[s] = e;
        if (!sorted.push_back(e)) return false;
    }
    if (sorted.empty()) return false;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    const double longLimit = median * StructureLayout::kLongEdgeFactor;
    const double pieceLimit = median * StructureLayout::kPieceEdgeFactor;

    // Pieces of the long triangles, counted first so that a mesh with too many
    // keeps the plain geometry.
    u64 pieces = 0;
    u32 longCount = 0;
    for (u32 s = 0; s < slotCount; ++s) {
        if (!(edges[s] > longLimit)) continue;
        const Triangle t = {{{vertices[local(s, 0)].position.x, vertices[local(s, 0)].position.y,
                              vertices[local(s, 0)].position.z},
                             {vertices[local(s, 1)].position.x, vertices[local(s, 1)].position.y,
                              vertices[local(s, 1)].position.z},
                             {vertices[local(s, 2)].position.x, vertices[local(s, 2)].position.y,
                              vertices[local(s, 2)].position.z}}};
        cut(t, {0, 0}, {StructureLayout::kBarycentricUnit, 0}, {0, StructureLayout::kBarycentricUnit},
            StructureLayout::kMaxHalvings, pieceLimit, [&](Corner, Corner, Corner) { ++pieces; });
        ++longCount;
    }
    if (longCount == 0 || pieces > u64(slotCount) * StructureLayout::kMaxPiecesPerSlot) return false;

    const u32 leaves = u32(sorted.size()) - longCount + u32(pieces);
    // Leaf records before ordering: three indices into positions and a map word.
    Vector<u32> leafIndices(allocator);
    Vector<u32> leafWord(allocator);
    Vector<float3> centres(allocator);
    Vector<u32> records(allocator);
    if (!out.positions.resize(vertexCount + 3 * u32(pieces)) || !leafIndices.resize_uninitialized(3 * leaves) ||
        !leafWord.resize_uninitialized(leaves) || !centres.resize(leaves) ||
        !records.resize_uninitialized(u32(pieces) * StructureLayout::kPieceRecordWords))
        return false;
    for (u32 v = 0; v < vertexCount; ++v) out.positions[v] = vertices[v].position;

    u32 leaf = 0;
    u32 piece = 0;
    auto add_leaf = [&](u32 a, u32 b, u32 c, u32 word) {
        leafIndices[3 * leaf] = a;
        leafIndices[3 * leaf + 1] = b;
        leafIndices[3 * leaf + 2] = c;
        leafWord[leaf] = word;
        const float3 &pa = out.positions[a], &pb = out.positions[b], &pc = out.positions[c];
        centres[leaf] = float3((pa.x + pb.x + pc.x) / 3.0f, (pa.y + pb.y + pc.y) / 3.0f, (pa.z + pb.z + pc.z) / 3.0f);
        ++leaf;
    };
    for (u32 s = 0; s < slotCount && leaf < leaves; ++s) {
        if (!(edges[s] > 0.0f)) continue;
        const u32 a = local(s, 0), b = local(s, 1), c = local(s, 2);
        if (!(edges[s] > longLimit)) {
            add_leaf(a, b, c, s);
            continue;
        }
        const Triangle t = {{{vertices[a].position.x, vertices[a].position.y, vertices[a].position.z},
                             {vertices[b].position.x, vertices[b].position.y, vertices[b].position.z},
                             {vertices[c].position.x, vertices[c].position.y, vertices[c].position.z}}};
        cut(t, {0, 0}, {StructureLayout::kBarycentricUnit, 0}, {0, StructureLayout::kBarycentricUnit},
            StructureLayout::kMaxHalvings, pieceLimit, [&](Corner c0, Corner c1, Corner c2) {
                if (leaf >= leaves || piece >= pieces) return;
                const u32 first = vertexCount + 3 * piece;
                const Corner corners[3] = {c0, c1, c2};
                for (u32 k = 0; k < 3; ++k) {
                    double p[3];
                    corner_position(t, corners[k], p);
                    out.positions[first + k] = float3(f32(p[0]), f32(p[1]), f32(p[2]));
                }
                u32* r = records.data() + piece * StructureLayout::kPieceRecordWords;
                r[0] = s;
                r[1] = pack(c0);
                r[2] = pack(c1);
                r[3] = pack(c2);
                add_leaf(first, first + 1, first + 2, StructureLayout::kPiece | piece);
                ++piece;
            });
    }
    if (leaf != leaves || piece != pieces) {
        out.positions.clear();
        return false;
    }

    Vector<u32> order(allocator);
    Vector<u32> stack(allocator);
    if (!order.resize_uninitialized(leaves) || !out.indices.resize_uninitialized(3 * leaves) ||
        !out.map.resize_uninitialized(leaves + u32(pieces) * StructureLayout::kPieceRecordWords)) {
        out.positions.clear();
        out.indices.clear();
        out.map.clear();
        return false;
    }
    for (u32 i = 0; i < leaves; ++i) order[i] = i;
    order_leaves(order.data(), centres, stack);
    for (u32 i = 0; i < leaves; ++i) {
        const u32 from = order[i];
        for (u32 k = 0; k < 3; ++k) out.indices[3 * i + k] = leafIndices[3 * from + k];
        const u32 word = leafWord[from];
        out.map[i] = (word & StructureLayout::kPiece)
                         ? StructureLayout::kPiece |
                               (leaves + (word & ~StructureLayout::kPiece) * StructureLayout::kPieceRecordWords)
                         : word;
    }
    for (u32 i = 0; i < records.size(); ++i) out.map[leaves + i] = records[i];
    out.leafCount = leaves;
    out.pieceCount = u32(pieces);
    out.longCount = longCount;
    return true;
}
