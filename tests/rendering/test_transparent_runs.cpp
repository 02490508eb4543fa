// The transparent runs of a scene: one per entity that has transparent
// instances (entities without any, and entities whose records point outside
// the instances, give none), each listing its transparent instances in order
// with the centre of their vertices' bounds and each entry's run; indices
// outside the vertices are left out of the bounds, and a dynamic mesh's run is
// listed for the frame's centre. The depth-only draw takes the entries that
// can show opacity 1: by their material's factor and texture and by their
// vertex colours.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory_globals.h"
#include "rendering/rendering_scene.h"
#include "rendering/scene_materials.h"
#include "rendering/texture_manager.h"
#include "rendering/transparent_runs.h"

namespace {

f32 as_float(u32 word) {
    f32 f;
    std::memcpy(&f, &word, 4);
    return f;
}

TEST(TransparentRunsTest, OneRunPerEntityWithTransparentInstances) {
    constexpr u32 T = GpuInstance::kTransparent;
    // Entity 0: two opaque meshlets; entity 1: meshlets 2 (transparent), 3
    // (opaque), 4 (transparent, double-sided); entity 2: one transparent
    // meshlet whose indices leave the vertices but one; entity 3: a default
    // record (no meshlets); entity 4: its first instance past the list.
    std::vector<GpuInstance> instances = {
        {0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {1, 2, 1, T, 0}, {1, 3, 0, 0, 0}, {1, 4, 1, T | GpuInstance::kDoubleSided, 0},
        {2, 5, 1, T, 0},
    };
    std::vector<GpuEntity> entities(5);
    const u32 ranges[5][2] = {{0, 2}, {2, 3}, {5, 1}, {0, 0}, {9, 1}};
    for (u32 e = 0; e < 5; ++e) {
        if (e == 3) continue;  // left as default-constructed
        entities[e].firstInstance = ranges[e][0];
        entities[e].meshletCount = ranges[e][1];
    }
    // Vertices 0-3 along x from 0 to 3, vertex 4 at (10, 10, 10).
    std::vector<RenderVertex> vertices(5);
    for (u32 v = 0; v < 4; ++v) vertices[v].position = float3(f32(v), 0.0f, 0.0f);
    vertices[4].position = float3(10.0f, 10.0f, 10.0f);
    // Meshlet m's 192 indices: meshlet 2 uses vertices 0 and 1, meshlet 4
    // vertex 3, meshlet 5 vertex 4 and indices past the vertices.
    std::vector<u32> indices(6 * RenderingScene::kMeshletIndices, 2);
    for (u32 k = 0; k < RenderingScene::kMeshletIndices; ++k) {
        indices[2 * RenderingScene::kMeshletIndices + k] = k & 1;
        indices[4 * RenderingScene::kMeshletIndices + k] = 3;
        indices[5 * RenderingScene::kMeshletIndices + k] = k == 7 ? 4 : 1000 + k;
    }

    TransparentRuns runs(memory_globals::default_allocator());
    ASSERT_TRUE(build_transparent_runs(instances.data(), u32(instances.size()), entities.data(), u32(entities.size()),
                                       vertices.data(), u32(vertices.size()), indices.data(), u32(indices.size()), runs));
    ASSERT_EQ(runs.runCount, 2u);
    ASSERT_EQ(runs.instanceCount, 3u);
    ASSERT_EQ(runs.words.size(), 2 * TransparentRuns::kRunWords + 2 * 3);
    const u32* r0 = runs.words.data();
    const u32* r1 = r0 + TransparentRuns::kRunWords;
    const u32* list = r0 + 2 * TransparentRuns::kRunWords;
    const u32* entryRuns = list + 3;
    EXPECT_EQ(r0[0], 1u);
    EXPECT_EQ(r0[1], 0u);
    EXPECT_EQ(r0[2], 2u);
    // Bounds of vertices 0, 1 and 3: x from 0 to 3.
    EXPECT_FLOAT_EQ(as_float(r0[4]), 1.5f);
    EXPECT_FLOAT_EQ(as_float(r0[5]), 0.0f);
    EXPECT_FLOAT_EQ(as_float(r0[6]), 0.0f);
    EXPECT_EQ(r1[0], 2u);
    EXPECT_EQ(r1[1], 2u);
    EXPECT_EQ(r1[2], 1u);
    EXPECT_FLOAT_EQ(as_float(r1[4]), 10.0f) << "only the vertex inside the buffer";
    EXPECT_EQ(list[0], 2u);
    EXPECT_EQ(list[1], 4u);
    EXPECT_EQ(list[2], 5u);
    EXPECT_EQ(entryRuns[0], 0u);
    EXPECT_EQ(entryRuns[1], 0u);
    EXPECT_EQ(entryRuns[2], 1u);

    EXPECT_EQ(runs.dynamicRunCount, 0u);
    EXPECT_EQ(r0[3], 0u) << "a mesh asset's run";

    // A dynamic mesh's run is flagged and listed after the instances, its
    // centre left to the frame (its indices are the caller's); the other
    // runs keep their places.
    entities[2].dynamic = 1;
    ASSERT_TRUE(build_transparent_runs(instances.data(), u32(instances.size()), entities.data(), u32(entities.size()),
                                       vertices.data(), u32(vertices.size()), indices.data(), u32(indices.size()), runs));
    ASSERT_EQ(runs.runCount, 2u);
    ASSERT_EQ(runs.dynamicRunCount, 1u);
    ASSERT_EQ(runs.words.size(), 2 * TransparentRuns::kRunWords + 2 * 3 + 1);
    const u32* d0 = runs.words.data();
    const u32* d1 = d0 + TransparentRuns::kRunWords;
    EXPECT_EQ(d0[3], 0u);
    EXPECT_FLOAT_EQ(as_float(d0[4]), 1.5f);
    EXPECT_EQ(d1[0], 2u);
    EXPECT_EQ(d1[3], TransparentRuns::kRunDynamic);
    EXPECT_EQ(d1[7], 0u) << "the first dynamic run";
    EXPECT_FLOAT_EQ(as_float(d1[4]), 0.0f) << "the entity's origin until the frame's centre";
    EXPECT_EQ(d0[2 * TransparentRuns::kRunWords + 2 * 3], 1u) << "the dynamic runs list run 1";
    entities[2].dynamic = 0;

    // Without transparent instances: no runs and no words.
    for (GpuInstance& i : instances) i.flags = 0;
    ASSERT_TRUE(build_transparent_runs(instances.data(), u32(instances.size()), entities.data(), u32(entities.size()),
                                       vertices.data(), u32(vertices.size()), indices.data(), u32(indices.size()), runs));
    EXPECT_EQ(runs.runCount, 0u);
    EXPECT_EQ(runs.instanceCount, 0u);
    EXPECT_TRUE(runs.words.empty());
}

// Each entry's vertex alpha (the one its vertices share, or varying), the
// bound of a material (factor x the largest texel alpha, at least the
// border's), and the entries whose product reaches opacity 1.
TEST(TransparentRunsTest, DepthEntriesAreTheInstancesThatCanShowOpacityOne) {
    constexpr u32 T = GpuInstance::kTransparent;
    constexpr u32 M = RenderingScene::kMeshletIndices;
    // Entity 0, meshlets 0-3 (materials 0-3): vertices of alpha 1, of 0.8, of
    // 1 and 0.8, of 0. Entity 1: a dynamic mesh of one meshlet (material 0)
    // whose vertices 8-9 share alpha 0.8.
    std::vector<GpuInstance> instances = {{0, 0, 0, T, 0}, {0, 1, 1, T, 0}, {0, 2, 2, T, 0},
                                          {0, 3, 3, T, 0}, {1, 4, 0, T, 0}};
    std::vector<GpuEntity> entities(2);
    entities[0].firstInstance = 0;
    entities[0].meshletCount = 4;
    entities[1].firstInstance = 4;
    entities[1].meshletCount = 1;
    entities[1].dynamic = 1;
    entities[1].firstVertexBlock = 0;
    entities[1].vertexCount = 2;
    std::vector<RenderVertex> vertices(4);
    const u8 alphas[4] = {255, 204, 255, 0};
    for (u32 v = 0; v < 4; ++v) vertices[v].color = u32(alphas[v]) << 24 | 0x00FFFFFFu;
    std::vector<u32> indices(5 * M);
    for (u32 k = 0; k < M; ++k) {
        indices[k] = 0;
        indices[M + k] = 1;
        indices[2 * M + k] = k & 1;
        indices[3 * M + k] = 3;
        indices[4 * M + k] = 0;
    }
    // The dynamic mesh's own vertices sit in its block: here the first two,
    // both made 0.8.
    TransparentRuns runs(memory_globals::default_allocator());
    std::vector<RenderVertex> dynamicVertices = vertices;
    dynamicVertices[0].color = dynamicVertices[1].color;
    ASSERT_TRUE(build_transparent_runs(instances.data(), u32(instances.size()), entities.data(), u32(entities.size()),
                                       dynamicVertices.data(), u32(dynamicVertices.size()), indices.data(),
                                       u32(indices.size()), runs));
    ASSERT_EQ(runs.vertexAlpha.size(), 5u);
    EXPECT_FLOAT_EQ(runs.vertexAlpha[4], 0.8f) << "the dynamic mesh's vertices, whatever its indices";
    ASSERT_TRUE(build_transparent_runs(instances.data(), u32(instances.size()), entities.data(), u32(entities.size()),
                                       vertices.data(), u32(vertices.size()), indices.data(), u32(indices.size()),
                                       runs));
    ASSERT_EQ(runs.vertexAlpha.size(), 5u);
    EXPECT_FLOAT_EQ(runs.vertexAlpha[0], 1.0f);
    EXPECT_FLOAT_EQ(runs.vertexAlpha[1], 0.8f);
    EXPECT_EQ(runs.vertexAlpha[2], TransparentRuns::kVaryingAlpha);
    EXPECT_FLOAT_EQ(runs.vertexAlpha[3], 0.0f);
    EXPECT_EQ(runs.vertexAlpha[4], TransparentRuns::kVaryingAlpha) << "vertices 0 and 1";

    // Textures: 0 of alpha 1, 1 of 0.8 at most, 2 of 2 (float), 3 of 254/255.
    // Samplers: 0 wraps, 1 reads a border.
    TextureManager textures(memory_globals::default_allocator());
    for (const f32 a : {1.0f, 0.8f, 2.0f, 254.0f / 255.0f}) ASSERT_TRUE(textures.mTexture2DMaxAlpha.push_back(a));
    for (const f32 a : {0.0f, 1.0f}) ASSERT_TRUE(textures.mSamplerBorderAlpha.push_back(a));
    auto material = [](u8 factorAlpha, u32 texture, u32 sampler) {
        GpuMaterial m{};
        m.flags = GpuMaterial::kTransparentBit;
        m.albedoColor = u32(factorAlpha) << 24 | 0x00FFFFFFu;
        m.albedoTexture = texture;
        m.sampler = sampler;
        return m;
    };
    constexpr u32 kNone = TextureManager::kInvalidIndex;
    struct Case {
        const char* name;
        GpuMaterial m;
        f32 bound;
    } cases[] = {
        {"factor 1, no texture", material(255, kNone, 0), 1.0f},
        {"factor 0.5, no texture", material(128, kNone, 0), 128.0f / 255.0f},
        {"factor 1, texels of alpha 1", material(255, 0, 0), 1.0f},
        {"factor 1, texels up to 0.8", material(255, 1, 0), 0.8f},
        {"factor 1, texels up to 254/255", material(255, 3, 0), 254.0f / 255.0f},
        {"factor 0.5, float texels up to 2", material(128, 2, 0), 2.0f * 128.0f / 255.0f},
        {"factor 1, texels up to 0.8 and a border", material(255, 1, 1), 1.0f},
        {"factor 1, a texture the list lacks", material(255, 9, 0), 1.0f},
        {"factor 0, float texels up to 2", material(0, 2, 0), 0.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(material_alpha_bound(c.m, textures), c.bound) << c.name;

    // Per material of the instances (0 to 3), whether each entry is drawn:
    // entry 0 (vertex alpha 1), 1 (0.8), 2 (varying), 3 (0), 4 (varying).
    struct Scene {
        const char* name;
        f32 bounds[4];
        std::vector<u32> drawn;
    } scenes[] = {
        {"bounds 1", {1, 1, 1, 1}, {0, 2, 4}},
        {"bounds 0.8", {0.8f, 0.8f, 0.8f, 0.8f}, {2, 4}},
        {"bound 1.25 for the vertex alpha 0.8", {0, 1.25f, 0, 0}, {1}},
        {"bounds of 254/255 and 0", {254.0f / 255.0f, 0, 0, 0}, {4}},
        {"no alpha anywhere", {0, 0, 0, 0}, {}},
    };
    for (const Scene& sc : scenes) {
        Vector<u32> out(memory_globals::default_allocator());
        ASSERT_TRUE(transparent_depth_entries(runs, instances.data(), u32(instances.size()), sc.bounds, 4, out));
        std::vector<u32> got(out.begin(), out.end());
        EXPECT_EQ(got, sc.drawn) << sc.name;
    }
    // Materials past the bounds count as white.
    Vector<u32> out(memory_globals::default_allocator());
    ASSERT_TRUE(transparent_depth_entries(runs, instances.data(), u32(instances.size()), nullptr, 0, out));
    EXPECT_EQ(std::vector<u32>(out.begin(), out.end()), (std::vector<u32>{0, 2, 4}));
}

}  // namespace
