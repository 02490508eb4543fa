// The transparent runs of a scene: one per entity that has transparent
// instances (entities without any, and entities whose records point outside
// the instances, give none), each listing its transparent instances in order
// with the centre of their vertices' bounds and each entry's run; indices
// outside the vertices are left out of the bounds, and a dynamic mesh's run is
// listed for the frame's centre.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory_globals.h"
#include "rendering/rendering_scene.h"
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

}  // namespace
