// Whether a flat mesh's faces turned each way lie over the same place.
#include "rendering/flat_faces.h"

#include <cmath>

#include "assetdb/mesh_asset.h"
#include "core/log.h"
#include "core/vector.h"

namespace {

// The grid's points sit at these fractions of their cells, irrational ones, so
// that an edge through grid corners or cell middles (a mesh's own grid, a
// box's diagonal) passes no point.
constexpr double kRowOffset = 0.41421356237309515;     // sqrt(2) - 1
constexpr double kColumnOffset = 0.23606797749978969;  // sqrt(5) - 2
// Points a grid must meet for its answer to stand; else a finer one is taken.
constexpr u32 kEnoughPoints = 64;
constexpr u32 kGrids[] = {64, 256};

struct Projection {
    const MeshAsset& mesh;
    u32 u, v;  // the two axes kept

    // The projected corners of triangle t and its signed area (twice it); false
    // for a triangle that covers nothing.
    bool triangle(u64 t, double (&pu)[3], double (&pv)[3], double& area) const {
        const u32 n = mesh.vertices.size();
        for (u32 k = 0; k < 3; ++k) {
            const u32 i = mesh.indices[u32(3 * t + k)];
            if (i >= n) return false;
            const float3& p = mesh.vertices[i].position;
            if (!(std::fabs(p.x) <= kMaxMeshCoordinate && std::fabs(p.y) <= kMaxMeshCoordinate &&
                  std::fabs(p.z) <= kMaxMeshCoordinate))
                return false;
            pu[k] = p.e[u];
            pv[k] = p.e[v];
        }
        area = (pu[1] - pu[0]) * (pv[2] - pv[0]) - (pv[1] - pv[0]) * (pu[2] - pu[0]);
        return area != 0.0;
    }
};

}  // namespace

bool faces_turned_both_ways(const MeshAsset& mesh, u32 axis, Allocator* allocator) {
    const Projection projection{mesh, (axis + 1) % 3, (axis + 2) % 3};
    const u64 triangles = mesh.indices.size() / 3;
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    double pu[3], pv[3], area;
    for (u64 t = 0; t < triangles; ++t) {
        if (!projection.triangle(t, pu, pv, area)) continue;
        for (u32 k = 0; k < 3; ++k) {
            lo[0] = std::fmin(lo[0], pu[k]);
            hi[0] = std::fmax(hi[0], pu[k]);
            lo[1] = std::fmin(lo[1], pv[k]);
            hi[1] = std::fmax(hi[1], pv[k]);
        }
    }
    if (!(hi[0] > lo[0] && hi[1] > lo[1])) return false;

    for (const u32 g : kGrids) {
        // Per row of points, g + 1 running counts of the triangles turned each
        // way (+1 where a triangle's span of the row starts, -1 past its end).
        const u32 stride = g + 1;
        Vector<i32> counts[2] = {Vector<i32>(allocator), Vector<i32>(allocator)};
        if (!counts[0].resize(g * stride, 0) || !counts[1].resize(g * stride, 0)) {
            report_assertion("Flat faces: Out of memory for the grid of a flat mesh's faces.");
            return false;
        }
        const double cell[2] = {(hi[0] - lo[0]) / g, (hi[1] - lo[1]) / g};
        // The first point of a row (column) at or past a coordinate.
        auto first = [&](double x, u32 a, double offset) {
            const double i = std::ceil((x - lo[a]) / cell[a] - offset);
            return i <= 0.0 ? 0u : i >= double(g) ? g : u32(i);
        };
        for (u64 t = 0; t < triangles; ++t) {
            if (!projection.triangle(t, pu, pv, area)) continue;
            i32* count = counts[area > 0.0 ? 0 : 1].data();
            const double top = std::fmax(pv[0], std::fmax(pv[1], pv[2]));
            const double bottom = std::fmin(pv[0], std::fmin(pv[1], pv[2]));
            const u32 rowEnd = first(top, 1, kRowOffset);
            for (u32 row = first(bottom, 1, kRowOffset); row < rowEnd; ++row) {
                const double y = lo[1] + (double(row) + kRowOffset) * cell[1];
                // The span of the row inside the triangle, from the two edges
                // that cross it (each edge taken from its lower end, so that
                // the triangles on either side of it find the same point).
                double left = INFINITY, right = -INFINITY;
                for (u32 k = 0; k < 3; ++k) {
                    u32 a = k, b = (k + 1) % 3;
                    if (pv[b] < pv[a] || (pv[b] == pv[a] && pu[b] < pu[a])) std::swap(a, b);
                    if (!(pv[a] <= y && y < pv[b])) continue;
                    const double x = pu[a] + (y - pv[a]) * ((pu[b] - pu[a]) / (pv[b] - pv[a]));
                    left = std::fmin(left, x);
                    right = std::fmax(right, x);
                }
                if (!(left < right)) continue;
                const u32 from = first(left, 0, kColumnOffset), to = first(right, 0, kColumnOffset);
                if (from >= to) continue;
                count[row * stride + from] += 1;
                count[row * stride + to] -= 1;
            }
        }
        u32 covered = 0, both = 0;
        for (u32 row = 0; row < g; ++row) {
            i32 up = 0, down = 0;
            for (u32 column = 0; column < g; ++column) {
                up += counts[0][row * stride + column];
                down += counts[1][row * stride + column];
                covered += up > 0 || down > 0;
                both += up > 0 && down > 0;
            }
        }
        if (covered >= kEnoughPoints || g == kGrids[1]) return covered > 0 && 2 * u64(both) >= covered;
    }
    return false;
}
