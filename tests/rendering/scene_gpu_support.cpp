/*
 * Sets up the SceneGpuTest fixture: the shader library, the string cache, an asset database with
 * the scene, material and sampler loaders, a mesh stage that builds quads in memory, and a
 * RenderingScene on the device. Tests make instance records (quad, dynamic_mesh, subscene), write
 * them as scene JSON in the temporary directory, and load turns the file into a SceneInstance. The
 * RenderingScene is cleared, given that instance and built with the fixture's queue and command
 * buffer. Device uploads go through a staging buffer and wait for each copy. Teardown frees the
 * shared buffers, the runtime scene, the rendering scene, the database and the cache, in that
 * order, before the leak checks.
 */
#include "scene_gpu_support.h"

#include <cstring>

#include "asset_model/scene_json.h"
#include "assetdb/material_loader.h"
#include "assetdb/mesh_asset.h"
#include "assetdb/sampler_loader.h"
#include "assetdb/scene_loader.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "graphics/graphics_api.h"

namespace {

Allocator* heap() { return memory_globals::default_allocator(); }

RenderVertex corner(f32 x, f32 y) {
    RenderVertex v{};
    v.position = float3(x, y, 0.0f);
    v.normal = float3(0.0f, 0.0f, 1.0f);
    return v;
}

EAssetResult make_quad(const char* uri, AssetRecord* record, u32, u32) {
    // Any uri without "quad" fails as invalid data; every quad uri gives a mesh.
    if (!std::strstr(uri, "quad")) return EAssetResult::InvalidData;
    MeshAsset* mesh = create_mesh_asset(&AssetDB::instance()->allocator());
    if (!mesh) return EAssetResult::OutOfMemory;
    RenderVertex corners[4] = {corner(-0.5f, -0.5f), corner(0.5f, -0.5f), corner(0.5f, 0.5f), corner(-0.5f, 0.5f)};
    // "linequad": the corners on the diagonal, two triangles without area;
    // "halfquad": only the first triangle without area.
    if (std::strstr(uri, "linequad")) corners[3] = corner(0.25f, 0.25f);
    // Corners 0 (-0.5,-0.5) and 2 (0.5,0.5) lie on y = x. Moving corner 1 to (0,0) flattens
    // triangle (0,1,2). For "linequad", corner 3 at (0.25,0.25) also flattens (0,2,3); "halfquad"
    // keeps it as area.
    if (std::strstr(uri, "linequad") || std::strstr(uri, "halfquad")) corners[1] = corner(0.0f, 0.0f);
    mesh->vertices.append(corners, 4);
    // Aggregate initialisation zero-fills the other 186 entries, so all 192 indices are appended:
    // the two real triangles, then triangles made of vertex 0 only.
    u32 indices[192] = {0, 1, 2, 0, 2, 3};
    mesh->indices.append(indices, 192);
    const SubMesh submesh{0, 64, 64};
    mesh->submeshes.append(&submesh, 1);
    const AssetId material = 0;
    mesh->materials.append(&material, 1);
    // The record owns the MeshAsset through its blob; free_quad, set as the mesh type's release
    // hook, destroys it.
    record->buffer = AssetBlob{u32(sizeof(MeshAsset)), reinterpret_cast<u8*>(mesh)};
    return EAssetResult::Success;
}

EAssetResult free_quad(const char*, AssetRecord* record) {
    destroy_mesh_asset(reinterpret_cast<MeshAsset*>(record->buffer.data));
    record->buffer = AssetBlob{};
    return EAssetResult::Success;
}

}  // namespace

void SceneGpuTest::SetUp() {
    RenderingGpuTest::SetUp();
    if (HasFatalFailure()) return;
    load_shader_library();
    if (HasFatalFailure()) return;
    Singleton<StringCache>::create(heap());
    ASSERT_TRUE(create_asset_db(*heap()));
    register_scene_loader();
    register_material_loader();
    register_sampler_loader();
    // The stage and its release hook are registered together, so every quad the stage makes is
    // freed through free_quad.
    db().register_stage(EAssetType::Mesh, "make_quad", make_quad);
    db().type_info(EAssetType::Mesh).release = free_quad;
    mScene = std::make_unique<RenderingScene>(heap());
    mScene->init(mDevice);
}

void SceneGpuTest::TearDown() {
    // Shared buffers are freed while the device is alive; the runtime scene is freed before the
    // rendering scene and the database it loaded from.
    for (GraphicsBuffer* b : mShared) gfx::destroy_graphics_buffer(b);
    mShared.clear();
    if (mRuntime) mRuntime->destroy();
    mRuntime = nullptr;
    if (mScene) mScene->release();
    mScene.reset();
    if (Singleton<AssetDB>::exists()) destroy_asset_db();
    if (Singleton<StringCache>::exists()) Singleton<StringCache>::destroy();
    RenderingGpuTest::TearDown();
}

InstanceAsset SceneGpuTest::quad(u64 uuid, const char* name, float3 position, float3 scale) {
    InstanceAsset instance;
    instance.uuid = uuid;
    instance.name = text(name);
    instance.type = EInstanceType::Mesh;
    // The uri holds "quad" but neither "linequad" nor "halfquad", so the stage makes the full
    // square.
    instance.data.mesh.uri = text("quad.glb");
    instance.position = position;
    instance.scale = scale;
    return instance;
}

InstanceAsset SceneGpuTest::dynamic_mesh(u64 uuid, const char* name, u32 vertices, u32 triangles,
                                         bool dynamicConnectivity) {
    InstanceAsset instance;
    instance.uuid = uuid;
    instance.name = text(name);
    instance.type = EInstanceType::DynamicMesh;
    instance.data.dynamicMesh.numVertices = vertices;
    instance.data.dynamicMesh.numTriangles = triangles;
    instance.data.dynamicMesh.dynamicConnectivity = dynamicConnectivity;
    return instance;
}

InstanceAsset SceneGpuTest::subscene(u64 uuid, const char* file, float3 position) {
    InstanceAsset instance;
    instance.uuid = uuid;
    instance.type = EInstanceType::SubScene;
    instance.data.subscene.uri = text(file);
    instance.position = position;
    return instance;
}

std::string SceneGpuTest::write_scene(const char* file, const std::vector<InstanceAsset>& instances,
                                      const std::vector<CameraAsset>& cameras) {
    SceneAsset scene(*heap());
    for (const InstanceAsset& i : instances) scene.instanceArray.push_back(i);
    for (const CameraAsset& c : cameras) scene.cameraArray.push_back(c);
    String json(heap());
    EXPECT_TRUE(write_scene_json(scene, json, false));
    mDir.write(std::string("/") + file, json.c_str(), json.length());
    // The returned path is absolute within the temporary directory, ready for
    // SceneInstance::create or a subscene uri.
    return mDir.path() + "/" + file;
}

void SceneGpuTest::load(const std::vector<InstanceAsset>& instances, const std::vector<CameraAsset>& cameras,
                        bool build) {
    const std::string path = write_scene("scene.json", instances, cameras);
    mRuntime = SceneInstance::create(path.c_str(), heap());
    ASSERT_NE(mRuntime, nullptr);
    // Clearing first drops the records of any earlier load in the same test before the new
    // instance is set.
    mScene->clear();
    mScene->set_scene(*mRuntime);
    if (build) {
        ASSERT_EQ(mScene->build(mQueue, mCmd), EQueueResult::Success);
    }
}

GraphicsBuffer* SceneGpuTest::shared_buffer(const void* data, u64 bytes) {
    // Every buffer made here is kept in mShared and freed at teardown. Its contents arrive through
    // write_device, one waited copy.
    GraphicsBuffer* b = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Default,
                                                    u32(EGraphicsBufferFlags::Exportable), "test shared");
    EXPECT_NE(b, nullptr);
    if (!b) return nullptr;
    mShared.push_back(b);
    write_device(b, 0, data, bytes);
    return b;
}

void SceneGpuTest::write_device(GraphicsBuffer* buffer, u64 offset, const void* data, u64 bytes) {
    // A staging buffer is made for each call. The wait in submit_and_wait lets it be destroyed
    // right after, with the copy already done.
    GraphicsBuffer* staging = gfx::create_graphics_buffer(mDevice, bytes, 4, EGraphicsBufferType::Upload, 0, "test staging");
    ASSERT_NE(staging, nullptr);
    gfx::graphics_buffer_upload(staging, data, bytes, 0);
    begin();
    gfx::cmdb_copy_graphics_buffer(mCmd, staging, 0, buffer, offset, bytes);
    submit_and_wait();
    gfx::destroy_graphics_buffer(staging);
}
