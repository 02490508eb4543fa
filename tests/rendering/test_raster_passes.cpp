// The raster passes on a tiny scene: the batch chain's draw records and
// indirection, forward shading with the sky behind it (lit side, sky colours,
// face culling per batch, alpha clipping), the multisampled path with its
// resolve and the depth's, the debug views, and the passes' life cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asset_model/scene_json.h"
#include "assetdb/asset_db.h"
#include "assetdb/material_data.h"
#include "assetdb/material_loader.h"
#include "assetdb/mesh_asset.h"
#include "assetdb/sampler_loader.h"
#include "assetdb/scene_loader.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "rendering/batch_pass.h"
#include "rendering/debug_pass.h"
#include "rendering/depth_resolve_pass.h"
#include "rendering/forward_pass.h"
#include "rendering/render_resources.h"
#include "rendering/rendering_scene.h"
#include "rendering/scene_instance.h"
#include "rendering/shader_programs.h"
#include "rendering/sky_pass.h"
#include "rendering/transient_pool.h"
#include "rendering/vg_pass.h"
#include "rendering_test_support.h"

namespace {

Allocator* heap() { return memory_globals::default_allocator(); }

constexpr u32 kSize = 64;

struct MeshData {
    std::vector<RenderVertex> vertices;
    std::vector<u32> indices;  // whole meshlets of 192 indices
    AssetId material = 0;
};

std::map<std::string, MeshData>& meshes() {
    static std::map<std::string, MeshData> m;
    return m;
}

// The visibility pass's albedo of the test meshes: their 0.8 grey times their
// vertex colour, as RGBA8.
constexpr u32 kAlbedoTimesVertexColour = 0xFF1A66CCu;

RenderVertex vertex(float3 p, float3 n, float2 uv) {
    RenderVertex v{};
    v.position = p;
    v.normal = n;
    v.uv = uv;
    v.tangent = float3(1, 0, 0);
    v.color = 0xFF2080FFu;  // (1, 0.5, 0.125)
    return v;
}

// A square of side 2 s in the XY plane, counter-clockwise seen from +Z.
MeshData quad(AssetId material, f32 s = 1.0f) {
    MeshData m;
    const float3 n(0, 0, 1);
    m.vertices = {vertex(float3(-s, -s, 0), n, float2(0, 0)), vertex(float3(s, -s, 0), n, float2(1, 0)),
                  vertex(float3(s, s, 0), n, float2(1, 1)), vertex(float3(-s, s, 0), n, float2(0, 1))};
    m.indices = {0, 1, 2, 0, 2, 3};
    m.indices.resize(192, 0);
    m.material = material;
    return m;
}

// A unit sphere of 8 x 4 segments (56 triangles, one meshlet), outward
// normals, counter-clockwise seen from outside.
MeshData sphere(AssetId material) {
    MeshData m;
    const u32 rings = 4, segments = 8;
    for (u32 r = 0; r <= rings; ++r)
        for (u32 s = 0; s <= segments; ++s) {
            const f32 theta = 3.14159265f * f32(r) / f32(rings);
            const f32 phi = 2.0f * 3.14159265f * f32(s) / f32(segments);
            const float3 p(std::sin(theta) * std::cos(phi), std::cos(theta), -std::sin(theta) * std::sin(phi));
            m.vertices.push_back(vertex(p, p, float2(f32(s) / segments, f32(r) / rings)));
        }
    for (u32 r = 0; r < rings; ++r)
        for (u32 s = 0; s < segments; ++s) {
            const u32 a = r * (segments + 1) + s, b = a + segments + 1;
            if (r != 0) m.indices.insert(m.indices.end(), {a, b, a + 1});
            if (r != rings - 1) m.indices.insert(m.indices.end(), {a + 1, b, b + 1});
        }
    m.indices.resize(192, 0);
    m.material = material;
    return m;
}

EAssetResult make_mesh(const char* uri, AssetRecord* record, u32, u32) {
    const auto found = meshes().find(std::filesystem::path(uri).filename().string());
    if (found == meshes().end()) return EAssetResult::InvalidData;
    const MeshData& t = found->second;
    MeshAsset* mesh = create_mesh_asset(&AssetDB::instance()->allocator());
    if (!mesh) return EAssetResult::OutOfMemory;
    mesh->vertices.append(t.vertices.data(), u32(t.vertices.size()));
    mesh->indices.append(t.indices.data(), u32(t.indices.size()));
    const u32 slots = u32(t.indices.size() / 3);
    const SubMesh sub{0, slots, slots};
    mesh->submeshes.append(&sub, 1);
    mesh->materials.append(&t.material, 1);
    mesh->hasVertexColors = true;
    record->buffer = AssetBlob{u32(sizeof(MeshAsset)), reinterpret_cast<u8*>(mesh)};
    return EAssetResult::Success;
}

EAssetResult free_mesh(const char*, AssetRecord* record) {
    destroy_mesh_asset(reinterpret_cast<MeshAsset*>(record->buffer.data));
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

InstanceAsset mesh_instance(const char* file, float3 position, quaternion rotation = quaternion(0, 0, 0, 1)) {
    InstanceAsset instance;
    instance.type = EInstanceType::Mesh;
    instance.data.mesh.uri = string_cache_add(file, 0, 0, false);
    instance.position = position;
    instance.rotation = rotation;
    return instance;
}

// A directional light travelling along `direction`.
LightAsset sun(float3 direction, f32 intensity, bool shadow) {
    LightAsset l;
    l.type = ELightType::Directional;
    l.intensity = intensity;
    l.shadow = shadow;
    l.data.directional.direction = direction;
    return l;
}

struct Image {
    std::vector<u32> texels;
    u32 stride = 1;  // words per texel
    u32 at(u32 x, u32 y) const { return texels[(y * kSize + x) * stride]; }
    f32 channel(u32 x, u32 y, u32 c) const {
        f32 v;
        std::memcpy(&v, &texels[(y * kSize + x) * stride + c], 4);
        return v;
    }
    float3 color(u32 x, u32 y) const { return float3(channel(x, y, 0), channel(x, y, 1), channel(x, y, 2)); }
    f32 depth(u32 x, u32 y) const { return channel(x, y, 0); }
};

f32 luminance(float3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

class RasterPassTest : public RenderingGpuTest {
protected:
    void SetUp() override {
        RenderingGpuTest::SetUp();
        if (HasFatalFailure()) return;
        load_shader_library();
        if (HasFatalFailure()) return;
        Singleton<StringCache>::create(heap());
        ASSERT_TRUE(create_asset_db(*heap()));
        register_scene_loader();
        register_material_loader();
        register_sampler_loader();
        db().register_stage(EAssetType::Mesh, "make_mesh", make_mesh);
        db().type_info(EAssetType::Mesh).release = free_mesh;
        meshes().clear();

        MaterialData grey;
        grey.albedoColor = float4(0.8f, 0.8f, 0.8f, 1.0f);
        mOpaque = material("mem:opaque", grey);
        MaterialData twoSided = grey;
        twoSided.sidedness = EMaterialSidedness::Double;
        mDoubleSided = material("mem:double", twoSided);
        MaterialData clipped = grey;
        clipped.clipping = EMaterialClipping::On;
        clipped.albedoColor.w = 0.25f;  // below the cut-off of 0.5
        mClipped = material("mem:clipped", clipped);
        MaterialData clippedTwoSided = clipped;
        clippedTwoSided.sidedness = EMaterialSidedness::Double;
        clippedTwoSided.albedoColor.w = 1.0f;
        mClippedDoubleSided = material("mem:clipped_double", clippedTwoSided);

        mResources = std::make_unique<RenderResources>(heap());
        mResources->init(mDevice, assets_dir().c_str());
        ASSERT_EQ(mResources->upload(mQueue, mCmd), EQueueResult::Success);
        mPool = std::make_unique<TransientPool>(heap());
        mPool->init(mDevice, kSize, kSize);
        mScene = std::make_unique<RenderingScene>(heap());
        mScene->init(mDevice);
        ASSERT_TRUE(mBatch.init(mDevice));
        ASSERT_TRUE(mSky.init(mDevice, ETextureFormat::R11G11B10_Float, ETextureFormat::D32_Float));
        ASSERT_TRUE(mForward.init(mDevice));
        ASSERT_TRUE(mDebug.init(mDevice, ETextureFormat::RGBA8_UNorm, ETextureFormat::D32_Float));
        ASSERT_TRUE(mVG.init(mDevice));
    }
    void TearDown() override {
        if (mDepthProbe) gfx::destroy_compute_shader(mDepthProbe);
        if (mColorProbe) gfx::destroy_compute_shader(mColorProbe);
        mProbes.reset();
        mBatch.release();
        mSky.release();
        mForward.release();
        mDebug.release();
        mVG.release();
        for (RenderTexture* t : mTargets) gfx::destroy_render_texture(t);
        for (GraphicsBuffer* b : mBuffers) gfx::destroy_graphics_buffer(b);
        if (mPool) mPool->release_all();
        if (mRuntime) mRuntime->destroy();
        if (mScene) mScene->release();
        mScene.reset();
        if (mResources) mResources->release();
        mResources.reset();
        mPool.reset();
        if (Singleton<AssetDB>::exists()) {
            for (AssetId id : {mOpaque, mDoubleSided, mClipped, mClippedDoubleSided, mBroken})
                if (id) db().release(id, true);
            destroy_asset_db();
        }
        if (Singleton<StringCache>::exists()) Singleton<StringCache>::destroy();
        meshes().clear();
        RenderingGpuTest::TearDown();
    }

    AssetDB& db() { return *AssetDB::instance(); }
    AssetId material(const char* name, const MaterialData& data) {
        const AssetBlob source{u32(sizeof(MaterialData)), reinterpret_cast<u8*>(const_cast<MaterialData*>(&data))};
        return db().acquire(name, EAssetType::Material, kNoVariant, source, 0, true);
    }

    // Loads and builds a scene; the main camera sits at the origin looking
    // down -Z with a 90-degree vertical field of view over kSize x kSize.
    void load(const std::vector<InstanceAsset>& instances, const std::vector<LightAsset>& lights = {}) {
        SceneAsset scene(*heap());
        for (const InstanceAsset& i : instances) scene.instanceArray.push_back(i);
        for (const LightAsset& l : lights) scene.lightArray.push_back(l);
        String text(heap());
        ASSERT_TRUE(write_scene_json(scene, text, false));
        mDir.write("/scene.json", text.c_str(), text.length());
        mRuntime = SceneInstance::create((mDir.path() + "/scene.json").c_str(), heap());
        ASSERT_NE(mRuntime, nullptr);
        mScene->clear();
        mScene->set_scene(*mRuntime);
        CameraAsset camera;
        camera.resolution = uint2(kSize, kSize);
        GpuCamera::build_from_profile(camera, GpuCamera::default_profile(), mScene->cameras().main_camera());
        mScene->cameras().main_camera().set_fov(3.14159265f / 2.0f);
        mScene->cameras().main_camera().update_matrices();
        ASSERT_EQ(mScene->build(mQueue, mCmd), EQueueResult::Success);
        begin();
        mScene->cameras().upload_main(mCmd);
        upload_constants(0);
        submit_and_wait();
    }
    // Records the upload of "_GlobalCB" for the main camera.
    void upload_constants(u32 debugView) {
        GlobalConstants c;
        c.cameraSlot = mScene->cameras().camera_count();
        c.lightCount = mScene->lights().light_count();
        c.entityCount = mScene->entity_count();
        c.instanceCount = mScene->instance_count();
        c.globalSetting = 2;
        c.debugView = debugView;
        c.width = kSize;
        c.height = kSize;
        c.inverseWidth = c.inverseHeight = 1.0f / kSize;
        gfx::cbuffer_set_data(mResources->global_constants(), &c, sizeof(c));
        gfx::cmdb_upload_constant_buffer(mCmd, mResources->global_constants());
    }

    RenderTexture* target(ETextureFormat format, ESampleCount samples = ESampleCount::One, bool storage = false) {
        const float4 clear(0, 0, 0, 1);
        RenderTexture* t = gfx::create_render_texture(mDevice, ETextureDimension::Tex2D, kSize, kSize, 1, 1, samples,
                                                      storage ? 1 : 0, format, &clear, "test target");
        EXPECT_NE(t, nullptr);
        mTargets.push_back(t);
        return t;
    }
    GraphicsBuffer* device_buffer(u32 bytes, u32 flags) {
        GraphicsBuffer* b = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Default, flags, "test");
        EXPECT_NE(b, nullptr);
        mBuffers.push_back(b);
        return b;
    }
    // Records the copy of a single-sampled target into a read-back buffer:
    // RGBA8 texels as they are, any other format through the test library's
    // probes as four floats per texel (depth: one float).
    GraphicsBuffer* read_back(RenderTexture* t, bool isDepth = false, bool rgba8 = false) {
        const u32 bytes = kSize * kSize * (rgba8 || isDepth ? 4 : 16);
        GraphicsBuffer* out = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Readback, 0, "test read-back");
        mBuffers.push_back(out);
        if (rgba8) {
            gfx::cmdb_copy_texture_to_buffer(mCmd, t, 0, out, 0);
            return out;
        }
        if (!mProbes) {
            mProbes = std::make_unique<ShaderLibrary>(heap());
            mProbes->set_root_path(KIV_RENDERING_TEST_SHADERS_DIR);
            mProbes->load();
            mDepthProbe = gfx::create_compute_shader(mDevice, mProbes->get_shader(30));
            mColorProbe = gfx::create_compute_shader(mDevice, mProbes->get_shader(31));
        }
        ComputeShader* probe = isDepth ? mDepthProbe : mColorProbe;
        GraphicsBuffer* copy = device_buffer(bytes, 0);
        gfx::cmdb_set_compute_shader_render_texture(mCmd, probe, isDepth ? "_DepthTexture" : "_ColorTexture", t);
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, isDepth ? "_DepthBufferRW" : "_ColorBufferRW", copy);
        gfx::cmdb_dispatch(mCmd, probe, kSize / 8, kSize / 8, 1, true);
        gfx::cmdb_barrier_graphics_buffer(mCmd, copy);
        gfx::cmdb_copy_graphics_buffer(mCmd, copy, 0, out, 0, bytes);
        return out;
    }
    // Records the plain copy of a target of integer texels.
    GraphicsBuffer* copy_back(RenderTexture* t, u32 bytesPerTexel) {
        GraphicsBuffer* out = gfx::create_graphics_buffer(mDevice, kSize * kSize * bytesPerTexel, 4,
                                                          EGraphicsBufferType::Readback, 0, "test read-back");
        mBuffers.push_back(out);
        gfx::cmdb_copy_texture_to_buffer(mCmd, t, 0, out, 0);
        return out;
    }
    Image image(GraphicsBuffer* readback, u32 wordsPerTexel) {
        const std::vector<u8> raw = read_buffer(readback, kSize * kSize * 4 * wordsPerTexel);
        Image i;
        i.stride = wordsPerTexel;
        i.texels.resize(kSize * kSize * wordsPerTexel);
        std::memcpy(i.texels.data(), raw.data(), raw.size());
        return i;
    }
    std::vector<u32> words(GraphicsBuffer* buffer, u32 count) {
        const std::vector<u8> raw = read_device_buffer(buffer, count * 4);
        std::vector<u32> w(count);
        std::memcpy(w.data(), raw.data(), raw.size());
        return w;
    }

    // Batch, forward and sky into single-sampled targets; colour and depth.
    std::pair<Image, Image> render_forward() {
        const u32 n = mScene->instance_count();
        GraphicsBuffer* args = device_buffer(BatchPass::kDrawArgumentBytes, u32(EGraphicsBufferFlags::IndirectArgs));
        GraphicsBuffer* indirection = device_buffer(BatchPass::indirection_bytes(n), 0);
        RenderTexture* color = target(ETextureFormat::R11G11B10_Float, ESampleCount::One, true);
        RenderTexture* depth = target(ETextureFormat::D32_Float);
        begin();
        upload_constants(0);
        mBatch.record(*mScene, *mResources, *mPool, mCmd, args, indirection);
        mForward.record(*mScene, *mResources, kSize, kSize, mCmd, args, indirection, color, depth);
        mSky.record(*mScene, *mResources, kSize, kSize, mCmd, color, depth);
        GraphicsBuffer* c = read_back(color);
        GraphicsBuffer* d = read_back(depth, true);
        submit_and_wait();
        return {image(c, 4), image(d, 1)};
    }

    // The square of the multisampled tests, turned about the view axis so
    // that its edges cross pixels, loaded and drawn by the batch and forward
    // passes into 4x multisampled colour and depth targets; the recording
    // stays open.
    std::pair<RenderTexture*, RenderTexture*> begin_multisampled_square() {
        meshes()["square.glb"] = quad(mOpaque, 1.0f);
        load({mesh_instance("square.glb", float3(0, 0, -4), quaternion_from_axis_angle(float3(0, 0, 1), 0.3f))},
             {sun(float3(0, 0, -1), 2.0f, false)});
        const u32 n = mScene->instance_count();
        GraphicsBuffer* args = device_buffer(64, u32(EGraphicsBufferFlags::IndirectArgs));
        GraphicsBuffer* indirection = device_buffer(BatchPass::indirection_bytes(n), 0);
        RenderTexture* colorMS = target(ETextureFormat::R11G11B10_Float, ESampleCount::Four);
        RenderTexture* depthMS = target(ETextureFormat::D32_Float, ESampleCount::Four);
        begin();
        upload_constants(0);
        mBatch.record(*mScene, *mResources, *mPool, mCmd, args, indirection);
        mForward.record(*mScene, *mResources, kSize, kSize, mCmd, args, indirection, colorMS, depthMS);
        return {colorMS, depthMS};
    }

    void expect_clean_log() {
        for (const LoggedLine& l : reported()) ADD_FAILURE() << "[" << l.tag << "] " << l.text;
        EXPECT_TRUE(validation_errors().empty());
    }

    TempDir mDir;
    std::unique_ptr<RenderResources> mResources;
    std::unique_ptr<TransientPool> mPool;
    std::unique_ptr<RenderingScene> mScene;
    SceneInstance* mRuntime = nullptr;
    AssetId mBroken = 0;  // a material a test makes for itself
    BatchPass mBatch{heap()};
    SkyPass mSky;
    ForwardPass mForward{heap()};
    DebugPass mDebug{heap()};
    VGPass mVG{heap()};
    std::unique_ptr<ShaderLibrary> mProbes;
    ComputeShader* mDepthProbe = nullptr;
    ComputeShader* mColorProbe = nullptr;
    std::vector<RenderTexture*> mTargets;
    std::vector<GraphicsBuffer*> mBuffers;
    AssetId mOpaque = 0, mDoubleSided = 0, mClipped = 0, mClippedDoubleSided = 0;
};

// The x of the pixel column through a world point on the plane z = -d for
// the test camera (90-degree fov, square).
u32 column_of(f32 x, f32 d) { return u32((x / d * 0.5f + 0.5f) * kSize); }

}  // namespace

TEST_F(RasterPassTest, BatchesSortInstancesByFlagsAndFillDrawRecords) {
    meshes()["opaque.glb"] = quad(mOpaque);
    meshes()["double.glb"] = quad(mDoubleSided);
    meshes()["clipped.glb"] = quad(mClipped);
    meshes()["clipped_double.glb"] = quad(mClippedDoubleSided);
    // 33 instances (two groups), mixed so that every group holds several batches.
    const char* files[4] = {"opaque.glb", "double.glb", "clipped.glb", "clipped_double.glb"};
    const u32 pattern[33] = {0, 1, 2, 3, 0, 0, 1, 3, 2, 0, 0, 0, 1, 1, 3, 0, 2,
                             0, 0, 3, 1, 0, 2, 0, 0, 1, 0, 3, 0, 0, 2, 0, 1};
    std::vector<InstanceAsset> instances;
    for (u32 i = 0; i < 33; ++i) instances.push_back(mesh_instance(files[pattern[i]], float3(f32(i), 0, -10)));
    load(instances);
    ASSERT_EQ(mScene->instance_count(), 33u);
    EXPECT_EQ(BatchPass::classification_bytes(33), 48u);
    EXPECT_EQ(BatchPass::indirection_bytes(33), 148u);

    GraphicsBuffer* args = device_buffer(64, u32(EGraphicsBufferFlags::IndirectArgs));
    GraphicsBuffer* indirection = device_buffer(148, 0);
    begin();
    upload_constants(0);
    mBatch.record(*mScene, *mResources, *mPool, mCmd, args, indirection);
    submit_and_wait();

    // The expected batches in instance order.
    std::vector<u32> batches[4];
    for (u32 i = 0; i < 33; ++i) {
        const u32 flags = mScene->instances()[i].flags;
        const u32 b = ((flags & GpuInstance::kDoubleSided) ? 1u : 0u) +
                      ((flags & (GpuInstance::kClipping | GpuInstance::kTransparent)) ? 2u : 0u);
        EXPECT_EQ(b, pattern[i]) << "instance " << i;
        batches[b].push_back(i);
    }
    const std::vector<u32> a = words(args, 16);
    const std::vector<u32> v = words(indirection, 37);
    u32 first = 0;
    for (u32 b = 0; b < 4; ++b) {
        EXPECT_EQ(a[4 * b + 0], 192u) << "batch " << b;
        EXPECT_EQ(a[4 * b + 1], batches[b].size()) << "batch " << b;
        EXPECT_EQ(a[4 * b + 2], 0u) << "batch " << b;
        EXPECT_EQ(a[4 * b + 3], first) << "batch " << b;
        EXPECT_EQ(v[b], first) << "batch " << b;
        for (u32 k = 0; k < batches[b].size(); ++k) EXPECT_EQ(v[4 + first + k], batches[b][k]) << "batch " << b;
        first += u32(batches[b].size());
    }
    // The classification buffer came from the pool for the call and went back.
    const u64 key = transient_request_key(TransientBufferRequest{48, 4, u32(EGraphicsBufferType::Default), 0});
    ASSERT_NE(mPool->find_entry(key), nullptr);
    EXPECT_EQ(mPool->used_slots(), 0u);
    expect_clean_log();
}

TEST_F(RasterPassTest, EmptySceneRecordsNoBatchesAndOnlyTheClears) {
    load({});
    ASSERT_EQ(mScene->instance_count(), 0u);
    RenderTexture* color = target(ETextureFormat::RGBA8_UNorm);
    RenderTexture* depth = target(ETextureFormat::D32_Float);
    const float4 white(1, 1, 1, 1);
    begin();
    gfx::cmdb_clear_render_texture(mCmd, color, &white);
    gfx::cmdb_clear_depth_only(mCmd, depth, 0.25f);
    mBatch.record(*mScene, *mResources, *mPool, mCmd, nullptr, nullptr);
    mForward.record(*mScene, *mResources, kSize, kSize, mCmd, nullptr, nullptr, color, depth);
    GraphicsBuffer* afterForward = read_back(color, false, true);
    GraphicsBuffer* forwardDepth = read_back(depth, true);
    submit_and_wait();
    EXPECT_EQ(mPool->entry_count(), 0u) << "the batch pass acquired nothing";
    const Image c = image(afterForward, 1), d = image(forwardDepth, 1);
    EXPECT_EQ(c.at(5, 5), 0xFFFFFFFFu) << "the forward pass leaves the colour alone";
    EXPECT_EQ(d.depth(5, 5), kFarDepth) << "and clears the depth";

    begin();
    mDebug.record(*mScene, *mResources, mCmd, kSize, kSize, color, depth);
    GraphicsBuffer* afterDebug = read_back(color, false, true);
    submit_and_wait();
    EXPECT_EQ(image(afterDebug, 1).at(5, 5), 0xFF000000u) << "the debug pass clears to opaque black";
    expect_clean_log();
}

TEST_F(RasterPassTest, ForwardShadesTheLitSideAndTheSkyFillsTheBackground) {
    meshes()["sphere.glb"] = sphere(mOpaque);
    // Light from +X (travelling along -X).
    load({mesh_instance("sphere.glb", float3(0, 0, -4))}, {sun(float3(-1, 0, 0), 3.0f, true)});
    const auto [color, depth] = render_forward();

    // The sphere covers the centre; the corners are sky at the far depth (0:
    // the depth is reversed).
    EXPECT_LT(depth.depth(32, 32), 1.0f);
    EXPECT_GT(depth.depth(32, 32), 0.0f);
    EXPECT_EQ(depth.depth(1, 1), kFarDepth);
    EXPECT_EQ(depth.depth(62, 62), kFarDepth);
    // The lit side (+X, right) is brighter than the unlit side.
    const f32 right = luminance(color.color(38, 32)), left = luminance(color.color(26, 32));
    EXPECT_GT(right, 2.0f * left) << "right " << right << ", left " << left;
    // Above the horizon the sky is blue, below it the ground is warm: the
    // image is upright.
    const float3 top = color.color(32, 1), bottom = color.color(32, 62);
    EXPECT_GT(top.z, 2.0f * top.x) << top.x << " " << top.z;
    EXPECT_LT(bottom.z, 1.2f * bottom.x) << bottom.x << " " << bottom.z;
    EXPECT_GT(top.z, bottom.z);
    expect_clean_log();
}

TEST_F(RasterPassTest, ShadowRaysDarkenWhatAnOccluderHides) {
    meshes()["wall.glb"] = quad(mOpaque, 4.0f);
    meshes()["blocker.glb"] = quad(mOpaque, 0.5f);
    // A wall at z = -6 lit straight from the camera side; a small square at
    // z = -3 to the left of the view axis casts its shadow onto the wall to
    // the right of it (the light leans towards -X).
    const float3 travel = float3_normalize(float3(1, 0, -1));
    load({mesh_instance("wall.glb", float3(0, 0, -6)), mesh_instance("blocker.glb", float3(-1.5f, 0, -3))},
         {sun(travel, 3.0f, true)});
    const auto [color, depth] = render_forward();
    // The blocker hides wall points x in [-2, -1] at z = -3; its shadow falls
    // on the wall at x in [1, 2] (3 further along the light's x).
    const f32 shadowed = luminance(color.color(column_of(1.5f, 6.0f), 32));
    const f32 lit = luminance(color.color(column_of(3.0f, 6.0f), 32));
    EXPECT_LT(shadowed, 0.6f * lit) << "shadowed " << shadowed << ", lit " << lit;
    expect_clean_log();
}

TEST_F(RasterPassTest, SingleSidedBatchesCullBackFacesAndClippedTexelsAreDiscarded) {
    const quaternion away = quaternion_from_axis_angle(float3(0, 1, 0), 3.14159265f);
    meshes()["opaque.glb"] = quad(mOpaque, 0.5f);
    meshes()["double.glb"] = quad(mDoubleSided, 0.5f);
    meshes()["clipped.glb"] = quad(mClipped, 0.5f);
    meshes()["clipped_double.glb"] = quad(mClippedDoubleSided, 0.5f);
    // Along y = 0.8 at z = -3: single-sided and double-sided squares turned
    // away; along y = -0.8: a clipped square (alpha below its cut-off) facing
    // the camera and a clipped double-sided square (alpha 1) turned away.
    load({mesh_instance("opaque.glb", float3(-1, 0.8f, -3), away), mesh_instance("double.glb", float3(1, 0.8f, -3), away),
          mesh_instance("clipped.glb", float3(-1, -0.8f, -3)),
          mesh_instance("clipped_double.glb", float3(1, -0.8f, -3), away)},
         {sun(float3(0, 0, -1), 2.0f, false)});
    const auto [color, depth] = render_forward();
    auto pixel = [](f32 x, f32 y) { return std::pair<u32, u32>(column_of(x, 3.0f), kSize - 1 - column_of(y, 3.0f)); };
    const auto [ox, oy] = pixel(-1, 0.8f);
    const auto [dx, dy] = pixel(1, 0.8f);
    const auto [cx, cy] = pixel(-1, -0.8f);
    const auto [ex, ey] = pixel(1, -0.8f);
    EXPECT_EQ(depth.depth(ox, oy), kFarDepth) << "batch 0 culls the back face";
    EXPECT_GT(depth.depth(dx, dy), kFarDepth) << "batch 1 draws the back face";
    EXPECT_EQ(depth.depth(cx, cy), kFarDepth) << "batch 2 discards texels below the cut-off";
    EXPECT_GT(depth.depth(ex, ey), kFarDepth) << "batch 3 draws the back face of an opaque texel";
    expect_clean_log();
}

TEST_F(RasterPassTest, MultisampledForwardResolvesColourAndCoverage) {
    RenderTexture* color = target(ETextureFormat::R11G11B10_Float, ESampleCount::One, true);
    RenderTexture* coverage = target(ETextureFormat::RG8_UNorm, ESampleCount::One, true);
    RenderTexture* depth = target(ETextureFormat::D32_Float);
    RenderTexture* sky = target(ETextureFormat::R11G11B10_Float);
    const auto [colorMS, depthMS] = begin_multisampled_square();
    const float4 black(0, 0, 0, 0);
    gfx::cmdb_clear_render_texture(mCmd, sky, &black);
    mForward.resolve(kSize, kSize, 4, mCmd, colorMS, depthMS, color, coverage);
    gfx::cmdb_resolve_render_texture(mCmd, depthMS, depth, EResolveMode::Min);
    mSky.record(*mScene, *mResources, kSize, kSize, mCmd, sky, depth);
    GraphicsBuffer* c = read_back(color);
    GraphicsBuffer* cov = gfx::create_graphics_buffer(mDevice, kSize * kSize * 2, 2, EGraphicsBufferType::Readback, 0, "cov");
    mBuffers.push_back(cov);
    gfx::cmdb_copy_texture_to_buffer(mCmd, coverage, 0, cov, 0);
    GraphicsBuffer* d = read_back(depth, true);
    GraphicsBuffer* s = read_back(sky);
    submit_and_wait();
    const Image ci = image(c, 4), di = image(d, 1), si = image(s, 4);
    const std::vector<u8> nb = read_buffer(cov, kSize * kSize * 2);
    auto coverage_at = [&](u32 x, u32 y) { return nb[(y * kSize + x) * 2]; };

    EXPECT_EQ(coverage_at(32, 32), 255u);
    EXPECT_EQ(nb[(32 * kSize + 32) * 2 + 1], 255u);
    EXPECT_EQ(coverage_at(2, 2), 0u);
    EXPECT_GT(luminance(ci.color(32, 32)), 0.05f);
    EXPECT_EQ(luminance(ci.color(2, 2)), 0.0f) << "no covered sample: black";
    EXPECT_GT(di.depth(32, 32), kFarDepth);
    EXPECT_EQ(di.depth(2, 2), kFarDepth);
    // The sky drawn against the resolved depth fills only the background.
    EXPECT_GT(luminance(si.color(2, 2)), 0.1f);
    EXPECT_EQ(si.at(32, 32), 0u) << "the sky skips covered pixels";
    // A pixel holds the geometry's share: the flat square's colour times the
    // covered fraction, so that the background can be added by the rest.
    u32 partial = 0;
    const f32 inside = luminance(ci.color(32, 32));
    for (u32 y = 0; y < kSize; ++y)
        for (u32 x = 0; x < kSize; ++x) {
            const f32 share = f32(coverage_at(x, y)) / 255.0f;
            partial += coverage_at(x, y) > 0 && coverage_at(x, y) < 255 ? 1 : 0;
            EXPECT_NEAR(luminance(ci.color(x, y)), inside * share, 0.05f * inside) << x << ", " << y;
        }
    EXPECT_GT(partial, 0u);
    expect_clean_log();
}

// The multisampled depth of a turned square resolves to each pixel's
// farthest sample, so that the pixels its edges cross stay open to the sky.
// Where the resolve's program cannot be made (its slot names a shader the
// library does not hold) the pass says so once and resolves to sample zero,
// as the device does, instead of leaving the target as its last user left it.
TEST_F(RasterPassTest, DepthResolvesToTheFarthestSampleOrWithoutItsProgramToSampleZero) {
    RenderTexture* farthest = target(ETextureFormat::D32_Float);
    RenderTexture* fallback = target(ETextureFormat::D32_Float);
    RenderTexture* sampleZero = target(ETextureFormat::D32_Float);
    constexpr f32 kStale = 0.5f;  // what a pooled target may hold
    DepthResolvePass resolve, withoutProgram;
    ASSERT_TRUE(resolve.init(mDevice));
    ASSERT_TRUE(withoutProgram.init(mDevice));
    RenderTexture* depthMS = begin_multisampled_square().second;
    for (RenderTexture* t : {farthest, fallback, sampleZero}) gfx::cmdb_clear_depth_only(mCmd, t, kStale);
    resolve.record(mCmd, kSize, kSize, depthMS, farthest);
    EXPECT_TRUE(Singleton<ShaderLibrary>::get()->set_slot(shader_slot::kDepthResolveFragment, 0x1234567890ull));
    withoutProgram.record(mCmd, kSize, kSize, depthMS, fallback);
    withoutProgram.record(mCmd, kSize, kSize, depthMS, fallback);
    gfx::cmdb_resolve_render_texture(mCmd, depthMS, sampleZero, EResolveMode::SampleZero);
    GraphicsBuffer* f = read_back(farthest, true);
    GraphicsBuffer* b = read_back(fallback, true);
    GraphicsBuffer* z = read_back(sampleZero, true);
    submit_and_wait();
    const Image fi = image(f, 1), bi = image(b, 1), zi = image(z, 1);

    u32 opened = 0;  // pixels the farthest sample leaves open where sample zero is covered
    for (u32 y = 0; y < kSize; ++y)
        for (u32 x = 0; x < kSize; ++x) {
            EXPECT_NE(fi.depth(x, y), kStale) << x << ", " << y;
            EXPECT_LE(fi.depth(x, y), zi.depth(x, y)) << x << ", " << y;
            opened += fi.depth(x, y) == kFarDepth && zi.depth(x, y) > kFarDepth;
            EXPECT_EQ(bi.at(x, y), zi.at(x, y)) << x << ", " << y;
        }
    EXPECT_GT(fi.depth(32, 32), kFarDepth);
    EXPECT_EQ(fi.depth(2, 2), kFarDepth);
    EXPECT_GT(opened, 10u);
    EXPECT_EQ(mCapture.logger().count("ShaderPrograms", "ShaderPrograms: Slot 101 of the shader library has no shader."),
              1u);
    EXPECT_EQ(reported().size(), 1u);
    EXPECT_TRUE(validation_errors().empty());
    resolve.release();
    withoutProgram.release();
}

TEST_F(RasterPassTest, NonFiniteMaterialValuesDoNotReachTheColourTarget) {
    // An asset's emission of NaN (or infinity) must leave a finite colour, or
    // every later pass that filters, resolves or averages it spreads it on.
    MaterialData broken;
    broken.albedoColor = float4(0.8f, 0.8f, 0.8f, 1.0f);
    broken.emission = float3(std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::infinity(), 0.0f);
    mBroken = material("mem:broken", broken);
    meshes()["sphere.glb"] = sphere(mBroken);
    load({mesh_instance("sphere.glb", float3(0, 0, -4))}, {sun(float3(-1, 0, 0), 3.0f, true)});
    const Image color = render_forward().first;
    u32 bad = 0;
    for (u32 y = 0; y < kSize; ++y)
        for (u32 x = 0; x < kSize; ++x)
            for (u32 c = 0; c < 3; ++c) bad += std::isfinite(color.channel(x, y, c)) ? 0u : 1u;
    EXPECT_EQ(bad, 0u);
    expect_clean_log();
}

TEST_F(RasterPassTest, DebugViewsShowMeshletsAndNormals) {
    meshes()["square.glb"] = quad(mOpaque, 1.0f);
    meshes()["double.glb"] = quad(mDoubleSided, 1.0f);
    meshes()["small.glb"] = quad(mOpaque, 0.4f);
    const quaternion turned = quaternion_from_axis_angle(float3(0, 1, 0), 3.14159265f);
    // Above them, a small single-sided square turned away: the debug views
    // leave out its back face, as every mode does.
    load({mesh_instance("square.glb", float3(-1.2f, 0, -4)), mesh_instance("double.glb", float3(1.2f, 0, -4), turned),
          mesh_instance("small.glb", float3(0, 1.5f, -4), turned)});
    RenderTexture* color = target(ETextureFormat::RGBA8_UNorm);
    RenderTexture* depth = target(ETextureFormat::D32_Float);
    auto view = [&](u32 debugView) {
        begin();
        upload_constants(debugView);
        mDebug.record(*mScene, *mResources, mCmd, kSize, kSize, color, depth);
        GraphicsBuffer* out = read_back(color, false, true);
        submit_and_wait();
        return image(out, 1);
    };
    const u32 left = column_of(-1.2f, 4.0f), right = column_of(1.2f, 4.0f);
    // Geometric normals: +Z on the facing square, -Z on the turned
    // double-sided one, black where nothing is and on the back of the
    // single-sided one.
    const Image normals = view(6);
    EXPECT_EQ(normals.at(left, 32) & 0x00FFFFFFu, 0x00FF8080u) << std::hex << normals.at(left, 32);
    EXPECT_EQ(normals.at(right, 32) & 0x00FFFFFFu, 0x00008080u) << std::hex << normals.at(right, 32);
    EXPECT_EQ(normals.at(32, 2), 0xFF000000u);
    EXPECT_EQ(normals.at(32, kSize - 1 - column_of(1.5f, 4.0f)), 0xFF000000u) << "the single-sided back face";
    const Image inverted = view(7);
    EXPECT_EQ(inverted.at(left, 32) & 0x00FFFFFFu, 0x00008080u);
    // One colour per meshlet instance, distinct between the two squares.
    const Image meshlets = view(0);
    EXPECT_NE(meshlets.at(left, 32), 0xFF000000u);
    EXPECT_NE(meshlets.at(left, 32), meshlets.at(right, 32));
    EXPECT_EQ(meshlets.at(left, 30), meshlets.at(left, 34));
    // The vertex colour and the material albedo.
    const Image colors = view(14);
    EXPECT_EQ(colors.at(left, 32) & 0x00FFFFFFu, 0x002080FFu) << std::hex << colors.at(left, 32);
    const Image albedo = view(3);
    EXPECT_NEAR(f32(albedo.at(left, 32) & 0xFF), 0.8f * 255.0f, 1.5f);
    // A view outside the list shows magenta.
    EXPECT_EQ(view(15).at(left, 32), 0xFFFF00FFu);
    expect_clean_log();
}

TEST(RasterPassLifecycleTest, ReleaseBeforeInitAndTwiceDestroysNothing) {
    BatchPass batch(heap());
    ForwardPass forward(heap());
    VGPass vg(heap());
    DebugPass debug(heap());
    SkyPass sky;
    EXPECT_EQ(sky.mColorFormat, ETextureFormat::None);
    EXPECT_EQ(debug.mDepthFormat, ETextureFormat::None);
    for (u32 i = 0; i < 2; ++i) {
        batch.release();
        forward.release();
        vg.release();
        debug.release();
        sky.release();
    }
    EXPECT_EQ(batch.mClear, nullptr);
    EXPECT_EQ(forward.mResolve, nullptr);
    EXPECT_EQ(sky.mPipeline, nullptr);
}

TEST_F(RasterPassTest, VisibilityTargetsNameTrianglesAndTheSkyFillsWhatNothingCovers) {
    const quaternion away = quaternion_from_axis_angle(float3(0, 1, 0), 3.14159265f);
    meshes()["opaque.glb"] = quad(mOpaque, 1.0f);
    meshes()["double.glb"] = quad(mDoubleSided, 1.0f);
    load({mesh_instance("opaque.glb", float3(-1.2f, 0, -4)), mesh_instance("double.glb", float3(1.2f, 0, -4), away)});
    const u32 n = mScene->instance_count();
    ASSERT_EQ(n, 2u);
    GraphicsBuffer* args = device_buffer(64, u32(EGraphicsBufferFlags::IndirectArgs));
    GraphicsBuffer* indirection = device_buffer(BatchPass::indirection_bytes(n), 0);
    RenderTexture* v1 = target(ETextureFormat::R32_UInt, ESampleCount::One, true);
    RenderTexture* g = target(ETextureFormat::RG32_UInt, ESampleCount::One, true);
    RenderTexture* v2 = target(ETextureFormat::R32_UInt, ESampleCount::One, true);
    RenderTexture* depth = target(ETextureFormat::D32_Float);
    RenderTexture* color = target(ETextureFormat::R11G11B10_Float, ESampleCount::One, true);
    const float4 black(0, 0, 0, 0);
    // What a pooled target may hold from an earlier frame.
    const float4 stale(77, 77, 77, 77);
    begin();
    gfx::cmdb_clear_render_texture(mCmd, color, &black);
    gfx::cmdb_clear_render_texture(mCmd, g, &stale);
    upload_constants(0);
    mBatch.record(*mScene, *mResources, *mPool, mCmd, args, indirection);
    mVG.record(*mScene, *mResources, kSize, kSize, mCmd, args, indirection, v1, g, v2, depth);
    mSky.record(*mScene, *mResources, kSize, kSize, mCmd, color, depth);
    GraphicsBuffer* v1b = copy_back(v1, 4);
    GraphicsBuffer* gb = copy_back(g, 8);
    GraphicsBuffer* v2b = copy_back(v2, 4);
    GraphicsBuffer* db = read_back(depth, true);
    GraphicsBuffer* cb = read_back(color);
    submit_and_wait();
    const Image vis = image(v1b, 1), gbuf = image(gb, 2), extra = image(v2b, 1), d = image(db, 1), c = image(cb, 4);

    const u32 left = column_of(-1.2f, 4.0f), right = column_of(1.2f, 4.0f);
    // The facing square is instance 0, the turned double-sided one instance 1;
    // each pixel names one of its two triangles.
    EXPECT_EQ(vis.at(left, 32) / 64, 0u);
    EXPECT_LT(vis.at(left, 32) % 64, 2u);
    EXPECT_EQ(vis.at(right, 32) / 64, 1u);
    EXPECT_NE(vis.at(left - 3, 29), vis.at(left + 3, 35)) << "the diagonal splits the two triangles";
    // Normal (0, 0, 1) towards the viewer on both (the back face is flipped),
    // albedo 0.8 grey times the vertex colour (1, 0.5, 0.125); front face
    // flagged in target 2.
    for (u32 x : {left, right}) {
        EXPECT_EQ(gbuf.texels[(32 * kSize + x) * 2], 0u) << x;
        EXPECT_EQ(gbuf.texels[(32 * kSize + x) * 2 + 1], kAlbedoTimesVertexColour) << std::hex << x;
    }
    EXPECT_EQ(extra.at(left, 32) >> 24, 255u);
    EXPECT_EQ(extra.at(right, 32) >> 24, 0u);
    EXPECT_EQ(extra.at(left, 32) & 0xFFu, 255u) << "roughness 1";
    // Nothing covers the corners: 0xFFFFFFFF, the far depth (0) and then the
    // sky; the first G-buffer holds no albedo there (the denoiser reads every
    // pixel).
    EXPECT_EQ(vis.at(2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(gbuf.texels[(2 * kSize + 2) * 2], 0u);
    EXPECT_EQ(gbuf.texels[(2 * kSize + 2) * 2 + 1], 0u);
    EXPECT_EQ(d.depth(2, 2), kFarDepth);
    EXPECT_GT(luminance(c.color(2, 2)), 0.1f);
    EXPECT_EQ(luminance(c.color(left, 32)), 0.0f) << "the sky leaves covered pixels alone";
    expect_clean_log();
}

TEST_F(RasterPassTest, MultisampledVisibilityResolvesTheFirstGBufferAndCoverage) {
    meshes()["square.glb"] = quad(mOpaque, 1.0f);
    // Turned about the view axis, so that its edges cross pixels.
    load({mesh_instance("square.glb", float3(0, 0, -4), quaternion_from_axis_angle(float3(0, 0, 1), 0.3f))});
    const u32 n = mScene->instance_count();
    GraphicsBuffer* args = device_buffer(64, u32(EGraphicsBufferFlags::IndirectArgs));
    GraphicsBuffer* indirection = device_buffer(BatchPass::indirection_bytes(n), 0);
    RenderTexture* v1 = target(ETextureFormat::R32_UInt, ESampleCount::Four);
    RenderTexture* gms = target(ETextureFormat::RG32_UInt, ESampleCount::Four);
    RenderTexture* v2 = target(ETextureFormat::R32_UInt, ESampleCount::Four);
    RenderTexture* dms = target(ETextureFormat::D32_Float, ESampleCount::Four);
    RenderTexture* g = target(ETextureFormat::RG32_UInt, ESampleCount::One, true);
    RenderTexture* coverage = target(ETextureFormat::RG8_UNorm, ESampleCount::One, true);
    begin();
    upload_constants(0);
    mBatch.record(*mScene, *mResources, *mPool, mCmd, args, indirection);
    mVG.record(*mScene, *mResources, kSize, kSize, mCmd, args, indirection, v1, gms, v2, dms);
    mVG.resolve(kSize, kSize, 4, mCmd, gms, dms, g, coverage);
    GraphicsBuffer* gb = copy_back(g, 8);
    GraphicsBuffer* cov = copy_back(coverage, 2);
    submit_and_wait();
    const Image gbuf = image(gb, 2);
    const std::vector<u8> nb = read_buffer(cov, kSize * kSize * 2);
    EXPECT_EQ(nb[(32 * kSize + 32) * 2], 255u);
    EXPECT_EQ(nb[(32 * kSize + 32) * 2 + 1], 255u);
    EXPECT_EQ(nb[(2 * kSize + 2) * 2], 0u);
    EXPECT_EQ(gbuf.texels[(32 * kSize + 32) * 2 + 1], kAlbedoTimesVertexColour);
    EXPECT_EQ(gbuf.texels[(2 * kSize + 2) * 2 + 1], 0u);
    // Pixels along the square's edges are partly covered and still carry the record.
    u32 partial = 0;
    for (u32 i = 0; i < kSize * kSize; ++i)
        if (nb[i * 2] > 0 && nb[i * 2] < 255) {
            ++partial;
            EXPECT_EQ(gbuf.texels[i * 2 + 1], kAlbedoTimesVertexColour) << i;
        }
    EXPECT_GT(partial, 0u);
    expect_clean_log();
}

TEST_F(RasterPassTest, PointAndSpotLightsLightOnlyWhatTheyReach) {
    meshes()["sphere.glb"] = sphere(mOpaque);
    LightAsset point;
    point.type = ELightType::Point;
    point.intensity = 20.0f;
    point.shadow = false;
    point.data.point.position = float3(3, 0, -4);
    point.data.point.range = 0.0f;
    LightAsset spotAway = point;
    spotAway.type = ELightType::Spot;
    spotAway.data.spot.direction = float3(1, 0, 0);  // away from the sphere
    spotAway.data.spot.outerAngle = 30.0f;
    spotAway.data.spot.innerAngle = 20.0f;
    LightAsset spotAt = spotAway;
    spotAt.data.spot.direction = float3(-1, 0, 0);
    struct Case {
        const char* name;
        LightAsset light;
        bool lit;
    };
    for (const Case& c : {Case{"point", point, true}, Case{"spot away", spotAway, false}, Case{"spot at", spotAt, true}}) {
        SCOPED_TRACE(c.name);
        if (mRuntime) mRuntime->destroy();
        mRuntime = nullptr;
        load({mesh_instance("sphere.glb", float3(0, 0, -4))}, {c.light});
        const Image color = render_forward().first;
        const f32 right = luminance(color.color(38, 32)), left = luminance(color.color(26, 32));
        if (c.lit)
            EXPECT_GT(right, 2.0f * left) << "right " << right << ", left " << left;
        else
            EXPECT_NEAR(right, left, 0.05f * left) << "right " << right << ", left " << left;
    }
    expect_clean_log();
}
