// The path tracers' passes: how the indirect half splits its samples, and on
// the GPU a small scene of a plane and a sphere under a constant sky (a
// one-texel environment map), a camera and an optional directional light,
// traced at 32 x 32 with few samples. Pixels are checked against what must
// hold: a rough plane under a uniform sky reflects albedo x sky, the sphere
// hides the sky behind it and shadows the plane under it, a frame index gives
// the same image every time, no value a material can hold breaks a pixel.
// The physical answers of the material model are in
// test_path_tracer_physics.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <memory>
#include <vector>

#include "core/math.h"
#include "graphics/shader_library.h"
#include "path_tracer_test_support.h"

namespace {

constexpr f32 kPi = 3.14159265358979f;
constexpr f32 kCos45 = 0.70710678f;

// ------------------------------------------------------------ CPU side

TEST(PathTracerPlanTest, SamplesAreSplitIntoAtMostFourIterations) {
    struct Case {
        u32 samples, iterations, perIteration;
    };
    const Case cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 1},
                          {5, 4, 2}, {6, 4, 2}, {16, 4, 4}, {17, 4, 5}, {65535, 4, 16384}};
    for (const Case& c : cases) {
        const PathTracerIterationPlan plan = path_tracer_iteration_plan(c.samples);
        EXPECT_EQ(plan.iterations, c.iterations) << c.samples << " samples";
        EXPECT_EQ(plan.samplesPerIteration, c.perIteration) << c.samples << " samples";
    }
}

TEST(PathTracerPlanTest, SamplesPerPixelIsTheLowHalfOfTheCameraWord) {
    EXPECT_EQ(path_tracer_samples_per_pixel(0x00070003u), 3u) << "the frame index above is not a sample count";
    EXPECT_EQ(path_tracer_samples_per_pixel(0x00050000u), 1u);
    EXPECT_EQ(path_tracer_samples_per_pixel(16u), 16u);
}

TEST(PathTracerPlanTest, IndirectProgramFollowsSamplesAndLights) {
    EXPECT_EQ(FastPathTracerPass::indirect_program(0, 2), FastPathTracerPass::kIndirectLights);
    EXPECT_EQ(FastPathTracerPass::indirect_program(0, 0), FastPathTracerPass::kIndirectNoLights);
    EXPECT_EQ(FastPathTracerPass::indirect_program(2, 1), FastPathTracerPass::kIndirectLightsMS);
    EXPECT_EQ(FastPathTracerPass::indirect_program(3, 0), FastPathTracerPass::kIndirectNoLightsMS);
}

// ------------------------------------------------------------ GPU side

float3 decode_normal(u32 word) {
    const f32 x = std::max(f32(i16(word & 0xFFFFu)) / 32767.0f, -1.0f);
    const f32 y = std::max(f32(i16(word >> 16)) / 32767.0f, -1.0f);
    float3 n(x, y, 1.0f - std::fabs(x) - std::fabs(y));
    if (n.z < 0.0f) {
        const f32 ox = (1.0f - std::fabs(n.y)) * (n.x >= 0.0f ? 1.0f : -1.0f);
        const f32 oy = (1.0f - std::fabs(n.x)) * (n.y >= 0.0f ? 1.0f : -1.0f);
        n.x = ox;
        n.y = oy;
    }
    return float3_normalize(n);
}

bool same_colors(const PtImage& a, const PtImage& b) {
    return a.color.size() == b.color.size() &&
           std::memcmp(a.color.data(), b.color.data(), a.color.size() * sizeof(float3)) == 0;
}

// The mean colour of a block of pixels: the BRDF's draws (a specular and a
// diffuse lobe) weigh a uniform sky unevenly, so single pixels of a few
// samples scatter by some ten percent.
float3 block_mean(const PtImage& image, u32 x0, u32 y0, u32 w, u32 h) {
    float3 sum(0, 0, 0);
    for (u32 y = y0; y < y0 + h; ++y)
        for (u32 x = x0; x < x0 + w; ++x) sum = sum + image.at(x, y);
    return sum * (1.0f / f32(w * h));
}

constexpr f32 kGreyAlbedo = 127.0f / 255.0f;  // 0.5 packed to 8 bits
const float3 kSky(0.5f, 0.4f, 0.3f);

// A rough grey plane at y = 0 (roughness 1: its specular layer adds under 3%
// of the sky at the angles the camera sees it).
PtMesh grey_plane() {
    PtMesh m = pt_plane(50.0f);
    m.material.albedo = float4(0.5f, 0.5f, 0.5f, 1.0f);
    return m;
}

PtMesh light_sphere() {
    PtMesh m = pt_sphere(float3(0, 1, 0), 1.0f, 16, 24);
    m.material.albedo = float4(0.8f, 0.8f, 0.8f, 1.0f);
    return m;
}

// From high behind the sphere (45 degrees) with irradiance pi: a lit floor
// gains about albedo x cos 45; the shadow falls towards the camera.
void add_sun(PathTracingScene& s) { s.add_directional_light(float3(0, 1, -1), float3(kPi, kPi, kPi)); }

TEST_F(PathTracerTest, ReferenceRoughPlaneUnderConstantSkyReflectsAlbedoTimesSky) {
    scene().set_constant_sky(kSky);
    ASSERT_TRUE(build({grey_plane()}));
    const PtImage image = reference(4, 0);
    // Above the horizon: nothing (the sky pass draws it), no coverage, far depth.
    expect_near(image.at(3, 2), float3(0, 0, 0), 0.0f, "sky pixel");
    EXPECT_EQ(image.coverage_at(3, 2), 0.0f);
    EXPECT_EQ(image.depth[2 * mWidth + 3], kFarDepth) << "the depth copy keeps far where nothing was met";
    // Below it: every bounce off the plane escapes to the sky.
    expect_near(block_mean(image, 0, 20, 32, 12), kSky * kGreyAlbedo, 0.04f, "plane");
    for (uint2 p : {uint2(3, 28), uint2(16, 24), uint2(30, 30)}) {
        EXPECT_EQ(image.coverage_at(p.x, p.y), 1.0f);
        const f32 depth = image.depth[p.y * mWidth + p.x];
        EXPECT_GT(depth, 0.0f);
        EXPECT_LT(depth, 1.0f);
        const u32* g = &image.gbuffer0[2 * (p.y * mWidth + p.x)];
        const float3 n = decode_normal(g[0]);
        EXPECT_NEAR(n.y, 1.0f, 1e-3f) << "G-buffer 0 holds the plane's normal";
        EXPECT_EQ(g[1] & 0xFFFFFFu, 0x7F7F7Fu) << "and its albedo";
    }
    // Nearer points are nearer the camera in depth (the larger, the depth being reversed).
    EXPECT_GT(image.depth[30 * mWidth + 16], image.depth[18 * mWidth + 16]);
    for (const LoggedLine& line : reported()) ADD_FAILURE() << line.tag << ": " << line.text;
}

TEST_F(PathTracerTest, ReferenceSphereHidesTheSkyAndShadowsThePlane) {
    scene().set_constant_sky(kSky);
    add_sun(scene());
    ASSERT_TRUE(build({grey_plane(), light_sphere()}));
    const PtImage image = reference(16, 0);
    image.save("pt_sphere_shadow_reference");
    const uint2 top = pixel_of(float3(0, 1.6f, 0.8f));  // the upper half of the sphere, above the horizon
    const uint2 sky = uint2(1, top.y);
    EXPECT_EQ(image.coverage_at(top.x, top.y), 1.0f);
    EXPECT_EQ(image.coverage_at(sky.x, sky.y), 0.0f);
    expect_near(image.at(sky), float3(0, 0, 0), 0.0f, "sky beside the sphere: left to the sky pass");
    const float3 sphere = image.at(top);
    EXPECT_LT(sphere.x, kSky.x) << "the sphere, turned from the light, is darker than the sky it reflects";
    EXPECT_GT(sphere.x, 0.1f);
    EXPECT_GT(image.depth[top.y * mWidth + top.x], kFarDepth);

    // The plane: lit far from the sphere (sky plus the light), dark in the
    // sphere's shadow just in front of it.
    const uint2 lit = pixel_of(float3(-1.2f, 0.0f, 3.5f));
    const uint2 shadow = pixel_of(float3(0.0f, 0.0f, 1.8f));
    const f32 direct = kGreyAlbedo * kCos45;
    const float3 expectedLit = kSky * kGreyAlbedo + float3(direct, direct, direct);
    expect_near(image.at(lit), expectedLit, 0.06f, "lit plane");
    EXPECT_LT(image.at(shadow).x, 0.5f * image.at(lit).x) << "shadowed plane";
}

// Neither Debian's validation layer sees what ray-tracing shaders write: the
// tracer's own barriers must stand. Every image its paths write
// in GENERAL (colour, G-buffer 0, coverage and the depth the copy then draws
// into the depth target) gets a barrier before the depth copy's pass begins,
// so that the copy, the denoiser's pack and the composite read what was
// written.
TEST_F(PathTracerTest, ReferenceTracerOrdersEveryImageItWritesBeforeItsReaders) {
    scene().set_constant_sky(kSky);
    ASSERT_TRUE(build({grey_plane()}));
    reference(1, 0);
    const std::vector<LoggedCommand>& commands = mReferenceCommands;
    size_t copyPass = commands.size();
    for (size_t i = 0; i < commands.size() && copyPass == commands.size(); ++i)
        if (commands[i].kind == LoggedCommand::BeginRendering) copyPass = i;
    ASSERT_LT(copyPass, commands.size()) << "the depth copy draws";
    std::vector<VkImage> ordered;  // images barriered in GENERAL after shader writes, before the copy
    for (size_t i = 0; i < copyPass; ++i)
        for (const VkImageMemoryBarrier2& b : commands[i].images)
            if (b.oldLayout == VK_IMAGE_LAYOUT_GENERAL && b.newLayout == VK_IMAGE_LAYOUT_GENERAL &&
                (b.srcStageMask & VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT) &&
                (b.srcAccessMask & VK_ACCESS_2_MEMORY_WRITE_BIT) &&
                std::find(ordered.begin(), ordered.end(), b.image) == ordered.end())
                ordered.push_back(b.image);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_NE(std::find(ordered.begin(), ordered.end(), mReferenceImages[i]), ordered.end())
            << "image " << i << " of colour, G-buffer 0, coverage";
    // The fourth is the pass's own depth, which the copy reads.
    EXPECT_EQ(ordered.size(), 4u);
    EXPECT_EQ(std::find(ordered.begin(), ordered.end(), mReferenceImages[3]), ordered.end())
        << "the depth target is an attachment, not written by the paths";
}

TEST_F(PathTracerTest, ReferenceIsDeterministicForAFrameIndex) {
    scene().set_constant_sky(kSky);
    add_sun(scene());
    ASSERT_TRUE(build({grey_plane(), light_sphere()}));
    const PtImage a = reference(2, 7);
    const PtImage b = reference(2, 7);
    const PtImage c = reference(2, 8);
    EXPECT_TRUE(same_colors(a, b));
    EXPECT_EQ(a.depth, b.depth);
    EXPECT_FALSE(same_colors(a, c)) << "another frame draws other samples";
}

TEST_F(PathTracerTest, FastRoughPlaneMatchesTheAnalyticValueForEverySampleSplit) {
    scene().set_constant_sky(kSky);
    ASSERT_TRUE(build({grey_plane()}));
    for (u32 samples : {1u, 3u, 6u}) {
        const PtImage image = fast(samples, 0, true);
        expect_near(block_mean(image, 12, 20, 8, 8), kSky * kGreyAlbedo, 0.04f, "plane, near");
        expect_near(block_mean(image, 0, 24, 8, 8), kSky * kGreyAlbedo, 0.04f, "plane, left");
        expect_near(image.at(16, 4), float3(0, 0, 4), 0.0f, "a pixel without geometry keeps its colour");
    }
    for (const LoggedLine& line : reported()) ADD_FAILURE() << line.tag << ": " << line.text;
}

TEST_F(PathTracerTest, FastDirectHalfAddsTheLightOutsideTheShadow) {
    scene().set_constant_sky(kSky);
    add_sun(scene());
    ASSERT_TRUE(build({grey_plane(), light_sphere()}));
    const PtImage indirect = fast(4, 0, false);
    const uint2 lit = pixel_of(float3(-1.2f, 0.0f, 3.5f));
    const uint2 shadow = pixel_of(float3(0.0f, 0.0f, 1.8f));
    const PtImage both = fast(4, 0, true);
    both.save("pt_sphere_shadow_fast");
    const f32 added = both.at(lit).y - indirect.at(lit).y;
    EXPECT_NEAR(added, kGreyAlbedo * kCos45, 0.05f) << "irradiance pi at 45 degrees on a grey floor";
    EXPECT_NEAR(both.at(shadow).y, indirect.at(shadow).y, 0.02f) << "nothing in the shadow";
    const PtImage again = fast(4, 0, true);
    EXPECT_TRUE(same_colors(both, again)) << "the same frame index gives the same image";
    for (const LoggedLine& line : reported()) ADD_FAILURE() << line.tag << ": " << line.text;
}

TEST_F(PathTracerTest, FastShadesTheVisibilityPassTargetsSingleAndMultisampled) {
    scene().set_constant_sky(kSky);
    ASSERT_TRUE(build({grey_plane()}));
    for (u8 code : {u8(0), u8(2)}) {
        const PtImage image = fast(3, 0, true, code);
        ASSERT_FALSE(image.color.empty());
        expect_near(block_mean(image, 12, 20, 8, 8), kSky * kGreyAlbedo, 0.04f, code ? "plane, 4 samples" : "plane");
        expect_near(block_mean(image, 0, 24, 8, 8), kSky * kGreyAlbedo, 0.04f, code ? "plane, 4 samples" : "plane");
        expect_near(image.at(16, 4), float3(0, 0, 4), 0.0f, "a tile without geometry is not shaded");
    }
    for (const LoggedLine& line : reported()) ADD_FAILURE() << line.tag << ": " << line.text;
}

// No value a material or an asset can hold lets a NaN, an infinity or a
// negative value out of either tracer: NaN and infinite emission (a broken
// asset value), and the ends of the material model's ranges (black, mirror,
// metal, grazing views of a plane) under a bright sky and a light.
TEST_F(PathTracerTest, NoMaterialValueBreaksAPixel) {
    struct Case {
        const char* name;
        PtMaterial material;
    };
    std::vector<Case> cases;
    PtMaterial broken;
    broken.emission = float3(std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::infinity(), -1.0f);
    cases.push_back({"broken emission", broken});
    for (f32 roughness : {0.0f, 1.0f})
        for (f32 metalness : {0.0f, 1.0f})
            for (f32 albedo : {0.0f, 1.0f}) {
                PtMaterial m;
                m.albedo = float4(albedo, albedo, albedo, 1.0f);
                m.roughness = roughness;
                m.metalness = metalness;
                cases.push_back({"extreme factors", m});
            }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mScene->clear();
        mBuilder = std::make_unique<PathTracingScene>(mDevice, mQueue, mCmd, mScene.get());
        scene().set_constant_sky(float3(4.0f, 4.0f, 4.0f));
        add_sun(scene());
        PtMesh plane = grey_plane();
        plane.material = c.material;
        PtMesh sphere = light_sphere();
        sphere.material = c.material;
        ASSERT_TRUE(build({plane, sphere}));
        // Nearly level with the plane, so that its far part is seen at grazing angles.
        look(float3(0, 0.05f, 6), float3(0, -0.05f, -1));
        for (const PtImage& image : {reference(2, 0), fast(3, 0)}) {
            ASSERT_FALSE(image.color.empty());
            u32 bad = 0;
            for (const float3& p : image.color)
                for (u32 k = 0; k < 3; ++k) bad += std::isfinite(p.e[k]) && p.e[k] >= 0.0f ? 0u : 1u;
            EXPECT_EQ(bad, 0u);
        }
    }
}

TEST_F(PathTracerTest, AnEmptyImageRecordsNothing) {
    scene().set_constant_sky(kSky);
    ASSERT_TRUE(build({grey_plane()}));
    use_reference();
    use_fast();
    const u32 liveBefore = mPool->live_resources();
    FastPathTracerInputs in;
    in.pool = mPool.get();
    in.scene = mScene.get();
    in.resources = mResources.get();
    in.cmd = mCmd;
    in.samplesPerPixel = 4;
    ReferencePathTracerInputs ref;
    ref.scene = mScene.get();
    ref.resources = mResources.get();
    ref.pool = mPool.get();
    ref.cmd = mCmd;
    for (uint2 size : {uint2(0, 0), uint2(0, 16), uint2(16, 0)}) {
        in.width = ref.width = size.x;
        in.height = ref.height = size.y;
        begin();
        mFast.record_indirect(in);
        mReference.record(ref);
        submit_and_wait();
    }
    EXPECT_EQ(mPool->live_resources(), liveBefore) << "no buffer or target was made for an empty image";
    EXPECT_EQ(mPool->used_slots(), 0u);
    for (const LoggedLine& line : reported()) ADD_FAILURE() << line.tag << ": " << line.text;
}

// ------------------------------------------------------------ work order

class WorkOrderTest : public RenderingGpuTest {};

// The order in which the tracers' work groups take rows and tiles
// (shaders/include/work_order.glsl) is a permutation of the items, whatever
// their number and run length, and hands out the whole image to every
// quarter of the groups (each thread of a driver that splits a dispatch into
// contiguous runs); groups past the items keep their index.
TEST_F(WorkOrderTest, GroupsTakeEveryItemOnceAndEveryQuarterOfThemSpansTheImage) {
    ShaderLibrary library(memory_globals::default_allocator());
    library.set_root_path(KIV_RENDERING_TEST_SHADERS_DIR);
    library.load();
    ComputeShader* probe = gfx::create_compute_shader(mDevice, library.get_shader(40));
    ASSERT_NE(probe, nullptr);
    constexpr u32 kMaxCount = 200064;
    GraphicsBuffer* results =
        gfx::create_graphics_buffer(mDevice, u64(kMaxCount) * 4, 4, EGraphicsBufferType::Default, 0, "results");
    struct Case {
        u32 n, run;
    };
    const Case cases[] = {{1, 1}, {2, 1}, {7, 2}, {90, 2}, {120, 2}, {300, 8}, {256, 4}, {14400, 8}, {65537, 1},
                          {200000, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " items in runs of " << c.run);
        const u32 count = c.n + 64;
        const u32 push[16] = {count, c.n, c.run};
        begin();
        gfx::cmdb_set_compute_shader_push_constants(mCmd, probe, push);
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_ResultBufferRW", results);
        gfx::cmdb_dispatch(mCmd, probe, i32((count + 63) / 64), 1, 1, true);
        gfx::cmdb_barrier_graphics_buffer(mCmd, results);
        submit_and_wait();
        const std::vector<u8> bytes = read_device_buffer(results, u64(count) * 4);
        ASSERT_EQ(bytes.size(), u64(count) * 4);
        std::vector<u32> item(count);
        std::memcpy(item.data(), bytes.data(), bytes.size());
        std::vector<u8> taken(c.n, 0);
        for (u32 i = 0; i < c.n; ++i) {
            ASSERT_LT(item[i], c.n) << "group " << i;
            ASSERT_EQ(taken[item[i]], 0) << "item " << item[i] << " taken twice";
            taken[item[i]] = 1;
        }
        for (u32 i = c.n; i < count; ++i) EXPECT_EQ(item[i], i);
        if (c.n < 64 * c.run) continue;
        // Each quarter of the groups takes items from every quarter of the image.
        for (u32 q = 0; q < 4; ++q) {
            u32 share[4] = {};
            for (u32 i = q * c.n / 4; i < (q + 1) * c.n / 4; ++i) ++share[item[i] * 4 / c.n];
            for (u32 k = 0; k < 4; ++k) {
                EXPECT_GT(share[k], c.n / 16 / 2) << "groups of quarter " << q << ", items of quarter " << k;
                EXPECT_LT(share[k], c.n / 16 * 2) << "groups of quarter " << q << ", items of quarter " << k;
            }
        }
    }
    gfx::destroy_graphics_buffer(results);
    gfx::destroy_compute_shader(probe);
}

}  // namespace
