// Scene assets: a scene file loaded through the asset database, with every file
// it references acquired so that its reference fields hold asset ids.
#include <cstring>
#include <map>

#include "asset_model/scene_json.h"
#include "assetdb/asset_flags.h"
#include "assetdb/importer_entry_points.h"
#include "assetdb/scene_loader.h"
#include "test_support.h"

namespace {

struct Acquired {
    EAssetType type;
    std::string uri;
    u32 flags;
    u32 typeFlags;
};
std::vector<Acquired>* gAcquired = nullptr;

// Test stages of the referenced types: each records what it was asked for;
// a mesh whose file does not exist fails as the real loader would.
EAssetResult record_stage(const char* uri, AssetRecord* record, u32 typeFlags, u32) {
    gAcquired->push_back({record->type, uri, record->flags, typeFlags});
    if (record->type == EAssetType::Mesh && !std::filesystem::exists(uri)) return EAssetResult::URINotFound;
    return EAssetResult::Success;
}

// Stands in for the importers' URDF reader: one link mesh per robot.
bool fake_import_urdf(const u8* bytes, u64 size, const char* baseDirectory, SceneAsset& scene) {
    if (size >= 3 && std::memcmp(bytes, "bad", 3) == 0) {
        KIV_LOG_ERROR("URDF Importer", "URDF Importer: Not a robot description.");
        return false;
    }
    EXPECT_STREQ(baseDirectory, ".");
    InstanceAsset* link = scene.instanceArray.append_default(1);
    link->type = EInstanceType::Mesh;
    link->data.mesh.uri = string_cache_add("link.stl", 0, 0, false);
    return true;
}

class SceneAssetTest : public AssetDBTest {
protected:
    void SetUp() override {
        AssetDBTest::SetUp();
        gAcquired = &mAcquired;
        register_scene_loader();
        for (EAssetType type : {EAssetType::Mesh, EAssetType::Texture, EAssetType::Sampler, EAssetType::CameraProfile,
                                EAssetType::IBL, EAssetType::GaussianField, EAssetType::SparseGrid})
            db().register_stage(type, "record", record_stage);
    }
    void TearDown() override {
        set_importer_entry_points(ImporterEntryPoints{});
        AssetDBTest::TearDown();
        gAcquired = nullptr;
    }

    StringCacheId handle(const char* text) { return string_cache_add(text, 0, 0, false); }

    // Writes the scene built by fill as a scene file; its full path.
    template <class Fill>
    std::string write_scene(const std::string& relative, Fill fill) {
        SceneAsset scene(heap());
        fill(scene);
        String text(&heap());
        EXPECT_TRUE(write_scene_json(scene, text, true));
        return write_temp_file(relative, std::string(text.c_str(), text.length()));
    }
    AssetId load_scene_file(const std::string& path) {
        return db().acquire(path.c_str(), EAssetType::Scene, -1, AssetBlob{}, 0, true);
    }
    const SceneAsset& payload(AssetId scene) {
        const AssetBlob& blob = db().get_data(scene);
        EXPECT_EQ(blob.size, sizeof(SceneAsset));
        return *reinterpret_cast<const SceneAsset*>(blob.data);
    }
    AssetId id_of(const std::string& name, EAssetType type, i32 variant = -1) {
        return make_asset_id(name.c_str(), type, variant);
    }
    std::vector<std::string> assetdb_lines() {
        std::vector<std::string> lines;
        for (const std::string& line : log_lines())
            if (line.find("[ASSETDB]") != std::string::npos) lines.push_back(line);
        return lines;
    }

    std::vector<Acquired> mAcquired;
};

MaterialAsset textured_override(StringCacheId albedo, StringCacheId normal, StringCacheId emission,
                                StringCacheId sampler) {
    MaterialAsset m;
    m.properties = EMaterialProperty::AlbedoTexture | EMaterialProperty::NormalTexture |
                   EMaterialProperty::EmissionTexture | EMaterialProperty::Sampler;
    m.albedoTexture = albedo;
    m.normalTexture = normal;
    m.emissionTexture = emission;
    m.sampler = sampler;
    return m;
}

}  // namespace

TEST_F(SceneAssetTest, EveryReferenceBecomesTheIdOfALoadedAsset) {
    write_temp_file("scenes/assets/m/box.glb", "glb");
    const std::string path = write_scene("scenes/a.json", [&](SceneAsset& s) {
        s.rootFolder = handle("assets");
        s.instanceArray.resize(5);
        s.instanceArray[0].data.mesh.uri = handle("m/box.glb");
        s.instanceArray[0].convertAxis = true;
        s.instanceArray[1].data.mesh.uri = handle("m/part.stl");  // no such file
        s.instanceArray[2].type = EInstanceType::Primitive;
        s.instanceArray[2].data.primitive.type = EPrimitiveType::Box;
        s.instanceArray[2].matOverride = textured_override(handle("t/a.png"), handle("t/n.png"), handle("t/e.png"),
                                                           handle("linear_wrap"));
        s.instanceArray[3].data.mesh.uri = handle("m/box.glb");
        s.instanceArray[4].type = EInstanceType::DynamicMesh;
        s.cameraArray.resize(3);
        s.cameraArray[0].resolution = uint2(1920, 1080);
        s.cameraArray[0].cameraProfileURI = handle("p/cam.json");
        s.cameraArray[1].resolution = uint2(1920, 1080);
        s.cameraArray[1].cameraProfileURI = handle("p/cam.json");
        s.cameraArray[2].resolution = uint2(1024, 1024);
        s.cameraArray[2].cameraProfileURI = handle("p/cam.json");
        s.envMapArray.resize(2);
        s.envMapArray[0].texture = handle("sky.hdr");
        s.envMapArray[0].layout = EEnvMapLayout::VerticalCross;
        s.lightFieldArray.resize(2);
        s.lightFieldArray[0].type = ELightFieldType::GaussianField;
        s.lightFieldArray[0].uri = handle("lf/splat.ply");
        s.lightFieldArray[1].type = ELightFieldType::SparseGrid;  // no uri
    });
    const std::string dir = temp_dir() + "/scenes";
    const std::string root = dir + "/assets/";

    const AssetId scene = load_scene_file(path);
    const AssetRecord& record = db().get_record(scene);
    ASSERT_EQ(record.status, EAssetStatus::Ready) << log_text();
    EXPECT_EQ(record.result, EAssetResult::Success);
    EXPECT_EQ(record.format, EFileFormat::JSON);
    EXPECT_EQ(record.stage, StringCache::hash("load_scene"));

    f32 wide = 1920.0f / 1080.0f, square = 1.0f;
    u32 wideBits, squareBits;
    std::memcpy(&wideBits, &wide, 4);
    std::memcpy(&squareBits, &square, 4);
    const std::vector<std::tuple<EAssetType, std::string, u32>> expected = {
        {EAssetType::Mesh, root + "m/box.glb", MeshLoadFlags::ConvertAxis},
        {EAssetType::Mesh, root + "m/part.stl", MeshLoadFlags::Smooth},
        {EAssetType::Texture, root + "t/a.png", TextureFlags::Srgb},
        {EAssetType::Texture, root + "t/n.png", 0},
        {EAssetType::Texture, root + "t/e.png", 0},
        {EAssetType::Sampler, "linear_wrap", 0},
        {EAssetType::CameraProfile, root + "p/cam.json:1.7778", wideBits},
        {EAssetType::CameraProfile, root + "p/cam.json:1.0000", squareBits},
        {EAssetType::IBL, root + "sky.hdr", u32(EEnvMapLayout::VerticalCross)},
        {EAssetType::GaussianField, root + "lf/splat.ply", 0},
        {EAssetType::SparseGrid, root, 0},
    };
    ASSERT_EQ(mAcquired.size(), expected.size()) << log_text();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(mAcquired[i].type, std::get<0>(expected[i])) << i;
        EXPECT_EQ(mAcquired[i].uri, std::get<1>(expected[i])) << i;
        EXPECT_EQ(mAcquired[i].flags, std::get<2>(expected[i])) << i;
    }

    const SceneAsset& s = payload(scene);
    const AssetId box = id_of(root + "m/box.glb", EAssetType::Mesh);
    // Keyed by what is made of the files: a smoothed mesh (every STL file), an
    // sRGB albedo (the glTF file is not converted without force).
    const AssetId part = id_of(root + "m/part.stl", EAssetType::Mesh, 1);
    EXPECT_EQ(s.instanceArray[0].data.mesh.uri, box);
    EXPECT_EQ(s.instanceArray[1].data.mesh.uri, part);
    EXPECT_EQ(s.instanceArray[3].data.mesh.uri, box);
    const MaterialAsset& m = s.instanceArray[2].matOverride;
    EXPECT_EQ(m.albedoTexture, id_of(root + "t/a.png", EAssetType::Texture, TextureFlags::Srgb));
    EXPECT_EQ(m.normalTexture, id_of(root + "t/n.png", EAssetType::Texture));
    EXPECT_EQ(m.armTexture, 0u);
    EXPECT_EQ(m.emissionTexture, id_of(root + "t/e.png", EAssetType::Texture));
    EXPECT_EQ(m.sampler, id_of("linear_wrap", EAssetType::Sampler));
    const AssetId wideProfile = id_of(root + "p/cam.json:1.7778", EAssetType::CameraProfile);
    EXPECT_EQ(s.cameraArray[0].cameraProfileURI, wideProfile);
    EXPECT_EQ(s.cameraArray[1].cameraProfileURI, wideProfile);
    EXPECT_EQ(s.cameraArray[2].cameraProfileURI, id_of(root + "p/cam.json:1.0000", EAssetType::CameraProfile));
    EXPECT_EQ(s.envMapArray[0].texture, id_of(root + "sky.hdr", EAssetType::IBL));
    EXPECT_EQ(s.envMapArray[1].texture, 0u);
    EXPECT_EQ(s.lightFieldArray[0].uri, id_of(root + "lf/splat.ply", EAssetType::GaussianField));
    EXPECT_EQ(s.lightFieldArray[1].uri, id_of(root, EAssetType::SparseGrid));

    // A reference that fails does not fail the scene; its asset shows it.
    EXPECT_EQ(db().get_record(box).status, EAssetStatus::Ready);
    EXPECT_EQ(db().get_record(part).status, EAssetStatus::Failed);
    EXPECT_EQ(db().get_record(part).result, EAssetResult::URINotFound);
    EXPECT_EQ(db().get_refcount(box), 1);  // one reference, held by the scene
    EXPECT_EQ(db().get_refcount(wideProfile), 1);
    ASSERT_NE(db().find_dependencies(scene), nullptr);
    EXPECT_EQ(db().find_dependencies(scene)->size(), expected.size());
    EXPECT_TRUE(assetdb_lines().empty()) << log_text();

    // Releasing the scene releases everything it pulled in.
    EXPECT_EQ(db().release(scene, true).status, EAssetStatus::Empty);
    EXPECT_EQ(db().record_count(), 0u);
}

// A scene in one folder whose "asset_root_path" is another, absolute folder
// finds every kind of reference there (it looked under the scene's folder for
// the absolute path); a relative root is taken from the scene's folder. The
// names carry no doubled separator and no "." element, however the root is
// written; ".." stays as written.
TEST_F(SceneAssetTest, EveryReferenceIsFoundUnderAnAbsoluteOrARelativeRootFolder) {
    for (const char* file : {"B/m/box.obj", "B/m/sub.obj", "B/t/a.png", "B/p/cam.json", "B/sky.hdr", "B/lf/splat.ply"})
        write_temp_file(file, "x");
    write_scene("B/sub.json", [&](SceneAsset& s) {
        s.instanceArray.resize(1);
        s.instanceArray[0].data.mesh.uri = handle("m/sub.obj");
    });
    const std::string b = temp_dir() + "/B";
    const struct {
        std::string root;
        std::string prefix;  // of every name acquired
    } roots[] = {
        {b, b + "/"},
        {temp_dir() + "//B//", b + "/"},
        {"../B", temp_dir() + "/A/../B/"},
        {"./..//B/", temp_dir() + "/A/../B/"},
    };
    for (const auto& r : roots) {
        SCOPED_TRACE(r.root);
        const std::string path = write_scene("A/scene.json", [&](SceneAsset& s) {
            s.rootFolder = handle(r.root.c_str());
            s.instanceArray.resize(3);
            s.instanceArray[0].data.mesh.uri = handle("m/box.obj");
            s.instanceArray[1].type = EInstanceType::Primitive;
            s.instanceArray[1].matOverride = textured_override(handle("./t//a.png"), 0, 0, 0);
            s.instanceArray[2].type = EInstanceType::SubScene;
            s.instanceArray[2].data.subscene.uri = handle("sub.json");
            s.cameraArray.resize(1);
            s.cameraArray[0].cameraProfileURI = handle("p/cam.json");
            s.envMapArray.resize(1);
            s.envMapArray[0].texture = handle("sky.hdr");
            s.lightFieldArray.resize(1);
            s.lightFieldArray[0].uri = handle("lf/splat.ply");
        });
        mAcquired.clear();
        clear_log();
        const AssetId scene = load_scene_file(path);
        ASSERT_EQ(db().get_record(scene).status, EAssetStatus::Ready) << log_text();
        const std::vector<std::pair<EAssetType, std::string>> expected = {
            {EAssetType::Mesh, r.prefix + "m/box.obj"},
            {EAssetType::Texture, r.prefix + "t/a.png"},
            {EAssetType::Mesh, r.prefix + "m/sub.obj"},  // the sub-scene's own, beside it
            {EAssetType::CameraProfile, r.prefix + "p/cam.json:1.0000"},
            {EAssetType::IBL, r.prefix + "sky.hdr"},
            {EAssetType::GaussianField, r.prefix + "lf/splat.ply"},
        };
        ASSERT_EQ(mAcquired.size(), expected.size()) << log_text();
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(mAcquired[i].type, expected[i].first) << i;
            EXPECT_EQ(mAcquired[i].uri, expected[i].second) << i;
            std::string file = mAcquired[i].uri;
            if (mAcquired[i].type == EAssetType::CameraProfile) file.resize(file.rfind(':'));
            EXPECT_TRUE(std::filesystem::exists(file)) << file;
        }
        const SceneAsset& loaded = payload(scene);
        EXPECT_EQ(loaded.instanceArray[2].data.subscene.uri, id_of(r.prefix + "sub.json", EAssetType::Scene));
        EXPECT_EQ(db().get_record(loaded.instanceArray[2].data.subscene.uri).status, EAssetStatus::Ready);
        EXPECT_TRUE(assetdb_lines().empty()) << log_text();
        db().release(scene, true);
        EXPECT_EQ(db().record_count(), 0u);
    }
}

// The renderer's load reads scene files with the same reader as the SDK:
// elements of an unknown type or without their type are left out with one
// line each naming the file, and no light of no kind reaches the scene.
TEST_F(SceneAssetTest, ElementsOfNoKnownTypeAreLeftOutOfALoadedSceneWithOneLineEach) {
    const std::string path = write_temp_file("odd.json", R"({"version": 1,
        "instance_array": [{"type": "primitive", "primitive_type": "box"},
                           {"instance_type": "primitive", "primitive_type": "cone"},
                           {"instance_type": "primitive", "primitive_type": "box", "uuid": 3}],
        "camera_array": [{"anti_aliasing": "taa"}],
        "light_array": [{"type": "laser"}, {"intensity": 2}, {"type": "point", "unit": "watt", "uuid": 9}]})");
    const AssetId scene = load_scene_file(path);
    ASSERT_EQ(db().get_record(scene).status, EAssetStatus::Ready) << log_text();
    const SceneAsset& s = payload(scene);
    ASSERT_EQ(s.instanceArray.size(), 1u);
    EXPECT_EQ(s.instanceArray[0].uuid, 3u);
    ASSERT_EQ(s.lightArray.size(), 1u);
    EXPECT_EQ(s.lightArray[0].type, ELightType::Point);
    EXPECT_EQ(s.lightArray[0].unit, ELightUnit::Lux);
    EXPECT_EQ(s.cameraArray[0].antiAliasing, EAntiAliasing::Off);
    const std::string at = "[WARNING][SceneAssetImporter] ";
    const std::string of = " of " + path + ": ";
    const std::string types = "(expected \"primitive\", \"dynamic_mesh\", \"mesh\" or \"subscene\"); the element "
                              "is skipped.";
    const std::string kinds = "(expected \"directional\", \"point\", \"spot\" or \"area\"); the element is "
                              "skipped.";
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  at + "instance_array element 0" + of + "\"instance_type\" is missing " + types,
                  at + "instance_array element 1" + of + "\"primitive_type\" cannot be \"cone\" (expected \"plane\", "
                       "\"sphere\", \"cylinder\", \"capsule\" or \"box\"); the element is skipped.",
                  at + "camera_array element 0" + of + "\"anti_aliasing\" cannot be \"taa\" (expected \"none\", "
                       "\"fxaa\", \"smaa\", \"msaa_2x\", \"msaa_4x\" or \"msaa_8x\"); it is ignored.",
                  at + "light_array element 0" + of + "\"type\" cannot be \"laser\" " + kinds,
                  at + "light_array element 1" + of + "\"type\" is missing " + kinds,
                  at + "light_array element 2" + of + "\"unit\" cannot be \"watt\" (expected \"lux\", \"lumen\", "
                       "\"candela\", \"nit\" or \"ev100\"); it is ignored."}));
    db().release(scene, true);
}

TEST_F(SceneAssetTest, MaterialOverridesResolveByPropertiesNotByTheirBits) {
    // Any nonzero `properties` resolves every handle that is set; 0 resolves none.
    SceneAsset scene(heap());
    scene.instanceArray.resize(3);
    for (InstanceAsset& instance : scene.instanceArray) {
        instance.type = EInstanceType::Primitive;
        instance.matOverride.albedoTexture = handle("a.png");
        instance.matOverride.sampler = handle("nearest_clamp");
    }
    scene.instanceArray[0].matOverride.properties = u32(EMaterialProperty::Metalness);
    scene.instanceArray[1].matOverride.properties = 0;
    scene.instanceArray[2].type = EInstanceType::SubScene;  // no material override for sub-scenes
    scene.instanceArray[2].data.subscene.uri = handle("s.json");
    scene.instanceArray[2].matOverride.properties = u32(EMaterialProperty::Metalness);
    db().set_load_flags(3, EAssetType::Mesh);
    resolve_instance_references(scene, "dir");
    EXPECT_EQ(scene.instanceArray[0].matOverride.albedoTexture,
              id_of("dir/a.png", EAssetType::Texture, TextureFlags::Srgb));
    EXPECT_EQ(scene.instanceArray[0].matOverride.sampler, id_of("nearest_clamp", EAssetType::Sampler));
    EXPECT_EQ(scene.instanceArray[1].matOverride.albedoTexture, handle("a.png"));
    EXPECT_EQ(scene.instanceArray[1].matOverride.sampler, handle("nearest_clamp"));
    EXPECT_EQ(scene.instanceArray[2].matOverride.albedoTexture, handle("a.png"));
    // The sub-scene (a missing file) failed; the flags are back all the same.
    EXPECT_EQ(db().get_record(scene.instanceArray[2].data.subscene.uri).result, EAssetResult::URINotFound);
    EXPECT_EQ(db().get_load_flags(EAssetType::Mesh), 3u);
}

TEST_F(SceneAssetTest, AJsonSceneWithoutEntitiesLoadsEmpty) {
    const AssetId scene = load_scene_file(write_temp_file("empty.json", "{}"));
    ASSERT_EQ(db().get_record(scene).status, EAssetStatus::Ready) << log_text();
    const SceneAsset& s = payload(scene);
    EXPECT_EQ(s.instanceArray.size() + s.cameraArray.size() + s.envMapArray.size() + s.lightFieldArray.size() +
                  s.lightArray.size() + s.animationArray.size(),
              0u);
    EXPECT_EQ(s.allocator, &heap());
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(SceneAssetTest, SubScenesRaiseTheMeshLoadFlagsForTheirNestedLoad) {
    write_scene("sub.json", [&](SceneAsset& s) {
        s.instanceArray.resize(1);
        s.instanceArray[0].data.mesh.uri = handle("m.obj");
    });
    write_temp_file("robot.urdf", "<robot/>");
    const std::string path = write_scene("main.json", [&](SceneAsset& s) {
        s.instanceArray.resize(3);
        s.instanceArray[0].type = EInstanceType::SubScene;
        s.instanceArray[0].data.subscene.uri = handle("sub.json");
        s.instanceArray[0].convertAxis = true;
        s.instanceArray[0].smooth = true;
        s.instanceArray[1].type = EInstanceType::SubScene;
        s.instanceArray[1].data.subscene.uri = handle("robot.urdf");
        s.instanceArray[1].convertAxis = true;
        s.instanceArray[2].data.mesh.uri = handle("top.obj");
    });
    ImporterEntryPoints importers;
    importers.import_urdf = fake_import_urdf;
    set_importer_entry_points(importers);
    db().set_load_flags(16, EAssetType::Mesh);

    const AssetId scene = load_scene_file(path);
    ASSERT_EQ(db().get_record(scene).status, EAssetStatus::Ready) << log_text();
    const std::string dir = temp_dir();
    ASSERT_EQ(mAcquired.size(), 3u);
    EXPECT_EQ(mAcquired[0].uri, dir + "/m.obj");
    EXPECT_EQ(mAcquired[0].typeFlags, 16u | MeshLoadFlags::ConvertAxis | MeshLoadFlags::Smooth);
    EXPECT_EQ(mAcquired[1].uri, dir + "/link.stl");
    EXPECT_EQ(mAcquired[1].typeFlags, 16u | MeshLoadFlags::ForceConvertAxis);
    EXPECT_EQ(mAcquired[1].flags, MeshLoadFlags::Smooth);
    EXPECT_EQ(mAcquired[2].typeFlags, 16u);
    EXPECT_EQ(db().get_load_flags(EAssetType::Mesh), 16u);

    // The tree: main -> sub -> m.obj, main -> robot -> link.stl, main -> top.obj.
    // Each sub-scene is keyed by the choices its meshes load with: the sub
    // smoothed (1) and converted (2), the robot converted whatever the format (4).
    const AssetId sub = id_of(dir + "/sub.json", EAssetType::Scene, 3);
    const AssetId robot = id_of(dir + "/robot.urdf", EAssetType::Scene, 4);
    EXPECT_EQ(payload(scene).instanceArray[0].data.subscene.uri, sub);
    EXPECT_EQ(payload(scene).instanceArray[1].data.subscene.uri, robot);
    EXPECT_EQ(db().get_record(robot).format, EFileFormat::URDF);
    // Both nested meshes are keyed as smoothed (1) and converted (2) by the raised flags.
    EXPECT_EQ(payload(robot).instanceArray[0].data.mesh.uri, id_of(dir + "/link.stl", EAssetType::Mesh, 3));
    EXPECT_EQ(db().find_dependencies(scene)->size(), 3u);
    EXPECT_EQ((*db().find_dependencies(sub))[0], id_of(dir + "/m.obj", EAssetType::Mesh, 3));

    // At shut-down the root scene takes the whole tree with it.
    clear_log();
    destroy_asset_db();
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[WARNING][ASSETDB] Auto-destroying asset [" +
                                                    std::to_string(scene) + "] during shutdown: " + path});
}

// A sub-scene is keyed by the choices its meshes load with, those handed
// down by the scenes above it included: placed with other choices it is
// another asset whose meshes are those of the same file placed directly with
// them, and placed again with the same choices it is the same asset. A
// robot converted inside a converted work-cell is the robot converted alone.
TEST_F(SceneAssetTest, ASubSceneIsKeyedByTheChoicesItsMeshesLoadWith) {
    write_temp_file("m.obj", "obj");
    write_temp_file("link.stl", "stl");
    write_temp_file("robot.urdf", "<robot/>");
    auto place = [&](SceneAsset& s, const char* file, bool convertAxis, bool smooth) {
        InstanceAsset* i = s.instanceArray.append_default(1);
        i->type = EInstanceType::SubScene;
        i->data.subscene.uri = handle(file);
        i->convertAxis = convertAxis;
        i->smooth = smooth;
    };
    write_scene("post.json", [&](SceneAsset& s) {
        s.instanceArray.resize(1);
        s.instanceArray[0].data.mesh.uri = handle("m.obj");
    });
    write_scene("cell.json", [&](SceneAsset& s) {
        place(s, "post.json", false, false);
        place(s, "robot.urdf", true, false);
    });
    const std::string path = write_scene("main.json", [&](SceneAsset& s) {
        place(s, "post.json", true, false);
        place(s, "post.json", false, false);
        place(s, "post.json", false, true);
        place(s, "post.json", false, false);
        place(s, "cell.json", false, true);
        place(s, "cell.json", true, false);
        place(s, "robot.urdf", true, false);
    });
    ImporterEntryPoints importers;
    importers.import_urdf = fake_import_urdf;
    set_importer_entry_points(importers);

    const AssetId scene = load_scene_file(path);
    ASSERT_EQ(db().get_record(scene).status, EAssetStatus::Ready) << log_text();
    const std::string dir = temp_dir();
    const SceneAsset& top = payload(scene);
    const AssetId post = id_of(dir + "/post.json", EAssetType::Scene);
    const AssetId converted = id_of(dir + "/post.json", EAssetType::Scene, 2);
    const AssetId smoothed = id_of(dir + "/post.json", EAssetType::Scene, 1);
    EXPECT_EQ(top.instanceArray[0].data.subscene.uri, converted);
    EXPECT_EQ(top.instanceArray[1].data.subscene.uri, post);
    EXPECT_EQ(top.instanceArray[2].data.subscene.uri, smoothed);
    EXPECT_EQ(top.instanceArray[3].data.subscene.uri, post) << "the same choices, the same asset";
    EXPECT_EQ(db().get_refcount(post), 1);
    // Each holds the mesh as the same file placed directly with its choices.
    EXPECT_EQ(payload(converted).instanceArray[0].data.mesh.uri, id_of(dir + "/m.obj", EAssetType::Mesh, 2));
    EXPECT_EQ(payload(post).instanceArray[0].data.mesh.uri, id_of(dir + "/m.obj", EAssetType::Mesh));
    EXPECT_EQ(payload(smoothed).instanceArray[0].data.mesh.uri, id_of(dir + "/m.obj", EAssetType::Mesh, 1));

    // The smoothed cell hands its choice down: its post is the smoothed post,
    // its robot smoothed and converted (5). The converted cell's post is the
    // converted post, and its robot the robot converted alone (4).
    const AssetId smoothCell = id_of(dir + "/cell.json", EAssetType::Scene, 1);
    const AssetId convertedCell = id_of(dir + "/cell.json", EAssetType::Scene, 2);
    ASSERT_EQ(top.instanceArray[4].data.subscene.uri, smoothCell);
    ASSERT_EQ(top.instanceArray[5].data.subscene.uri, convertedCell);
    EXPECT_EQ(payload(smoothCell).instanceArray[0].data.subscene.uri, smoothed);
    EXPECT_EQ(payload(smoothCell).instanceArray[1].data.subscene.uri, id_of(dir + "/robot.urdf", EAssetType::Scene, 5));
    EXPECT_EQ(payload(convertedCell).instanceArray[0].data.subscene.uri, converted);
    const AssetId robot = id_of(dir + "/robot.urdf", EAssetType::Scene, 4);
    EXPECT_EQ(payload(convertedCell).instanceArray[1].data.subscene.uri, robot);
    EXPECT_EQ(top.instanceArray[6].data.subscene.uri, robot);
    // Each mesh asset loaded once: m.obj three ways, the robot's STL (always
    // smoothed) converted.
    u32 objLoads = 0, stlLoads = 0;
    for (const Acquired& a : mAcquired) {
        objLoads += a.uri == dir + "/m.obj" ? 1 : 0;
        stlLoads += a.uri.find("link.stl") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(objLoads, 3u);
    EXPECT_EQ(stlLoads, 1u);
    EXPECT_EQ(db().get_load_flags(EAssetType::Mesh), 0u);

    db().release(scene, true);
    EXPECT_EQ(db().record_count(), 0u);
}

TEST_F(SceneAssetTest, AUrdfSceneWithoutItsImporterFailsWithOneLine) {
    const std::string path = write_temp_file("robot.urdf", "<robot/>");
    const AssetId scene = load_scene_file(path);
    const AssetRecord& record = db().get_record(scene);
    EXPECT_EQ(record.status, EAssetStatus::Failed);
    EXPECT_EQ(record.result, EAssetResult::InvalidData);
    EXPECT_EQ(record.buffer.data, nullptr);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[ERROR][ASSETDB] No URDF importer is available for scene: " + path});

    // A robot the importer rejects fails the same way after the importer's line.
    ImporterEntryPoints importers;
    importers.import_urdf = fake_import_urdf;
    set_importer_entry_points(importers);
    clear_log();
    const std::string badPath = write_temp_file("bad.urdf", "bad robot");
    const AssetId bad = load_scene_file(badPath);
    EXPECT_EQ(db().get_record(bad).status, EAssetStatus::Failed);
    EXPECT_EQ(db().get_record(bad).buffer.data, nullptr);
    EXPECT_EQ(assetdb_lines(), std::vector<std::string>{"[ERROR][ASSETDB] Failed to parse scene file: " + badPath});
}

TEST_F(SceneAssetTest, BrokenSceneFilesFailCleanly) {
    struct Case {
        const char* file;
        bool exists;
        std::string content;
        EAssetResult result;
        const char* line;     // the one ASSETDB line, before the path
    } cases[] = {
        {"missing.json", false, "", EAssetResult::URINotFound,
         "[ERROR][ASSETDB] Failed to read scene file: %s (URI Not Found)"},
        {"empty.json", true, "", EAssetResult::InvalidData,
         "[ERROR][ASSETDB] Failed to read scene file: %s (Invalid Data)"},
        {"model.gltf", true, "{}", EAssetResult::InvalidData, "[ERROR][ASSETDB] Unsupported scene format for: %s"},
        {"broken.json", true, "{\"instance_array\": [", EAssetResult::InvalidData,
         "[ERROR][ASSETDB] Failed to parse scene file: %s"},
        {"future.json", true, "{\"version\": 2}", EAssetResult::InvalidData,
         "[ERROR][ASSETDB] Failed to parse scene file: %s"},
        {"array.json", true, "[1, 2]", EAssetResult::InvalidData, "[ERROR][ASSETDB] Failed to parse scene file: %s"},
        {"binary.json", true, std::string("\x00\xff\xfe garbage", 12), EAssetResult::InvalidData,
         "[ERROR][ASSETDB] Failed to parse scene file: %s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = c.exists ? write_temp_file(c.file, c.content) : temp_dir() + "/" + c.file;
        clear_log();
        const AssetId scene = load_scene_file(path);
        const AssetRecord& record = db().get_record(scene);
        EXPECT_EQ(record.status, EAssetStatus::Failed);
        EXPECT_EQ(record.result, c.result);
        EXPECT_EQ(record.buffer.data, nullptr);
        EXPECT_EQ(record.buffer.size, 0u);
        char expected[1024];
        std::snprintf(expected, sizeof(expected), c.line, path.c_str());
        EXPECT_EQ(assetdb_lines(), std::vector<std::string>{expected}) << log_text();
        // Nothing else is said but the JSON reader's reason (for a version it
        // does not know, that the version is the reason).
        for (const std::string& line : log_lines()) {
            if (line.find("[ASSETDB]") == std::string::npos) {
                const std::string reason = c.file == std::string("future.json")
                                               ? "[ERROR][SceneAsset] parse_scene_json: " + path +
                                                     ": \"version\" is 2, not 1: this reader knows version 1 only; "
                                                     "the scene is not read."
                                               : "[ERROR][SceneAsset] Error while parsing the json data: ";
                EXPECT_EQ(line.rfind(reason, 0), 0u) << line;
            }
        }
        db().release(scene, true);
    }
    EXPECT_EQ(db().record_count(), 0u);
}

// A scene that includes itself, directly or through another scene and under
// whatever path, leaves that sub-scene out with one line: a scene holding a
// reference to itself outlived its last release (and a reload after an edit
// then gave the old scene).
TEST_F(SceneAssetTest, SubSceneCyclesAreLeftOutWithOneLine) {
    const std::string dir = temp_dir();
    auto includes = [&](const char* sub) {
        return [&, sub](SceneAsset& s) {
            s.instanceArray.resize(2);
            s.instanceArray[0].type = EInstanceType::SubScene;
            s.instanceArray[0].data.subscene.uri = handle(sub);
            s.instanceArray[1].data.mesh.uri = handle("m.obj");
        };
    };
    const std::string loop = write_scene("loop.json", includes("loop.json"));
    const std::string a = write_scene("a.json", includes("b.json"));
    write_scene("b.json", includes("./sub/../a.json"));
    std::filesystem::create_directories(dir + "/sub");

    clear_log();
    const AssetId self = load_scene_file(loop);
    ASSERT_EQ(db().get_record(self).status, EAssetStatus::Ready) << log_text();
    EXPECT_EQ(assetdb_lines(), std::vector<std::string>{"[WARNING][ASSETDB] Scene " + loop +
                                                        " includes itself through the sub-scene " + dir +
                                                        "/loop.json: the sub-scene is left out."});
    EXPECT_EQ(payload(self).instanceArray[0].data.subscene.uri, 0u);
    EXPECT_NE(payload(self).instanceArray[1].data.mesh.uri, 0u);  // the rest resolves
    EXPECT_EQ(db().get_refcount(self), 1);

    clear_log();
    const AssetId first = load_scene_file(a);
    ASSERT_EQ(db().get_record(first).status, EAssetStatus::Ready) << log_text();
    const AssetId second = payload(first).instanceArray[0].data.subscene.uri;
    EXPECT_EQ(second, id_of(dir + "/b.json", EAssetType::Scene));
    EXPECT_EQ(payload(second).instanceArray[0].data.subscene.uri, 0u);
    EXPECT_EQ(assetdb_lines(), std::vector<std::string>{"[WARNING][ASSETDB] Scene " + a +
                                                        " includes itself through the sub-scene " + dir +
                                                        "/sub/../a.json: the sub-scene is left out."});
    EXPECT_EQ(db().get_refcount(first), 1);

    // Released, each takes its whole tree with it.
    db().release(self, true);
    db().release(first, true);
    EXPECT_EQ(db().record_count(), 0u);
}

TEST_F(SceneAssetTest, SceneDirectoryAndJoinedPaths) {
    const struct {
        const char* path;
        const char* directory;
    } directories[] = {
        {"scenes/a.json", "scenes"}, {"a.json", "./"},          {"", "./"},
        {"/a.json", "/"},            {"a//b.json", "a"},        {"C:/x.json", "C:/"},
        {"C:x.json", "C:"},          {"d\\sub\\a.json", "d\\sub"}, {"//server/a.json", "//server/"},
        {"/data/s/a.json", "/data/s"},
    };
    for (const auto& c : directories) {
        String out(&heap());
        scene_directory(c.path, out);
        EXPECT_STREQ(out.c_str(), c.directory) << c.path;
    }

    // Names are joined without doubled separators and "." elements, so that one
    // file is one name whoever names it; ".." stays as written (the folder
    // before it may be a link to elsewhere). An absolute root folder takes the
    // place of the scene's folder; an absolute name stands alone.
    SceneAsset scene(heap());
    const struct {
        const char* rootFolder;
        const char* directory;
        const char* uri;
        const char* joined;
    } joins[] = {
        {"assets", "scenes", "m/box.glb", "scenes/assets/m/box.glb"},
        {nullptr, "scenes", "m/box.glb", "scenes/m/box.glb"},
        {nullptr, "./", "x.obj", "x.obj"},
        {"assets/", "scenes", "big.png", "scenes/assets/big.png"},
        {"./assets//", "scenes", ".//t/./big.png", "scenes/assets/t/big.png"},
        {"assets\\t", "d\\sub", "a\\b.png", "d/sub/assets/t/a/b.png"},
        {"..", "scenes", "../m/box.glb", "scenes/../../m/box.glb"},
        {"assets", "/data/scenes", "m/../m/box.glb", "/data/scenes/assets/m/../m/box.glb"},
        {".", "./", "./x.obj", "x.obj"},
        {"assets", "/", "x.obj", "/assets/x.obj"},
        {"assets", "scenes", "t/", "scenes/assets/t/"},
        // An absolute root folder, in each form the platforms know.
        {"/data/assets", "scenes", "m/box.glb", "/data/assets/m/box.glb"},
        {"/data/assets/", "/other/scenes", "./m//box.glb", "/data/assets/m/box.glb"},
        {"C:/data", "scenes", "x.glb", "C:/data/x.glb"},
        {"C:\\data\\", "scenes", "x.glb", "C:/data/x.glb"},
        {"//server/share", "scenes", "x.glb", "//server/share/x.glb"},
        {"/", "scenes", "x.glb", "/x.glb"},
        {"C:data", "scenes", "x.glb", "scenes/C:data/x.glb"},  // drive-relative: not absolute
        // An absolute name.
        {"assets", "scenes", "C:/data/x.glb", "C:/data/x.glb"},
        {"assets", "scenes", "/data/x.glb", "/data/x.glb"},
        {"/data/assets", "scenes", "/other//x.glb", "/other/x.glb"},
        {"assets", "scenes", "//server/x.glb", "//server/x.glb"},
        {"assets", "scenes", "C:x.glb", "scenes/assets/C:x.glb"},
        // No name: the folder, which names no file.
        {"assets", "scenes", nullptr, "scenes/assets/"},
        {nullptr, "./", nullptr, "./"},
        {"/data/assets", "scenes", nullptr, "/data/assets/"},
    };
    for (const auto& c : joins) {
        scene.rootFolder = c.rootFolder ? handle(c.rootFolder) : 0;
        String out(&heap());
        join_scene_relative_path(scene, c.uri ? handle(c.uri) : 0, c.directory, out);
        EXPECT_STREQ(out.c_str(), c.joined) << (c.uri ? c.uri : "0");
    }
}

// A file named "package://PKG/rest" (a robot's mesh or texture) is taken
// beside the robot file first; when nothing is there, from its package: the
// nearest folder named PKG among the robot file's folder and its ancestors, or
// a folder PKG inside one of those ancestors. When none holds the file, the
// nearest package folder names what is missing; without any, the path beside
// the robot file stays, as it does for a name without "package://".
TEST_F(SceneAssetTest, PackagePathsAreLookedUpInTheRobotsPackage) {
    for (const char* file : {"ws/src/bot/meshes/body.stl", "ws/src/bot/urdf/robot.urdf", "ws/src/desc/urdf/robot.urdf",
                             "ws/src/old/bot/meshes/body.stl"})
        write_temp_file(file, "x");
    const std::string ws = temp_dir() + "/ws/src";
    SceneAsset scene(heap());
    scene.rootFolder = handle(".");
    const struct {
        const char* directory;  // the robot file's folder, under the workspace
        const char* uri;
        std::string joined;
    } cases[] = {
        // The usual layout: the package's urdf folder names its meshes.
        {"bot/urdf", "package://bot/meshes/body.stl", ws + "/bot/meshes/body.stl"},
        {"bot", "package://bot/meshes/body.stl", ws + "/bot/meshes/body.stl"},
        // Another package of the workspace.
        {"desc/urdf", "package://bot/meshes/body.stl", ws + "/bot/meshes/body.stl"},
        // Beside the robot file comes first.
        {"old", "package://bot/meshes/body.stl", ws + "/old/bot/meshes/body.stl"},
        {"bot/urdf", "package://bot/meshes/gone.stl", ws + "/bot/meshes/gone.stl"},
        {"bot/urdf", "package://nowhere/meshes/body.stl", ws + "/bot/urdf/nowhere/meshes/body.stl"},
        {"bot/urdf", "bot/meshes/body.stl", ws + "/bot/urdf/bot/meshes/body.stl"},
        {"bot/urdf", "package://bot", ws + "/bot/urdf/bot"},
    };
    for (const auto& c : cases) {
        String out(&heap());
        join_scene_relative_path(scene, handle(c.uri), (ws + "/" + c.directory).c_str(), out);
        EXPECT_EQ(std::string(out.c_str()), c.joined) << c.directory << " " << c.uri;
    }

    // A scene's meshes and textures named so load from the package.
    write_temp_file("ws/src/bot/textures/wood.png", "x");
    const std::string path = write_scene("ws/src/bot/scenes/a.json", [&](SceneAsset& s) {
        s.instanceArray.resize(1);
        s.instanceArray[0].data.mesh.uri = handle("package://bot/meshes/body.stl");
        s.instanceArray[0].matOverride = textured_override(handle("package://bot/textures/wood.png"), 0, 0, 0);
    });
    const AssetId loaded = load_scene_file(path);
    ASSERT_EQ(db().get_record(loaded).status, EAssetStatus::Ready) << log_text();
    const InstanceAsset& instance = payload(loaded).instanceArray[0];
    // Keyed as a smoothed mesh (every STL file) and as an sRGB albedo.
    EXPECT_EQ(instance.data.mesh.uri, id_of(ws + "/bot/meshes/body.stl", EAssetType::Mesh, 1));
    EXPECT_EQ(db().get_record(instance.data.mesh.uri).status, EAssetStatus::Ready) << log_text();
    EXPECT_EQ(instance.matOverride.albedoTexture,
              id_of(ws + "/bot/textures/wood.png", EAssetType::Texture, TextureFlags::Srgb));
}

TEST_F(SceneAssetTest, ReleaseCallbackChecksTheBuffer) {
    AssetRecord record = kAssetRecordNotFound;
    record.status = EAssetStatus::Ready;
    EXPECT_EQ(release_scene_asset("x.json", &record), EAssetResult::Success);
    u8 bytes[4];
    record.buffer = AssetBlob{4, bytes};  // not a scene: reported, left alone
    release_scene_asset("x.json", &record);
    record.status = EAssetStatus::Created;
    release_scene_asset("x.json", &record);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"[ERROR][KIV][ASSERT_FAILURE] Incorrect buffer for scene file",
                                                     "[ERROR][KIV][ASSERT_FAILURE] Incorrect buffer for scene file",
                                                     "[ERROR][KIV][ASSERT_FAILURE] Scene asset buffer should be empty"}));
}
