// Acceleration-structure builds, ray queries from a compute shader bound by
// name, and a ray-tracing pipeline tracing a small image.
#include "command_test_support.h"
#include "vulkan/vk_pipelines.h"
#include "vulkan/vk_resources.h"

namespace {

// The sixteen values hold a unit 3 x 3 part with the offset in the last four, so the quad's corner
// (0, 0, 0) lands at (x, y, z); the expected hit distances below depend on z moving each instance
// up.
float4x4 translation(float x, float y, float z) {
    return float4x4(1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, x, y, z, 1.0f);
}

class RayTracingCommandTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // The check runs only after the base setup passed, so a broken setup still shows as a
        // failure instead of being hidden by the skip.
        if (!HasFatalFailure() && !ray_tracing()) GTEST_SKIP() << "the device does not trace rays";
    }

    // A quad [0, w] x [0, h] at z = 0 (two triangles) and its bottom-level
    // structure, built in the current recording.
    BLAS* quad(float w, float h) {
        // Four corners, three floats each, joined by the indices into two triangles along the
        // diagonal from corner 0 to corner 2; the 4, 2 and 12 passed on match this data (12 bytes
        // is one vertex).
        const std::vector<float> vertices = {0.0f, 0.0f, 0.0f, w, 0.0f, 0.0f, w, h, 0.0f, 0.0f, h, 0.0f};
        const std::vector<u32> indices = {0, 1, 2, 0, 2, 3};
        GraphicsBuffer* vb = upload(vertices, u32(EGraphicsBufferFlags::BuildInput));
        GraphicsBuffer* ib = upload(indices, u32(EGraphicsBufferFlags::BuildInput));
        BLAS* blas = gfx::create_blas(mDevice, vb, 4, 0, ib, 2, 0, 12);
        EXPECT_NE(blas, nullptr);
        // The teardown is registered only for a structure that was created, so destroy never
        // receives null.
        if (blas) on_teardown([blas] { gfx::destroy_blas(blas); });
        return blas;
    }

    TLAS* scene(u32 capacity) {
        TLAS* tlas = gfx::create_tlas(mDevice, capacity);
        EXPECT_NE(tlas, nullptr);
        if (tlas) on_teardown([tlas] { gfx::destroy_tlas(tlas); });
        return tlas;
    }
};

// Three instances of one unit quad at heights 1, 3 and 5, side by side; rays
// straight down from z = 10 hit them at 9, 7 and 5, and the fourth misses.
TEST_F(RayTracingCommandTest, RayQueryReturnsHitDistancesAndInstances) {
    BLAS* blas = quad(1.0f, 1.0f);
    TLAS* tlas = scene(3);
    ComputeShader* query = compute(kRayQueryShader);
    ASSERT_TRUE(blas && tlas && query);
    for (u32 i = 0; i < 3; ++i) {
        gfx::tlas_instance_set_blas(tlas, i, blas);
        // Instance i covers x in [2i, 2i + 1] at height 1 + 2i: for i = 2 that is x in [4, 5] at z
        // = 5.
        const float4x4 m = translation(2.0f * i, 0.0f, 1.0f + 2.0f * i);
        gfx::tlas_instance_set_transform(tlas, i, &m);
    }
    gfx::tlas_upload_instances(tlas);

    std::vector<float> rays;
    // Each ray is eight floats: origin (2i + 0.5, 0.5, 10), then 100, direction (0, 0, -1) and a
    // pad; ray 3 starts at x = 6.5, past the last quad's edge at 5, and so misses.
    for (u32 i = 0; i < 4; ++i) rays.insert(rays.end(), {2.0f * i + 0.5f, 0.5f, 10.0f, 100.0f, 0, 0, -1, 0});
    GraphicsBuffer* rayBuffer = upload(rays);
    // Eight bytes per ray: a float distance, then a 32-bit instance index.
    GraphicsBuffer* hits = buffer(4 * 8, EGraphicsBufferType::Default);
    GraphicsBuffer* readback = buffer(4 * 8, EGraphicsBufferType::Readback);

    begin();
    // The bottom level is built first in the same recording, since the top level's instances refer
    // to it.
    gfx::cmdb_build_blas(mCmd, blas);
    gfx::cmdb_build_tlas(mCmd, tlas);
    gfx::cmdb_set_compute_shader_rtas(mCmd, query, "_SceneAS", tlas);
    gfx::cmdb_set_compute_shader_buffer(mCmd, query, "_RaysBuffer", rayBuffer);
    gfx::cmdb_set_compute_shader_buffer(mCmd, query, "_HitsRW", hits);
    // The 4 matches the number of rays in the buffer.
    const u32 push[16] = {4};
    gfx::cmdb_set_compute_shader_push_constants(mCmd, query, push);
    gfx::cmdb_dispatch(mCmd, query, 1, 1, 1, true);
    gfx::cmdb_barrier_graphics_buffer(mCmd, hits);
    gfx::cmdb_copy_graphics_buffer(mCmd, hits, 0, readback, 0, 32);
    submit_and_wait();
    // Building the top level after its upload clears the flag the upload set.
    EXPECT_FALSE(tlas->mInstancesDirty);

    const std::vector<float> t = read<float>(readback, 8);
    // The same bytes are read twice: distances sit at even slots as floats, instance indices at
    // odd slots as u32.
    const std::vector<u32> id = read<u32>(readback, 8);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_NEAR(t[2 * i], 9.0f - 2.0f * i, 1e-4f) << "ray " << i;
        EXPECT_EQ(id[2 * i + 1], i) << "ray " << i;
    }
    // A miss writes distance -1 and an all-ones instance index.
    EXPECT_EQ(t[6], -1.0f);
    EXPECT_EQ(id[7], 0xFFFFFFFFu);
}

// Build lists: two structures of each level in one command each. The second
// top level sees only the instance moved after the first build, and a second
// build without a new upload copies nothing.
TEST_F(RayTracingCommandTest, BuildListsBuildEveryStructure) {
    BLAS* small = quad(1.0f, 1.0f);
    BLAS* wide = quad(4.0f, 1.0f);
    TLAS* first = scene(1);
    TLAS* second = scene(1);
    ComputeShader* query = compute(kRayQueryShader);
    ASSERT_TRUE(small && wide && first && second && query);
    gfx::tlas_instance_set_blas(first, 0, small);
    const float4x4 low = translation(0.0f, 0.0f, 2.0f);
    gfx::tlas_instance_set_transform(first, 0, &low);
    gfx::tlas_upload_instances(first);
    gfx::tlas_instance_set_blas(second, 0, wide);
    const float4x4 high = translation(0.0f, 0.0f, 4.0f);
    gfx::tlas_instance_set_transform(second, 0, &high);
    gfx::tlas_upload_instances(second);

    // Rays at x = 0.5 and x = 3.5: the small quad holds only the first.
    const std::vector<float> rays = {0.5f, 0.5f, 10.0f, 100.0f, 0, 0, -1, 0, 3.5f, 0.5f, 10.0f, 100.0f, 0, 0, -1, 0};
    GraphicsBuffer* rayBuffer = upload(rays);
    GraphicsBuffer* hits = buffer(2 * 2 * 8, EGraphicsBufferType::Default);
    GraphicsBuffer* readback = buffer(2 * 2 * 8, EGraphicsBufferType::Readback);

    begin();
    BLAS* const blasList[] = {small, wide};
    TLAS* const tlasList[] = {first, second};
    // A count of zero records no build.
    gfx::cmdb_build_blas_list(mCmd, blasList, 0);  // nothing
    gfx::cmdb_build_blas_list(mCmd, blasList, 2);
    gfx::cmdb_build_tlas_list(mCmd, tlasList, 2);
    EXPECT_FALSE(first->mInstancesDirty || second->mInstancesDirty);
    const u32 push[16] = {2};
    for (u32 s = 0; s < 2; ++s) {
        gfx::cmdb_set_compute_shader_rtas(mCmd, query, "_SceneAS", tlasList[s]);
        gfx::cmdb_set_compute_shader_buffer(mCmd, query, "_RaysBuffer", rayBuffer);
        gfx::cmdb_set_compute_shader_buffer(mCmd, query, "_HitsRW", hits);
        gfx::cmdb_set_compute_shader_push_constants(mCmd, query, push);
        gfx::cmdb_dispatch(mCmd, query, 1, 1, 1, true);
        gfx::cmdb_barrier_graphics_buffer(mCmd, hits);
        // Each pass copies its two rays' 16 bytes to offset s * 16, so the first scene's results
        // fill floats 0 to 3 and the second's floats 4 to 7.
        gfx::cmdb_copy_graphics_buffer(mCmd, hits, 0, readback, s * 16, 16);
        // This second barrier makes the next pass's dispatch wait for the copy before it writes
        // the hits again.
        gfx::cmdb_barrier_graphics_buffer(mCmd, hits);
    }
    submit_and_wait();
    const std::vector<float> t = read<float>(readback, 8);
    // First scene: the small quad at z = 2 gives 10 - 2 = 8 for x = 0.5, and x = 3.5 lies past its
    // width of 1. Second scene: the wide quad spans x up to 4 at z = 4, so both rays hit at 6.
    EXPECT_NEAR(t[0], 8.0f, 1e-4f);
    EXPECT_EQ(t[2], -1.0f);
    EXPECT_NEAR(t[4], 6.0f, 1e-4f);
    EXPECT_NEAR(t[6], 6.0f, 1e-4f);
}

// An 8 x 8 image traced straight down over the unit square: the left half
// hits instance 0 at height 1, the right half instance 1 at height 2, the top
// two rows miss both.
TEST_F(RayTracingCommandTest, PipelineTracesAnImage) {
    // Each instance is half the unit width; 0.75 of the height covers six of the eight rows, and
    // the two instances split the columns four and four.
    BLAS* blas = quad(0.5f, 0.75f);
    TLAS* tlas = scene(2);
    RTPipeline* pipeline = ray_tracing_pipeline(kProbeRayGenShader, kProbeMissShader, kProbeHitShader);
    Texture* image = texture(ETextureDimension::Tex2D, 8, 8, 1, 1, ETextureFormat::RGBA32_Float, 1);
    ASSERT_TRUE(blas && tlas && pipeline && image);
    for (u32 i = 0; i < 2; ++i) {
        gfx::tlas_instance_set_blas(tlas, i, blas);
        const float4x4 m = translation(0.5f * i, 0.0f, 1.0f + i);
        gfx::tlas_instance_set_transform(tlas, i, &m);
    }
    gfx::tlas_upload_instances(tlas);
    // Tints are indexed by instance: the blue channel of each hit expects tints[instance].
    const std::vector<float> tints = {0.25f, 0.75f};
    GraphicsBuffer* tintBuffer = upload(tints);

    begin();
    gfx::cmdb_build_blas(mCmd, blas);
    gfx::cmdb_build_tlas(mCmd, tlas);
    gfx::cmdb_set_rt_pipeline_rtas(mCmd, pipeline, "_SceneAS", tlas);
    gfx::cmdb_set_rt_pipeline_texture(mCmd, pipeline, "_OutputTextureRW", image);
    gfx::cmdb_set_rt_pipeline_buffer(mCmd, pipeline, "_TintBuffer", tintBuffer, 0);
    // The expected distance 10 - (1 + instance) takes 10 as the height the rays start from.
    float push[16] = {10.0f};
    gfx::cmdb_set_rt_pipeline_push_constants(mCmd, pipeline, push);
    gfx::cmdb_trace_rays(mCmd, pipeline, 8, 8, 1);
    EXPECT_EQ(pipeline->mSetIndex, 1u);
    // 64 texels of four 32-bit floats each, matching RGBA32_Float.
    GraphicsBuffer* readback = buffer(8 * 8 * 16, EGraphicsBufferType::Readback);
    gfx::cmdb_copy_texture_to_buffer(mCmd, image, 0, readback, 0);
    submit_and_wait();

    const std::vector<float> texels = read<float>(readback, 8 * 8 * 4);
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x) {
            // Texels are read row by row, four floats apiece: distance, instance + 1, tint.
            const float* p = &texels[(y * 8 + x) * 4];
            SCOPED_TRACE(testing::Message() << "pixel (" << x << ", " << y << ")");
            if (y >= 6) {
                EXPECT_EQ(p[0], -1.0f);
                continue;
            }
            const u32 instance = x < 4 ? 0 : 1;
            EXPECT_NEAR(p[0], 10.0f - (1.0f + instance), 1e-4f);
            EXPECT_EQ(p[1], float(instance + 1));
            EXPECT_EQ(p[2], tints[instance]);
        }
}

}  // namespace
