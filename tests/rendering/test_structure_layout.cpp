// The structure geometry of meshes with long triangles: which meshes get it,
// pieces that cover each long triangle exactly and map back to it, the leaf
// order a halving builder turns into a spatial tree, and, on the device, a
// clipped long panel that looks and shadows the same whether its structure
// holds it whole or in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/math.h"
#include "core/memory_globals.h"
#include "path_tracer_test_support.h"
#include "rendering/structure_layout.h"

namespace {

constexpr f32 kPi = 3.14159265358979f;

RenderVertex vertex_at(float3 p) {
    RenderVertex v{};
    v.position = p;
    return v;
}

// A grid of n x n small quads (two triangles each, edge `cell`) in the XZ
// plane from `origin`, appended to a mesh.
void add_grid(std::vector<RenderVertex>& vertices, std::vector<u32>& slots, float3 origin, u32 n, f32 cell,
              u32 firstVertex) {
    const u32 base = u32(vertices.size());
    for (u32 z = 0; z <= n; ++z)
        for (u32 x = 0; x <= n; ++x) vertices.push_back(vertex_at(origin + float3(x * cell, 0.0f, z * cell)));
    for (u32 z = 0; z < n; ++z)
        for (u32 x = 0; x < n; ++x) {
            const u32 a = firstVertex + base + z * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            slots.insert(slots.end(), {a, b, d, a, d, c});
        }
}

f64 area(const float3& a, const float3& b, const float3& c) {
    const float3 n = float3_cross(b - a, c - a);
    return 0.5 * std::sqrt(f64(n.x) * n.x + f64(n.y) * n.y + f64(n.z) * n.z);
}

f32 longest(const float3& a, const float3& b, const float3& c) {
    return std::max({float3_length(b - a), float3_length(c - b), float3_length(a - c)});
}

float3 corner_point(u32 packed, const float3& a, const float3& b, const float3& c) {
    const f32 b1 = f32(packed & 0xFFFFu) / 32768.0f, b2 = f32(packed >> 16) / 32768.0f;
    return a + (b - a) * b1 + (c - a) * b2;
}

class StructureLayoutTest : public ::testing::Test {
protected:
    StructureLayout layout{memory_globals::default_allocator()};
};

TEST_F(StructureLayoutTest, MeshesWithoutLongTrianglesKeepThePlainGeometry) {
    std::vector<RenderVertex> vertices;
    std::vector<u32> slots;
    add_grid(vertices, slots, float3(0, 0, 0), 8, 0.1f, 0);
    // A triangle four cells long is not long.
    slots.insert(slots.end(), {0, 4, 9});
    EXPECT_FALSE(build_structure_layout(vertices.data(), u32(vertices.size()), slots.data(), u32(slots.size() / 3), 0,
                                        layout));
    EXPECT_EQ(layout.leafCount, 0u);
    EXPECT_TRUE(layout.map.empty());
    // Nothing to lay out.
    EXPECT_FALSE(build_structure_layout(vertices.data(), u32(vertices.size()), slots.data(), 0, 0, layout));
    const u32 empty[6] = {0, 0, 0, 3, 3, 5};
    EXPECT_FALSE(build_structure_layout(vertices.data(), u32(vertices.size()), empty, 2, 0, layout));
}

// A grid of small triangles with two slivers across it (their short edges
// at different corners), an empty slot, a degenerate triangle and one with an
// index outside the mesh; the mesh's vertices start at global index 1000.
TEST_F(StructureLayoutTest, LongTrianglesAreCutIntoPiecesThatCoverThemAndMapBack) {
    constexpr u32 kFirst = 1000;
    std::vector<RenderVertex> vertices;
    std::vector<u32> slots;
    add_grid(vertices, slots, float3(0, 0, 0), 16, 0.1f, kFirst);
    const u32 grid = u32(slots.size() / 3);
    const u32 s0 = u32(vertices.size());
    vertices.push_back(vertex_at(float3(0.0f, 0.5f, 0.0f)));
    vertices.push_back(vertex_at(float3(1.6f, 0.5f, 1.55f)));
    vertices.push_back(vertex_at(float3(1.6f, 0.52f, 1.6f)));
    const u32 slivers[2] = {grid + 1, grid + 4};
    slots.insert(slots.end(), {kFirst, kFirst, kFirst});                       // empty slot
    slots.insert(slots.end(), {kFirst + s0, kFirst + s0 + 1, kFirst + s0 + 2});  // a sliver
    slots.insert(slots.end(), {kFirst + 3, kFirst + 3, kFirst + 7});           // degenerate
    slots.insert(slots.end(), {kFirst + 3, kFirst + 4, 17});                   // outside the mesh
    slots.insert(slots.end(), {kFirst + s0 + 1, kFirst + s0 + 2, kFirst + s0});  // the sliver turned
    const u32 slotCount = u32(slots.size() / 3);
    ASSERT_TRUE(build_structure_layout(vertices.data(), u32(vertices.size()), slots.data(), slotCount, kFirst, layout));
    EXPECT_EQ(layout.longCount, 2u);
    ASSERT_GT(layout.pieceCount, 8u);
    EXPECT_EQ(layout.leafCount, grid + layout.pieceCount);
    ASSERT_EQ(layout.indices.size(), 3 * layout.leafCount);
    ASSERT_EQ(layout.map.size(), layout.leafCount + StructureLayout::kPieceRecordWords * layout.pieceCount);
    ASSERT_EQ(layout.positions.size(), vertices.size() + 3 * layout.pieceCount);

    // Every grid triangle is one leaf with its own corners; the slivers are
    // only in pieces, each on its sliver, short, and mapping its corners to
    // where they lie.
    const float3 a = vertices[s0].position, b = vertices[s0 + 1].position, c = vertices[s0 + 2].position;
    auto sliver_corners = [&](u32 slot) {
        const std::vector<float3> abc = {a, b, c};
        return slot == slivers[0] ? abc : std::vector<float3>{b, c, a};
    };
    const f32 median = 0.1f * std::sqrt(2.0f);
    std::vector<u32> seen(slotCount, 0);
    f64 pieceArea = 0.0;
    for (u32 leaf = 0; leaf < layout.leafCount; ++leaf) {
        const u32 word = layout.map[leaf];
        const float3& p0 = layout.positions[layout.indices[3 * leaf]];
        const float3& p1 = layout.positions[layout.indices[3 * leaf + 1]];
        const float3& p2 = layout.positions[layout.indices[3 * leaf + 2]];
        if (!(word & StructureLayout::kPiece)) {
            ASSERT_LT(word, grid);
            ++seen[word];
            for (u32 k = 0; k < 3; ++k) EXPECT_EQ(layout.indices[3 * leaf + k], slots[3 * word + k] - kFirst);
            continue;
        }
        const u32 record = word & ~StructureLayout::kPiece;
        ASSERT_LE(record + StructureLayout::kPieceRecordWords, layout.map.size());
        const u32 slot = layout.map[record];
        ASSERT_TRUE(slot == slivers[0] || slot == slivers[1]) << slot;
        ++seen[slot];
        EXPECT_LE(longest(p0, p1, p2), 2.0f * StructureLayout::kPieceEdgeFactor * median * 1.0001f);
        const float3 corners[3] = {p0, p1, p2};
        const std::vector<float3> t = sliver_corners(slot);
        for (u32 k = 0; k < 3; ++k)
            EXPECT_LT(float3_length(corner_point(layout.map[record + 1 + k], t[0], t[1], t[2]) - corners[k]), 1e-5f);
        // Same winding as the sliver.
        EXPECT_GT(float3_dot(float3_cross(p1 - p0, p2 - p0), float3_cross(b - a, c - a)), 0.0f);
        pieceArea += area(p0, p1, p2);
    }
    for (u32 s = 0; s < grid; ++s) EXPECT_EQ(seen[s], 1u) << "slot " << s;
    EXPECT_EQ(seen[slivers[0]] + seen[slivers[1]], layout.pieceCount);
    EXPECT_EQ(seen[slivers[0]], seen[slivers[1]]);
    for (u32 s : {grid, grid + 2, grid + 3}) EXPECT_EQ(seen[s], 0u) << "slot " << s << " is no leaf";
    EXPECT_NEAR(pieceArea, 2.0 * area(a, b, c), area(a, b, c) * 1e-4);
}

// Halving the leaf list, as the builder does, splits the leaves in space: for
// a row of small triangles along x, given in scrambled order, with slivers
// along it, the first half (the larger) lies left of the second.
TEST_F(StructureLayoutTest, HalvingTheLeafListHalvesTheMeshInSpace) {
    std::vector<RenderVertex> vertices;
    std::vector<u32> slots;
    for (u32 i = 0; i < 400; ++i) {
        const float3 o(f32((i * 37) % 400) * 0.1f, 0.0f, 0.0f);
        const u32 v = u32(vertices.size());
        for (const float3& p : {o, o + float3(0.05f, 0, 0), o + float3(0, 0, 0.05f)}) vertices.push_back(vertex_at(p));
        slots.insert(slots.end(), {v, v + 2, v + 1});
    }
    for (u32 i = 0; i < 3; ++i) {
        const u32 v = u32(vertices.size());
        vertices.push_back(vertex_at(float3(1.0f + i, 0.0f, 0.02f)));
        vertices.push_back(vertex_at(float3(30.0f - i, 0.0f, 0.05f)));
        vertices.push_back(vertex_at(float3(30.0f - i, 0.0f, 0.08f)));
        slots.insert(slots.end(), {v, v + 1, v + 2});
    }
    ASSERT_TRUE(build_structure_layout(vertices.data(), u32(vertices.size()), slots.data(), u32(slots.size() / 3), 0,
                                       layout));
    auto centre_x = [&](u32 leaf) {
        return (layout.positions[layout.indices[3 * leaf]].x + layout.positions[layout.indices[3 * leaf + 1]].x +
                layout.positions[layout.indices[3 * leaf + 2]].x) / 3.0f;
    };
    // The builder's halves: [0, (leaves - 1) / 2] and the rest.
    const u32 mid = (layout.leafCount - 1) / 2;
    f32 leftMax = -1e30f, rightMin = 1e30f;
    for (u32 i = 0; i <= mid; ++i) leftMax = std::max(leftMax, centre_x(i));
    for (u32 i = mid + 1; i < layout.leafCount; ++i) rightMin = std::min(rightMin, centre_x(i));
    EXPECT_LE(leftMax, rightMin);
}

// ------------------------------------------------------------ on the device

class StructureLayoutImageTest : public PathTracerTest {};

// A long shelf whose texture clips every other stripe away hangs above a
// floor, lit from behind: once as a mesh of its own (its two triangles are not
// long there, the plain geometry) and once with small triangles out of sight
// below the floor, which make them long, so that its structure holds it in
// pieces. Camera rays, shadow rays through the clipped stripes and shading
// must not tell the two apart.
TEST_F(StructureLayoutImageTest, AClippedPanelInPiecesLooksAndShadowsAsItDoesWhole) {
    set_size(64, 48);
    look(float3(0, 3.6f, 3.6f), float3(0, -0.75f, -1), 55.0f * kPi / 180.0f);
    std::vector<u32> texels(16 * 4);
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 16; ++x) texels[y * 16 + x] = (x / 2) % 2 ? 0xFF40A0E0u : 0x00FFFFFFu;
    PtImage images[2][3];
    for (u32 cut = 0; cut < 2; ++cut) {
        SCOPED_TRACE(cut ? "in pieces" : "whole");
        reset_scene();
        scene().set_constant_sky(float3(0.2f, 0.2f, 0.2f));
        scene().add_directional_light(float3(0.1f, 1.0f, -0.8f), float3(2.0f, 2.0f, 2.0f));
        PtMesh panel = pt_wall(1.0f, 0.0f, float3(0, 1.0f, 0));
        const float3 corners[4] = {float3(-2.0f, 1.0f, 0.1f), float3(2.0f, 1.05f, 0.1f), float3(2.0f, 1.0f, -0.3f),
                                   float3(-2.0f, 0.95f, -0.3f)};
        for (u32 i = 0; i < 4; ++i) {
            panel.vertices[i].position = corners[i];
            panel.vertices[i].normal = float3(0, 1, 0);
        }
        panel.material.albedo = float4(1, 1, 1, 1);
        panel.material.roughness = 0.5f;
        panel.material.clipping = true;
        panel.material.cutoff = 0.5f;
        panel.material.doubleSided = true;
        panel.material.albedoTexture = scene().add_texture_rgba8(16, 4, texels);
        if (cut) {
            // 128 triangles of 2 cm below the floor.
            for (u32 i = 0; i < 128; ++i) {
                const u32 v = u32(panel.vertices.size());
                RenderVertex r = panel.vertices[0];
                const float3 o(-1.0f + 0.015f * i, -1.0f, 0.0f);
                for (const float3& p : {o, o + float3(0.02f, 0, 0), o + float3(0, 0, 0.02f)}) {
                    r.position = p;
                    panel.vertices.push_back(r);
                }
                panel.triangles.insert(panel.triangles.end(), {v, v + 2, v + 1});
            }
        }
        PtMesh floor = pt_plane(6.0f);
        floor.material.albedo = float4(0.6f, 0.6f, 0.6f, 1.0f);
        ASSERT_TRUE(build({floor, panel}));
        EXPECT_EQ(mScene->acceleration_structures().mLayoutMaps.empty(), cut == 0) << "the panel's structure";
        images[cut][0] = forward();
        images[cut][1] = accumulate(PtTracer::Reference, 8, 2);
        images[cut][2] = accumulate(PtTracer::Fast, 8, 2);
        const char* names[3] = {"forward", "reference", "fast"};
        for (u32 m = 0; m < 3; ++m)
            images[cut][m].save(std::string("structure_panel_") + (cut ? "pieces_" : "whole_") + names[m]);
    }
    // The shadow shows the stripes: lit and shadowed floor alike in front of
    // the shelf.
    const PtImage& whole = images[0][0];
    const float3 open = whole.at(pixel_of(float3(0.0f, 0.0f, 1.4f)));
    u32 dark = 0, bright = 0;
    for (f32 x = -1.6f; x < 1.6f; x += 0.05f) {
        const float3 c = whole.at(pixel_of(float3(x, 0.0f, 0.7f)));
        (c.x + c.y + c.z < 0.6f * (open.x + open.y + open.z) ? dark : bright) += 1;
    }
    EXPECT_GT(dark, 15u);
    EXPECT_GT(bright, 15u);
    for (u32 m = 0; m < 3; ++m) {
        u32 differing = 0;
        f64 sum = 0.0;
        for (u32 y = 0; y < mHeight; ++y)
            for (u32 x = 0; x < mWidth; ++x) {
                const float3 d = images[0][m].at(x, y) - images[1][m].at(x, y);
                const f32 e = std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
                sum += e;
                if (e > 1e-3f) ++differing;
            }
        EXPECT_LE(differing, mWidth * mHeight / 200) << "mode " << m << ": pixels that differ";
        EXPECT_LT(sum / (mWidth * mHeight), 2e-3) << "mode " << m << ": mean difference";
    }
}

}  // namespace
