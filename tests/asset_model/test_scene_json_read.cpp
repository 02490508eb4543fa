// Scene JSON reader: every key, the version rule, the skip and reject rules, the
// reader's messages, and malformed input that must neither crash nor overrun.

#include "test_support.h"

#include "asset_model/scene_json.h"
#include "core/linear_allocator.h"
#include "core/scratch_scope.h"
#include "scene_samples.h"

#include <cstring>
#include <string>

namespace {

class SceneJsonReadTest : public AssetModelTest {
protected:
    // Reads with no file name, so warnings carry only the element index; the "of dir/scene.json"
    // lines further down show the other form.
    bool read(const std::string& text, SceneAsset& scene) { return parse_scene_json(text.data(), text.size(), scene); }
    // Turns a string cache id back into its text. Several tests expect id 0 where no text, or only
    // an empty one, was read.
    std::string text_of(StringCacheId value) { return string_cache_lookup(value); }
};

TEST_F(SceneJsonReadTest, EveryKeyIsRead) {
    // Every key of each array appears, and the instances and lights cover every instance type and
    // light type once.
    const char* text = R"({
        "version": 1, "asset_root_path": "root/dir",
        "instance_array": [
            {"uuid": 11, "name": "n", "position": [1, 2, 3], "rotation": [0, 0, 0, 3], "scale": [4, 5, 6],
             "smooth": true, "convert_axis": true, "instance_type": "primitive", "primitive_type": "cylinder",
             "material_override": {"opacity_type": "transparent", "cutoff": true, "double_sided": true,
                "normal_mode": "none", "albedo_color": [0.1, 0.2, 0.3], "opacity": 0.4, "emission": [1, 2, 3],
                "perceptual_roughness": 0.6, "metalness": 0.7, "cutoff_value": 0.8, "anisotropy": 0.9,
                "uv_scale": [2, 4], "albedo_texture": "a", "normal_texture": "b", "arm_texture": "c",
                "emission_texture": "d", "sampler": "point_clamp"}},
            {"instance_type": "dynamic_mesh", "num_vertices": 12, "num_triangles": 4, "dynamic_connectivity": true},
            {"instance_type": "subscene", "uri": "sub.json"},
            {"instance_type": "mesh", "uri": "mesh.glb", "material_override": {"normal_mode": "mirror"}}
        ],
        "camera_array": [{"uuid": 21, "position": [0, 1, 2], "rotation": [0, 1, 0, 0], "resolution": [640, 480],
            "near_plane": 0.25, "far_plane": 50, "spp": 16, "denoise": true, "anti_aliasing": "smaa",
            "camera_profile": "cam.json"}],
        "light_array": [
            {"uuid": 31, "color": [0.5, 0.5, 0.5], "intensity": 3, "shadow": false, "unit": "candela",
             "type": "spot", "position": [1, 1, 1], "direction": [0, -1, 0], "range": 9, "inner_cone_angle": 10,
             "outer_cone_angle": 20},
            {"type": "directional", "direction": [1, 0, 0]},
            {"type": "point", "position": [5, 5, 5], "range": 2},
            {"type": "area", "position": [7, 7, 7], "rotation": [0, 0, 2, 0], "range": 4}
        ],
        "environment_map_array": [{"uuid": 41, "rotation": 0.5, "multiplier": 3, "tint": [0.1, 0.2, 0.3],
            "parallax": "box", "parallax_box_extent": [1, 2, 3], "parallax_box_capture_position": [4, 5, 6],
            "parallax_box_world_position": [7, 8, 9], "texture": "env.hdr", "layout": "horizontal_cross"}],
        "animation_array": [{"uuid": 51, "target_uuid": 11, "type": "transform",
            "frame_array": [{"time_stamp": 0.5, "position": [1, 2, 3], "rotation": [0, 2, 0, 0]}]}],
        "light_field_array": [{"uuid": 61, "type": "sparse_grid", "uri": "field.vdb", "position": [1, 2, 3],
            "rotation": [2, 0, 0, 0], "scale": [2, 2, 2], "tint": [0.5, 0.5, 0.5]}]
    })";
    SceneAsset scene(heap());
    ASSERT_TRUE(read(text, scene)) << log_text();
    EXPECT_TRUE(log_lines().empty()) << log_text();
    EXPECT_EQ(scene.version, 1u);
    EXPECT_EQ(text_of(scene.rootFolder), "root/dir");

    ASSERT_EQ(scene.instanceArray.mSize, 4u);
    const InstanceAsset& prim = scene.instanceArray[0];
    EXPECT_EQ(prim.uuid, 11u);
    EXPECT_EQ(text_of(prim.name), "n");
    EXPECT_EQ(prim.position.z, 3.0f);
    // rotation [0, 0, 0, 3] reads back with w 1: the quaternion is scaled to unit length.
    EXPECT_EQ(prim.rotation.w, 1.0f);
    EXPECT_EQ(prim.scale.y, 5.0f);
    EXPECT_TRUE(prim.smooth);
    EXPECT_TRUE(prim.convertAxis);
    // enabled is not in the text, yet it comes out true.
    EXPECT_TRUE(prim.enabled);
    EXPECT_EQ(prim.type, EInstanceType::Primitive);
    EXPECT_EQ(prim.data.primitive.type, EPrimitiveType::Cylinder);
    const MaterialAsset& m = prim.matOverride;
    EXPECT_EQ(m.properties, 0x1FFFFu);
    EXPECT_EQ(m.opacity, EMaterialOpacity::Transparent);
    // cutoff true reads as clipping On, and normal_mode "none" reads as Off.
    EXPECT_EQ(m.clipping, EMaterialClipping::On);
    EXPECT_EQ(m.sidedness, EMaterialSidedness::Double);
    EXPECT_EQ(m.normalMode, ENormalMode::Off);
    // A given anisotropy selects the Anisotropy features.
    EXPECT_EQ(m.features, EMaterialFeatures::Anisotropy);
    EXPECT_EQ(m.albedoColor.y, 0.2f);
    // The opacity 0.4 lands in the w of the albedo color.
    EXPECT_EQ(m.albedoColor.w, 0.4f);
    EXPECT_EQ(m.emission.z, 3.0f);
    EXPECT_EQ(m.perceptualRoughness, 0.6f);
    EXPECT_EQ(m.metalness, 0.7f);
    EXPECT_EQ(m.cutOff, 0.8f);
    EXPECT_EQ(m.anisotropy, 0.9f);
    EXPECT_EQ(m.uvScale.y, 4.0f);
    EXPECT_EQ(text_of(m.albedoTexture), "a");
    EXPECT_EQ(text_of(m.normalTexture), "b");
    EXPECT_EQ(text_of(m.armTexture), "c");
    EXPECT_EQ(text_of(m.emissionTexture), "d");
    EXPECT_EQ(text_of(m.sampler), "point_clamp");

    const InstanceAsset& dyn = scene.instanceArray[1];
    EXPECT_EQ(dyn.type, EInstanceType::DynamicMesh);
    EXPECT_EQ(dyn.data.dynamicMesh.numVertices, 12u);
    EXPECT_EQ(dyn.data.dynamicMesh.numTriangles, 4u);
    EXPECT_TRUE(dyn.data.dynamicMesh.dynamicConnectivity);
    // An instance without material_override overrides no property.
    EXPECT_EQ(dyn.matOverride.properties, 0u);
    EXPECT_EQ(scene.instanceArray[2].type, EInstanceType::SubScene);
    EXPECT_EQ(text_of(scene.instanceArray[2].data.subscene.uri), "sub.json");
    EXPECT_EQ(scene.instanceArray[3].type, EInstanceType::Mesh);
    EXPECT_EQ(text_of(scene.instanceArray[3].data.mesh.uri), "mesh.glb");
    // Only normal_mode is given, so only NormalMode is set, and "mirror" reads as Mirror.
    EXPECT_EQ(scene.instanceArray[3].matOverride.properties, u32(EMaterialProperty::NormalMode));
    EXPECT_EQ(scene.instanceArray[3].matOverride.normalMode, ENormalMode::Mirror);

    ASSERT_EQ(scene.cameraArray.mSize, 1u);
    const CameraAsset& cam = scene.cameraArray[0];
    EXPECT_EQ(cam.uuid, 21u);
    EXPECT_EQ(cam.position.z, 2.0f);
    EXPECT_EQ(cam.rotation.y, 1.0f);
    EXPECT_EQ(cam.resolution.x, 640u);
    EXPECT_EQ(cam.resolution.y, 480u);
    EXPECT_EQ(cam.nearPlane, 0.25f);
    EXPECT_EQ(cam.farPlane, 50.0f);
    EXPECT_EQ(cam.spp, 16u);
    EXPECT_TRUE(cam.denoise);
    // "smaa" maps to SMAA.
    EXPECT_EQ(cam.antiAliasing, EAntiAliasing::SMAA);
    EXPECT_EQ(text_of(cam.cameraProfileURI), "cam.json");

    ASSERT_EQ(scene.lightArray.mSize, 4u);
    const LightAsset& spot = scene.lightArray[0];
    EXPECT_EQ(spot.uuid, 31u);
    EXPECT_EQ(spot.type, ELightType::Spot);
    EXPECT_EQ(spot.color.x, 0.5f);
    EXPECT_EQ(spot.intensity, 3.0f);
    EXPECT_FALSE(spot.shadow);
    // unit "candela" maps to Candela.
    EXPECT_EQ(spot.unit, ELightUnit::Candela);
    EXPECT_EQ(spot.data.spot.position.x, 1.0f);
    EXPECT_EQ(spot.data.spot.direction.y, -1.0f);
    EXPECT_EQ(spot.data.spot.range, 9.0f);
    EXPECT_EQ(spot.data.spot.innerAngle, 10.0f);
    EXPECT_EQ(spot.data.spot.outerAngle, 20.0f);
    EXPECT_EQ(scene.lightArray[1].type, ELightType::Directional);
    EXPECT_EQ(scene.lightArray[1].data.directional.direction.x, 1.0f);
    EXPECT_EQ(scene.lightArray[2].type, ELightType::Point);
    EXPECT_EQ(scene.lightArray[2].data.point.position.y, 5.0f);
    EXPECT_EQ(scene.lightArray[2].data.point.range, 2.0f);
    const LightAsset& area = scene.lightArray[3];
    EXPECT_EQ(area.type, ELightType::Area);
    EXPECT_EQ(area.data.area.position.z, 7.0f);
    // The area rotation [0, 0, 2, 0] reads back with z 1, scaled to unit length.
    EXPECT_EQ(area.data.area.rotation.z, 1.0f);
    EXPECT_EQ(area.data.area.range, 4.0f);

    ASSERT_EQ(scene.envMapArray.mSize, 1u);
    const EnvironmentMapAsset& env = scene.envMapArray[0];
    EXPECT_EQ(env.uuid, 41u);
    EXPECT_EQ(env.rotation, 0.5f);
    EXPECT_EQ(env.multiplier, 3.0f);
    EXPECT_EQ(env.tint.z, 0.3f);
    EXPECT_EQ(env.parallax, EEnvMapParallax::Box);
    EXPECT_EQ(env.parallaxBoxExtent.y, 2.0f);
    // The key parallax_box_capture_position fills parallaxBoxCaptureOrigin.
    EXPECT_EQ(env.parallaxBoxCaptureOrigin.y, 5.0f);
    EXPECT_EQ(env.parallaxBoxWorldPosition.y, 8.0f);
    EXPECT_EQ(text_of(env.texture), "env.hdr");
    EXPECT_EQ(env.layout, EEnvMapLayout::HorizontalCross);

    ASSERT_EQ(scene.animationArray.mSize, 1u);
    const AnimationAsset& anim = scene.animationArray[0];
    EXPECT_EQ(anim.uuid, 51u);
    EXPECT_EQ(anim.targetUUID, 11u);
    EXPECT_EQ(anim.type, EAnimationType::Transform);
    ASSERT_EQ(anim.frameArray.mSize, 1u);
    EXPECT_EQ(anim.frameArray[0].timeStamp, 0.5f);
    EXPECT_EQ(anim.frameArray[0].transform.position.y, 2.0f);
    // The frame rotation [0, 2, 0, 0] reads back with y 1.
    EXPECT_EQ(anim.frameArray[0].transform.rotation.y, 1.0f);

    ASSERT_EQ(scene.lightFieldArray.mSize, 1u);
    const LightFieldAsset& field = scene.lightFieldArray[0];
    EXPECT_EQ(field.uuid, 61u);
    EXPECT_EQ(field.type, ELightFieldType::SparseGrid);
    EXPECT_EQ(text_of(field.uri), "field.vdb");
    EXPECT_EQ(field.position.y, 2.0f);
    // The field rotation [2, 0, 0, 0] reads back with x 1.
    EXPECT_EQ(field.rotation.x, 1.0f);
    EXPECT_EQ(field.scale.x, 2.0f);
    EXPECT_EQ(field.tint.x, 0.5f);
}

TEST_F(SceneJsonReadTest, VersionRule) {
    struct Case {
        const char* text;
        bool ok;
        u32 version;
    };
    // Each case gives the text, whether the read succeeds, and the version the scene must then
    // hold; 0xFFFFFFFF is what the scene keeps when no version is taken. A missing or null version
    // is accepted. 2, 1.0, "1" and -1 fail the whole read. Two refused cases carry an
    // instance_array or an asset_root_path to show that nothing else is read once the version is
    // refused.
    const Case cases[] = {
        {R"({})", true, 0xFFFFFFFFu},
        {R"({"version": 1})", true, 1},
        {R"({"version": null})", true, 0xFFFFFFFFu},
        {R"({"version": 2, "instance_array": [{"instance_type": "dynamic_mesh"}]})", false, 0xFFFFFFFFu},
        {R"({"version": 1.0, "asset_root_path": "x"})", false, 0xFFFFFFFFu},
        {R"({"version": "1", "instance_array": [{"instance_type": "dynamic_mesh"}]})", false, 0xFFFFFFFFu},
        {R"({"version": -1})", false, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SceneAsset scene(heap());
        EXPECT_EQ(read(c.text, scene), c.ok) << c.text;
        EXPECT_EQ(scene.version, c.version) << c.text;
        // In every case rootFolder stays 0 and no instance is kept.
        EXPECT_EQ(scene.rootFolder, 0u) << c.text;
        EXPECT_EQ(scene.instanceArray.mSize, 0u) << c.text;
    }
    // Each refused version says that it is the reason (the texts: the
    // refusal tests).
    ASSERT_EQ(log_lines().size(), 4u) << log_text();
    // rfind(prefix, 0) == 0 tests that a line starts with the prefix, since it only looks at
    // position 0.
    for (const std::string& line : log_lines())
        EXPECT_EQ(line.rfind("[ERROR][SceneAsset] parse_scene_json: \"version\" is ", 0), 0u) << line;
}

TEST_F(SceneJsonReadTest, ParseErrorsLeaveTheSceneUntouched) {
    struct Case {
        std::string text;
        const char* message;
    };
    // Beyond the parse errors, the scene reader needs an object root: an array, number, string or
    // null root fails with its own message. All lines carry the SceneAsset tag.
    const Case cases[] = {
        {"", "The document is empty."},
        {"  \n\t ", "The document is empty."},
        {R"({"instance_array": [{"instance_type": "dynamic_mesh"}],})", "Missing a name for object member."},
        {R"({"a": 1 "b": 2})", "Missing a comma or '}' after an object member."},
        {"[1, 2, 3]", "The root value is not an object."},
        {"42", "The root value is not an object."},
        {"\"scene\"", "The root value is not an object."},
        {"null", "The root value is not an object."},
    };
    for (const Case& c : cases) {
        clear_log();
        SceneAsset scene(heap());
        EXPECT_FALSE(read(c.text, scene)) << c.text;
        // The trailing-comma text holds an instance, yet none is kept.
        EXPECT_EQ(scene.instanceArray.mSize, 0u);
        ASSERT_EQ(log_lines().size(), 1u) << c.text;
        EXPECT_EQ(log_lines()[0], std::string("[ERROR][SceneAsset] Error while parsing the json data: ") + c.message);
    }
}

TEST_F(SceneJsonReadTest, ByteOrderMarkAndTextEnd) {
    SceneAsset scene(heap());
    // A text led by the UTF-8 byte order mark reads as usual.
    EXPECT_TRUE(read("\xEF\xBB\xBF{\"version\": 1}", scene));
    EXPECT_EQ(scene.version, 1u);
    // The view need not be NUL-terminated: only `size` bytes are read.
    const char text[] = "{\"version\": 1}GARBAGE";
    SceneAsset other(heap());
    // 14 is the length of {"version": 1}, so GARBAGE lies outside the view. Inside it, trailing
    // text would fail the parse.
    EXPECT_TRUE(parse_scene_json(text, 14, other));
    EXPECT_EQ(other.version, 1u);
}

TEST_F(SceneJsonReadTest, ArraysThatAreNotArrays) {
    SceneAsset scene(heap());
    // Each array key holds a non-array value. The read still succeeds, with one warning per key in
    // the order the arrays are read.
    EXPECT_TRUE(read(R"({"instance_array": 1, "camera_array": {}, "light_array": "x", "environment_map_array": true,
                         "animation_array": {}, "light_field_array": 2.5})",
                     scene));
    const std::vector<std::string> expected = {
        "[WARNING][SceneAssetImporter] instance_array field was not an array.",
        "[WARNING][SceneAssetImporter] camera_entities field was not an array.",
        "[WARNING][SceneAssetImporter] light_array field was not an array.",
        "[WARNING][SceneAssetImporter] environment_map_array field was not an array.",
        "[WARNING][SceneAssetImporter] animation_array field was not an array.",
        "[WARNING][SceneAssetImporter] light_field_array field was not an array.",
    };
    // Compared as a whole vector, so both the order and the count of the lines matter.
    EXPECT_EQ(log_lines(), expected);

    clear_log();
    // null for each array counts as absent: no warning at all.
    EXPECT_TRUE(read(R"({"instance_array": null, "camera_array": null, "light_array": null,
                         "environment_map_array": null, "animation_array": null, "light_field_array": null})",
                     scene));
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(SceneJsonReadTest, InstanceSkipRules) {
    SceneAsset scene(heap());
    // Elements with uuid 1 to 8 each fail for one reason; only uuid 9 (a box primitive) and uuid
    // 10 (a mesh with an empty uri) are kept.
    EXPECT_TRUE(read(R"({"instance_array": [
        {"uuid": 1},
        {"uuid": 2, "instance_type": 3},
        {"uuid": 3, "instance_type": "cone"},
        {"uuid": 4, "instance_type": "primitive", "primitive_type": "cone"},
        {"uuid": 5, "instance_type": "primitive"},
        {"uuid": 6, "instance_type": "mesh"},
        {"uuid": 7, "instance_type": "subscene", "uri": 5},
        {"uuid": 8, "instance_type": "Mesh", "uri": "x"},
        {"uuid": 9, "instance_type": "primitive", "primitive_type": "box"},
        {"uuid": 10, "instance_type": "mesh", "uri": ""}
    ]})",
                     scene));
    ASSERT_EQ(scene.instanceArray.mSize, 2u);
    EXPECT_EQ(scene.instanceArray[0].uuid, 9u);
    EXPECT_EQ(scene.instanceArray[0].data.primitive.type, EPrimitiveType::Box);
    EXPECT_EQ(scene.instanceArray[1].uuid, 10u);
    // An empty uri is accepted and stores id 0.
    EXPECT_EQ(scene.instanceArray[1].data.mesh.uri, 0u);
    // Every element skipped says why in one line.
    const std::string types = "(expected \"primitive\", \"dynamic_mesh\", \"mesh\" or \"subscene\"); the element "
                              "is skipped.";
    const std::string shapes = "(expected \"plane\", \"sphere\", \"cylinder\", \"capsule\" or \"box\"); the "
                               "element is skipped.";
    // Refused instance and primitive types give lines with the element index. The missing-uri
    // lines for elements 5 and 6 use another tag and no index. Case matters: "Mesh" is refused.
    const std::string at = "[WARNING][SceneAssetImporter] instance_array element ";
    const std::vector<std::string> expected = {
        at + "0: \"instance_type\" is missing " + types,
        at + "1: \"instance_type\" cannot be 3 " + types,
        at + "2: \"instance_type\" cannot be \"cone\" " + types,
        at + "3: \"primitive_type\" cannot be \"cone\" " + shapes,
        at + "4: \"primitive_type\" is missing " + shapes,
        "[WARNING][SceneAssetParser:] Mesh instance provided without an URI.",
        "[WARNING][SceneAssetParser:] SubScene instance provided without an URI.",
        at + "7: \"instance_type\" cannot be \"Mesh\" " + types,
    };
    EXPECT_EQ(log_lines(), expected);
}

TEST_F(SceneJsonReadTest, LightRules) {
    SceneAsset scene(heap());
    EXPECT_TRUE(read(R"({"light_array": [
        {"uuid": 1, "type": "laser", "color": [0.5, 0.5, 0.5], "intensity": 2, "shadow": false, "unit": "nit",
         "direction": [1, 0, 0], "position": [9, 9, 9]},
        {"uuid": 2, "color": [0, 0, 0]},
        {"uuid": 3, "type": 1},
        {"uuid": 4, "type": "point", "unit": "LUX"},
        {"uuid": 5, "type": "point", "unit": "ev100", "color": [0.5]}
    ]})",
                     scene));
    // A light of no kind the renderer knows is no light: skipped, as one
    // without a kind, each with its line.
    ASSERT_EQ(scene.lightArray.mSize, 2u);
    // Only elements 3 and 4 remain. An unknown, missing or non-string type skips the light even
    // when its other members are valid, as element 0 shows.
    EXPECT_EQ(scene.lightArray[0].uuid, 4u);
    EXPECT_EQ(scene.lightArray[0].type, ELightType::Point);
    // "LUX" is refused because case matters, but only the unit is ignored: the light stays, with
    // the unit Lux.
    EXPECT_EQ(scene.lightArray[0].unit, ELightUnit::Lux);
    EXPECT_EQ(scene.lightArray[1].unit, ELightUnit::EV100);
    // Element 4's one-element color gives channels summing to 3 and, unlike the unit, no warning
    // line.
    EXPECT_EQ(scene.lightArray[1].color.x + scene.lightArray[1].color.y + scene.lightArray[1].color.z, 3.0f);
    const std::string kinds = "(expected \"directional\", \"point\", \"spot\" or \"area\"); the element is skipped.";
    const std::string at = "[WARNING][SceneAssetImporter] light_array element ";
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               at + "0: \"type\" cannot be \"laser\" " + kinds,
                               at + "1: \"type\" is missing " + kinds,
                               at + "2: \"type\" cannot be 1 " + kinds,
                               at + "3: \"unit\" cannot be \"LUX\" (expected \"lux\", \"lumen\", \"candela\", "
                                    "\"nit\" or \"ev100\"); it is ignored."}));
}

TEST_F(SceneJsonReadTest, ValueShapes) {
    SceneAsset scene(heap());
    // Instance 0 holds a bad value for most keys, while its rotation is valid. Instance 1 holds
    // valid edge values: the zero quaternion, the largest uuid and 4294967295 vertices. The three
    // cameras hold bad resolutions, spp, near plane and anti-aliasing words.
    EXPECT_TRUE(read(R"({"instance_array": [
        {"instance_type": "dynamic_mesh", "rotation": [0, 0, 0, 2], "position": [1, 2], "scale": [1, "2", 3],
         "uuid": -5, "num_vertices": 1.5, "num_triangles": 4294967296, "smooth": 1, "name": 7},
        {"instance_type": "dynamic_mesh", "rotation": [0, 0, 0, 0], "uuid": 18446744073709551615,
         "num_vertices": 4294967295}
    ], "camera_array": [{"resolution": [1, 2, 3], "spp": -1, "anti_aliasing": "none", "near_plane": "far"},
                        {"resolution": [-1, 2], "anti_aliasing": 3}, {"anti_aliasing": "MSAA_2X"}]})",
                     scene));
    ASSERT_EQ(scene.instanceArray.mSize, 2u);
    const InstanceAsset& a = scene.instanceArray[0];
    // rotation [0, 0, 0, 2] comes back with w 1, while each refused field keeps its default.
    EXPECT_EQ(a.rotation.w, 1.0f);
    EXPECT_EQ(a.position.x, 0.0f);
    EXPECT_EQ(a.scale.y, 1.0f);
    // The refused -5 leaves uuid at its default, all bits set.
    EXPECT_EQ(a.uuid, ~0ull);
    EXPECT_EQ(a.data.dynamicMesh.numVertices, 0u);
    EXPECT_EQ(a.data.dynamicMesh.numTriangles, 0u);
    EXPECT_FALSE(a.smooth);
    EXPECT_EQ(a.name, 0u);
    const InstanceAsset& b = scene.instanceArray[1];
    // The zero quaternion is kept as zero, with no warning.
    EXPECT_EQ(b.rotation.w, 0.0f);
    EXPECT_EQ(b.data.dynamicMesh.numVertices, 0xFFFFFFFFu);
    ASSERT_EQ(scene.cameraArray.mSize, 3u);
    // Refused camera values fall back to resolution 256 x 256, spp 1 and near plane 0.1, and
    // "none" reads as Off.
    EXPECT_EQ(scene.cameraArray[0].resolution.x, 256u);
    EXPECT_EQ(scene.cameraArray[0].spp, 1u);
    EXPECT_EQ(scene.cameraArray[0].nearPlane, 0.1f);
    EXPECT_EQ(scene.cameraArray[1].resolution.x, 256u);
    EXPECT_EQ(scene.cameraArray[2].antiAliasing, EAntiAliasing::Off);
    // Every value of the wrong shape keeps its field aloud: the renderer would
    // otherwise render something else than the file asks for without a word.
    const std::string instance = "[WARNING][SceneAssetImporter] instance_array element 0: ";
    const std::string camera = "[WARNING][SceneAssetImporter] camera_array element ";
    // Instance warnings follow the reader's order, not the text's: num_vertices, num_triangles,
    // uuid, name, position, scale, smooth. Refused arrays are printed element by element, with
    // non-numbers shown as "a string". Refused camera resolution, near plane and spp name the
    // default kept.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               instance + "\"num_vertices\" cannot be 1.5 (expected an integer from 0 to 4294967295); "
                                          "it is ignored.",
                               instance + "\"num_triangles\" cannot be 4294967296 (expected an integer from 0 to "
                                          "4294967295); it is ignored.",
                               instance + "\"uuid\" cannot be -5 (expected an integer from 0 to "
                                          "18446744073709551615); it is ignored.",
                               instance + "\"name\" cannot be 7 (expected a string); it is ignored.",
                               instance + "\"position\" cannot be [1, 2] (expected an array of 3 numbers within "
                                          "+-3.4028235e38); it is ignored.",
                               instance + "\"scale\" cannot be [1, a string, 3] (expected an array of 3 numbers within "
                                          "+-3.4028235e38); it is ignored.",
                               instance + "\"smooth\" cannot be 1 (expected true or false); it is ignored.",
                               camera + "0: \"resolution\" cannot be [1, 2, 3]; the default 256 x 256 is kept.",
                               camera + "0: \"near_plane\" cannot be a string (expected a number within "
                                        "+-3.4028235e38); the camera keeps the near plane 0.1.",
                               camera + "0: \"spp\" cannot be -1; the default 1 is kept.",
                               camera + "1: \"resolution\" cannot be [-1, 2]; the default 256 x 256 is kept.",
                               camera + "1: \"anti_aliasing\" cannot be 3 (expected \"none\", \"fxaa\", \"smaa\", "
                                        "\"msaa_2x\", \"msaa_4x\" or \"msaa_8x\"); it is ignored.",
                               camera + "2: \"anti_aliasing\" cannot be \"MSAA_2X\" (expected \"none\", \"fxaa\", "
                                        "\"smaa\", \"msaa_2x\", \"msaa_4x\" or \"msaa_8x\"); it is ignored."}));
}

TEST_F(SceneJsonReadTest, RefusedCameraValuesNameTheFile) {
    SceneAsset scene(heap());
    // Four cameras: a negative and fractional resolution, spp one past 4294967295, a string and an
    // array, and a six-element resolution.
    const std::string text = R"({"camera_array": [{"resolution": [-64, 64.5], "spp": -5},
        {"resolution": [640, 480], "spp": 4294967296}, {"resolution": "wide", "spp": [1]},
        {"resolution": [1, 2, 3, 4, 5, [6]], "spp": 2.5}]})";
    // The file-name argument puts "of dir/scene.json" after each element index.
    EXPECT_TRUE(parse_scene_json(text.data(), text.size(), scene, "dir/scene.json"));
    ASSERT_EQ(scene.cameraArray.mSize, 4u);
    EXPECT_EQ(scene.cameraArray[0].resolution.x, 256u);
    EXPECT_EQ(scene.cameraArray[0].spp, 1u);
    EXPECT_EQ(scene.cameraArray[1].resolution.x, 640u);
    // spp 4294967296 falls back to 1, while the valid resolution 640 x 480 of the same camera is
    // kept.
    EXPECT_EQ(scene.cameraArray[1].spp, 1u);
    const std::string prefix = "[WARNING][SceneAssetImporter] camera_array element ";
    // Long arrays are cut after four elements in the message, as "[1, 2, 3, 4, ...]".
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               prefix + "0 of dir/scene.json: \"resolution\" cannot be [-64, 64.5]; the default 256 x 256 is kept.",
                               prefix + "0 of dir/scene.json: \"spp\" cannot be -5; the default 1 is kept.",
                               prefix + "1 of dir/scene.json: \"spp\" cannot be 4294967296; the default 1 is kept.",
                               prefix + "2 of dir/scene.json: \"resolution\" cannot be a string; the default 256 x 256 is kept.",
                               prefix + "2 of dir/scene.json: \"spp\" cannot be [1]; the default 1 is kept.",
                               prefix + "3 of dir/scene.json: \"resolution\" cannot be [1, 2, 3, 4, ...]; the default 256 x 256 is kept.",
                               prefix + "3 of dir/scene.json: \"spp\" cannot be 2.5; the default 1 is kept."}));
}

TEST_F(SceneJsonReadTest, MaterialOverrideRules) {
    SceneAsset scene(heap());
    EXPECT_TRUE(read(R"({"instance_array": [
        {"instance_type": "dynamic_mesh", "material_override": {"anisotropy": 0.5}},
        {"instance_type": "dynamic_mesh", "material_override": {"opacity": 0.5}},
        {"instance_type": "dynamic_mesh", "material_override": {"albedo_color": [0.5, 0.5]}},
        {"instance_type": "dynamic_mesh", "material_override": {"opacity_type": "glass", "normal_mode": "flipped",
            "emission": [2], "albedo_texture": "", "uv_scale": [1], "cutoff": "yes"}}
    ]})",
                     scene));
    ASSERT_EQ(scene.instanceArray.mSize, 4u);
    const MaterialAsset& aniso = scene.instanceArray[0].matOverride;
    // anisotropy alone changes both the property mask and the features.
    EXPECT_EQ(aniso.properties, 0x410u);
    EXPECT_EQ(aniso.features, EMaterialFeatures::Anisotropy);
    EXPECT_EQ(aniso.anisotropy, 0.5f);
    const MaterialAsset& opacity = scene.instanceArray[1].matOverride;
    // opacity alone sets AlbedoColor, with the color channels at 1 (summing to 3) and w taken from
    // the opacity.
    EXPECT_EQ(opacity.properties, u32(EMaterialProperty::AlbedoColor));
    EXPECT_EQ(opacity.albedoColor.x + opacity.albedoColor.y + opacity.albedoColor.z, 3.0f);
    EXPECT_EQ(opacity.albedoColor.w, 0.5f);
    const MaterialAsset& shortColor = scene.instanceArray[2].matOverride;
    // A two-element albedo color still sets AlbedoColor, with x 1 instead of the given 0.5.
    EXPECT_EQ(shortColor.properties, u32(EMaterialProperty::AlbedoColor));
    EXPECT_EQ(shortColor.albedoColor.x, 1.0f);
    // Words of no mode override nothing (the mesh's own material stays).
    const MaterialAsset& odd = scene.instanceArray[3].matOverride;
    // Only emission and albedo_texture set properties here: the one-element emission gives x 1 and
    // the empty texture gives id 0. "glass", "flipped", uv_scale [1] and cutoff "yes" set no
    // property, and the opacity stays Opaque. normalMode still reads Flip while NormalMode is not
    // among the properties.
    EXPECT_EQ(odd.properties, EMaterialProperty::Emission | EMaterialProperty::AlbedoTexture);
    EXPECT_EQ(odd.opacity, EMaterialOpacity::Opaque);
    EXPECT_EQ(odd.normalMode, ENormalMode::Flip);
    EXPECT_EQ(odd.emission.x, 1.0f);
    EXPECT_EQ(odd.albedoTexture, 0u);
}

TEST_F(SceneJsonReadTest, EnvironmentMapRules) {
    SceneAsset scene(heap());
    EXPECT_TRUE(read(R"({"environment_map_array": [
        {"uuid": 1, "parallax": "sphere", "parallax_box_extent": [1, 1, 1], "layout": "cubemap", "tint": [1, 1]},
        {"uuid": 2, "parallax": "none", "layout": "row", "texture": ""},
        {"uuid": 3, "parallax": 7, "layout": null}
    ]})",
                     scene));
    ASSERT_EQ(scene.envMapArray.mSize, 3u);
    // "sphere" is no known parallax, so parallax falls to None and the box extent given with it
    // stays 0. "cubemap" leaves the layout at LongLat.
    EXPECT_EQ(scene.envMapArray[0].parallax, EEnvMapParallax::None);
    EXPECT_EQ(scene.envMapArray[0].parallaxBoxExtent.x, 0.0f);
    EXPECT_EQ(scene.envMapArray[0].layout, EEnvMapLayout::LongLat);
    // tint [1, 1] is refused with a warning, and tint.x stays 1.
    EXPECT_EQ(scene.envMapArray[0].tint.x, 1.0f);
    // "row" is a known layout, and the empty texture logs nothing.
    EXPECT_EQ(scene.envMapArray[1].layout, EEnvMapLayout::Row);
    // Unknown values are printed as they stand, numbers and null included; null counts as unknown
    // here, unlike the null arrays. The tint line comes before the parallax and layout lines of
    // the same element.
    const std::vector<std::string> expected = {
        "[WARNING][SceneAssetImporter] environment_map_array element 0: \"tint\" cannot be [1, 1] (expected an array "
        "of 3 numbers within +-3.4028235e38); it is ignored.",
        "[WARNING][SceneParser] parse_env_maps: Unkown environment map type sphere (environment_map_array element 0, "
        "\"parallax\")",
        "[WARNING][SceneParser] parse_env_maps: Unkown environment map layout cubemap (environment_map_array element "
        "0, \"layout\")",
        "[WARNING][SceneParser] parse_env_maps: Unkown environment map type 7 (environment_map_array element 2, "
        "\"parallax\")",
        "[WARNING][SceneParser] parse_env_maps: Unkown environment map layout null (environment_map_array element 2, "
        "\"layout\")",
    };
    EXPECT_EQ(log_lines(), expected);
}

TEST_F(SceneJsonReadTest, AnimationAndLightFieldRules) {
    SceneAsset scene(heap());
    EXPECT_TRUE(read(R"({"animation_array": [
        {"uuid": 1, "type": "rotation", "frame_array": {}},
        5,
        {"uuid": 3, "frame_array": [{"time_stamp": 1}, "frame", {"time_stamp": 3}]}
    ], "light_field_array": [
        {"uuid": 1, "type": "mesh", "position": [1, 1, 1]},
        {"uuid": 2, "uri": "f.spz", "type": ["sparse_grid"]}
    ]})",
                     scene));
    ASSERT_EQ(scene.animationArray.mSize, 3u);
    EXPECT_EQ(scene.animationArray[0].uuid, 1u);
    // After the unknown "rotation", type reads as 1, and the frame_array object gives no frames
    // and a warning.
    EXPECT_EQ(u32(scene.animationArray[0].type), 1u);
    EXPECT_EQ(scene.animationArray[0].frameArray.mSize, 0u);
    EXPECT_EQ(scene.animationArray[1].uuid, ~0ull);  // the broken element keeps its default slot
    ASSERT_EQ(scene.animationArray[2].frameArray.mSize, 3u);
    EXPECT_EQ(scene.animationArray[2].frameArray[0].timeStamp, 1.0f);
    // A frame that is not an object keeps its slot with timeStamp 0, between the frames read at 1
    // and 3.
    EXPECT_EQ(scene.animationArray[2].frameArray[1].timeStamp, 0.0f);
    EXPECT_EQ(scene.animationArray[2].frameArray[2].timeStamp, 3.0f);
    ASSERT_EQ(scene.lightFieldArray.mSize, 2u);
    // Unlike lights and instances, an unknown light field type and a missing uri only warn: both
    // elements stay. ["sparse_grid"] is no string, so the type stays GaussianField and the log
    // shows the value as [...].
    EXPECT_EQ(scene.lightFieldArray[0].position.x, 1.0f);
    EXPECT_EQ(scene.lightFieldArray[0].uri, 0u);
    EXPECT_EQ(scene.lightFieldArray[1].type, ELightFieldType::GaussianField);
    EXPECT_EQ(text_of(scene.lightFieldArray[1].uri), "f.spz");
    const std::vector<std::string> expected = {
        "[WARNING][SceneParser] parse_scene_animation: Unkown animation type rotation (animation_array element 0, "
        "\"type\")",
        "[WARNING][SceneAssetImporter] animation frame_array field was not an array.",
        "[WARNING][SceneAssetImporter] animation_array element 1 was not an object.",
        "[WARNING][SceneAssetImporter] frame_array element 1 was not an object.",
        "[WARNING][SceneParser] parse_scene_light_field: Unkown light field type mesh (light_field_array element 0, "
        "\"type\")",
        "[WARNING][SceneAssetParser:] Light field provided without an URI.",
        "[WARNING][SceneParser] parse_scene_light_field: Unkown light field type [...] (light_field_array element 1, "
        "\"type\")",
    };
    EXPECT_EQ(log_lines(), expected);
}

// When a key occurs twice in one object, only its first occurrence counts.
TEST_F(SceneJsonReadTest, FirstOccurrenceOfAKeyCounts) {
    SceneAsset scene(heap());
    // For each repeated key the first value counts: the mesh with first.glb and uuid 1, metalness
    // 0.5, spp 3 and version 1. The second instance_array, holding a dynamic mesh, is not read at
    // all.
    EXPECT_TRUE(read(R"({"instance_array": [
            {"instance_type": "mesh", "uri": "first.glb", "uuid": 1, "uri": "second.glb", "uuid": 2,
             "instance_type": "primitive", "material_override": {"metalness": 0.5},
             "material_override": {"metalness": 0.25}}],
        "camera_array": [{"spp": 3, "spp": 9}],
        "instance_array": [{"instance_type": "dynamic_mesh"}],
        "version": 1, "version": 2})",
                     scene));
    ASSERT_EQ(scene.instanceArray.mSize, 1u);
    EXPECT_EQ(scene.instanceArray[0].type, EInstanceType::Mesh);
    EXPECT_EQ(text_of(scene.instanceArray[0].data.mesh.uri), "first.glb");
    EXPECT_EQ(scene.instanceArray[0].uuid, 1u);
    EXPECT_EQ(scene.instanceArray[0].matOverride.metalness, 0.5f);
    EXPECT_EQ(scene.cameraArray[0].spp, 3u);
    EXPECT_EQ(scene.version, 1u);
}

TEST_F(SceneJsonReadTest, ReadingIntoANonEmptyScene) {
    SceneAsset scene(heap());
    // The scene already holds 2 instances, 3 animations (the first with uuid 77) and 1 light field
    // (uuid 88).
    scene.instanceArray.resize(2);
    scene.animationArray.resize(3);
    scene.animationArray[0].uuid = 77;
    scene.lightFieldArray.resize(1);
    scene.lightFieldArray[0].uuid = 88;
    EXPECT_TRUE(read(R"({"instance_array": [{"instance_type": "dynamic_mesh", "uuid": 5}],
                         "animation_array": [{"target_uuid": 9}],
                         "light_field_array": [{"uri": "a"}, {"uri": "b"}]})",
                     scene));
    // Instances are appended: the one read lands at index 2, after the two already there.
    ASSERT_EQ(scene.instanceArray.mSize, 3u);
    EXPECT_EQ(scene.instanceArray[2].uuid, 5u);
    // Animations and light fields take the text's count instead. The animation array shrinks to 1
    // and the light fields grow to 2, each read over the records already there, so uuids 77 and 88
    // survive.
    ASSERT_EQ(scene.animationArray.mSize, 1u);
    EXPECT_EQ(scene.animationArray[0].uuid, 77u);  // read over the existing record
    EXPECT_EQ(scene.animationArray[0].targetUUID, 9u);
    ASSERT_EQ(scene.lightFieldArray.mSize, 2u);
    EXPECT_EQ(scene.lightFieldArray[0].uuid, 88u);
    EXPECT_EQ(text_of(scene.lightFieldArray[1].uri), "b");
}

// Elements and members of the wrong type are skipped with a warning.
TEST_F(SceneJsonReadTest, ElementsThatAreNotObjects) {
    SceneAsset scene(heap());
    EXPECT_TRUE(read(R"({"asset_root_path": 5,
        "instance_array": [1, "mesh", null, [], {"instance_type": "dynamic_mesh", "material_override": [1]}],
        "camera_array": [true, {"spp": 4}], "light_array": [[{"type": "point"}]],
        "environment_map_array": ["sky.hdr"], "light_field_array": [null]})",
                     scene));
    // asset_root_path 5 is no string: a warning, and rootFolder stays 0.
    EXPECT_EQ(scene.rootFolder, 0u);
    ASSERT_EQ(scene.instanceArray.mSize, 1u);
    // The instance whose material_override is [1] is kept, with no property set.
    EXPECT_EQ(scene.instanceArray[0].matOverride.properties, 0u);
    ASSERT_EQ(scene.cameraArray.mSize, 1u);
    EXPECT_EQ(scene.cameraArray[0].spp, 4u);
    // A nested array in light_array and a string in environment_map_array are skipped. The null
    // light field is warned about yet keeps a slot, so lightFieldArray holds 1.
    EXPECT_EQ(scene.lightArray.mSize, 0u);
    EXPECT_EQ(scene.envMapArray.mSize, 0u);
    EXPECT_EQ(scene.lightFieldArray.mSize, 1u);
    const std::vector<std::string> expected = {
        "[WARNING][SceneAssetImporter] asset_root_path field was not a string.",
        "[WARNING][SceneAssetImporter] instance_array element 0 was not an object.",
        "[WARNING][SceneAssetImporter] instance_array element 1 was not an object.",
        "[WARNING][SceneAssetImporter] instance_array element 2 was not an object.",
        "[WARNING][SceneAssetImporter] instance_array element 3 was not an object.",
        "[WARNING][SceneAssetImporter] instance_array element 4: material_override field was not an object.",
        "[WARNING][SceneAssetImporter] camera_array element 0 was not an object.",
        "[WARNING][SceneAssetImporter] light_array element 0 was not an object.",
        "[WARNING][SceneAssetImporter] environment_map_array element 0 was not an object.",
        "[WARNING][SceneAssetImporter] light_field_array element 0 was not an object.",
    };
    EXPECT_EQ(log_lines(), expected);
}

// Texts from the file are printed escaped: no control character reaches the log.
TEST_F(SceneJsonReadTest, LoggedTextsAreEscaped) {
    SceneAsset scene(heap());
    EXPECT_TRUE(read(R"({"environment_map_array": [{"layout": "\u001b[2J\u001b[31mred\r\nfake line"}],
                         "animation_array": [{"type": "\u0007bell\u0000hidden"}]})",
                     scene));
    // ESC, CR, LF, BEL and NUL are printed as \x1B, \r, \n, \x07 and \x00. The text after the NUL
    // ("hidden") is still printed, so the whole JSON string length is used, not a C-string end.
    const std::vector<std::string> expected = {
        "[WARNING][SceneParser] parse_env_maps: Unkown environment map layout \\x1B[2J\\x1B[31mred\\r\\nfake line "
        "(environment_map_array element 0, \"layout\")",
        "[WARNING][SceneParser] parse_scene_animation: Unkown animation type \\x07bell\\x00hidden (animation_array "
        "element 0, \"type\")",
    };
    EXPECT_EQ(log_lines(), expected);
}

TEST_F(SceneJsonReadTest, DeepNestingIsRefused) {
    // 50000 brackets nested as the instance array's value, far past the depth limit.
    std::string text = R"({"instance_array": )";
    text += std::string(50000, '[') + std::string(50000, ']') + "}";
    SceneAsset scene(heap());
    EXPECT_FALSE(read(text, scene));
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0], "[ERROR][SceneAsset] Error while parsing the json data: The document nests arrays and "
                              "objects too deeply.");
}

// Builds a valid scene of count mesh instances with a version, each with a material override.
// Names are all distinct, while uris cycle over 50 files: instance 3999 gets 3999 % 50 = 49, so
// mesh_49.glb.
std::string many_instances(u32 count) {
    std::string text = R"({"version": 1, "instance_array": [)";
    for (u32 i = 0; i < count; ++i) {
        // A comma before every element but the first.
        if (i) text += ",";
        text += R"({"uuid": )" + std::to_string(i) +
                R"(, "name": "instance with a fairly long name number )" + std::to_string(i) +
                R"(", "instance_type": "mesh", "uri": "meshes/some/deep/folder/mesh_)" + std::to_string(i % 50) +
                R"(.glb", "position": [1.5, 2.5, 3.5], "material_override": {"metalness": 0.5}})";
    }
    return text + "]}";
}

// The thread's scratch memory is nearly used up by an enclosing scope: the parse
// moves on to heap memory instead of writing past the scratch block.
TEST_F(SceneJsonReadTest, LargeSceneWithLittleScratchLeft) {
    const std::string text = many_instances(4000);
    LinearAllocator* scratch = memory_globals::thread_linear_allocator();
    ScratchScope outer;
    // The scratch bytes still free once the outer scope is open.
    const u32 free = scratch->storage_size() - scratch->offset();
    // outer takes all but kJsonScratchHeadroom + 4096 of those bytes, so the read starts with
    // little scratch left.
    ASSERT_NE(outer.allocate(free - u32(kJsonScratchHeadroom) - 4096, 8), nullptr);
    // The offset with the outer allocation in place; the read must never go below it.
    const u32 mark = scratch->offset();

    SceneAsset scene(heap());
    ASSERT_TRUE(read(text, scene)) << log_text();
    EXPECT_EQ(scene.instanceArray.mSize, 4000u);
    EXPECT_EQ(text_of(scene.instanceArray[3999].name), "instance with a fairly long name number 3999");
    EXPECT_EQ(text_of(scene.instanceArray[3999].data.mesh.uri), "meshes/some/deep/folder/mesh_49.glb");
    // After the read, at least 8 scratch bytes remain and the offset is still at or above mark, so
    // the read kept inside what was left to it.
    EXPECT_LE(u64(scratch->offset()) + 8, u64(scratch->storage_size()));
    EXPECT_GE(scratch->offset(), mark);
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(SceneJsonReadTest, DocumentTooLargeForItsMemoryFailsCleanly) {
    const std::string text = many_instances(2000);
    // Scratch of the headroom plus 64 KiB. The first call also caps the heap at 256 KiB, which the
    // 2000 instances exceed.
    LinearAllocator scratch(&heap(), u32(kJsonScratchHeadroom + (64u << 10)));
    SceneAsset scene(heap());
    EXPECT_FALSE(parse_scene_document(text.data(), text.size(), scene, &scratch, 256u << 10));
    // The failed read keeps no instance.
    EXPECT_EQ(scene.instanceArray.mSize, 0u);
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0], "[ERROR][SceneAsset] Error while parsing the json data: The document is too large for "
                              "the memory available to it.");

    clear_log();
    // The same scene and scratch read the text in full with the default limit, so the failed call
    // left neither in a state that blocks a later read.
    EXPECT_TRUE(parse_scene_document(text.data(), text.size(), scene, &scratch)) << log_text();
    EXPECT_EQ(scene.instanceArray.mSize, 2000u);
    // Even with the full document read, the scratch keeps its headroom free.
    EXPECT_LE(u64(scratch.offset()) + kJsonScratchHeadroom, u64(scratch.storage_size()));
}

// Hands out at most `budget` bytes in all.
class SmallHeap final : public Allocator {
public:
    explicit SmallHeap(u64 budget) : mBudget(budget) {}
    // A request larger than what is left fails. The budget shrinks only by the sizes actually
    // granted.
    void* allocate(u64 size, u32 alignment) override {
        if (size > mBudget) return nullptr;
        void* p = mSystem.allocate(size, alignment);
        if (p) mBudget -= size;
        return p;
    }
    // reallocate always refuses.
    void* reallocate(void*, u64, u32) override { return nullptr; }
    // Blocks go back to the system, but their sizes do not go back to the budget, so the budget
    // caps all bytes ever handed out.
    void deallocate(void* p) override { mSystem.deallocate(p); }
    u64 allocation_size(void* p) override { return mSystem.allocation_size(p); }

private:
    SystemAllocator mSystem;
    u64 mBudget;
};

// The scene's arrays cannot grow for all the records of the text: the read stops
// there with one ERROR line and fails, rather than report a shortened scene as read.
TEST_F(SceneJsonReadTest, ArraysWithoutMemoryFailTheRead) {
    // One text per array, each to hold 3000 elements that the reader keeps. With a 64 KiB budget
    // the scene's array cannot hold them all.
    const std::string records[] = {
        R"({"instance_array": [)" ,
        R"({"camera_array": [)",
        R"({"light_array": [)",
        R"({"environment_map_array": [)",
        R"({"animation_array": [)",
        R"({"light_field_array": [)",
    };
    const std::string element[] = {
        R"({"instance_type": "dynamic_mesh"})", "{}", R"({"type": "point"})", "{}", "{}", R"({"uri": "f"})",
    };
    const char* names[] = {"instances", "cameras", "lights", "environment maps", "animations", "light fields"};
    for (u32 k = 0; k < 6; ++k) {
        std::string text = records[k];
        for (u32 i = 0; i < 3000; ++i) text += (i ? "," : "") + element[k];
        text += "]}";
        SmallHeap small(64u << 10);
        // The scene is built on the SmallHeap, so its arrays grow within the budget.
        SceneAsset scene(small);
        clear_log();
        EXPECT_FALSE(read(text, scene)) << names[k];
        ASSERT_EQ(log_lines().size(), 1u) << log_text();
        // The message names the array that ran out, matching names[k], and says the scene keeps
        // what was read before.
        EXPECT_EQ(log_lines()[0], std::string("[ERROR][SceneAsset] parse_scene_json: No memory for the scene's ") +
                                      names[k] + "; the scene holds what was read before.");
    }
    // Frames of an animation, on the animation's allocator.
    std::string text = R"({"animation_array": [{"frame_array": [)";
    // 5000 empty frames in a single animation.
    for (u32 i = 0; i < 5000; ++i) text += i ? ",{}" : "{}";
    text += "]}]}";
    SmallHeap small(64u << 10);
    SceneAsset scene(small);
    clear_log();
    EXPECT_FALSE(read(text, scene));
    ASSERT_EQ(log_lines().size(), 1u) << log_text();
    EXPECT_EQ(log_lines()[0],
              "[ERROR][SceneAsset] parse_scene_json: No memory for the scene's animation frames; the scene holds "
              "what was read before.");
}

// Everything the format carries survives a write and a read into a new scene.
TEST_F(SceneJsonReadTest, RoundTrip) {
    SceneAsset scene(heap());
    // fill_every_key, from scene_samples.h, fills the scene that is written and read back.
    fill_every_key(scene);
    // Both the compact and the pretty text must read back the same scene.
    for (bool pretty : {false, true}) {
        String text(&heap());
        ASSERT_TRUE(write_scene_json(scene, text, pretty));
        SceneAsset back(heap());
        ASSERT_TRUE(parse_scene_json(text.c_str(), text.length(), back)) << log_text();
        EXPECT_EQ(back.version, 1u);
        EXPECT_EQ(back.rootFolder, scene.rootFolder);
        ASSERT_EQ(back.instanceArray.mSize, scene.instanceArray.mSize);
        for (u32 i = 0; i < scene.instanceArray.mSize; ++i) {
            InstanceAsset expected = scene.instanceArray[i];
            // Standard features are not carried; anisotropy brings them back.
            if (!expected.matOverride.has(EMaterialProperty::Anisotropy))
                expected.matOverride.features = EMaterialFeatures::Standard;
            // Instances are compared with memcmp over the whole struct.
            EXPECT_EQ(std::memcmp(&expected, &back.instanceArray[i], sizeof(InstanceAsset)), 0) << i;
        }
        ASSERT_EQ(back.cameraArray.mSize, 1u);
        EXPECT_EQ(std::memcmp(&scene.cameraArray[0], &back.cameraArray[0], sizeof(CameraAsset)), 0);
        ASSERT_EQ(back.lightArray.mSize, 4u);
        // Lights 0 to 2 compare whole. The area light compares after its shape is set to
        // Rectangle.
        for (u32 i = 0; i < 3; ++i)
            EXPECT_EQ(std::memcmp(&scene.lightArray[i], &back.lightArray[i], sizeof(LightAsset)), 0) << i;
        EXPECT_EQ(back.lightArray[3].data.area.shape, EAreaShape::Rectangle);  // shapes are not carried
        LightAsset area = scene.lightArray[3];
        area.data.area.shape = EAreaShape::Rectangle;
        EXPECT_EQ(std::memcmp(&area, &back.lightArray[3], sizeof(LightAsset)), 0);
        // The environment map and, further on, the light field compare whole as well.
        EXPECT_EQ(std::memcmp(&scene.envMapArray[0], &back.envMapArray[0], sizeof(EnvironmentMapAsset)), 0);
        ASSERT_EQ(back.animationArray.mSize, 1u);
        EXPECT_EQ(back.animationArray[0].uuid, 40u);
        EXPECT_EQ(back.animationArray[0].type, EAnimationType::Transform);
        ASSERT_EQ(back.animationArray[0].frameArray.mSize, 2u);
        // The two frames are compared in one memcmp over both records.
        EXPECT_EQ(std::memcmp(scene.animationArray[0].frameArray.mData, back.animationArray[0].frameArray.mData,
                              2 * sizeof(FrameAsset)),
                  0);
        EXPECT_EQ(std::memcmp(&scene.lightFieldArray[0], &back.lightFieldArray[0], sizeof(LightFieldAsset)), 0);

        // And the text of the scene read back is the text written.
        String again(&heap());
        // Writing the scene read back gives the same text again, in both forms.
        ASSERT_TRUE(write_scene_json(back, again, pretty));
        EXPECT_EQ(to_std(again), to_std(text));
    }
    // The whole round trip, in both forms, logs nothing.
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

}  // namespace
