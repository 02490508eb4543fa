// The faces of a flat mesh seen along its thin axis: a closed mesh flattened
// and a card of two faces turned apart have faces turned each way over the
// same place; a sheet has one face at each place, whichever way its
// triangles are wound, and so do faces turned apart that lie side by side.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "assetdb/mesh_asset.h"
#include "core/memory_globals.h"
#include "rendering/flat_faces.h"

namespace {

using Triangle = std::array<float3, 3>;

// A triangle wound counter-clockwise seen from outside: from away from
// `inside`.
Triangle outward(float3 a, float3 b, float3 c, float3 inside) {
    const float3 n = float3_cross(b - a, c - a);
    if (float3_dot(n, (a + b + c) * (1.0f / 3.0f) - inside) < 0.0f) return {a, c, b};
    return {a, b, c};
}

Triangle turned(const Triangle& t) { return {t[0], t[2], t[1]}; }

// The unit cube about the origin, two triangles a face; without its top
// (+y) for a tray.
std::vector<Triangle> box(bool top = true) {
    std::vector<Triangle> out;
    const float3 axes[3] = {float3(1, 0, 0), float3(0, 1, 0), float3(0, 0, 1)};
    for (u32 a = 0; a < 3; ++a)
        for (const float side : {1.0f, -1.0f}) {
            if (!top && a == 1 && side > 0) continue;
            const float3 n = axes[a] * side, u = axes[(a + 1) % 3], v = axes[(a + 2) % 3];
            float3 q[4];
            u32 k = 0;
            for (const float2 c : {float2(-1, -1), float2(1, -1), float2(1, 1), float2(-1, 1)})
                q[k++] = (n + u * c.x + v * c.y) * 0.5f;
            out.push_back(outward(q[0], q[1], q[2], float3(0, 0, 0)));
            out.push_back(outward(q[0], q[2], q[3], float3(0, 0, 0)));
        }
    return out;
}

// A sphere of radius 1 about the origin.
std::vector<Triangle> sphere(u32 segments, u32 rings) {
    auto at = [&](u32 j, u32 i) {
        const float theta = 3.14159265f * float(j) / float(rings), phi = 6.2831853f * float(i) / float(segments);
        return float3(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
    };
    std::vector<Triangle> out;
    for (u32 j = 0; j < rings; ++j)
        for (u32 i = 0; i < segments; ++i) {
            if (j > 0) out.push_back(outward(at(j, i), at(j + 1, i), at(j, i + 1), float3(0, 0, 0)));
            if (j + 1 < rings) out.push_back(outward(at(j, i + 1), at(j + 1, i), at(j + 1, i + 1), float3(0, 0, 0)));
        }
    return out;
}

// A sheet of n x n squares in y = 0 from (x, 0, 0), turned up (+y); `wound`
// turns every other triangle over.
std::vector<Triangle> sheet(u32 n, float x = 0.0f, bool wound = false) {
    std::vector<Triangle> out;
    for (u32 j = 0; j < n; ++j)
        for (u32 i = 0; i < n; ++i) {
            const float3 a(x + float(i), 0, float(j)), b(x + float(i), 0, float(j + 1)),
                c(x + float(i + 1), 0, float(j)), d(x + float(i + 1), 0, float(j + 1));
            out.push_back({a, b, c});  // (b - a) x (c - a) = +y
            out.push_back(wound ? Triangle{c, d, b} : Triangle{c, b, d});
        }
    return out;
}

std::vector<Triangle> turned(std::vector<Triangle> triangles) {
    for (Triangle& t : triangles) t = turned(t);
    return triangles;
}

std::vector<Triangle> joined(std::vector<Triangle> a, const std::vector<Triangle>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool both_ways(const std::vector<Triangle>& triangles, u32 axis) {
    MeshAsset* mesh = create_mesh_asset(memory_globals::default_allocator());
    for (const Triangle& t : triangles)
        for (const float3& p : t) {
            RenderVertex v{};
            v.position = p;
            mesh->indices.push_back(mesh->vertices.size());
            mesh->vertices.push_back(v);
        }
    const bool out = faces_turned_both_ways(*mesh, axis, memory_globals::default_allocator());
    destroy_mesh_asset(mesh);
    return out;
}

TEST(FlatFacesTest, FacesTurnedEachWayOverTheSamePlaceAreTold) {
    std::vector<Triangle> lidHalf = box(false);  // a tray with a lid over a quarter of it
    lidHalf.push_back(outward(float3(0, 0.5f, 0), float3(0.5f, 0.5f, 0), float3(0.5f, 0.5f, 0.5f), float3(0, 0, 0)));
    lidHalf.push_back(outward(float3(0, 0.5f, 0), float3(0.5f, 0.5f, 0.5f), float3(0, 0.5f, 0.5f), float3(0, 0, 0)));
    const struct {
        const char* name;
        std::vector<Triangle> triangles;
        u32 axis;
        bool bothWays;
    } cases[] = {
        {"box along y", box(), 1, true},
        {"box along x", box(), 0, true},
        {"box along z", box(), 2, true},
        {"sphere along y", sphere(24, 12), 1, true},
        {"sphere along x", sphere(24, 12), 0, true},
        {"card", joined(sheet(4), turned(sheet(4))), 1, true},
        {"sheet", sheet(4), 1, false},
        {"sheet turned over", turned(sheet(4)), 1, false},
        {"sheet wound any which way", sheet(4, 0.0f, true), 1, false},
        {"a sheet turned up beside one turned down", joined(sheet(4), turned(sheet(4, 4.0f))), 1, false},
        {"tray", box(false), 1, false},
        {"tray with a quarter of its lid", lidHalf, 1, false},
        {"sheet seen edge on", sheet(4), 0, false},
        {"nothing", {}, 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(both_ways(c.triangles, c.axis), c.bothWays) << c.name;
}

// A mesh whose triangles cover few points of the coarse grid is judged on a
// finer one: small triangles along the diagonal of their rectangle, which no
// point of the coarse grid meets.
TEST(FlatFacesTest, AMeshThatCoversLittleOfItsRectangleIsJudgedOnAFinerGrid) {
    std::vector<Triangle> strip;
    for (u32 i = 0; i < 64; ++i) {
        const float x = float(i);
        strip.push_back({float3(x, 0, x), float3(x, 0, x + 0.1f), float3(x + 0.1f, 0, x)});
    }
    EXPECT_TRUE(both_ways(joined(strip, turned(strip)), 1));
    EXPECT_FALSE(both_ways(strip, 1));
}

}  // namespace
