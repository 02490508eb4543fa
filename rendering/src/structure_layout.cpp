#include "rendering/structure_layout.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr u32 kNone = 0xFFFFFFFFu;

// A corner of a piece: the barycentrics of the triangle's second and third
// vertices in units of 2^-15 (whole numbers: the cuts fall on powers of two).
struct Corner {
    u32 b1;
    u32 b2;
};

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

// The smallest power of two that is at least x (x >= 1), at most `cap`.
u32 power_of_two_at_least(double x, u32 cap) {
    u32 n = 1;
    while (n < cap && double(n) < x) n *= 2;
    return n;
}

// The pieces of a long triangle. Seen from the corner opposite its shortest
// edge (the apex), it is cut into K strips parallel to that edge, K the power
// of two that makes each strip at most `limit` deep, and each strip into M
// cells along it, M the power of two that makes the widest strip's cells at
// most `limit` wide: a sliver becomes a row of about 2K short pieces, a large
// triangle a grid. Each piece keeps the triangle's winding; calls
// emit(c0, c1, c2) per piece and returns how many there were.
template <class Emit>
u32 cut(const Triangle& t, double limit, Emit&& emit) {
    const double e[3] = {distance(t.p[1], t.p[2]), distance(t.p[2], t.p[0]), distance(t.p[0], t.p[1])};
    const u32 apex = e[0] <= e[1] && e[0] <= e[2] ? 0 : (e[1] <= e[2] ? 1 : 2);
    const double depth = std::max(e[(apex + 1) % 3], e[(apex + 2) % 3]);
    const u32 strips = power_of_two_at_least(depth / limit, 1u << 10);
    const u32 cells = power_of_two_at_least(e[apex] / limit, StructureLayout::kBarycentricUnit / strips);
    // The corner at s = k / strips of the way from the apex to the opposite
    // edge and r = j / cells along it, as barycentrics of the triangle's own
    // vertices (the apex's followers in winding order are u and v).
    const u32 unit = StructureLayout::kBarycentricUnit / (strips * cells);
    auto corner = [&](u32 k, u32 j) {
        u32 w[3];
        w[apex] = (strips - k) * cells * unit;
        w[(apex + 1) % 3] = k * (cells - j) * unit;
        w[(apex + 2) % 3] = k * j * unit;
        return Corner{w[1], w[2]};
    };
    u32 count = 0;
    for (u32 k = 0; k < strips; ++k)
        for (u32 j = 0; j < cells; ++j) {
            if (k > 0) {
                emit(corner(k, j), corner(k + 1, j), corner(k + 1, j + 1));
                emit(corner(k, j), corner(k + 1, j + 1), corner(k, j + 1));
                count += 2;
            } else {
                emit(corner(0, 0), corner(1, j), corner(1, j + 1));
                ++count;
            }
        }
    return count;
}

struct Box {
    float3 lo = float3(1e30f, 1e30f, 1e30f);
    float3 hi = float3(-1e30f, -1e30f, -1e30f);
    void grow(const Box& b) {
        for (u32 k = 0; k < 3; ++k) {
            lo.e[k] = std::min(lo.e[k], b.lo.e[k]);
            hi.e[k] = std::max(hi.e[k], b.hi.e[k]);
        }
    }
    double half_area() const {
        const double x = std::max(0.0, double(hi.x) - lo.x), y = std::max(0.0, double(hi.y) - lo.y),
                     z = std::max(0.0, double(hi.z) - lo.z);
        return x * y + y * z + z * x;
    }
};

// Orders the leaves so that the tree a builder makes by halving the list in
// order ([first, mid] and [mid + 1, last], the first half the larger) halves
// them in space: each range is split at the median of its leaves' centres
// along the axis whose halves have the smallest surface-area cost (the boxes'
// areas times their leaf counts).
void order_leaves(u32* order, const Vector<float3>& centres, const Vector<Box>& boxes, Vector<u32>& stack) {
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
        u32* begin = order + first;
        u32* end = begin + count;
        const u32 left = (count + 1) / 2;
        double bestCost = -1.0;
        u32 best = 3;
        for (u32 axis = 0; axis < 3; ++axis) {
            auto along = [&](u32 a, u32 b) { return centres[a].e[axis] < centres[b].e[axis]; };
            std::nth_element(begin, begin + left, end, along);
            Box l, r;
            for (u32* i = begin; i < begin + left; ++i) l.grow(boxes[*i]);
            for (u32* i = begin + left; i < end; ++i) r.grow(boxes[*i]);
            const double cost = l.half_area() * left + r.half_area() * (count - left);
            if (best == 3 || cost < bestCost) {
                bestCost = cost;
                best = axis;
            }
        }
        if (best != 2)
            std::nth_element(begin, begin + left, end,
                             [&](u32 a, u32 b) { return centres[a].e[best] < centres[b].e[best]; });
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
    double pieceLimit = median * StructureLayout::kPieceEdgeFactor;

    // Pieces of the long triangles, counted first: a mesh whose pieces would
    // pass the budget gets longer pieces (each doubling of their length at
    // least halves their number), and keeps the plain geometry past that.
    auto triangle = [&](u32 s) {
        Triangle t;
        for (u32 k = 0; k < 3; ++k) {
            const float3& p = vertices[local(s, k)].position;
            t.p[k][0] = p.x;
            t.p[k][1] = p.y;
            t.p[k][2] = p.z;
        }
        return t;
    };
    const u64 budget = u64(slotCount) * StructureLayout::kMaxPiecesPerSlot;
    u64 pieces = 0;
    u32 longCount = 0;
    for (u32 attempt = 0;; ++attempt) {
        pieces = 0;
        longCount = 0;
        for (u32 s = 0; s < slotCount && pieces <= budget; ++s) {
            if (!(edges[s] > longLimit)) continue;
            pieces += cut(triangle(s), pieceLimit, [](Corner, Corner, Corner) {});
            ++longCount;
        }
        if (pieces <= budget) break;
        if (attempt == 8) return false;
        pieceLimit *= 2.0;
    }
    if (longCount == 0) return false;

    const u32 leaves = u32(sorted.size()) - longCount + u32(pieces);
    // Leaf records before ordering: three indices into positions and a map word.
    Vector<u32> leafIndices(allocator);
    Vector<u32> leafWord(allocator);
    Vector<float3> centres(allocator);
    Vector<Box> boxes(allocator);
    Vector<u32> records(allocator);
    if (!out.positions.resize(vertexCount + 3 * u32(pieces)) || !leafIndices.resize_uninitialized(3 * leaves) ||
        !leafWord.resize_uninitialized(leaves) || !centres.resize(leaves) || !boxes.resize(leaves) ||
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
        for (u32 k = 0; k < 3; ++k) {
            boxes[leaf].lo.e[k] = std::min(std::min(pa.e[k], pb.e[k]), pc.e[k]);
            boxes[leaf].hi.e[k] = std::max(std::max(pa.e[k], pb.e[k]), pc.e[k]);
        }
        ++leaf;
    };
    for (u32 s = 0; s < slotCount && leaf < leaves; ++s) {
        if (!(edges[s] > 0.0f)) continue;
        if (!(edges[s] > longLimit)) {
            add_leaf(local(s, 0), local(s, 1), local(s, 2), s);
            continue;
        }
        const Triangle t = triangle(s);
        cut(t, pieceLimit, [&](Corner c0, Corner c1, Corner c2) {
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
    order_leaves(order.data(), centres, boxes, stack);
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
