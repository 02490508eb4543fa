// The rendering scene: runtime scenes of meshes and dynamic meshes flattened
// into the shared GPU records, what reaches the GPU buffers, bad meshes kept
// inside their ranges, the acceleration structures a ray query sees (and their
// per-frame rebuild), and the deformation of dynamic meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
#include "rendering/mesh_bounds.h"
#include "rendering/rendering_scene.h"
#include "rendering/scene_instance.h"
#include "rendering/scene_playback.h"
#include "rendering/transient_pool.h"
#include "rendering_test_support.h"

namespace {

Allocator* heap() { return memory_globals::default_allocator(); }

// ------------------------------------------------------------ test meshes

struct TestMesh {
    std::vector<RenderVertex> vertices;
    std::vector<u32> indices;  // as the payload holds them
    std::vector<SubMesh> submeshes;
    std::vector<AssetId> materials;
};

// The meshes the test stage makes, by file name; any other name fails.
std::map<std::string, TestMesh>& test_meshes() {
    static std::map<std::string, TestMesh> meshes;
    return meshes;
}

RenderVertex vertex(float3 p, float3 n = float3(0, 0, 0), float2 uv = float2(0, 0)) {
    RenderVertex v{};
    v.position = p;
    v.normal = n;
    v.uv = uv;
    return v;
}

// n vertices on a line; sub-mesh j has triangles[j] triangles (k, k+1, k+2)
// mod n, packed into whole meshlets with empty slots (0, 0, 0).
TestMesh strip_mesh(u32 n, std::vector<u32> triangles, std::vector<AssetId> materials) {
    TestMesh m;
    for (u32 i = 0; i < n; ++i) m.vertices.push_back(vertex(float3(f32(i), f32(i % 7), 0.5f), float3(0, 1, 0)));
    u32 slot = 0;
    for (u32 t : triangles) {
        const u32 slots = (t + 63) / 64 * 64;
        for (u32 k = 0; k < slots; ++k) {
            const bool used = k < t;
            m.indices.push_back(used ? k % n : 0);
            m.indices.push_back(used ? (k + 1) % n : 0);
            m.indices.push_back(used ? (k + 2) % n : 0);
        }
        m.submeshes.push_back(SubMesh{slot, slot + slots, slots});
        slot += slots;
    }
    m.materials = std::move(materials);
    return m;
}

// The unit square in the XY plane around the origin, facing +Z.
TestMesh quad_mesh(AssetId material) {
    TestMesh m;
    m.vertices = {vertex(float3(-0.5f, -0.5f, 0), float3(0, 1, 0)), vertex(float3(0.5f, -0.5f, 0), float3(0, 1, 0)),
                  vertex(float3(0.5f, 0.5f, 0), float3(0, 1, 0)), vertex(float3(-0.5f, 0.5f, 0), float3(0, 1, 0))};
    m.indices = {0, 1, 2, 0, 2, 3};
    m.indices.resize(192, 0);
    m.submeshes = {SubMesh{0, 64, 64}};
    m.materials = {material};
    return m;
}

EAssetResult make_mesh(const char* uri, AssetRecord* record, u32, u32) {
    const auto found = test_meshes().find(std::filesystem::path(uri).filename().string());
    if (found == test_meshes().end()) return EAssetResult::InvalidData;
    const TestMesh& t = found->second;
    MeshAsset* mesh = create_mesh_asset(&AssetDB::instance()->allocator());
    if (!mesh) return EAssetResult::OutOfMemory;
    mesh->vertices.append(t.vertices.data(), u32(t.vertices.size()));
    mesh->indices.append(t.indices.data(), u32(t.indices.size()));
    mesh->submeshes.append(t.submeshes.data(), u32(t.submeshes.size()));
    mesh->materials.append(t.materials.data(), u32(t.materials.size()));
    record->buffer = AssetBlob{u32(sizeof(MeshAsset)), reinterpret_cast<u8*>(mesh)};
    return EAssetResult::Success;
}

EAssetResult free_mesh(const char*, AssetRecord* record) {
    destroy_mesh_asset(reinterpret_cast<MeshAsset*>(record->buffer.data));
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

// ------------------------------------------------------------ scenes

InstanceAsset mesh_instance(const char* file, float3 position, float3 scale = float3(1, 1, 1)) {
    InstanceAsset instance;
    instance.type = EInstanceType::Mesh;
    instance.data.mesh.uri = string_cache_add(file, 0, 0, false);
    instance.position = position;
    instance.scale = scale;
    return instance;
}

InstanceAsset dynamic_instance(u32 vertices, u32 triangles, const char* name = nullptr) {
    InstanceAsset instance;
    instance.type = EInstanceType::DynamicMesh;
    instance.data.dynamicMesh.numVertices = vertices;
    instance.data.dynamicMesh.numTriangles = triangles;
    if (name) instance.name = string_cache_add(name, 0, 0, false);
    return instance;
}

template <class T>
std::vector<u8> bytes_of(const T* data, u32 count) {
    const u8* p = reinterpret_cast<const u8*>(data);
    return std::vector<u8>(p, p + u64(count) * sizeof(T));
}

struct Ray {
    float4 origin;
    float4 direction;  // w: farthest distance
};
struct Hit {
    u32 hit, instance, primitive;
    f32 t;
};

class RenderingSceneTest : public RenderingGpuTest {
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
        test_meshes().clear();

        MaterialData doubleSided;
        doubleSided.sidedness = EMaterialSidedness::Double;
        mDoubleSided = material("mem:double_sided", doubleSided);
        MaterialData clear;
        clear.opacity = EMaterialOpacity::Transparent;
        clear.clipping = EMaterialClipping::On;
        mClear = material("mem:clear", clear);

        mScene = std::make_unique<RenderingScene>(heap());
        mScene->init(mDevice);
    }
    void TearDown() override {
        if (mRuntime) mRuntime->destroy();
        if (mScene) mScene->release();
        mScene.reset();
        if (Singleton<AssetDB>::exists()) {
            for (AssetId id : {mDoubleSided, mClear})
                if (id) db().release(id, true);
            destroy_asset_db();
        }
        if (Singleton<StringCache>::exists()) Singleton<StringCache>::destroy();
        test_meshes().clear();
        RenderingGpuTest::TearDown();
    }

    AssetDB& db() { return *AssetDB::instance(); }
    AssetId material(const char* name, const MaterialData& data) {
        const AssetBlob source{u32(sizeof(MaterialData)), reinterpret_cast<u8*>(const_cast<MaterialData*>(&data))};
        return db().acquire(name, EAssetType::Material, kNoVariant, source, 0, true);
    }

    // Loads a scene of these instances into a runtime scene, then the
    // rendering scene's clear, set_scene and (optionally) build.
    void load(const std::vector<InstanceAsset>& instances, bool build = true,
              const std::vector<AnimationAsset>& animations = {}) {
        SceneAsset scene(*heap());
        for (const InstanceAsset& i : instances) scene.instanceArray.push_back(i);
        for (const AnimationAsset& a : animations) scene.animationArray.push_back(a);
        String text(heap());
        ASSERT_TRUE(write_scene_json(scene, text, false));
        mDir.write("/scene.json", text.c_str(), text.length());
        mRuntime = SceneInstance::create((mDir.path() + "/scene.json").c_str(), heap());
        ASSERT_NE(mRuntime, nullptr);
        mScene->clear();
        mScene->set_scene(*mRuntime);
        if (build) {
            ASSERT_EQ(mScene->build(mQueue, mCmd), EQueueResult::Success);
        }
    }
    // Back to no scene, the log cleared, for another load.
    void unload() {
        mCapture.logger().clear();
        mScene->clear();
        if (mRuntime) mRuntime->destroy();
        mRuntime = nullptr;
    }
    std::vector<std::string> scene_instance_warnings() {
        std::vector<std::string> lines;
        for (const LoggedLine& line : mCapture.logger().lines_with(LogLevel::Warning, "Scene Instance"))
            lines.push_back(line.text);
        return lines;
    }
    AssetId mesh_of(u32 instance) const { return mRuntime->instances()[instance]->mesh; }
    u32 count(const char* text) { return mCapture.logger().count(KIV_ASSERT_TAG, text); }

    // Writes bytes into a device buffer at an offset through a staging buffer.
    void write_device(GraphicsBuffer* buffer, u64 offset, const void* data, u64 size) {
        GraphicsBuffer* staging = gfx::create_graphics_buffer(mDevice, size, 4, EGraphicsBufferType::Upload, 0, "test staging");
        ASSERT_NE(staging, nullptr);
        gfx::graphics_buffer_upload(staging, data, size, 0);
        begin();
        gfx::cmdb_copy_graphics_buffer(mCmd, staging, 0, buffer, offset, size);
        submit_and_wait();
        gfx::destroy_graphics_buffer(staging);
    }
    // Gives a dynamic entity the unit quad (at a position) with uvs from its
    // corners and zero normals, as the interop step would.
    void write_dynamic_quad(u32 entity, float3 at) {
        const GpuEntity& e = mScene->entities()[entity];
        const RenderVertex quad[4] = {vertex(at + float3(-0.5f, -0.5f, 0), float3(0, 0, 0), float2(0, 0)),
                                      vertex(at + float3(0.5f, -0.5f, 0), float3(0, 0, 0), float2(1, 0)),
                                      vertex(at + float3(0.5f, 0.5f, 0), float3(0, 0, 0), float2(1, 1)),
                                      vertex(at + float3(-0.5f, 0.5f, 0), float3(0, 0, 0), float2(0, 1))};
        const u32 first = e.firstVertexBlock * 128;
        write_device(mScene->vertex_buffer(), u64(first) * sizeof(RenderVertex), quad, sizeof(quad));
        const u32 indices[6] = {first, first + 1, first + 2, first, first + 2, first + 3};
        const u32 meshlet = mScene->instances()[e.firstInstance].meshlet;
        write_device(mScene->meshlet_buffer(), u64(meshlet) * 768, indices, sizeof(indices));
    }

    // One ray per entry against the scene's TLAS.
    std::vector<Hit> trace(const std::vector<Ray>& rays) {
        ShaderLibrary library(heap());
        library.set_root_path(KIV_RENDERING_TEST_SHADERS_DIR);
        library.load();
        ComputeShader* probe = gfx::create_compute_shader(mDevice, library.get_shader(20));
        EXPECT_NE(probe, nullptr);
        if (!probe) return {};
        const u64 rayBytes = rays.size() * sizeof(Ray);
        GraphicsBuffer* rayBuffer = gfx::create_graphics_buffer(mDevice, rayBytes, sizeof(Ray), EGraphicsBufferType::Upload, 0, "test rays");
        GraphicsBuffer* hitBuffer = gfx::create_graphics_buffer(mDevice, rays.size() * sizeof(Hit), sizeof(Hit), EGraphicsBufferType::Readback, 0, "test hits");
        gfx::graphics_buffer_upload(rayBuffer, rays.data(), rayBytes, 0);
        u32 push[16] = {u32(rays.size())};
        begin();
        gfx::cmdb_set_compute_shader_push_constants(mCmd, probe, push);
        gfx::cmdb_set_compute_shader_rtas(mCmd, probe, "_SceneRTAS", mScene->tlas());
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_RayBuffer", rayBuffer);
        gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_HitBufferRW", hitBuffer);
        gfx::cmdb_dispatch(mCmd, probe, i32((rays.size() + 31) / 32), 1, 1, true);
        submit_and_wait();
        const std::vector<u8> raw = read_buffer(hitBuffer, rays.size() * sizeof(Hit));
        std::vector<Hit> hits(rays.size());
        std::memcpy(hits.data(), raw.data(), raw.size());
        gfx::destroy_graphics_buffer(rayBuffer);
        gfx::destroy_graphics_buffer(hitBuffer);
        gfx::destroy_compute_shader(probe);
        return hits;
    }
    // A ray straight down +Z from z = -10 through (x, y).
    static Ray down(f32 x, f32 y) { return Ray{float4(x, y, -10.0f, 0.0f), float4(0.0f, 0.0f, 1.0f, 100.0f)}; }

    TempDir mDir;
    std::unique_ptr<RenderingScene> mScene;
    SceneInstance* mRuntime = nullptr;
    AssetId mDoubleSided = 0;
    AssetId mClear = 0;
};

// ------------------------------------------------------------ tests

TEST(GpuRecordTest, DefaultEntityAndInstanceFlags) {
    GpuEntity e;
    const u8* bytes = reinterpret_cast<const u8*>(&e);
    for (u32 i = 0; i < 176; ++i) EXPECT_EQ(bytes[i], i < 160 ? 0u : 0xFFu) << "byte " << i;
    e.set_mesh_id(0x1122334455667788ull);
    EXPECT_EQ(e.vertexCount, 0x55667788u);
    EXPECT_EQ(e.triangleCount, 0x11223344u);
    EXPECT_EQ(e.mesh_id(), 0x1122334455667788ull);

    EXPECT_EQ(instance_flags_of_material(GpuMaterial::kDoubleSidedBit), GpuInstance::kDoubleSided);
    EXPECT_EQ(instance_flags_of_material(GpuMaterial::kClippingBit), GpuInstance::kClipping);
    EXPECT_EQ(instance_flags_of_material(GpuMaterial::kTransparentBit), GpuInstance::kTransparent);
    EXPECT_EQ(instance_flags_of_material(0x18u | GpuMaterial::kAnisotropyBit), 0u) << "normal mode and features stay out";
}

// A scale is used as given unless a component is zero: that one is raised so
// that the instance keeps an inverse, by no more than moves the mesh's points
// 2^-20 of the instance's world size, and no more than 2^-20 of the largest
// component. A scale that flattens the mesh to a line or a point is kept and
// reported as leaving no area.
TEST(GpuRecordTest, OnlyZeroScalesAreRaisedAgainstTheInstancesWorldSize) {
    const float r = std::ldexp(20.0f, -20);
    auto box = [](float3 half) { return MeshBounds{half * -1.0f, half}; };
    const MeshBounds cube = box(float3(0.5f, 0.5f, 0.5f)), plane = box(float3(0.5f, 0.0f, 0.5f));
    const MeshBounds deep = box(float3(0.5f, 0.5f, 5e6f)), line = box(float3(1.0f, 0.0f, 0.0f));
    struct Case {
        float3 scale;
        MeshBounds bounds;
        float3 expected;
        bool noArea;
    } cases[] = {
        {float3(20, 0, 20), cube, float3(20, r, 20), false},
        {float3(20, 0, 20), plane, float3(20, r, 20), false},  // a plane's points stay where they are
        {float3(20, -0.0f, -20), cube, float3(20, r, -20), false},
        // 1e7 deep flattened: raised to move its faces by 2^-20 of its width, 1.
        {float3(1, 1, 0), deep, float3(1, 1, std::ldexp(1.0f / 5e6f, -20)), false},
        // Thin but not flat: as given, whatever the ratio.
        {float3(-1e-30f, 20, 2), cube, float3(-1e-30f, 20, 2), false},
        {float3(1, 1, 1e-7f), deep, float3(1, 1, 1e-7f), false},
        {float3(1e-7f, 1e-7f, 1), cube, float3(1e-7f, 1e-7f, 1), false},
        {float3(2e-4f, 1000, 2e-4f), cube, float3(2e-4f, 1000, 2e-4f), false},
        {float3(-1, 1, 1), cube, float3(-1, 1, 1), false},
        {float3(1e-20f, 1e-20f, 1e-20f), cube, float3(1e-20f, 1e-20f, 1e-20f), false},
        // A line or a point: kept as it is, the runtime scene leaves it out.
        {float3(20, 0, 0), cube, float3(20, 0, 0), true},
        {float3(0, 0, 0), cube, float3(0, 0, 0), true},
        {float3(20, 20, 0), plane, float3(20, 20, 0), true},  // the plane flat on y, its z zeroed
        {float3(0, 1, 1), plane, float3(0, 1, 1), true},
        // A mesh without area of its own is judged by its scale alone.
        {float3(1, 0, 1), line, float3(1, std::ldexp(1.0f, -20), 1), false},
        {float3(1, 0, 0), line, float3(1, 0, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale.x << " " << c.scale.y << " " << c.scale.z);
        EXPECT_EQ(scale_leaves_no_area(c.scale, c.bounds), c.noArea);
        const float3 s = entity_scale(c.scale, c.bounds);
        EXPECT_TRUE(s.x == c.expected.x && s.y == c.expected.y && s.z == c.expected.z)
            << s.x << " " << s.y << " " << s.z;
    }
    GpuEntity e;
    e.set_transform(float3(1, 2, 3), quaternion_normalize(quaternion(0.1f, 0.25f, 0.05f, 0.96f)), float3(20, 0, 20),
                    cube);
    EXPECT_EQ(e.scale.y, r) << "the pose programs rebuild the matrices from the raised scale";
    EXPECT_NEAR(e.worldToObject.rows[3].w, 1.0f, 1e-4f) << "an inverse, not the zero matrix";
}

// An instance is flat when its mesh lies in one plane or its scale leaves it
// at most 2^-20 as thick as its size along an axis; a twin 1e-3 thick is not.
TEST(GpuRecordTest, FlatInstancesAreThoseNoThickerThanTheRaisedThickness) {
    const MeshBounds cube{float3(-0.5f, -0.5f, -0.5f), float3(0.5f, 0.5f, 0.5f)};
    const MeshBounds deep{float3(-0.5f, -0.5f, -5e6f), float3(0.5f, 0.5f, 5e6f)};
    const struct {
        float3 scale;
        MeshBounds bounds;
        bool meshFlat, flat;
    } cases[] = {
        {float3(1.5f, 0, 1.5f), cube, false, true},
        {float3(-1.5f, -0.0f, 1.5f), cube, false, true},
        {float3(1.5f, 1e-30f, 1.5f), cube, false, true},
        {float3(1.5f, 1e-3f, 1.5f), cube, false, false},
        {float3(1, 1, 1), cube, true, true},
        {float3(1, 1, 1e-7f), deep, false, false},  // a unit cube
        {float3(1, 1, 1e-14f), deep, false, true},
        {float3(1, 1, 1), MeshBounds(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale.x << " " << c.scale.y << " " << c.scale.z);
        EXPECT_EQ(entity_is_flat(c.scale, c.bounds, c.meshFlat), c.flat);
    }

    // A mesh lies in one plane whichever way the plane turns (a glTF node
    // flattened by a matrix): two squares, one on the other (a box's top and
    // bottom flattened into one), tilted; lifted 1e-3 of a side off the plane
    // at one corner, they are not; nor is a mesh without a triangle of area.
    const quaternion tilt = quaternion_normalize(quaternion(0.3f, 0.2f, 0.1f, 0.9f));
    const struct {
        const char* name;
        f32 lift;
        bool degenerate, flat;
    } meshes[] = {{"flat", 0.0f, false, true}, {"lifted", 1e-3f, false, false}, {"degenerate", 0.0f, true, false}};
    for (const auto& m : meshes) {
        SCOPED_TRACE(m.name);
        MeshAsset* mesh = create_mesh_asset(memory_globals::default_allocator());
        ASSERT_NE(mesh, nullptr);
        for (u32 square = 0; square < 2; ++square)
            for (const float2 c : {float2(-1, -1), float2(1, -1), float2(1, 1), float2(-1, 1)}) {
                const float3 p = m.degenerate ? float3(c.x, 0.0f, c.x * 0.5f) : float3(c.x * 0.5f, 0.0f, c.y * 0.5f);
                mesh->vertices.push_back(vertex(quaternion_rotate(tilt, p) + float3(2, 3, 4)));
            }
        mesh->vertices[2].position = mesh->vertices[2].position + quaternion_rotate(tilt, float3(0, m.lift, 0));
        for (const u32 i : {0u, 1u, 2u, 0u, 2u, 3u, 4u, 6u, 5u, 4u, 7u, 6u}) mesh->indices.push_back(i);
        EXPECT_EQ(mesh_is_flat(*mesh, mesh_bounds(*mesh)), m.flat);
        destroy_mesh_asset(mesh);
    }
}

TEST_F(RenderingSceneTest, InstancesBecomeSharedRecordsOnTheGpu) {
    test_meshes()["a.glb"] = strip_mesh(130, {128, 64}, {mDoubleSided, mClear});
    test_meshes()["b.glb"] = strip_mesh(64, {64}, {mDoubleSided});
    const quaternion turn = quaternion_from_axis_angle(float3(0, 1, 0), 0.5f);
    InstanceAsset turned = mesh_instance("a.glb", float3(0, 0, 3), float3(2, 2, 2));
    turned.rotation = turn;
    load({mesh_instance("a.glb", float3(1, 0, 0)), mesh_instance("b.glb", float3(0, 2, 0)), turned,
          dynamic_instance(300, 100), mesh_instance("missing.glb", float3(0, 0, 0))});
    RenderingScene& s = *mScene;
    EXPECT_EQ(count("Rendering Scene: Failed to fetch mesh."), 1u);
    EXPECT_EQ(count("Rendering scene: Meshlet packing expected."), 0u);

    // Meshes: a takes 256 vertex slots and meshlets 0-2, b starts at vertex 256
    // and meshlet 3, the dynamic mesh takes 384 slots and meshlets 4-5, the
    // missing mesh nothing.
    ASSERT_EQ(s.entity_count(), 5u);
    EXPECT_EQ(s.mesh_count(), 3u);
    EXPECT_EQ(s.vertex_count(), 256u + 128u + 384u);
    EXPECT_EQ(s.meshlet_index_count(), 6u * 192u);
    const SceneMesh* a = s.find_mesh(mesh_of(0));
    const SceneMesh* b = s.find_mesh(mesh_of(1));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(s.find_mesh(mesh_of(2)), a) << "instances of one mesh share it";
    EXPECT_EQ(a->vertexCount, 130u);
    EXPECT_EQ(a->vertexBlockCount, 2u);
    EXPECT_EQ(a->meshletCount, 3u);
    EXPECT_EQ(std::vector<u32>(a->meshletSubmesh.begin(), a->meshletSubmesh.end()), (std::vector<u32>{0, 0, 1}));
    EXPECT_EQ(b->firstVertexBlock, 2u);
    EXPECT_EQ(b->firstMeshlet, 3u);
    for (u32 v = 130; v < 256; ++v) EXPECT_EQ(s.vertices()[v].position.x, 0.0f) << "padding slot " << v;
    EXPECT_EQ(s.vertices()[256 + 5].position.x, 5.0f);
    // Indices are global: b's are offset by its first vertex.
    EXPECT_EQ(s.meshlet_indices()[3 * 192 + 0], 256u);
    EXPECT_EQ(s.meshlet_indices()[3 * 192 + 5], 256u + 3u);
    EXPECT_EQ(s.meshlet_indices()[2 * 192 + 3], 1u) << "first triangle of a's second sub-mesh";
    for (u32 i = 4 * 192; i < 6 * 192; ++i) EXPECT_EQ(s.meshlet_indices()[i], 0u) << "dynamic meshlets start empty";

    // Entities.
    const Vector<GpuEntity>& e = s.entities();
    EXPECT_EQ(e[0].mesh_id(), mesh_of(0));
    EXPECT_EQ(e[0].dynamic, 0u);
    EXPECT_EQ(e[0].firstInstance, 0u);
    EXPECT_EQ(e[1].firstInstance, 3u);
    EXPECT_EQ(e[1].firstVertexBlock, 2u);
    EXPECT_EQ(e[2].firstInstance, 4u);
    EXPECT_EQ(e[2].meshletCount, 3u);
    const float4x4 expectedMatrix = float4x4_from_trs(float3(0, 0, 3), turn, float3(2, 2, 2));
    EXPECT_EQ(std::memcmp(&e[2].objectToWorld, &expectedMatrix, 64), 0);
    EXPECT_NEAR(e[2].scale.x, 2.0f, 0.0f);
    EXPECT_EQ(e[3].dynamic, 1u);
    EXPECT_EQ(e[3].vertexCount, 300u);
    EXPECT_EQ(e[3].triangleCount, 100u);
    EXPECT_EQ(e[3].activeTriangleCount, 100u);
    EXPECT_EQ(e[3].meshletCount, 2u);
    EXPECT_EQ(e[3].vertexBlockCount, 3u);
    EXPECT_EQ(e[3].firstVertexBlock, 3u);
    EXPECT_EQ(e[3].firstInstance, 7u);
    EXPECT_EQ(e[4].meshletCount, 0u) << "a mesh that did not load draws nothing";
    EXPECT_EQ(e[4].firstInstance, 9u);
    // Its inverse undoes the matrix.
    const float4x4 product = float4x4_mul(e[2].objectToWorld, e[2].worldToObject);
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 4; ++c) EXPECT_NEAR(product[r].e[c], r == c ? 1.0f : 0.0f, 1e-5f);

    // Instances: one per meshlet of every entity; the sub-meshes' materials,
    // shared between entities, with the material's flags.
    ASSERT_EQ(s.instance_count(), 9u);
    const Vector<GpuInstance>& in = s.instances();
    const u32 doubleIndex = in[0].material;
    const u32 clearIndex = in[2].material;
    EXPECT_NE(doubleIndex, clearIndex);
    const u32 expectedEntity[9] = {0, 0, 0, 1, 2, 2, 2, 3, 3};
    const u32 expectedMeshlet[9] = {0, 1, 2, 3, 0, 1, 2, 4, 5};
    for (u32 i = 0; i < 9; ++i) {
        EXPECT_EQ(in[i].entity, expectedEntity[i]) << i;
        EXPECT_EQ(in[i].meshlet, expectedMeshlet[i]) << i;
        EXPECT_EQ(in[i].reserved, 0u);
    }
    for (u32 i : {0u, 1u, 3u, 4u, 5u}) {
        EXPECT_EQ(in[i].material, doubleIndex) << i;
        EXPECT_EQ(in[i].flags, GpuInstance::kDoubleSided) << i;
    }
    // The strips lie in the plane z = 0.5, with double-sided materials: their
    // entities are marked flat; the dynamic mesh's, whose vertices the caller
    // moves, is not.
    for (u32 i : {0u, 1u, 2u}) EXPECT_EQ(e[i].flags, GpuEntity::kFlatDoubleSided) << i;
    EXPECT_EQ(e[3].flags, 0u);
    for (u32 i : {2u, 6u}) {
        EXPECT_EQ(in[i].material, clearIndex) << i;
        EXPECT_EQ(in[i].flags, GpuInstance::kTransparent | GpuInstance::kClipping) << i;
    }
    EXPECT_EQ(in[7].material, in[8].material);
    EXPECT_EQ(s.material_count(), 3u) << "double-sided, clear and the dynamic mesh's default";

    // The GPU buffers hold the CPU records.
    EXPECT_EQ(read_device_buffer(s.vertex_buffer(), 768 * 48), bytes_of(s.vertices().data(), 768));
    EXPECT_EQ(read_device_buffer(s.meshlet_buffer(), 6 * 768), bytes_of(s.meshlet_indices().data(), 6 * 192));
    EXPECT_EQ(read_device_buffer(s.instance_buffer(), 9 * 20), bytes_of(s.instances().data(), 9));
    EXPECT_EQ(read_device_buffer(s.entity_buffer(), 5 * 176), bytes_of(s.entities().data(), 5));
    EXPECT_EQ(read_device_buffer(s.material_buffer(), 3 * 64), bytes_of(s.materials().data(), 3));

    // One BLAS per mesh with geometry and one for the dynamic entity, one TLAS.
    SceneAccelerationStructures& as = s.acceleration_structures();
    EXPECT_EQ(as.blas_count(), 3u);
    EXPECT_EQ(as.tlas_count(), 1u);
    EXPECT_EQ(as.dynamic_count(), 1u);
    EXPECT_TRUE(s.has_dynamic());
    EXPECT_EQ(s.textures().registered_samplers()[0], s.default_sampler());
}

TEST_F(RenderingSceneTest, BadMeshesStayInsideTheirRanges) {
    // Sub-mesh of 10 triangles (not packed), one with an index past the
    // vertices, one whose range runs past the index stream, and a mesh
    // without vertices.
    TestMesh unpacked = strip_mesh(8, {10}, {0});
    unpacked.indices.resize(30);
    unpacked.submeshes = {SubMesh{0, 10, 10}};
    TestMesh outOfRange = strip_mesh(8, {64}, {0});
    outOfRange.indices[4] = 8;
    outOfRange.submeshes.push_back(SubMesh{64, 192, 128});
    TestMesh empty = strip_mesh(8, {64}, {0});
    empty.vertices.clear();
    test_meshes()["unpacked.glb"] = unpacked;
    test_meshes()["range.glb"] = outOfRange;
    test_meshes()["empty.glb"] = empty;
    load({mesh_instance("unpacked.glb", float3(0, 0, 0)), mesh_instance("range.glb", float3(0, 0, 0)),
          mesh_instance("empty.glb", float3(0, 0, 0))});
    RenderingScene& s = *mScene;
    EXPECT_EQ(count("Rendering scene: Meshlet packing expected."), 1u);

    // The 10 triangles are kept in one meshlet, padded with empty slots.
    const SceneMesh* u = s.find_mesh(mesh_of(0));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->meshletCount, 1u);
    EXPECT_EQ(s.meshlet_indices()[27], 1u) << "triangle 9 is (1, 2, 3)";
    EXPECT_EQ(s.meshlet_indices()[30], 0u);

    // The bad triangle becomes (first, first, first); the cut sub-mesh adds nothing.
    const SceneMesh* r = s.find_mesh(mesh_of(1));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->meshletCount, 1u);
    EXPECT_EQ(r->firstVertexBlock, 1u);
    for (u32 k = 0; k < 3; ++k) EXPECT_EQ(s.meshlet_indices()[192 + 3 + k], 128u);
    EXPECT_EQ(s.meshlet_indices()[192 + 0], 128u);
    EXPECT_EQ(s.meshlet_indices()[192 + 7], 128u + 3u);

    const SceneMesh* e = s.find_mesh(mesh_of(2));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->meshletCount, 0u);
    EXPECT_EQ(e->vertexCount, 0u);
    EXPECT_EQ(s.entities()[2].meshletCount, 0u);

    // Every index addresses a vertex of its own mesh.
    for (u32 m = 0; m < s.meshlet_index_count() / 192; ++m) {
        const u32 firstVertex = m == 0 ? 0u : 128u;
        for (u32 i = 0; i < 192; ++i) {
            const u32 index = s.meshlet_indices()[m * 192 + i];
            EXPECT_GE(index, firstVertex);
            EXPECT_LT(index, firstVertex + 8u);
        }
    }
    EXPECT_EQ(s.acceleration_structures().blas_count(), 2u);
}

TEST_F(RenderingSceneTest, EmptySceneMakesNoGeometryAndRebuildsAreReported) {
    load({});
    RenderingScene& s = *mScene;
    EXPECT_EQ(s.vertex_buffer(), nullptr);
    EXPECT_EQ(s.upload_buffer(), nullptr);
    EXPECT_EQ(s.tlas(), nullptr);
    EXPECT_NE(s.splat_fields().splat_buffer(), nullptr) << "the passes always have splat buffers to bind";
    EXPECT_FALSE(s.voxel_light_field().present());
    TransientPool pool(heap());
    pool.init(mDevice, 8, 8);
    begin();
    s.build_connectivity(mCmd);
    s.update_geometry(mCmd, pool);
    s.update_rtas(mCmd);
    s.upload_entities(mCmd);
    s.upload_materials(mCmd);
    submit_and_wait();
    EXPECT_EQ(pool.live_resources(), 0u);
    mRuntime->destroy();
    mRuntime = nullptr;

    // set_scene twice without clear, then build twice.
    test_meshes()["q.glb"] = quad_mesh(mDoubleSided);
    load({mesh_instance("q.glb", float3(0, 0, 0))}, false);
    s.set_scene(*mRuntime);
    EXPECT_EQ(count("RenderingScene::build: The rendering scene was rebuild with pre-existing data."), 1u);
    ASSERT_EQ(s.build(mQueue, mCmd), EQueueResult::Success);
    EXPECT_EQ(count("RenderingScene::build: The rendering scene was rebuild with pre-existing data."), 1u);
    EXPECT_NE(s.vertex_buffer(), nullptr);

    // After clear the default sampler keeps index 0.
    s.clear();
    EXPECT_EQ(s.vertex_buffer(), nullptr);
    EXPECT_EQ(s.splat_fields().splat_buffer(), nullptr);
    EXPECT_EQ(s.acceleration_structures().blas_count(), 0u);
    ASSERT_EQ(s.textures().registered_samplers().size(), 1u);
    EXPECT_EQ(s.textures().registered_samplers()[0], s.default_sampler());
    pool.release_all();
}

TEST_F(RenderingSceneTest, RayQueriesHitEntitiesAndFollowTheirMoves) {
    test_meshes()["q.glb"] = quad_mesh(mDoubleSided);
    load({mesh_instance("q.glb", float3(0, 0, 0)), mesh_instance("q.glb", float3(5, 0, 0)),
          mesh_instance("q.glb", float3(10, 0, 2), float3(2, 2, 2)), dynamic_instance(4, 2)});
    RenderingScene& s = *mScene;
    ASSERT_NE(s.tlas(), nullptr);
    EXPECT_EQ(s.acceleration_structures().blas_count(), 2u) << "the shared quad and the dynamic entity";

    std::vector<Hit> hits = trace({down(0.2f, 0.2f), down(5.0f, -0.3f), down(10.9f, 0.9f), down(20.0f, 0.0f),
                                   down(-5.0f, 0.0f)});
    ASSERT_EQ(hits.size(), 5u);
    const u32 expected[5] = {0, 1, 2, 0xFFFFFFFFu, 0xFFFFFFFFu};
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(hits[i].instance, expected[i]) << "ray " << i;
    EXPECT_NEAR(hits[0].t, 10.0f, 1e-4f);
    EXPECT_NEAR(hits[2].t, 12.0f, 1e-4f);
    EXPECT_EQ(hits[3].hit, 0u);

    // Move entity 1; the per-frame update and rebuild put it where it went.
    mRuntime->instances()[1]->position = float3(5, 3, 0);
    s.update(*mRuntime, true);
    begin();
    s.upload_entities(mCmd);
    s.upload_materials(mCmd);
    s.update_rtas(mCmd);
    submit_and_wait();
    hits = trace({down(5.0f, 0.0f), down(5.0f, 3.2f)});
    EXPECT_EQ(hits[0].hit, 0u);
    EXPECT_EQ(hits[1].instance, 1u);
    GpuEntity moved;
    const std::vector<u8> entities = read_device_buffer(s.entity_buffer(), 4 * 176);
    std::memcpy(&moved, entities.data() + 176, 176);
    EXPECT_EQ(moved.objectToWorld[3].e[1], 3.0f) << "the entity record on the GPU moved too";

    // Nothing changed since: nothing is built, and the structures answer as before.
    write_dynamic_quad(3, float3(-5, 0, 0));
    begin();
    s.update_rtas(mCmd);
    submit_and_wait();
    hits = trace({down(-5.0f, 0.1f), down(5.0f, 3.2f)});
    EXPECT_EQ(hits[0].hit, 0u) << "the unreported write is not in the structures";
    EXPECT_EQ(hits[1].instance, 1u);

    // The dynamic entity's BLAS is rebuilt from what is in the buffers once the
    // writer says the geometry changed.
    s.mark_dynamic_geometry_changed();
    begin();
    s.update_rtas(mCmd);
    submit_and_wait();
    hits = trace({down(-5.0f, 0.1f), down(0.2f, 0.2f)});
    EXPECT_EQ(hits[0].instance, 3u);
    EXPECT_NEAR(hits[0].t, 10.0f, 1e-4f);
    EXPECT_EQ(hits[1].instance, 0u);
}

TEST_F(RenderingSceneTest, DeformationRecomputesNormalsOfDynamicMeshesOnly) {
    test_meshes()["q.glb"] = quad_mesh(mDoubleSided);
    load({mesh_instance("q.glb", float3(0, 0, 0)), dynamic_instance(5, 2)});
    RenderingScene& s = *mScene;
    write_dynamic_quad(1, float3(0, 0, 0));

    TransientPool pool(heap());
    pool.init(mDevice, 8, 8);
    for (int frame = 0; frame < 2; ++frame) {
        begin();
        s.build_connectivity(mCmd);
        s.update_geometry(mCmd, pool);
        submit_and_wait();
        EXPECT_EQ(pool.used_slots(), 0u) << "every transient buffer given back";
    }
    std::vector<RenderVertex> v(s.vertex_count());
    const std::vector<u8> raw = read_device_buffer(s.vertex_buffer(), u64(v.size()) * 48);
    std::memcpy(v.data(), raw.data(), raw.size());
    // The quad's uvs are laid with v up, mirrored against v down: its
    // triangles add their dP/du (+x) reversed, as mesh assets' tangents are
    // summed, and the shading turns it back.
    for (u32 i = 128; i < 132; ++i) {
        EXPECT_NEAR(v[i].normal.z, 1.0f, 1e-5f) << "vertex " << i;
        EXPECT_NEAR(v[i].tangent.x, -1.0f, 1e-5f) << "vertex " << i;
    }
    EXPECT_EQ(v[132].normal.z, 0.0f) << "a vertex of no triangle stays as it was";
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(v[i].normal.y, 1.0f) << "the mesh asset's vertices are not deformed";
    pool.release_all();
}

TEST_F(RenderingSceneTest, PlaybackSamplesAnimationsIntoTheEntitiesAndUploadsThem) {
    test_meshes()["q.glb"] = quad_mesh(mDoubleSided);
    InstanceAsset animated = mesh_instance("q.glb", float3(0, 0, 0));
    animated.uuid = 42;
    InstanceAsset still = mesh_instance("q.glb", float3(5, 0, 0));
    still.uuid = 43;
    AnimationAsset track(heap());
    track.type = EAnimationType::Transform;
    track.targetUUID = 42;
    track.frameArray.resize(3);
    for (u32 k = 0; k < 3; ++k) track.frameArray[k].transform.position = float3(0, 2.0f * f32(k), 0);
    load({animated, still}, true, {track});
    RenderingScene& s = *mScene;

    // Not playing: the clock stays, the instances keep their transforms, and
    // the rendering scene still takes them.
    ScenePlaybackComponent playback;
    EXPECT_EQ(playback.uploadEntities, 1u);
    playback.update(mRuntime, s, 0.015f);
    EXPECT_EQ(playback.time, 0.0f);
    EXPECT_EQ(mRuntime->instances()[0]->position.y, 0.0f);

    // Playing: 0.015 s lies halfway between keyframes 1 and 2 (y 2 and 4).
    playback.playing = 1;
    playback.update(mRuntime, s, 0.015f);
    EXPECT_NEAR(mRuntime->instances()[0]->position.y, 3.0f, 1e-4f);
    EXPECT_NEAR(s.entities()[0].objectToWorld[3].e[1], 3.0f, 1e-4f);
    EXPECT_EQ(s.entities()[1].objectToWorld[3].e[0], 5.0f) << "an instance without a track stays in place";

    begin();
    playback.pre_render(s, mCmd);
    s.update_rtas(mCmd);
    submit_and_wait();
    GpuEntity gpu;
    const std::vector<u8> raw = read_device_buffer(s.entity_buffer(), 176);
    std::memcpy(&gpu, raw.data(), 176);
    EXPECT_NEAR(gpu.objectToWorld[3].e[1], 3.0f, 1e-4f);
    const std::vector<Hit> hits = trace({down(0.0f, 3.2f), down(0.0f, -0.4f)});
    EXPECT_EQ(hits[0].instance, 0u);
    EXPECT_EQ(hits[1].hit, 0u) << "the structure moved with the animation";

    // Without the upload flag the entities keep what they had.
    playback.uploadEntities = 0;
    playback.update(mRuntime, s, 0.005f);  // 0.02 s: keyframe 0 again
    EXPECT_EQ(mRuntime->instances()[0]->position.y, 0.0f);
    EXPECT_NEAR(s.entities()[0].objectToWorld[3].e[1], 3.0f, 1e-4f);

    // No scene: nothing moves.
    playback.update(nullptr, s, 1.0f);
    EXPECT_NEAR(playback.time, 0.02f, 1e-6f);
}

TEST_F(RenderingSceneTest, DynamicListTakesEachStructureOnceAndGivesItBack) {
    load({dynamic_instance(3, 1), dynamic_instance(3, 1), dynamic_instance(3, 1)});
    SceneAccelerationStructures& as = mScene->acceleration_structures();
    ASSERT_EQ(as.blas_count(), 3u);
    ASSERT_EQ(as.dynamic_count(), 3u);
    as.set_dynamic(0, true);
    EXPECT_EQ(as.dynamic_count(), 3u) << "once only";
    as.set_dynamic(0, false);
    ASSERT_EQ(as.dynamic_count(), 2u);
    EXPECT_EQ(as.dynamic_list()[0], as.blas(2)) << "the last one moves into the gap";
    EXPECT_EQ(as.dynamic_list()[1], as.blas(1));
    as.set_dynamic(2, false);
    as.set_dynamic(0, false);
    ASSERT_EQ(as.dynamic_count(), 1u);
    EXPECT_EQ(as.dynamic_list()[0], as.blas(1));
    as.set_dynamic(0, true);
    EXPECT_EQ(as.dynamic_list()[1], as.blas(0));
    as.set_dynamic(7, true);
    EXPECT_EQ(as.dynamic_count(), 2u) << "an index past the list is ignored";
    begin();
    mScene->update_rtas(mCmd);
    submit_and_wait();
}

TEST_F(RenderingSceneTest, UpdateFromAnotherRuntimeSceneIsReportedAndChangesNothing) {
    test_meshes()["q.glb"] = quad_mesh(mDoubleSided);
    load({mesh_instance("q.glb", float3(1, 0, 0))});
    const std::vector<u8> before = bytes_of(mScene->entities().data(), 1);
    SceneInstance* other = SceneInstance::create((mDir.path() + "/scene.json").c_str(), heap());
    ASSERT_NE(other, nullptr);
    other->instances()[0]->position = float3(9, 9, 9);
    mScene->update(*other, true);
    other->destroy();
    EXPECT_EQ(count("Rendering scene: Adding new mesh instance entity not supported in update"), 1u);
    EXPECT_EQ(bytes_of(mScene->entities().data(), 1), before);
    EXPECT_EQ(mScene->material_count(), 1u);
}

TEST_F(RenderingSceneTest, ShadersReadTheRecordsAsTheCpuWroteThem) {
    test_meshes()["q.glb"] = quad_mesh(mClear);
    InstanceAsset turned = mesh_instance("q.glb", float3(4, 5, 6), float3(2, 3, 4));
    turned.rotation = quaternion_from_axis_angle(float3_normalize(float3(1, 2, 3)), 0.7f);
    load({turned, dynamic_instance(200, 70)});
    RenderingScene& s = *mScene;
    const u32 E = s.entity_count();
    const u32 I = s.instance_count();
    ASSERT_EQ(E, 2u);
    ASSERT_EQ(I, 3u);

    ShaderLibrary library(heap());
    library.set_root_path(KIV_RENDERING_TEST_SHADERS_DIR);
    library.load();
    ComputeShader* probe = gfx::create_compute_shader(mDevice, library.get_shader(21));
    ASSERT_NE(probe, nullptr);
    const u64 bytes = (E * 16 + I * 5) * 4;
    GraphicsBuffer* out = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Readback, 0, "test words");
    begin();
    gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_EntityBuffer", s.entity_buffer());
    gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_InstanceBuffer", s.instance_buffer());
    gfx::cmdb_set_compute_shader_buffer(mCmd, probe, "_OutputBufferRW", out);
    gfx::cmdb_dispatch(mCmd, probe, 3, 1, 1, true);
    submit_and_wait();
    std::vector<u32> words(bytes / 4);
    const std::vector<u8> raw = read_buffer(out, bytes);
    std::memcpy(words.data(), raw.data(), bytes);
    gfx::destroy_graphics_buffer(out);
    gfx::destroy_compute_shader(probe);
    auto f = [&](u32 i) {
        f32 v;
        std::memcpy(&v, &words[i], 4);
        return v;
    };

    for (u32 e = 0; e < E; ++e) {
        const GpuEntity& c = s.entities()[e];
        const RuntimeInstance& r = *mRuntime->instances()[e];
        const float3 expected = r.position + quaternion_rotate(r.rotation, r.scale * float3(1, 2, 3));
        EXPECT_NEAR(f(e * 16 + 0), expected.x, 1e-4f) << e;
        EXPECT_NEAR(f(e * 16 + 1), expected.y, 1e-4f) << e;
        EXPECT_NEAR(f(e * 16 + 2), expected.z, 1e-4f) << e;
        EXPECT_NEAR(f(e * 16 + 3), 1.0f, 1e-4f) << e;
        EXPECT_NEAR(f(e * 16 + 4), 2.0f, 1e-4f) << e;
        EXPECT_NEAR(f(e * 16 + 5), 3.0f, 1e-4f) << e;
        EXPECT_EQ(f(e * 16 + 6), c.scale.x);
        EXPECT_EQ(f(e * 16 + 7), c.scale.z);
        const u32 fields[8] = {c.meshletCount, c.firstInstance, c.vertexBlockCount, c.firstVertexBlock,
                               c.dynamic,      c.activeTriangleCount, c.vertexCount, c.triangleCount};
        for (u32 k = 0; k < 8; ++k) EXPECT_EQ(words[e * 16 + 8 + k], fields[k]) << "entity " << e << " word " << k;
    }
    EXPECT_EQ(words[1 * 16 + 13], 70u);
    for (u32 i = 0; i < I; ++i) {
        const GpuInstance& c = s.instances()[i];
        const u32 fields[5] = {c.entity, c.meshlet, c.material, c.flags, c.reserved};
        for (u32 k = 0; k < 5; ++k) EXPECT_EQ(words[E * 16 + i * 5 + k], fields[k]) << "instance " << i << " word " << k;
    }
    EXPECT_EQ(words[E * 16 + 3], GpuInstance::kTransparent | GpuInstance::kClipping);
}

TEST_F(RenderingSceneTest, ConnectivityReachesEveryMeshletPastOneDispatchOfGroups) {
    // 65536 meshlets (as many as 128 MiB of deformation data serve): more
    // work groups than one dispatch may name.
    load({dynamic_instance(3, 65536u * 64u)});
    const GpuEntity& e = mScene->entities()[0];
    ASSERT_EQ(e.meshletCount, 65536u);
    // One triangle in the last meshlet only.
    const u32 lastMeshlet = mScene->instances()[e.firstInstance + 65535u].meshlet;
    const u32 triangle[3] = {0, 1, 2};
    write_device(mScene->meshlet_buffer(), u64(lastMeshlet) * 768, triangle, sizeof(triangle));
    begin();
    mScene->build_connectivity(mCmd);
    submit_and_wait();
    const std::vector<u8> raw = read_device_buffer(mScene->face_counter_buffer(), 16);
    u32 counters[4];
    std::memcpy(counters, raw.data(), 16);
    EXPECT_EQ(std::vector<u32>(counters, counters + 4), (std::vector<u32>{1, 1, 1, 0}));
    EXPECT_TRUE(validation_errors().empty());
}

// A fan of 40 triangles about vertex 0, written into the meshlet slots in a
// scattered order, and a vertex of 2: the connectivity keeps every face of
// each, the fan's in its range of the overflow list in ascending order (the
// order the sums read them in, whatever order the GPU entered them in; the
// deformation step sorts a record's 8 itself).
TEST_F(RenderingSceneTest, ConnectivityKeepsEveryFaceOfAVertexOfAnyValenceInOrder) {
    constexpr u32 kFan = 40;
    load({dynamic_instance(kFan + 2, kFan + 1)});
    const GpuEntity& e = mScene->entities()[0];
    ASSERT_EQ(e.meshletCount, 1u);
    const u32 meshlet = mScene->instances()[e.firstInstance].meshlet;
    std::vector<u32> slots(64 * 3, 0);
    for (u32 t = 0; t < kFan; ++t) {
        const u32 slot = (t * 23) % kFan;  // scattered over the slots
        slots[slot * 3 + 0] = 0;
        slots[slot * 3 + 1] = 1 + t;
        slots[slot * 3 + 2] = 2 + t;
    }
    // Vertex 41's second triangle, past the fan.
    slots[kFan * 3 + 0] = 41;
    slots[kFan * 3 + 1] = 40;
    slots[kFan * 3 + 2] = 1;
    write_device(mScene->meshlet_buffer(), u64(meshlet) * 768, slots.data(), u32(slots.size() * 4));
    begin();
    mScene->build_connectivity(mCmd);
    submit_and_wait();
    auto words = [&](GraphicsBuffer* buffer, u32 count) {
        const std::vector<u8> raw = read_device_buffer(buffer, u64(count) * 4);
        std::vector<u32> out(count);
        if (raw.size() == u64(count) * 4) std::memcpy(out.data(), raw.data(), raw.size());
        return out;
    };
    const std::vector<u32> records = words(mScene->connectivity_buffer(), (kFan + 2) * 8);
    const std::vector<u32> overflow = words(mScene->connectivity_overflow_buffer(), 1 + 3 * 64);
    const u32 face0 = e.firstInstance * 64;
    // The fan's apex: kSpilledFaces, its range, the count.
    ASSERT_EQ(records[0], 0xFFFFFFFEu);
    EXPECT_EQ(records[2], kFan);
    const u32 first = 1 + records[1];
    ASSERT_LE(first + kFan, overflow.size());
    for (u32 k = 0; k < kFan; ++k) EXPECT_EQ(overflow[first + k], face0 + k) << "entry " << k;
    // Vertex 41: its two triangles in the record, then nothing.
    std::vector<u32> record(records.begin() + 41 * 8, records.begin() + 41 * 8 + 3);
    std::sort(record.begin(), record.begin() + 2);
    EXPECT_EQ(record, (std::vector<u32>{face0 + (39 * 23) % kFan, face0 + kFan, 0xFFFFFFFFu}));
    EXPECT_TRUE(validation_errors().empty());
}

// A dynamic mesh declares its capacity, but one whose vertices or triangle
// slots take more than a storage buffer of the device binds is left out of
// the runtime scene with one line, before anything is made for it (the
// device holds the buffers of the other mesh only); the mesh after it takes
// its place. With the range lowered to 1 MiB: 170 blocks of 128 vertices of
// 48 bytes, and 512 meshlets of 2048 bytes of deformation data.
TEST_F(RenderingSceneTest, DynamicMeshesLargerThanTheDeviceBindsAreLeftOut) {
    const LoweredStorageRange range(1u << 20);
    const RenderingScene::DynamicMeshCapacity capacity = RenderingScene::dynamic_mesh_capacity(1u << 20);
    ASSERT_EQ(capacity.vertices, 21760u);
    ASSERT_EQ(capacity.triangles, 32768u);
    const struct Case {
        u32 vertices, triangles;
        bool fits;
    } cases[] = {
        // With the mesh after it (a block and a meshlet), all the device holds.
        {21760 - 128, 32768 - 64, true},
        {21761, 1, false},
        {3, 32769, false},
        {16777216, 16777216, false},
        {0xFFFFFFFFu, 1, false},  // would pad to 2^32 vertices
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.vertices) + " vertices, " + std::to_string(c.triangles) + " triangles");
        unload();
        load({dynamic_instance(c.vertices, c.triangles), dynamic_instance(4, 2)});
        const std::vector<std::string> lines = scene_instance_warnings();
        const u32 expected = c.fits ? 2 : 1;
        ASSERT_EQ(mScene->entities().size(), expected);
        EXPECT_EQ(mRuntime->left_out_dynamic_mesh_count(), 2 - expected);
        const GpuEntity& small = mScene->entities()[expected - 1];
        EXPECT_EQ(small.vertexCount, 4u);
        if (c.fits) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        EXPECT_EQ(small.firstVertexBlock, 0u);
        EXPECT_LT(gfx::device_get_memory_buffers(mDevice), u64(1) << 20);
        EXPECT_EQ(lines, std::vector<std::string>{"Instance with uuid 18446744073709551615 of " + mDir.path() +
                                                  "/scene.json is left out: its dynamic mesh of " +
                                                  std::to_string(c.vertices) + " vertices and " +
                                                  std::to_string(c.triangles) +
                                                  " triangles is larger than the device's buffers hold (21760 "
                                                  "vertices, 32768 triangles)."});
    }
}

// The dynamic meshes of a scene share its buffers with everything laid out
// before them: in scene order, each is made only where all of it still lies
// within one binding of the device after what stands before it, with the
// rounding of the layout (vertices in blocks of 128, instances of 64
// triangle slots, a mesh asset's vertices once and its instances at each of
// its instances); one past it is left out with one line before anything is
// made for it, and a later one that fits is made. Geometry after a dynamic
// mesh takes nothing from it. With the range lowered to 1 MiB: 170 vertex
// blocks, and 512 instances of 2048 bytes of deformation data.
TEST_F(RenderingSceneTest, DynamicMeshesTogetherStayWithinWhatTheDeviceBinds) {
    constexpr u64 kRange = 1u << 20;
    const LoweredStorageRange range(kRange);
    // 4 vertices (one block), 100 meshlets.
    test_meshes()["strip.glb"] = strip_mesh(4, {100 * 64}, {0});
    const InstanceAsset strip = mesh_instance("strip.glb", float3(0, 0, 0));
    const std::string beyond = " triangles, the scene's geometry would take 1050624 bytes of one buffer, more than the "
                               "device's buffers hold (1048576 bytes).";
    const struct Case {
        const char* name;
        std::vector<InstanceAsset> instances;
        std::vector<std::string> refused;  // the lines, after "Instance 'x' of scene.json is left out: "
    } cases[] = {
        {"85, 86 and 85 blocks",
         {dynamic_instance(10880, 64, "a"), dynamic_instance(10881, 64, "b"), dynamic_instance(10880, 64, "c")},
         {"'b' of SCENE is left out: with its dynamic mesh of 10881 vertices and 64" + beyond}},
        {"the mesh asset's block once, 200 instances and 312 meshlets",
         {strip, strip, dynamic_instance(169 * 128, 312 * 64, "d")},
         {}},
        {"a block more", {strip, strip, dynamic_instance(169 * 128 + 1, 64, "d")},
         {"'d' of SCENE is left out: with its dynamic mesh of 21633 vertices and 64" + beyond}},
        {"a triangle more", {strip, strip, dynamic_instance(4, 312 * 64 + 1, "d")},
         {"'d' of SCENE is left out: with its dynamic mesh of 4 vertices and 19969" + beyond}},
        {"meshes after it", {dynamic_instance(169 * 128, 512 * 64, "e"), strip, strip}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unload();
        load(c.instances);
        std::vector<std::string> expected;
        for (const std::string& line : c.refused) {
            const size_t at = line.find("SCENE");
            expected.push_back("Instance " + line.substr(0, at) + mDir.path() + "/scene.json" + line.substr(at + 5));
        }
        EXPECT_EQ(scene_instance_warnings(), expected);
        ASSERT_EQ(mScene->entity_count(), c.instances.size() - c.refused.size());
        EXPECT_EQ(mRuntime->left_out_dynamic_mesh_count(), c.refused.size());
        // Every dynamic entity made lies inside what one binding reaches.
        for (const GpuEntity& e : mScene->entities()) {
            if (!e.dynamic) continue;
            EXPECT_LE(u64(e.firstVertexBlock + e.vertexBlockCount) * 128 * sizeof(RenderVertex), kRange);
            EXPECT_LE(u64(e.firstInstance + e.meshletCount) * RenderingScene::kDeformationBytesPerInstance, kRange);
        }
        // A deformation frame binds every buffer the dynamic meshes fill
        // within the device's range.
        TransientPool pool(heap());
        pool.init(mDevice, 8, 8);
        begin();
        mScene->build_connectivity(mCmd);
        mScene->update_geometry(mCmd, pool);
        submit_and_wait();
        pool.release_all();
        EXPECT_EQ(mCapture.logger().lines_with(LogLevel::Warning, "Vulkan API").size(), 0u);
        if (&c == &cases[0]) {
            // The mesh after the refused one takes its place: "c" follows "a".
            EXPECT_EQ(mScene->entities()[1].vertexCount, 10880u);
            EXPECT_EQ(mScene->entities()[1].firstVertexBlock, 85u);
        }
    }
    EXPECT_TRUE(validation_errors().empty());
}

}  // namespace
