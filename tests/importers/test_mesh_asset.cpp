// The mesh record, the vertex layout and the packing helpers.
#include <cmath>
#include <cstring>
#include <limits>

#include "test_support.h"

namespace {

// The vertex is a GPU format: the layout is checked at compile time too
// (mesh_asset.h); here the bytes are checked as the GPU would read them.
TEST(RenderVertexLayout, FieldsLandAtTheirByteOffsets) {
    static_assert(sizeof(RenderVertex) == 48);
    static_assert(sizeof(MeshAsset) == 112);
    RenderVertex v{};
    v.set_position({1, 2, 3});
    v.set_normal({4, 5, 6});
    v.set_uv({7, 8});
    v.set_tangent({9, 10, 11});
    v.color = 0xAABBCCDDu;
    float f[11];
    std::memcpy(f, &v, sizeof(f));
    for (int i = 0; i < 11; ++i) EXPECT_EQ(f[i], float(i + 1)) << i;
    u8 bytes[48];
    std::memcpy(bytes, &v, 48);
    EXPECT_EQ(bytes[44], 0xDD);  // R, little-endian
    EXPECT_EQ(bytes[47], 0xAA);  // A
    EXPECT_EQ(v.get_position().z, 3.0f);
    EXPECT_EQ(v.get_normal().x, 4.0f);
    EXPECT_EQ(v.get_uv().y, 8.0f);
    EXPECT_EQ(v.get_tangent().y, 10.0f);
}

TEST(Packing, Rgba8RoundsWhileTheVertexSetterTruncates) {
    struct Case {
        float4 in;
        u32 packed;  // pack_rgba8_unorm
        u32 set;     // RenderVertex::set_color
    };
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f, 0.5f}, 0x80808080u, 0x7F7F7F7Fu},
        {{1, 1, 1, 1}, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {{0, 0, 0, 0}, 0u, 0u},
        // Not clamped: 1.5 -> 383 -> 127 (rounded) or 382 -> 126 (truncated);
        // -0.1 -> -25 -> 231 in both.
        {{1.5f, -0.1f, 0, 1}, 0xFF00E77Fu, 0xFF00E77Eu},
        // Non-finite and huge channels give 0 rather than an undefined conversion.
        {{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f, 1}, 0xFF000000u,
         0xFF000000u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pack_rgba8_unorm(c.in), c.packed);
        RenderVertex v{};
        v.set_color(c.in);
        EXPECT_EQ(v.color, c.set);
    }
    EXPECT_EQ(pack_rgb8_unorm({1, 0.5f, 0}), 0x000080FFu);
    EXPECT_EQ(low_byte_of_integer_part(-1.0f), 0xFFu);
    EXPECT_EQ(low_byte_of_integer_part(2147483520.0f), 0x80u);  // largest float below 2^31
}

TEST(Packing, Rgba8RoundTripsEveryByte) {
    for (u32 b = 0; b < 256; ++b) {
        const u32 word = b | (255 - b) << 8 | ((b * 7) & 0xFF) << 16 | ((b * 13) & 0xFF) << 24;
        EXPECT_EQ(pack_rgba8_unorm(unpack_rgba8_unorm(word)), word);
        RenderVertex v{};
        v.color = word;
        EXPECT_TRUE(nearly_equal(v.get_color(), unpack_rgba8_unorm(word), 0.0f));
        EXPECT_EQ(pack_rgb8_unorm(unpack_rgb8_unorm(word)), word & 0xFFFFFFu);
    }
    const float4 c = unpack_rgba8_unorm(0x00FF8000u);
    EXPECT_FLOAT_EQ(c.x, 0.0f);
    EXPECT_FLOAT_EQ(c.y, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(c.z, 1.0f);
}

TEST(Packing, R11G11B10KeepsExponentAndTopMantissaBits) {
    const u32 one = pack_r11g11b10_float({1, 1, 1});
    EXPECT_EQ(one & 0x7FFu, 960u);
    EXPECT_EQ((one >> 11) & 0x7FFu, 960u);
    EXPECT_EQ(one >> 22, 480u);
    const float3 back = unpack_r11g11b10_float(one);
    EXPECT_EQ(back.x, 1.0f);
    EXPECT_EQ(back.y, 1.0f);
    EXPECT_EQ(back.z, 1.0f);
    EXPECT_EQ(pack_r11g11b10_float({-1, -0.0f, std::numeric_limits<float>::quiet_NaN()}), 0u);

    // Values with few mantissa bits survive exactly; others are truncated
    // toward zero by less than one step of their field.
    for (float x : {0.5f, 2.0f, 3.0f, 0.75f, 1024.0f, 0.125f}) {
        const float3 r = unpack_r11g11b10_float(pack_r11g11b10_float({x, x, x}));
        EXPECT_EQ(r.x, x);
        EXPECT_EQ(r.z, x);
    }
    for (float x : {0.3f, 1.7f, 123.456f, 0.01f}) {
        const float3 r = unpack_r11g11b10_float(pack_r11g11b10_float({x, x, x}));
        EXPECT_LE(r.x, x);
        EXPECT_GT(r.x, x * (1.0f - 1.0f / 32.0f));
        EXPECT_LE(r.z, x);
        EXPECT_GT(r.z, x * (1.0f - 1.0f / 16.0f));
    }
}

TEST(Packing, NearlyEqualBoundIsInclusive) {
    const float eps = 1.1920929e-7f;
    EXPECT_TRUE(nearly_equal(0.25f, 0.25f + eps, eps));
    EXPECT_FALSE(nearly_equal(0.25f, 0.25f + 4 * eps, eps));
    EXPECT_TRUE(nearly_equal(float2(1, 2), float2(1, 2.0000001f), 1e-6f));
    EXPECT_FALSE(nearly_equal(float3(1, 2, 3), float3(1, 2, 3.1f), 1e-6f));
    EXPECT_FALSE(nearly_equal(float4(0, 0, 0, 0), float4(0, 0, 0, std::numeric_limits<float>::quiet_NaN()), 1.0f));
}

using MeshAssetTest = ImportersTest;

TEST_F(MeshAssetTest, CreatedEmptyOnItsOwnerAndDestroyedWithoutLeaks) {
    MeshAsset* mesh = create_mesh_asset(&heap());
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->owner, &heap());
    EXPECT_EQ(mesh->vertices.allocator(), &heap());
    EXPECT_EQ(mesh->materials.allocator(), &heap());
    EXPECT_EQ(mesh->vertices.capacity(), 0u);
    mesh->vertices.resize(3);
    // Grown vertices are all zero: no normal yet, transparent black.
    EXPECT_EQ(mesh->vertices[2].color, 0u);
    EXPECT_EQ(float3_length(mesh->vertices[2].normal), 0.0f);
    mesh->indices.resize(3);
    mesh->submeshes.push_back({0, 1, 1});
    mesh->materials.push_back(7);
    EXPECT_TRUE(mesh_asset_is_consistent(*mesh, false));
    EXPECT_FALSE(mesh_asset_is_consistent(*mesh, true));
    destroy_mesh_asset(mesh);  // leak check at tear-down
    destroy_mesh_asset(nullptr);
    EXPECT_EQ(create_mesh_asset(nullptr), nullptr);
}

TEST_F(MeshAssetTest, ConsistencyCheckFindsEachBrokenInvariant) {
    MeshAsset& mesh = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 2, 1, 0});
    EXPECT_TRUE(mesh_asset_is_consistent(mesh, false));
    mesh.indices[4] = 3;  // past the vertices
    EXPECT_FALSE(mesh_asset_is_consistent(mesh, false));
    mesh.indices[4] = 1;
    mesh.submeshes[0].end = 1;  // gap at the end
    EXPECT_FALSE(mesh_asset_is_consistent(mesh, false));
    mesh.submeshes[0] = {0, 2, 2};
    mesh.materials.push_back(0);  // one material too many
    EXPECT_FALSE(mesh_asset_is_consistent(mesh, false));
    mesh.materials.pop_back();
    mesh.indices.push_back(0);  // not whole triangles
    EXPECT_FALSE(mesh_asset_is_consistent(mesh, false));
}

// Triangles with a corner that cannot be drawn leave the stream; the others
// keep their order and their sub-meshes, whose ranges shrink.
TEST_F(MeshAssetTest, UnusableTrianglesLeaveTheirSubMeshes) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Vertices 0-2 usable, 3 NaN, 4 infinite, 5 beyond 2^62, 6 exactly 2^62.
    MeshAsset& mesh = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 0}, {0, -inf, 0}, {0, 0, 1e19f},
                               {kMaxMeshCoordinate, 0, 0}},
                              {0, 1, 2, 0, 3, 1, 0, 1, 4, 2, 1, 0, 5, 1, 2, 6, 1, 2, 0, 1, 9});
    // Sub-mesh 0: triangles 0-2; 1: triangles 3-6 (the last has an index past the vertices).
    mesh.submeshes[0] = {0, 3, 3};
    mesh.submeshes.push_back({3, 7, 4});
    mesh.materials.push_back(0);
    EXPECT_EQ(mesh.drop_triangles_with_unusable_positions(), 3u);
    EXPECT_EQ(indices_of(mesh), (std::vector<u32>{0, 1, 2, 2, 1, 0, 6, 1, 2, 0, 1, 9}));
    EXPECT_EQ(mesh.submeshes[0].first, 0u);
    EXPECT_EQ(mesh.submeshes[0].end, 1u);
    EXPECT_EQ(mesh.submeshes[0].count, 1u);
    EXPECT_EQ(mesh.submeshes[1].first, 1u);
    EXPECT_EQ(mesh.submeshes[1].end, 4u);
    EXPECT_EQ(mesh.submeshes[1].count, 3u);
    EXPECT_EQ(mesh.drop_triangles_with_unusable_positions(), 0u);
}

}  // namespace
