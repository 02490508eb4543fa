// The path tracers on the GPU: a small scene of a plane and a sphere under a
// constant sky (an environment map without textures), a camera and an
// optional directional light, traced at 32 x 32 with few samples. Pixels are
// checked against what must hold: a diffuse plane under a uniform sky
// reflects albedo x sky, the sphere hides the sky behind it and shadows the
// plane under it, and a frame index gives the same image every time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <memory>
#include <vector>

#include "core/math.h"
#include "core/math/half.h"
#include "core/memory_globals.h"
#include "rendering/batch_pass.h"
#include "rendering/path_tracer_passes.h"
#include "rendering/vg_pass.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"
#include "rendering/transient_pool.h"
#include "rendering_test_support.h"

namespace {

Allocator* heap() { return memory_globals::default_allocator(); }

constexpr u32 kSize = 32;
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

f32 unpack_small_float(u32 bits, u32 mantissaBits) {
    const u32 exponent = bits >> mantissaBits;
    const u32 mantissa = bits & ((1u << mantissaBits) - 1u);
    const f32 m = f32(mantissa) / f32(1u << mantissaBits);
    if (exponent == 0) return std::ldexp(m, -14);
    if (exponent == 31) return INFINITY;
    return std::ldexp(1.0f + m, i32(exponent) - 15);
}

float3 unpack_r11g11b10(u32 v) {
    return float3(unpack_small_float(v & 0x7FFu, 6), unpack_small_float((v >> 11) & 0x7FFu, 6),
                  unpack_small_float(v >> 22, 5));
}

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

struct TestMesh {
    std::vector<RenderVertex> vertices;
    std::vector<u32> triangles;  // local indices, three per triangle
    u32 albedo;                  // RGBA8
    float3 emission = float3(0.0f, 0.0f, 0.0f);
};

RenderVertex vertex(float3 p, float3 n) {
    RenderVertex v{};
    v.position = p;
    v.normal = n;
    return v;
}

// A square of side 100 in the XZ plane at y = 0.
TestMesh plane_mesh(u32 albedo) {
    TestMesh m;
    const float3 up(0, 1, 0);
    m.vertices = {vertex(float3(-50, 0, -50), up), vertex(float3(50, 0, -50), up), vertex(float3(50, 0, 50), up),
                  vertex(float3(-50, 0, 50), up)};
    m.triangles = {0, 2, 1, 0, 3, 2};
    m.albedo = albedo;
    return m;
}

// A unit sphere around (0, 1, 0): 8 stacks of 12 slices, 192 triangles.
TestMesh sphere_mesh(u32 albedo) {
    TestMesh m;
    const u32 stacks = 8, slices = 12;
    for (u32 i = 0; i <= stacks; ++i) {
        const f32 theta = kPi * f32(i) / f32(stacks);
        for (u32 j = 0; j <= slices; ++j) {
            const f32 phi = 2.0f * kPi * f32(j) / f32(slices);
            const float3 n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            m.vertices.push_back(vertex(n + float3(0, 1, 0), n));
        }
    }
    for (u32 i = 0; i < stacks; ++i)
        for (u32 j = 0; j < slices; ++j) {
            const u32 a = i * (slices + 1) + j, b = a + slices + 1;
            m.triangles.insert(m.triangles.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    m.albedo = albedo;
    return m;
}

constexpr u32 kGrey = 0xFF808080u;   // albedo 128 / 255
constexpr f32 kGreyAlbedo = 128.0f / 255.0f;
const float3 kSky(0.5f, 0.4f, 0.3f);  // multiplier 0.5 x tint (1, 0.8, 0.6)

struct Image {
    std::vector<u32> color;     // packed 11/11/10
    std::vector<u32> gbuffer0;  // two words per pixel
    std::vector<f32> depth;
    std::vector<u8> coverage;   // two bytes per pixel
    float3 at(u32 x, u32 y) const { return unpack_r11g11b10(color[y * kSize + x]); }
    f32 coverage_at(u32 x, u32 y) const { return coverage[2 * (y * kSize + x)] / 255.0f; }
};

class PathTracerTest : public RenderingGpuTest {
protected:
    void SetUp() override {
        RenderingGpuTest::SetUp();
        if (HasFatalFailure()) return;
        load_shader_library();
        if (HasFatalFailure()) return;
        mResources = std::make_unique<RenderResources>(heap());
        ASSERT_TRUE(mResources->init(mDevice, assets_dir().c_str()));
        mResources->upload(mQueue, mCmd);
        mScene = std::make_unique<RenderingScene>(heap());
        mScene->mDevice = mDevice;
        mScene->acceleration_structures().set_device(mDevice);
        mScene->textures().set_device(mDevice);
        mScene->lights().mDevice = mDevice;
        mScene->cameras().mDevice = mDevice;
        mPool = std::make_unique<TransientPool>(heap());
        mPool->init(mDevice, kSize, kSize);
        ASSERT_TRUE(mReference.init(mDevice));
        ASSERT_TRUE(mFast.init(mDevice));
        ASSERT_NE(mReference.mTracer, nullptr);
        ASSERT_NE(mReference.mDepthCopy, nullptr);
        for (ComputeShader* p : mFast.mPrograms) ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        mReference.release();
        mFast.release();
        if (mPool) mPool->release_all();
        if (mScene) mScene->clear();
        if (mResources) mResources->release();
        mPool.reset();
        mScene.reset();
        mResources.reset();
        RenderingGpuTest::TearDown();
    }

    GraphicsBuffer* device_buffer(const void* data, u64 bytes, u32 stride, u32 flags, const char* name) {
        GraphicsBuffer* b = gfx::create_graphics_buffer(mDevice, bytes, stride, EGraphicsBufferType::Default, flags, name);
        GraphicsBuffer* staging = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Upload, 0, "staging");
        EXPECT_NE(b, nullptr);
        EXPECT_NE(staging, nullptr);
        gfx::graphics_buffer_upload(staging, data, bytes, 0);
        begin();
        gfx::cmdb_copy_graphics_buffer(mCmd, staging, 0, b, 0, bytes);
        submit_and_wait();
        gfx::destroy_graphics_buffer(staging);
        return b;
    }

    // The scene's records and structures as the rendering scene's build would
    // leave them: one entity per mesh (identity transform), one instance per
    // meshlet, one material per mesh.
    void build(const std::vector<TestMesh>& meshes, bool light) {
        std::vector<RenderVertex> vertices;
        std::vector<u32> meshlets;
        std::vector<GpuInstance> instances;
        std::vector<GpuEntity> entities;
        std::vector<GpuMaterial> materials;
        for (u32 e = 0; e < meshes.size(); ++e) {
            const TestMesh& m = meshes[e];
            vertices.resize((vertices.size() + 127) / 128 * 128);
            const u32 first = u32(vertices.size());
            vertices.insert(vertices.end(), m.vertices.begin(), m.vertices.end());
            const u32 triangles = u32(m.triangles.size() / 3);
            const u32 meshletCount = (triangles + 63) / 64;
            GpuEntity entity;
            entity.set_transform(float3(0, 0, 0), quaternion(0, 0, 0, 1), float3(1, 1, 1));
            entity.dynamic = 0;
            entity.meshletCount = meshletCount;
            entity.firstInstance = u32(instances.size());
            entity.vertexBlockCount = (u32(m.vertices.size()) + 127) / 128;
            entity.firstVertexBlock = first / 128;
            mFirstMeshlet.push_back(u32(meshlets.size() / 192));
            for (u32 k = 0; k < meshletCount; ++k) {
                instances.push_back(GpuInstance{e, u32(meshlets.size() / 192), e, 0, 0});
                for (u32 t = 0; t < 64; ++t) {
                    const u32 tri = k * 64 + t;
                    for (u32 c = 0; c < 3; ++c) meshlets.push_back(first + (tri < triangles ? m.triangles[3 * tri + c] : 0));
                }
            }
            entities.push_back(entity);
            GpuMaterial material{};
            material.albedoColor = m.albedo;
            material.emission = m.emission;
            material.albedoTexture = material.armTexture = material.normalTexture = material.emissionTexture = ~0u;
            material.uvScale = float2(1, 1);
            materials.push_back(material);
        }
        RenderingScene& s = *mScene;
        const u32 input = u32(EGraphicsBufferFlags::BuildInput);
        s.mVertexBuffer = device_buffer(vertices.data(), vertices.size() * sizeof(RenderVertex), sizeof(RenderVertex), input, "Vertices");
        s.mMeshletBuffer = device_buffer(meshlets.data(), meshlets.size() * 4, 4, input, "Meshlets");
        s.mInstanceBuffer = device_buffer(instances.data(), instances.size() * sizeof(GpuInstance), sizeof(GpuInstance), 0, "Instances");
        s.mEntityBuffer = device_buffer(entities.data(), entities.size() * sizeof(GpuEntity), sizeof(GpuEntity), 0, "Entities");
        s.mMaterialBuffer = device_buffer(materials.data(), materials.size() * sizeof(GpuMaterial), sizeof(GpuMaterial), 0, "Materials");
        for (const GpuInstance& i : instances) s.mInstances.push_back(i);
        mEntityCount = u32(entities.size());
        mInstanceCount = u32(instances.size());

        SceneAccelerationStructures& as = s.acceleration_structures();
        const u32 tlas = as.add_tlas(mEntityCount);
        ASSERT_EQ(tlas, 0u);
        for (u32 e = 0; e < meshes.size(); ++e) {
            const u32 first = entities[e].firstVertexBlock * 128;
            const u32 blas = as.add_blas(s.mVertexBuffer, first + u32(meshes[e].vertices.size()) - 1, s.mMeshletBuffer,
                                         entities[e].meshletCount * 64, mFirstMeshlet[e] * 768);
            ASSERT_NE(blas, SceneAccelerationStructures::kNone);
            as.set_instance_blas(tlas, e, blas);
            as.set_instance_transform(tlas, e, &entities[e].objectToWorld);
        }
        as.upload_instances(tlas);

        // A constant sky: an environment map whose radiance texture is one
        // white texel, times its multiplier 0.5 and tint (1, 0.8, 0.6).
        const float4 white(1, 1, 1, 1);
        Texture* texel = gfx::create_texture(mDevice, ETextureDimension::Tex2D, 1, 1, 1, 1, 0,
                                             ETextureFormat::RGBA32_Float, nullptr, "sky texel");
        ASSERT_NE(texel, nullptr);
        s.textures().mTexture2DList.push_back(texel);
        GraphicsBuffer* staging = gfx::create_graphics_buffer(mDevice, sizeof(white), 16, EGraphicsBufferType::Upload, 0, "staging");
        gfx::graphics_buffer_upload(staging, &white, sizeof(white), 0);
        begin();
        gfx::cmdb_copy_buffer_to_texture(mCmd, staging, 0, texel);
        submit_and_wait();
        gfx::destroy_graphics_buffer(staging);
        SamplerDesc nearest;
        nearest.filter = u32(EFilter::Point);
        Sampler* sampler = gfx::create_sampler(mDevice, &nearest);
        ASSERT_NE(sampler, nullptr);
        s.textures().mSamplerList.push_back(sampler);
        GpuEnvMap sky{};
        sky.multiplier = float_to_half(0.5f);
        sky.rotation = 0;
        sky.tint[0] = 255;
        sky.tint[1] = 204;
        sky.tint[2] = 153;
        sky.set_no_texture();
        sky.radianceTexture = 0;
        sky.sampler = 0;
        s.lights().mEnvMaps.push_back(sky);
        if (light) {
            // From high behind the sphere (45 degrees) with irradiance pi: a
            // lit floor gains albedo x cos 45; the shadow falls towards the camera.
            GpuLight sun{};
            sun.flags = 0u | GpuLight::kShadowBit;
            sun.radiance = float3(kPi, kPi, kPi);
            sun.direction = float3_normalize(float3(0, 1, -1));
            s.lights().mLights.push_back(sun);
        }
        begin();
        as.build(mCmd, SceneAccelerationStructures::kBuildAllBlas | SceneAccelerationStructures::kBuildTlas);
        s.lights().upload(mCmd);
        submit_and_wait();
        // The texture manager's table buffer (the asset database would make it).
        const u32 noTable[4] = {};
        s.textures().mCdfBuffer = device_buffer(noTable, sizeof(noTable), 4, 0, "cdf");
    }

    // The main camera at (0, 1, 6) looking down -Z, 60 degrees vertically.
    void set_camera(u32 samples, u16 frame) {
        GpuCamera& c = mScene->cameras().main_camera();
        c = GpuCamera();
        c.set_resolution(uint2(kSize, kSize));
        c.set_fov(kPi / 3.0f);
        c.nearFar = u32(float_to_half(0.1f)) | (u32(float_to_half(100.0f)) << 16);
        c.set_rotation(quaternion(0, 0, 0, 1));
        c.set_position(float3(0, 1, 6));
        c.samplesFrame = (samples & 0xFFFFu) | (u32(frame) << 16);
        c.update_matrices();
    }
    // The pixel that shows a world point.
    uint2 pixel_of(float3 p) const {
        const GpuCamera& c = mScene->cameras().main_camera();
        const float4 clip = mul_float4_float4x4(float4(p - c.position, 1.0f), c.viewProjection);
        const f32 x = (clip.x / clip.w * 0.5f + 0.5f) * kSize;
        const f32 y = (0.5f - clip.y / clip.w * 0.5f) * kSize;
        return uint2(u32(x), u32(y));
    }

    // Uploads the camera and the frame constants; starts the recording.
    void begin_frame() {
        begin();
        mScene->cameras().upload_main(mCmd);
        GlobalConstants g;
        g.cameraSlot = 0;
        g.lightCount = mScene->lights().light_count();
        g.entityCount = mEntityCount;
        g.instanceCount = mInstanceCount;
        g.globalSetting = 2;
        g.environmentMap = 0;
        g.width = kSize;
        g.height = kSize;
        g.inverseWidth = g.inverseHeight = 1.0f / kSize;
        gfx::cbuffer_set_data(mResources->global_constants(), &g, sizeof(g));
        gfx::cmdb_upload_constant_buffer(mCmd, mResources->global_constants());
    }

    TransientHandle target(ETextureFormat format, bool storage) {
        TransientHandle h = mPool->get_render_texture(u16(ETextureDimension::Tex2D), u8(ESampleCount::One), storage ? 1 : 0,
                                                      u32(format), 1);
        EXPECT_FALSE(h.empty());
        return h;
    }

    std::vector<u8> read_target(RenderTexture* t, u32 bytesPerPixel) {
        const u64 bytes = u64(kSize) * kSize * bytesPerPixel;
        GraphicsBuffer* b = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Readback, 0, "read");
        begin();
        gfx::cmdb_copy_texture_to_buffer(mCmd, t, 0, b, 0);
        submit_and_wait();
        std::vector<u8> out = read_buffer(b, bytes);
        gfx::destroy_graphics_buffer(b);
        return out;
    }
    // The packed 11/11/10 colour target has no transfer size of its own: it
    // goes through a 32-bit integer target of the same texel size.
    std::vector<u32> read_color(RenderTexture* color) {
        TransientHandle words = target(ETextureFormat::R32_UInt, false);
        begin();
        gfx::cmdb_copy_texture(mCmd, color, words.render_texture());
        submit_and_wait();
        std::vector<u32> out = as<u32>(read_target(words.render_texture(), 4));
        mPool->release(words);
        return out;
    }
    template <class T>
    static std::vector<T> as(const std::vector<u8>& raw) {
        std::vector<T> out(raw.size() / sizeof(T));
        std::memcpy(out.data(), raw.data(), out.size() * sizeof(T));
        return out;
    }

    struct Targets {
        TransientHandle color, gbuffer0, depth, coverage;
    };
    void record_reference(const Targets& t, u32 samples) {
        ReferencePathTracerInputs in;
        in.scene = mScene.get();
        in.resources = mResources.get();
        in.pool = mPool.get();
        in.width = in.height = kSize;
        in.samplesPerPixel = samples;
        in.cmd = mCmd;
        in.color = t.color.render_texture();
        in.gbuffer0 = t.gbuffer0.render_texture();
        in.depth = t.depth.render_texture();
        in.coverage = t.coverage.render_texture();
        mReference.record(in);
    }
    Targets acquire_reference_targets() {
        return Targets{target(ETextureFormat::R11G11B10_Float, true), target(ETextureFormat::RG32_UInt, true),
                       target(ETextureFormat::D32_Float, false), target(ETextureFormat::RG8_UNorm, true)};
    }
    void release(Targets& t) {
        mPool->release(t.color);
        mPool->release(t.gbuffer0);
        mPool->release(t.depth);
        mPool->release(t.coverage);
    }

    Image reference(u32 samples, u16 frame) {
        set_camera(samples, frame);
        Targets t = acquire_reference_targets();
        begin_frame();
        gfx::cmdb_clear_depth_only(mCmd, t.depth.render_texture(), 1.0f);
        record_reference(t, samples);
        submit_and_wait();
        Image image;
        image.color = read_color(t.color.render_texture());
        image.gbuffer0 = as<u32>(read_target(t.gbuffer0.render_texture(), 8));
        image.depth = as<f32>(read_target(t.depth.render_texture(), 4));
        image.coverage = read_target(t.coverage.render_texture(), 2);
        release(t);
        return image;
    }

    // The fast path tracer on visibility targets written by the probe; the
    // depth target is the reference tracer's. The colour target starts as a
    // marker that pixels without geometry keep.
    Image fast(u32 samples, u16 frame, bool direct, const float4& marker = float4(0, 0, 4, 1)) {
        set_camera(samples, frame);
        ShaderLibrary library(heap());
        library.set_root_path(KIV_RENDERING_TEST_SHADERS_DIR);
        library.load();
        ComputeShader* probe = gfx::create_compute_shader(mDevice, library.get_shader(32));
        EXPECT_NE(probe, nullptr);
        if (!probe) return {};
        Targets ref = acquire_reference_targets();
        TransientHandle visibility = target(ETextureFormat::R32_UInt, true);
        TransientHandle gbuffer1 = target(ETextureFormat::R32_UInt, true);
        TransientHandle gbuffer0 = target(ETextureFormat::RG32_UInt, true);
        TransientHandle color = target(ETextureFormat::R11G11B10_Float, true);
        begin_frame();
        gfx::cmdb_clear_depth_only(mCmd, ref.depth.render_texture(), 1.0f);
        record_reference(ref, 1);
        const float4 zero(0, 0, 0, 0);
        gfx::cmdb_clear_render_texture(mCmd, gbuffer1.render_texture(), &zero);
        gfx::cmdb_clear_render_texture(mCmd, color.render_texture(), &marker);
        RenderingScene& s = *mScene;
        gfx::cmdb_set_compute_shader_cbuffer(mCmd, probe, "_GlobalCB", mResources->global_constants());
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_CameraBuffer", s.cameras().cam_buffer());
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_VertexBuffer", s.vertex_buffer());
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_MeshletBuffer", s.meshlet_buffer());
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_InstanceBuffer", s.instance_buffer());
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_EntityBuffer", s.entity_buffer());
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_MaterialBuffer", s.material_buffer());
        gfx::cmdb_set_compute_shader_rtas(mCmd, probe, "_RTAS", s.tlas());
        gfx::cmdb_set_compute_shader_render_texture(mCmd, probe, "_VisibilityRW", visibility.render_texture());
        gfx::cmdb_set_compute_shader_render_texture(mCmd, probe, "_GBuffer0RW", gbuffer0.render_texture());
        gfx::cmdb_dispatch(mCmd, probe, kSize / 8, kSize / 8, 1, true);
        gfx::cmdb_barrier_render_texture(mCmd, visibility.render_texture());
        gfx::cmdb_barrier_render_texture(mCmd, gbuffer0.render_texture());

        FastPathTracerInputs in;
        in.pool = mPool.get();
        in.scene = mScene.get();
        in.resources = mResources.get();
        in.cmd = mCmd;
        in.width = in.height = kSize;
        in.samplesPerPixel = samples;
        in.sampleCountCode = 0;
        in.visibility = visibility.render_texture();
        in.gbuffer0 = gbuffer0.render_texture();
        in.gbuffer1 = gbuffer1.render_texture();
        in.depth = ref.depth.render_texture();
        in.color = color.render_texture();
        mFast.record_indirect(in);
        if (direct) mFast.record_direct(in);
        submit_and_wait();
        Image image;
        image.color = read_color(color.render_texture());
        image.depth = as<f32>(read_target(ref.depth.render_texture(), 4));
        EXPECT_EQ(mPool->used_slots(), 8u) << "the pass gave back its buffers";
        mPool->release(visibility);
        mPool->release(gbuffer0);
        mPool->release(gbuffer1);
        mPool->release(color);
        release(ref);
        gfx::destroy_compute_shader(probe);
        return image;
    }

    // The fast path tracer on the targets of the batch and visibility passes,
    // single-sampled (code 0) or multisampled with their resolves.
    Image fast_after_visibility_pass(u32 samples, u8 code, const float4& marker = float4(0, 0, 4, 1)) {
        set_camera(samples, 0);
        BatchPass batch(heap());
        VGPass visibilityPass(heap());
        EXPECT_TRUE(batch.init(mDevice));
        EXPECT_TRUE(visibilityPass.init(mDevice));
        TransientHandle args = mPool->get_buffer(64, 4, u32(EGraphicsBufferFlags::IndirectArgs), 0);
        TransientHandle indirection = mPool->get_buffer(mInstanceCount * 4 + 16, 4, 0, 0);
        TransientHandle gbuffer0 = target(ETextureFormat::RG32_UInt, true);
        TransientHandle color = target(ETextureFormat::R11G11B10_Float, true);
        TransientHandle depth = target(ETextureFormat::D32_Float, false);
        auto ms = [&](ETextureFormat format) {
            return mPool->get_render_texture(u16(ETextureDimension::Tex2D), code, 0, u32(format), 1);
        };
        const bool multisampled = code != 0;
        TransientHandle v1 = multisampled ? ms(ETextureFormat::R32_UInt) : target(ETextureFormat::R32_UInt, true);
        TransientHandle v2 = multisampled ? ms(ETextureFormat::R32_UInt) : target(ETextureFormat::R32_UInt, true);
        TransientHandle msGBuffer0, msDepth, coverage;
        begin_frame();
        batch.record(*mScene, *mResources, *mPool, mCmd, args.buffer(), indirection.buffer());
        gfx::cmdb_clear_render_texture(mCmd, color.render_texture(), &marker);
        if (!multisampled) {
            visibilityPass.record(*mScene, *mResources, kSize, kSize, mCmd, args.buffer(), indirection.buffer(),
                                  v1.render_texture(), gbuffer0.render_texture(), v2.render_texture(),
                                  depth.render_texture());
        } else {
            msGBuffer0 = ms(ETextureFormat::RG32_UInt);
            msDepth = ms(ETextureFormat::D32_Float);
            coverage = target(ETextureFormat::RG8_UNorm, true);
            visibilityPass.record(*mScene, *mResources, kSize, kSize, mCmd, args.buffer(), indirection.buffer(),
                                  v1.render_texture(), msGBuffer0.render_texture(), v2.render_texture(),
                                  msDepth.render_texture());
            visibilityPass.resolve(kSize, kSize, 1u << code, mCmd, msGBuffer0.render_texture(),
                                   msDepth.render_texture(), gbuffer0.render_texture(), coverage.render_texture());
            gfx::cmdb_resolve_render_texture(mCmd, msDepth.render_texture(), depth.render_texture(), EResolveMode::Max);
        }
        FastPathTracerInputs in;
        in.pool = mPool.get();
        in.scene = mScene.get();
        in.resources = mResources.get();
        in.cmd = mCmd;
        in.width = in.height = kSize;
        in.samplesPerPixel = samples;
        in.sampleCountCode = code;
        in.visibility = v1.render_texture();
        in.gbuffer0 = multisampled ? msGBuffer0.render_texture() : gbuffer0.render_texture();
        in.gbuffer1 = v2.render_texture();
        in.depth = depth.render_texture();
        in.coverage = coverage.render_texture();
        in.color = color.render_texture();
        mFast.record_indirect(in);
        mFast.record_direct(in);
        submit_and_wait();
        Image image;
        image.color = read_color(color.render_texture());
        for (TransientHandle* h : {&args, &indirection, &gbuffer0, &color, &depth, &v1, &v2, &msGBuffer0, &msDepth, &coverage})
            mPool->release(*h);
        batch.release();
        visibilityPass.release();
        return image;
    }

    static void expect_near(const float3& actual, const float3& expected, f32 relative, const char* what) {
        for (u32 c = 0; c < 3; ++c)
            EXPECT_NEAR(actual.e[c], expected.e[c], relative * expected.e[c] + 1e-3f) << what << ", channel " << c;
    }

    std::unique_ptr<RenderResources> mResources;
    std::unique_ptr<RenderingScene> mScene;
    std::unique_ptr<TransientPool> mPool;
    ReferencePathTracerPass mReference{heap()};
    FastPathTracerPass mFast{heap()};
    std::vector<u32> mFirstMeshlet;
    u32 mEntityCount = 0;
    u32 mInstanceCount = 0;
};

TEST_F(PathTracerTest, ReferenceDiffusePlaneUnderConstantSkyReflectsAlbedoTimesSky) {
    build({plane_mesh(kGrey)}, false);
    const Image image = reference(4, 0);
    // Above the horizon: nothing (the sky pass draws it), no coverage, far depth.
    expect_near(image.at(3, 2), float3(0, 0, 0), 0.0f, "sky pixel");
    EXPECT_EQ(image.coverage_at(3, 2), 0.0f);
    EXPECT_EQ(image.depth[2 * kSize + 3], 1.0f) << "the depth copy keeps far where nothing was met";
    // Below it: every bounce off the plane escapes to the sky.
    for (uint2 p : {uint2(3, 28), uint2(16, 24), uint2(30, 30)}) {
        expect_near(image.at(p.x, p.y), kSky * kGreyAlbedo, 0.04f, "plane pixel");
        EXPECT_EQ(image.coverage_at(p.x, p.y), 1.0f);
        EXPECT_EQ(image.coverage[2 * (p.y * kSize + p.x) + 1], 255u) << "every sample covered";
        const f32 depth = image.depth[p.y * kSize + p.x];
        EXPECT_GT(depth, 0.0f);
        EXPECT_LT(depth, 1.0f);
        const u32* g = &image.gbuffer0[2 * (p.y * kSize + p.x)];
        const float3 n = decode_normal(g[0]);
        EXPECT_NEAR(n.y, 1.0f, 1e-3f) << "G-buffer 0 holds the plane's normal";
        EXPECT_EQ(g[1] & 0xFFFFFFu, 0x808080u) << "and its albedo";
    }
    // Nearer points are nearer the camera in depth.
    EXPECT_LT(image.depth[30 * kSize + 16], image.depth[18 * kSize + 16]);
    for (const LoggedLine& line : reported()) ADD_FAILURE() << line.tag << ": " << line.text;
}

TEST_F(PathTracerTest, ReferenceSphereHidesTheSkyAndShadowsThePlane) {
    build({plane_mesh(kGrey), sphere_mesh(0xFFCCCCCCu)}, true);
    const Image image = reference(8, 0);
    const uint2 top = pixel_of(float3(0, 1.6f, 0.8f));  // the upper half of the sphere, above the horizon
    const uint2 sky = uint2(1, top.y);
    EXPECT_EQ(image.coverage_at(top.x, top.y), 1.0f);
    EXPECT_EQ(image.coverage_at(sky.x, sky.y), 0.0f);
    expect_near(image.at(sky.x, sky.y), float3(0, 0, 0), 0.0f, "sky beside the sphere: left to the sky pass");
    const float3 sphere = image.at(top.x, top.y);
    EXPECT_LT(sphere.x, kSky.x) << "the sphere, turned from the light, is darker than the sky it reflects";
    EXPECT_GT(sphere.x, 0.1f);
    EXPECT_LT(image.depth[top.y * kSize + top.x], 1.0f);

    // The plane: lit far from the sphere (sky plus the light), dark in the
    // sphere's shadow just in front of it.
    const uint2 lit = pixel_of(float3(-1.2f, 0.0f, 3.5f));
    const uint2 shadow = pixel_of(float3(0.0f, 0.0f, 1.8f));
    const f32 direct = kGreyAlbedo * kCos45;
    const float3 expectedLit = kSky * kGreyAlbedo + float3(direct, direct, direct);
    expect_near(image.at(lit.x, lit.y), expectedLit, 0.06f, "lit plane");
    EXPECT_LT(image.at(shadow.x, shadow.y).x, 0.5f * image.at(lit.x, lit.y).x) << "shadowed plane";
}

TEST_F(PathTracerTest, ReferenceIsDeterministicForAFrameIndex) {
    build({plane_mesh(kGrey), sphere_mesh(0xFFCCCCCCu)}, true);
    const Image a = reference(2, 7);
    const Image b = reference(2, 7);
    const Image c = reference(2, 8);
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.depth, b.depth);
    EXPECT_NE(a.color, c.color) << "another frame draws other samples";
}

TEST_F(PathTracerTest, FastDiffusePlaneMatchesTheAnalyticValueForEverySampleSplit) {
    build({plane_mesh(kGrey)}, false);
    for (u32 samples : {1u, 3u, 6u}) {
        const Image image = fast(samples, 0, true);
        expect_near(image.at(16, 24), kSky * kGreyAlbedo, 0.04f, "plane pixel");
        expect_near(image.at(2, 30), kSky * kGreyAlbedo, 0.04f, "plane pixel");
        expect_near(image.at(16, 4), float3(0, 0, 4), 0.0f, "a pixel without geometry keeps its colour");
    }
    for (const LoggedLine& line : reported()) ADD_FAILURE() << line.tag << ": " << line.text;
}

TEST_F(PathTracerTest, FastDirectHalfAddsTheLightOutsideTheShadow) {
    build({plane_mesh(kGrey), sphere_mesh(0xFFCCCCCCu)}, true);
    const Image indirect = fast(4, 0, false);
    const uint2 lit = pixel_of(float3(-1.2f, 0.0f, 3.5f));
    const uint2 shadow = pixel_of(float3(0.0f, 0.0f, 1.8f));
    const Image both = fast(4, 0, true);
    const f32 added = both.at(lit.x, lit.y).y - indirect.at(lit.x, lit.y).y;
    EXPECT_NEAR(added, kGreyAlbedo * kCos45, 0.05f) << "irradiance pi at 45 degrees on a grey floor";
    EXPECT_NEAR(both.at(shadow.x, shadow.y).y, indirect.at(shadow.x, shadow.y).y, 0.02f) << "nothing in the shadow";
    const Image again = fast(4, 0, true);
    EXPECT_EQ(both.color, again.color) << "the same frame index gives the same image";
    for (const LoggedLine& line : reported()) ADD_FAILURE() << line.tag << ": " << line.text;
}

TEST_F(PathTracerTest, FastShadesTheVisibilityPassTargetsSingleAndMultisampled) {
    build({plane_mesh(kGrey)}, false);
    for (u8 code : {u8(0), u8(2)}) {
        const Image image = fast_after_visibility_pass(3, code);
        ASSERT_FALSE(image.color.empty());
        expect_near(image.at(16, 24), kSky * kGreyAlbedo, 0.04f, code ? "plane pixel, 4 samples" : "plane pixel");
        expect_near(image.at(2, 30), kSky * kGreyAlbedo, 0.04f, code ? "plane pixel, 4 samples" : "plane pixel");
        expect_near(image.at(16, 4), float3(0, 0, 4), 0.0f, "a tile without geometry is not shaded");
    }
    for (const LoggedLine& line : reported()) ADD_FAILURE() << line.tag << ": " << line.text;
}

TEST_F(PathTracerTest, NonFiniteSamplesDoNotReachTheColourTarget) {
    // One surface with a NaN or infinite emission (a broken asset value): its
    // pixels stay finite in both tracers, so that averages, refinement and
    // the later passes never meet a NaN.
    TestMesh broken = plane_mesh(kGrey);
    broken.emission = float3(std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::infinity(), 0.0f);
    build({broken}, true);
    const Image images[] = {reference(2, 0), fast(3, 0, true)};
    for (const Image& image : images) {
        ASSERT_FALSE(image.color.empty());
        u32 bad = 0;
        for (u32 y = 0; y < kSize; ++y)
            for (u32 x = 0; x < kSize; ++x) {
                const float3 c = image.at(x, y);
                bad += std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z) ? 0u : 1u;
            }
        EXPECT_EQ(bad, 0u);
    }
}

TEST_F(PathTracerTest, AnEmptyImageRecordsNothing) {
    build({plane_mesh(kGrey)}, false);
    set_camera(1, 0);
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
        begin_frame();
        mFast.record_indirect(in);
        mReference.record(ref);
        submit_and_wait();
    }
    EXPECT_EQ(mPool->live_resources(), liveBefore) << "no buffer or target was made for an empty image";
    EXPECT_EQ(mPool->used_slots(), 0u);
    for (const LoggedLine& line : reported()) ADD_FAILURE() << line.tag << ": " << line.text;
}

}  // namespace
