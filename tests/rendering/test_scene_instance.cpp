// The runtime scene: scene files loaded through the asset database and
// flattened into runtime records, SubScenes expanded in place, the assets it
// acquires itself given back, and the keyframe tables of its animations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "asset_model/scene_json.h"
#include "assetdb/asset_db.h"
#include "assetdb/material_data.h"
#include "assetdb/material_loader.h"
#include "assetdb/sampler_loader.h"
#include "assetdb/scene_loader.h"
#include "core/memory_globals.h"
#include "core/singleton.h"
#include "core/string_cache.h"
#include "rendering/gpu_camera.h"
#include "rendering/path_tracer_passes.h"
#include "rendering/scene_instance.h"
#include "rendering_test_support.h"

namespace {

class SceneInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Singleton<StringCache>::create(memory_globals::default_allocator());
        ASSERT_TRUE(create_asset_db(*memory_globals::default_allocator()));
        register_scene_loader();
        register_material_loader();
        register_sampler_loader();
        // Meshes, primitives and the other referenced types have no stages
        // here: their assets become Ready at once without a payload.
    }
    void TearDown() override {
        if (mScene) mScene->destroy();
        destroy_asset_db();
        Singleton<StringCache>::destroy();
    }

    AssetDB& db() { return *AssetDB::instance(); }
    Allocator* heap() { return memory_globals::default_allocator(); }
    StringCacheId handle(const char* text) { return string_cache_add(text, 0, 0, false); }

    // The warnings the runtime scene gave, in order.
    std::vector<std::string> scene_lines() {
        std::vector<std::string> lines;
        for (const LoggedLine& l : mLog.logger().lines_with(LogLevel::Warning, "Scene Instance")) lines.push_back(l.text);
        return lines;
    }

    // Writes the scene that fill builds to the temporary directory; its path.
    template <class Fill>
    std::string write_scene(const std::string& name, Fill fill) {
        SceneAsset scene(*heap());
        fill(scene);
        String text(heap());
        EXPECT_TRUE(write_scene_json(scene, text, false));
        mDir.write("/" + name, text.c_str(), text.length());
        return mDir.path() + "/" + name;
    }
    SceneInstance* load(const std::string& path) {
        mScene = SceneInstance::create(path.c_str(), heap());
        return mScene;
    }
    u32 count(const char* tag, const char* text) { return mLog.logger().count(tag, text); }
    // The file name of a mesh asset as the scene loader joined it, and its type.
    std::string mesh_file(AssetId id) {
        const AssetKeyInfo info = decode_asset_id(id);
        EXPECT_EQ(info.type, EAssetType::Mesh);
        return std::filesystem::path(info.name).filename().string();
    }

    ScopedLogCapture mLog;
    TempDir mDir;
    SceneInstance* mScene = nullptr;
};

InstanceAsset mesh_instance(StringCacheId uri, float3 position) {
    InstanceAsset instance;
    instance.type = EInstanceType::Mesh;
    instance.data.mesh.uri = uri;
    instance.position = position;
    return instance;
}

CameraAsset camera_at(float3 position) {
    CameraAsset camera;
    camera.position = position;
    return camera;
}

void expect_near3(const float3& a, const float3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST_F(SceneInstanceTest, EmptySceneHasFiveEmptyListsAndGivesItsAssetBack) {
    const std::string path = write_scene("empty.json", [](SceneAsset&) {});
    SceneInstance* scene = load(path);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->instance_count() + scene->light_count() + scene->camera_count() +
                  scene->environment_map_count() + scene->light_field_count(),
              0u);
    EXPECT_EQ(scene->animation().frameCount, 0u);
    const AssetId id = scene->scene_asset();
    EXPECT_EQ(db().get_record(id).status, EAssetStatus::Ready);
    EXPECT_EQ(db().get_refcount(id), 1);
    scene->destroy();
    mScene = nullptr;
    EXPECT_EQ(db().get_refcount(id), 0);
    EXPECT_EQ(db().record_count(), 0u);
}

TEST_F(SceneInstanceTest, SceneThatDoesNotLoadGivesNullAndKeepsNothing) {
    mDir.write("/bad.json", "{ not json", 10);
    for (const char* name : {"/missing.json", "/bad.json"}) {
        EXPECT_EQ(load(mDir.path() + name), nullptr) << name;
        EXPECT_EQ(db().record_count(), 0u) << "the failed scene asset stays referenced: " << name;
    }
}

TEST_F(SceneInstanceTest, InstancesBecomeRuntimeRecordsInOrder) {
    const std::string path = write_scene("a.json", [&](SceneAsset& s) {
        InstanceAsset mesh = mesh_instance(handle("m.glb"), float3(1, 2, 3));
        mesh.scale = float3(2, 2, 2);
        s.instanceArray.push_back(mesh);
        InstanceAsset box;
        box.type = EInstanceType::Primitive;
        box.data.primitive.type = EPrimitiveType::Box;
        s.instanceArray.push_back(box);
        InstanceAsset empty;  // left out: no triangles
        empty.type = EInstanceType::DynamicMesh;
        empty.data.dynamicMesh.numVertices = 3;
        s.instanceArray.push_back(empty);
        InstanceAsset dynamic;
        dynamic.type = EInstanceType::DynamicMesh;
        dynamic.data.dynamicMesh.numVertices = 30;
        dynamic.data.dynamicMesh.numTriangles = 10;
        s.instanceArray.push_back(dynamic);
        s.lightArray.resize(2);
        s.lightArray[0].type = s.lightArray[1].type = ELightType::Point;
        s.lightArray[1].intensity = 7.0f;
        s.cameraArray.push_back(camera_at(float3(0, 1, 0)));
        s.envMapArray.resize(1);
        s.envMapArray[0].multiplier = 3.0f;
    });
    SceneInstance* scene = load(path);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->instance_count(), 3u);
    EXPECT_EQ(count("SceneAsset", "Instance of type DynamicMesh has a vertex count or triangle count of 0."), 1u);

    const RuntimeInstance& mesh = *scene->instances()[0];
    EXPECT_EQ(mesh.kind, ERuntimeInstanceKind::MeshAsset);
    EXPECT_EQ(mesh_file(mesh.mesh), "m.glb");
    EXPECT_EQ(mesh.ownsMesh, 0);
    expect_near3(mesh.position, float3(1, 2, 3));
    expect_near3(mesh.scale, float3(2, 2, 2));
    EXPECT_EQ(mesh.materialOverride, 0u);

    const RuntimeInstance& box = *scene->instances()[1];
    EXPECT_EQ(box.mesh, make_asset_id("box", EAssetType::Primitive, -1));
    EXPECT_EQ(box.ownsMesh, 1);
    EXPECT_EQ(db().get_refcount(box.mesh), 1);

    const RuntimeInstance& dynamic = *scene->instances()[2];
    EXPECT_EQ(dynamic.kind, ERuntimeInstanceKind::DynamicMesh);
    EXPECT_EQ(dynamic.mesh, 0u);
    EXPECT_EQ(dynamic.vertexCount, 30u);
    EXPECT_EQ(dynamic.triangleCount, 10u);

    ASSERT_EQ(scene->light_count(), 2u);
    EXPECT_EQ(scene->lights()[1]->asset.intensity, 7.0f);
    ASSERT_EQ(scene->camera_count(), 1u);
    EXPECT_EQ(scene->cameras()[0]->asset.position.y, 1.0f);
    ASSERT_EQ(scene->environment_map_count(), 1u);
    EXPECT_EQ(scene->environment_maps()[0]->asset.multiplier, 3.0f);

    // Every runtime record has its own id.
    std::set<u64> ids;
    for (u32 i = 0; i < scene->instance_count(); ++i) ids.insert(scene->instances()[i]->runtimeId);
    for (u32 i = 0; i < scene->light_count(); ++i) ids.insert(scene->lights()[i]->runtimeId);
    ids.insert(scene->cameras()[0]->runtimeId);
    ids.insert(scene->environment_maps()[0]->runtimeId);
    EXPECT_EQ(ids.size(), 7u);
    EXPECT_EQ(ids.count(~u64(0)), 0u);

    const AssetId boxMesh = box.mesh;
    scene->destroy();
    mScene = nullptr;
    EXPECT_EQ(db().get_refcount(boxMesh), 0);
    EXPECT_EQ(db().record_count(), 0u) << "everything the scene held is released";
}

TEST_F(SceneInstanceTest, IdenticalMaterialOverridesBecomeTwoMaterialsNamedAfterTheirInstances) {
    const std::string path = write_scene("a.json", [&](SceneAsset& s) {
        InstanceAsset a = mesh_instance(handle("m.glb"), float3(0, 0, 0));
        a.matOverride.properties = u32(EMaterialProperty::AlbedoColor);
        a.matOverride.albedoColor = float4(0.25f, 0.5f, 0.75f, 1.0f);
        s.instanceArray.push_back(a);
        s.instanceArray.push_back(a);
    });
    SceneInstance* scene = load(path);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->instance_count(), 2u);
    AssetId materials[2];
    for (u32 i = 0; i < 2; ++i) {
        const RuntimeInstance& instance = *scene->instances()[i];
        const std::string name = "mem:material_override_" + std::to_string(instance.runtimeId);
        materials[i] = instance.materialOverride;
        EXPECT_EQ(materials[i], make_asset_id(name.c_str(), EAssetType::Material, -1));
        ASSERT_EQ(db().get_record(materials[i]).status, EAssetStatus::Ready);
        const MaterialData* data = static_cast<const MaterialData*>(db().get_payload(materials[i]));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->properties, u32(EMaterialProperty::AlbedoColor));
        EXPECT_EQ(data->albedoColor.y, 0.5f);
        EXPECT_EQ(db().get_refcount(materials[i]), 1);
    }
    EXPECT_NE(materials[0], materials[1]);
    scene->destroy();
    mScene = nullptr;
    for (AssetId id : materials) EXPECT_EQ(db().get_refcount(id), 0);
}

// A SubScene's content stands under the SubScene's transform composed with
// the one handed down to it, at every depth: its instances, and its lights
// and cameras (a position moved as an instance's, a direction turned).
TEST_F(SceneInstanceTest, SubScenesExpandInPlaceUnderTheirComposedTransform) {
    // inner: one mesh, a camera, a sun and a spot light; middle: a SubScene
    // of inner moved by +10 x and turned a quarter about y, a mesh and a
    // point light; top: a SubScene of middle (moved by +100 y and scaled by
    // 3), then a mesh, a camera and a point light of its own.
    const quaternion quarter = quaternion_from_axis_angle(float3(0, 1, 0), 1.5707963f);
    write_scene("inner.json", [&](SceneAsset& s) {
        s.instanceArray.push_back(mesh_instance(handle("inner.glb"), float3(1, 0, 0)));
        s.cameraArray.push_back(camera_at(float3(0, 0, 1)));
        s.lightArray.resize(2);
        s.lightArray[0].type = ELightType::Directional;
        s.lightArray[0].data.directional.direction = float3(0, 0, -1);
        s.lightArray[1].type = ELightType::Spot;
        s.lightArray[1].data.spot.position = float3(0, 0, 1);
        s.lightArray[1].data.spot.direction = float3(0, 0, -1);
    });
    write_scene("middle.json", [&](SceneAsset& s) {
        InstanceAsset sub;
        sub.type = EInstanceType::SubScene;
        sub.data.subscene.uri = handle("inner.json");
        sub.position = float3(10, 0, 0);
        sub.rotation = quarter;
        s.instanceArray.push_back(sub);
        s.instanceArray.push_back(mesh_instance(handle("middle.glb"), float3(0, 0, 0)));
        s.lightArray.resize(1);
        s.lightArray[0].type = ELightType::Point;
        s.lightArray[0].data.point.position = float3(0, 1, 0);
        s.lightArray[0].intensity = 5.0f;
    });
    const std::string top = write_scene("top.json", [&](SceneAsset& s) {
        InstanceAsset sub;
        sub.type = EInstanceType::SubScene;
        sub.data.subscene.uri = handle("middle.json");
        sub.position = float3(0, 100, 0);
        sub.scale = float3(3, 3, 3);
        s.instanceArray.push_back(sub);
        s.instanceArray.push_back(mesh_instance(handle("top.glb"), float3(0, 0, 0)));
        s.cameraArray.push_back(camera_at(float3(0, 0, 2)));
        s.lightArray.resize(1);
        s.lightArray[0].type = ELightType::Point;
        s.lightArray[0].data.point.position = float3(0, 0, 1);
        s.lightArray[0].intensity = 6.0f;
    });
    SceneInstance* scene = load(top);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->instance_count(), 3u);
    EXPECT_EQ(mesh_file(scene->instances()[0]->mesh), "inner.glb");
    EXPECT_EQ(mesh_file(scene->instances()[1]->mesh), "middle.glb");
    EXPECT_EQ(mesh_file(scene->instances()[2]->mesh), "top.glb");
    // The inner mesh: (1, 0, 0) turned to (0, 0, -1), moved by 10 along x,
    // then scaled by 3 and lifted by 100.
    expect_near3(scene->instances()[0]->position, float3(30, 100, -3));
    expect_near3(scene->instances()[0]->scale, float3(3, 3, 3));
    EXPECT_TRUE(quaternion_approx_equal(scene->instances()[0]->rotation, quarter, 1e-6f));
    expect_near3(scene->instances()[1]->position, float3(0, 100, 0));
    expect_near3(scene->instances()[1]->scale, float3(3, 3, 3));
    expect_near3(scene->instances()[2]->position, float3(0, 0, 0));
    // A SubScene's records come before those of the scene that holds it.
    ASSERT_EQ(scene->camera_count(), 2u);
    // The camera's rotation turns world directions into its view: turned with
    // the SubScene, it takes the inverse turn.
    expect_near3(scene->cameras()[0]->asset.position, float3(33, 100, 0));
    EXPECT_TRUE(quaternion_approx_equal(scene->cameras()[0]->asset.rotation, quaternion_conjugate(quarter), 1e-6f));
    expect_near3(scene->cameras()[1]->asset.position, float3(0, 0, 2));
    ASSERT_EQ(scene->light_count(), 4u);
    expect_near3(scene->lights()[0]->asset.data.directional.direction, float3(-1, 0, 0));
    expect_near3(scene->lights()[1]->asset.data.spot.position, float3(33, 100, 0));
    expect_near3(scene->lights()[1]->asset.data.spot.direction, float3(-1, 0, 0));
    EXPECT_EQ(scene->lights()[2]->asset.intensity, 5.0f);
    expect_near3(scene->lights()[2]->asset.data.point.position, float3(0, 103, 0));
    EXPECT_EQ(scene->lights()[3]->asset.intensity, 6.0f);
    expect_near3(scene->lights()[3]->asset.data.point.position, float3(0, 0, 1));
}

TEST_F(SceneInstanceTest, SubSceneThatContainsItselfIsSkipped) {
    const std::string path = write_scene("loop.json", [&](SceneAsset& s) {
        s.instanceArray.push_back(mesh_instance(handle("m.glb"), float3(0, 0, 0)));
        InstanceAsset sub;
        sub.type = EInstanceType::SubScene;
        sub.data.subscene.uri = handle("loop.json");
        s.instanceArray.push_back(sub);
        InstanceAsset missing;  // not Ready: left out without a message
        missing.type = EInstanceType::SubScene;
        missing.data.subscene.uri = handle("missing.json");
        s.instanceArray.push_back(missing);
    });
    // The scene loader leaves the SubScene that names the scene's own file
    // out (with its one line), so the runtime scene has nothing to skip.
    SceneInstance* scene = load(path);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->instance_count(), 1u);
    EXPECT_TRUE(mLog.logger().lines_with(LogLevel::Warning, "Scene Instance").empty());
    const std::vector<LoggedLine> lines = mLog.logger().lines_with(LogLevel::Warning, "ASSETDB");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("loop.json: the sub-scene is left out."), std::string::npos) << lines[0].text;
}

// An instance whose world transform is not finite, or whose matrices would
// not be, cannot be placed: it is left out with one line naming it (its name,
// else its uuid) and its file, and the instances around it stay.
TEST_F(SceneInstanceTest, InstancesThatCannotBePlacedAreLeftOutWithOneLineEach) {
    write_scene("inner.json", [&](SceneAsset& s) {
        InstanceAsset far = mesh_instance(handle("far.glb"), float3(1e30f, 0, 0));  // 1e40 under the SubScene
        far.name = handle("far");
        s.instanceArray.push_back(far);
        s.instanceArray.push_back(mesh_instance(handle("near.glb"), float3(0, 1, 0)));
        // A light and a camera that the SubScene's scale would put at 1e40:
        // they keep their own file's poses.
        s.lightArray.resize(1);
        s.lightArray[0].uuid = 5;
        s.lightArray[0].type = ELightType::Point;
        s.lightArray[0].data.point.position = float3(1e30f, 0, 0);
        s.cameraArray.push_back(camera_at(float3(0, 1e30f, 0)));
        s.cameraArray[0].uuid = 6;
    });
    const std::string top = write_scene("top.json", [&](SceneAsset& s) {
        s.instanceArray.push_back(mesh_instance(handle("ok.glb"), float3(1, 2, 3)));
        // Finite itself, but the inverse of its matrix overflows.
        InstanceAsset huge = mesh_instance(handle("huge.glb"), float3(1e30f, 0, 0));
        huge.name = handle("huge");
        huge.scale = float3(1e30f, 1e30f, 1e30f);
        s.instanceArray.push_back(huge);
        // The same without a name. (A number no float holds in the file is
        // refused when the file is read: the scene's own numbers are finite.)
        InstanceAsset unnamed = mesh_instance(handle("unnamed.glb"), float3(1e30f, 0, 0));
        unnamed.scale = float3(1e30f, 1e30f, 1e30f);
        unnamed.uuid = 77;
        s.instanceArray.push_back(unnamed);
        InstanceAsset sub;
        sub.type = EInstanceType::SubScene;
        sub.data.subscene.uri = handle("inner.json");
        sub.scale = float3(1e10f, 1e10f, 1e10f);
        s.instanceArray.push_back(sub);
        // Flat on one axis it is a surface and is placed; on two it is a line
        // with nothing to show, and so is a plane flattened across itself; a
        // speck whose determinant no float holds has no inverse. Thin is not
        // flat: a rod and a slab are placed as they are.
        InstanceAsset floor = mesh_instance(handle("floor.glb"), float3(0, 0, 0));
        floor.scale = float3(20, 0, 20);
        s.instanceArray.push_back(floor);
        InstanceAsset line = mesh_instance(handle("line.glb"), float3(0, 0, 0));
        line.name = handle("line");
        line.scale = float3(20, 0, -0.0f);
        s.instanceArray.push_back(line);
        InstanceAsset edge;
        edge.type = EInstanceType::Primitive;
        edge.data.primitive.type = EPrimitiveType::Plane;
        edge.name = handle("edge");
        edge.scale = float3(20, 20, 0);
        s.instanceArray.push_back(edge);
        InstanceAsset speck = mesh_instance(handle("speck.glb"), float3(0, 0, 0));
        speck.name = handle("speck");
        speck.scale = float3(1e-20f, 1e-20f, 1e-20f);
        s.instanceArray.push_back(speck);
        InstanceAsset rod = mesh_instance(handle("rod.glb"), float3(0, 0, 0));
        rod.scale = float3(2e-4f, 1000, 2e-4f);
        s.instanceArray.push_back(rod);
        InstanceAsset slab = mesh_instance(handle("slab.glb"), float3(0, 0, 0));
        slab.scale = float3(1e-7f, 1e-7f, 1);
        s.instanceArray.push_back(slab);
    });
    SceneInstance* scene = load(top);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->instance_count(), 5u);
    EXPECT_EQ(mesh_file(scene->instances()[0]->mesh), "ok.glb");
    EXPECT_EQ(mesh_file(scene->instances()[1]->mesh), "near.glb");
    expect_near3(scene->instances()[1]->scale, float3(1e10f, 1e10f, 1e10f));
    EXPECT_EQ(mesh_file(scene->instances()[2]->mesh), "floor.glb");
    expect_near3(scene->instances()[2]->scale, float3(20, 0, 20));  // the runtime record keeps the scene's scale
    EXPECT_EQ(mesh_file(scene->instances()[3]->mesh), "rod.glb");
    EXPECT_EQ(scene->instances()[3]->scale.x, 2e-4f);
    EXPECT_EQ(mesh_file(scene->instances()[4]->mesh), "slab.glb");
    EXPECT_EQ(scene->instances()[4]->scale.y, 1e-7f);
    ASSERT_EQ(scene->light_count(), 1u);
    EXPECT_EQ(scene->lights()[0]->asset.data.point.position.x, 1e30f);
    ASSERT_EQ(scene->camera_count(), 1u);
    EXPECT_EQ(scene->cameras()[0]->asset.position.y, 1e30f);

    const std::vector<std::string> lines = scene_lines();
    const std::string inner = mDir.path() + "/inner.json";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Instance 'huge' of " + top + " is left out: its transform is not finite.",
                         "Instance with uuid 77 of " + top + " is left out: its transform is not finite.",
                         "Instance 'far' of " + inner + " is left out: its transform is not finite.",
                         "Light with uuid 5 of " + inner + " keeps the pose its file gives: placed by its sub-scene "
                             "it would not be finite.",
                         "Camera with uuid 6 of " + inner + " keeps the pose its file gives: placed by its "
                             "sub-scene it would not be finite.",
                         "Instance 'line' of " + top +
                             " is left out: its scale (20, 0, -0) is zero on more than one axis, which leaves it no "
                             "area.",
                         "Instance 'edge' of " + top +
                             " is left out: its mesh is flat and its scale (20, 20, 0) flattens it along a second "
                             "axis, which leaves it no area.",
                         "Instance 'speck' of " + top + " is left out: its transform has no inverse (scale 1e-20, "
                             "1e-20, 1e-20).",
                     }));
}

// Usable camera planes load as they are, however far apart (up to 2^104
// times); unusable ones
// are replaced with one line per placed camera that names its file, so that a
// sub-scene placed twice says it twice.
TEST_F(SceneInstanceTest, UnusableCameraPlanesAreNamedOncePerPlacedCameraWithTheirFile) {
    write_scene("inner.json", [&](SceneAsset& s) {
        s.cameraArray.push_back(camera_at(float3(0, 0, 0)));
        s.cameraArray[0].uuid = 6;
        s.cameraArray[0].nearPlane = 0.0f;
        s.cameraArray.push_back(camera_at(float3(0, 0, 0)));
        s.cameraArray[1].uuid = 7;
        s.cameraArray[1].nearPlane = 1.0e-8f;
        s.cameraArray[1].farPlane = 1.0e23f;
    });
    const std::string top = write_scene("top.json", [&](SceneAsset& s) {
        for (const f32 x : {0.0f, 5.0f}) {
            InstanceAsset sub;
            sub.type = EInstanceType::SubScene;
            sub.data.subscene.uri = handle("inner.json");
            sub.position = float3(x, 0, 0);
            s.instanceArray.push_back(sub);
        }
        s.cameraArray.push_back(camera_at(float3(0, 0, 0)));
        s.cameraArray[0].uuid = 8;
        s.cameraArray[0].nearPlane = 0.1f;
        s.cameraArray[0].farPlane = 1.0e6f;
        s.cameraArray.push_back(camera_at(float3(0, 0, 0)));
        s.cameraArray[1].uuid = 9;
        s.cameraArray[1].farPlane = -1.0f;
    });
    SceneInstance* scene = load(top);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->camera_count(), 6u);
    const std::vector<std::string> lines = scene_lines();
    const std::string inner = mDir.path() + "/inner.json";
    const std::string rule = ": a near plane must be finite, above 0 and below the far plane, and one below 2^-100 "
                             "renders as 2^-100; a far plane not above 0 or more than 2^104 times the near plane "
                             "counts as infinite.";
    const std::string placed = "Camera with uuid 6 of " + inner +
                               " renders between the near plane 9.53674e-05 and the far plane 100 instead of 0 and 100" +
                               rule;
    EXPECT_EQ(lines, (std::vector<std::string>{placed, placed,
                                               "Camera with uuid 9 of " + top +
                                                   " renders between the near plane 0.1 and the far plane inf "
                                                   "instead of 0.1 and -1" + rule}));
    // The cameras keep their planes in the runtime scene; the rule applies
    // where the GPU record is built.
    EXPECT_EQ(scene->cameras()[1]->asset.nearPlane, 1.0e-8f);
    EXPECT_EQ(scene->cameras()[1]->asset.farPlane, 1.0e23f);
}

// The camera record keeps 16 bits of samples per pixel: a camera that asks for
// more renders with 65535 (never with the value's low bits, 65536 being 0,
// which renders as 1), said once at load.
TEST_F(SceneInstanceTest, SamplesPerPixelBeyondTheRecordRenderWith65535SaidAtLoad) {
    const struct Case {
        u32 spp;
        u32 rendered;  // what the path tracers take from the record
        bool said;
    } cases[] = {{0, 1, false},          {1, 1, false},         {65535, 65535, false},
                 {65536, 65535, true},   {65537, 65535, true},  {0xFFFFFFFFu, 65535, true}};
    const std::string path = write_scene("spp.json", [&](SceneAsset& s) {
        for (u32 i = 0; i < std::size(cases); ++i) {
            CameraAsset camera = camera_at(float3(0, 0, 0));
            camera.uuid = 41 + i;
            camera.spp = cases[i].spp;
            s.cameraArray.push_back(camera);
        }
    });
    SceneInstance* scene = load(path);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->camera_count(), std::size(cases));
    std::vector<std::string> expected;
    for (u32 i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.spp);
        GpuCamera g;
        GpuCamera::build_from_profile(scene->cameras()[i]->asset, GpuCamera::default_profile(), g);
        EXPECT_EQ(g.get_samples_per_pixel() & 0xFFFFu, std::min(c.spp, 65535u));
        EXPECT_EQ(path_tracer_samples_per_pixel(g.get_samples_per_pixel()), c.rendered);
        g.advance_frame_index();
        EXPECT_EQ(g.get_frame_index(), 1u) << "the samples stay out of the frame index";
        if (c.said)
            expected.push_back("Camera with uuid " + std::to_string(41 + i) + " of " + path +
                               " renders with 65535 samples per pixel instead of " + std::to_string(c.spp) +
                               ": a camera takes at most 65535.");
    }
    EXPECT_EQ(scene_lines(), expected);
}

// A parallax box the shaders cannot correct by (GpuEnvMap::box_usable) is kept
// as the file has it and rendered without parallax, with one line at load.
TEST_F(SceneInstanceTest, AnEnvironmentMapWhoseBoxCannotCorrectIsReportedOnceAtLoad) {
    const std::string path = write_scene("boxes.json", [&](SceneAsset& s) {
        s.envMapArray.resize(3);
        for (EnvironmentMapAsset& e : s.envMapArray) {
            e.parallax = EEnvMapParallax::Box;
            e.parallaxBoxExtent = float3(5, 2, 4);
            e.parallaxBoxCaptureOrigin = float3(1, 0.5f, 0);
            e.parallaxBoxWorldPosition = float3(0, 2, 0);
        }
        s.envMapArray[0].uuid = 31;
        s.envMapArray[1].uuid = 32;
        s.envMapArray[1].parallaxBoxExtent = float3(5, 0, 4);
        s.envMapArray[2].uuid = 33;
        s.envMapArray[2].parallax = EEnvMapParallax(0);  // no parallax: its box is not read
        s.envMapArray[2].parallaxBoxExtent = float3(0, 0, 0);
    });
    SceneInstance* scene = load(path);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->environment_map_count(), 3u);
    EXPECT_EQ(scene->environment_maps()[1]->asset.parallax, EEnvMapParallax::Box);
    EXPECT_EQ(count("Scene Instance",
                    "Environment map with uuid 32 renders without parallax correction: its box (world position (0, 2, "
                    "0), extent (5, 0, 4), capture position (1, 0.5, 0)) needs a finite extent above 0 on every axis "
                    "and the capture position inside the box."),
              1u);
    EXPECT_EQ(mLog.logger().lines().size(), 1u);
}

TEST_F(SceneInstanceTest, LightFieldsWithoutAnAssetAreLeftOut) {
    SceneInstance* scene = load(write_scene("a.json", [](SceneAsset&) {}));
    ASSERT_NE(scene, nullptr);
    SceneAsset extra(*heap());
    extra.lightFieldArray.resize(3);
    extra.lightFieldArray[0].uri = 11;
    extra.lightFieldArray[2].uri = 33;
    SceneInstance::instantiate(extra, *scene, float3(0, 0, 0), quaternion(0, 0, 0, 1), float3(1, 1, 1));
    ASSERT_EQ(scene->light_field_count(), 2u);
    EXPECT_EQ(scene->light_fields()[0]->asset.uri, 11u);
    EXPECT_EQ(scene->light_fields()[1]->asset.uri, 33u);
}

// Keyframe k of a track: the position (k, 10 k, 0).
AnimationAsset track(Allocator* allocator, u64 target, u32 frames, f32 scale = 1.0f) {
    AnimationAsset animation(allocator);
    animation.type = EAnimationType::Transform;
    animation.targetUUID = target;
    animation.frameArray.resize(frames);
    for (u32 k = 0; k < frames; ++k) {
        animation.frameArray[k].timeStamp = 5.0f * f32(k);  // never read
        animation.frameArray[k].transform.position = float3(f32(k), 10.0f * f32(k), 0.0f) * scale;
    }
    return animation;
}

TEST_F(SceneInstanceTest, AnimationsSampleLoopingKeyframesEveryHundredthOfASecond) {
    const std::string path = write_scene("a.json", [&](SceneAsset& s) {
        InstanceAsset animated = mesh_instance(handle("m.glb"), float3(0, 0, 0));
        animated.uuid = 42;
        s.instanceArray.push_back(animated);
        InstanceAsset still = mesh_instance(handle("m.glb"), float3(5, 5, 5));
        still.uuid = 43;
        s.instanceArray.push_back(still);
        CameraAsset camera = camera_at(float3(0, 0, 0));
        camera.uuid = 44;
        s.cameraArray.push_back(camera);
        s.animationArray.push_back(track(heap(), 42, 3));
        s.animationArray.push_back(track(heap(), 44, 3, 2.0f));
        s.animationArray.push_back(track(heap(), 99, 3));  // no target
    });
    SceneInstance* scene = load(path);
    ASSERT_NE(scene, nullptr);
    const SceneAnimation& animation = scene->animation();
    ASSERT_EQ(animation.frameCount, 3u);
    EXPECT_EQ(animation.instanceCount, 2u);
    EXPECT_EQ(animation.cameraCount, 1u);
    EXPECT_EQ(animation.frameStep, 0.01f);
    EXPECT_EQ(animation.cameraFrames[2].transforms[0].position.y, 40.0f);

    struct Case {
        f32 time;
        float3 expected;
    };
    for (const Case& c : {Case{0.015f, float3(1.5f, 15.0f, 0.0f)}, Case{0.02f, float3(0, 0, 0)},
                          Case{0.01f, float3(1, 10, 0)}, Case{0.035f, float3(1.5f, 15.0f, 0.0f)},
                          Case{-0.005f, float3(1.5f, 15.0f, 0.0f)}, Case{NAN, float3(0, 0, 0)}}) {
        scene->sample_animation(c.time);
        const float3 p = scene->instances()[0]->position;
        EXPECT_NEAR(p.x, c.expected.x, 1e-3f) << c.time;
        EXPECT_NEAR(p.y, c.expected.y, 1e-2f) << c.time;
        expect_near3(scene->instances()[1]->position, float3(5, 5, 5));
        expect_near3(scene->instances()[0]->scale, float3(1, 1, 1));
    }
    // Cameras are not sampled.
    EXPECT_EQ(scene->cameras()[0]->asset.position.y, 0.0f);
}

TEST_F(SceneInstanceTest, AnimationsOfVaryingLengthsAndSingleKeyframes) {
    const std::string varying = write_scene("varying.json", [&](SceneAsset& s) {
        s.instanceArray.push_back(mesh_instance(handle("m.glb"), float3(0, 0, 0)));
        s.instanceArray[0].uuid = 1;
        s.animationArray.push_back(track(heap(), 1, 10));
        s.animationArray.push_back(track(heap(), 1, 11));
    });
    SceneInstance* scene = load(varying);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->animation().frameCount, 0u);
    EXPECT_EQ(count("Scene Instance", "The file contains animations of varying lengths, unsupported."), 1u);
    scene->sample_animation(0.05f);
    expect_near3(scene->instances()[0]->position, float3(0, 0, 0));
    scene->destroy();
    mScene = nullptr;

    const std::string single = write_scene("single.json", [&](SceneAsset& s) {
        s.instanceArray.push_back(mesh_instance(handle("m.glb"), float3(0, 0, 0)));
        s.instanceArray[0].uuid = 1;
        AnimationAsset one = track(heap(), 1, 1);
        one.frameArray[0].transform.position = float3(4, 5, 6);
        s.animationArray.push_back(one);
    });
    scene = load(single);
    ASSERT_NE(scene, nullptr);
    scene->sample_animation(1.0f);
    expect_near3(scene->instances()[0]->position, float3(4, 5, 6));
    EXPECT_EQ(count("KIV][ASSERT_FAILURE", "Keyframe index out of bounds"), 0u);
    scene->mAnimation.instance_frame(1);
    EXPECT_EQ(count("KIV][ASSERT_FAILURE", "Keyframe index out of bounds"), 1u);
}

// A SubScene ahead of the file's own instances makes the table wider than the
// file: targets are searched among the file's records only, and the extra
// column keeps the runtime instance's pose.
TEST_F(SceneInstanceTest, AnimationTableWiderThanTheFileKeepsTheExtraColumns) {
    write_scene("pair.json", [&](SceneAsset& s) {
        s.instanceArray.push_back(mesh_instance(handle("a.glb"), float3(1, 0, 0)));
        s.instanceArray.push_back(mesh_instance(handle("b.glb"), float3(2, 0, 0)));
    });
    const std::string top = write_scene("top.json", [&](SceneAsset& s) {
        InstanceAsset sub;
        sub.type = EInstanceType::SubScene;
        sub.data.subscene.uri = handle("pair.json");
        sub.position = float3(0, 50, 0);
        s.instanceArray.push_back(sub);
        InstanceAsset own = mesh_instance(handle("c.glb"), float3(3, 0, 0));
        own.uuid = 7;
        s.instanceArray.push_back(own);
        s.animationArray.push_back(track(heap(), 99, 2));  // matches nothing
    });
    SceneInstance* scene = load(top);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->instance_count(), 3u);
    const SceneAnimation& animation = scene->animation();
    ASSERT_EQ(animation.frameCount, 2u);
    EXPECT_EQ(animation.instanceCount, 3u);
    EXPECT_EQ(count("KIV][ASSERT_FAILURE", "Assertion failed: i < mSize"), 0u) << "the search stays inside the file's records";
    expect_near3(animation.instanceFrames[1].transforms[2].position, float3(3, 0, 0));
}

TEST(FrameTransformsTest, InterpolatesPositionsLinearlyAndRotationsBySlerp) {
    Allocator* heap = memory_globals::default_allocator();
    FrameTransforms a(heap), b(heap), out(heap);
    a.transforms.resize(1);
    b.transforms.resize(1);
    b.transforms[0].position = float3(2, 4, 6);
    const f32 h = std::sqrt(0.5f);
    b.transforms[0].rotation = quaternion(0, h, 0, h);  // 90 degrees about y
    a.interpolate(b, 0.5f, out);
    ASSERT_EQ(out.transforms.size(), 1u);
    expect_near3(out.transforms[0].position, float3(1, 2, 3));
    EXPECT_NEAR(out.transforms[0].rotation.y, std::sin(0.3926991f), 1e-5f);
    EXPECT_NEAR(out.transforms[0].rotation.w, std::cos(0.3926991f), 1e-5f);

    ScopedLogCapture log;
    b.transforms.resize(2);
    a.interpolate(b, 0.5f, out);
    EXPECT_EQ(log.logger().count("FrameTransforms", "interpolate: Number of transforms does not match"), 1u);
    EXPECT_EQ(out.transforms.size(), 1u);
}

}  // namespace
