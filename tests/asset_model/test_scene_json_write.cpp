// Scene JSON writer: exact texts in both layouts, key order, omissions, and the
// refusal of numbers that are not finite.

#include "test_support.h"

#include "asset_model/scene_json.h"
#include "scene_samples.h"

#include <cmath>
#include <limits>
#include <string>

namespace {

// Fixture for the writer tests. heap() supplies the allocator that SceneAsset and String take.
// log_lines() and log_text() give what the writer logged, so a test can require an empty log or
// exactly the expected lines.
class SceneJsonWriteTest : public AssetModelTest {
protected:
    // A false return is reported as a test failure together with the log text. The output is still
    // converted and returned, so the caller's text comparison also fails and shows what was
    // produced.
    std::string write(const SceneAsset& scene, bool pretty) {
        String out(&heap());
        EXPECT_TRUE(write_scene_json(scene, out, pretty)) << log_text();
        return to_std(out);
    }
};

// Even with every array empty, all eight top-level keys are written in a fixed order: version,
// asset_root_path, then the six arrays.
TEST_F(SceneJsonWriteTest, NewSceneCompact) {
    SceneAsset scene(heap());
    EXPECT_EQ(write(scene, false),
              R"({"version":1,"asset_root_path":"","instance_array":[],"camera_array":[],"light_array":[],)"
              R"("environment_map_array":[],"animation_array":[],"light_field_array":[]})");
    // The writer ignores the stored version field. substr(0, 13) covers exactly the 13 characters
    // of {"version":1, so only the version key is checked here.
    scene.version = 7;  // the writer always writes version 1
    EXPECT_EQ(write(scene, false).substr(0, 13), R"({"version":1,)");
}

// One default record of each kind: what is written, in which order, and what is left out.
TEST_F(SceneJsonWriteTest, DefaultRecordsPretty) {
    SceneAsset scene(heap());
    // Each resize(1) adds one default-constructed record, so the expected text below shows the
    // default of every field the writer emits.
    scene.instanceArray.resize(1);
    scene.cameraArray.resize(1);
    scene.lightArray.resize(1);
    scene.envMapArray.resize(1);
    scene.animationArray.resize(1);
    // One default frame is needed so that the frame layout appears in the text; an empty
    // frame_array would show nothing of it.
    scene.animationArray[0].frameArray.resize(1);
    scene.lightFieldArray.resize(1);
    // The pretty layout uses four spaces per level and ": " after each key. Each array element
    // sits on its own line, and an empty object stays {}. Floats always carry a decimal part, as
    // in 1.0, and near_plane shows the f32 value 0.1 widened to double digits. Default records
    // leave keys out: an instance of type mesh writes uri, but a light with no kind writes no type
    // or position. An animation writes no type key, and parallax none writes no box keys.
    const char* expected = R"({
    "version": 1,
    "asset_root_path": "",
    "instance_array": [
        {
            "uuid": 18446744073709551615,
            "name": "",
            "position": [
                0.0,
                0.0,
                0.0
            ],
            "rotation": [
                0.0,
                0.0,
                0.0,
                1.0
            ],
            "scale": [
                1.0,
                1.0,
                1.0
            ],
            "smooth": false,
            "convert_axis": false,
            "instance_type": "mesh",
            "uri": "",
            "material_override": {}
        }
    ],
    "camera_array": [
        {
            "uuid": 18446744073709551615,
            "position": [
                0.0,
                0.0,
                0.0
            ],
            "rotation": [
                0.0,
                0.0,
                0.0,
                1.0
            ],
            "resolution": [
                256,
                256
            ],
            "near_plane": 0.10000000149011612,
            "far_plane": 100.0,
            "spp": 1,
            "denoise": false,
            "anti_aliasing": "none"
        }
    ],
    "light_array": [
        {
            "uuid": 18446744073709551615,
            "color": [
                1.0,
                1.0,
                1.0
            ],
            "intensity": 1.0,
            "shadow": true,
            "unit": "lux"
        }
    ],
    "environment_map_array": [
        {
            "uuid": 18446744073709551615,
            "rotation": 0.0,
            "multiplier": 1.0,
            "tint": [
                1.0,
                1.0,
                1.0
            ],
            "parallax": "none",
            "texture": "",
            "layout": "long_lat"
        }
    ],
    "animation_array": [
        {
            "uuid": 18446744073709551615,
            "target_uuid": 18446744073709551615,
            "frame_array": [
                {
                    "time_stamp": 0.0,
                    "position": [
                        0.0,
                        0.0,
                        0.0
                    ],
                    "rotation": [
                        0.0,
                        0.0,
                        0.0,
                        1.0
                    ]
                }
            ]
        }
    ],
    "light_field_array": [
        {
            "uuid": 18446744073709551615,
            "type": "gaussian_field",
            "uri": "",
            "position": [
                0.0,
                0.0,
                0.0
            ],
            "rotation": [
                0.0,
                0.0,
                0.0,
                1.0
            ],
            "scale": [
                1.0,
                1.0,
                1.0
            ],
            "tint": [
                1.0,
                1.0,
                1.0
            ]
        }
    ]
})";
    // The comparison is exact, so the text must end at the closing brace with no trailing newline.
    EXPECT_EQ(write(scene, true), expected);
    EXPECT_TRUE(log_lines().empty()) << log_text();
}


TEST_F(SceneJsonWriteTest, EveryKeyCompact) {
    SceneAsset scene(heap());
    // fill_every_key sets one record of each variant. The expected text shows which keys each
    // variant adds. A primitive writes primitive_type and no uri. A dynamic_mesh writes its counts
    // and dynamic_connectivity instead of uri. A subscene or mesh writes uri. material_override
    // holds only the properties that are set, so the second instance writes just metalness.
    fill_every_key(scene);
    const std::string expected =
        R"({"version":1,"asset_root_path":"C:/scenes","instance_array":[)"
        R"({"uuid":1,"name":"ball","position":[1.0,2.0,3.0],"rotation":[0.0,0.0,1.0,0.0],"scale":[2.0,2.0,2.0],)"
        R"("smooth":true,"convert_axis":true,"instance_type":"primitive","primitive_type":"capsule",)"
        R"("material_override":{"opacity_type":"transparent","cutoff":true,"double_sided":true,"normal_mode":"mirror",)"
        R"("albedo_color":[0.5,0.25,0.125],"opacity":0.75,"emission":[4.0,5.0,6.0],"perceptual_roughness":0.5,)"
        R"("metalness":0.25,"cutoff_value":0.125,"anisotropy":-0.5,"uv_scale":[2.0,3.0],"albedo_texture":"a.png",)"
        R"("normal_texture":"n.png","arm_texture":"arm.png","emission_texture":"e.png","sampler":"linear_wrap"}},)"
        R"({"uuid":2,"name":"","position":[0.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0],"scale":[1.0,1.0,1.0],)"
        R"("smooth":false,"convert_axis":false,"instance_type":"dynamic_mesh","num_vertices":300,"num_triangles":100,)"
        R"("dynamic_connectivity":true,"material_override":{"metalness":1.0}},)"
        R"({"uuid":3,"name":"","position":[0.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0],"scale":[1.0,1.0,1.0],)"
        R"("smooth":false,"convert_axis":false,"instance_type":"subscene","uri":"other.json","material_override":{}},)"
        R"({"uuid":4,"name":"","position":[0.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0],"scale":[1.0,1.0,1.0],)"
        R"("smooth":false,"convert_axis":false,"instance_type":"mesh","uri":"m.glb","material_override":{}}],)"
        R"("camera_array":[{"uuid":10,"position":[0.0,1.0,5.0],"rotation":[0.0,0.0,0.0,1.0],"resolution":[1920,1080],)"
        R"("near_plane":0.5,"far_plane":1000.0,"spp":64,"denoise":true,"anti_aliasing":"msaa_4x",)"
        R"("camera_profile":"profile.json"}],)"
        R"("light_array":[)"
        R"({"uuid":20,"color":[1.0,0.5,0.25],"intensity":2.0,"shadow":true,"unit":"lumen","type":"directional",)"
        R"("direction":[0.0,-1.0,0.0]},)"
        R"({"uuid":21,"color":[1.0,0.5,0.25],"intensity":2.0,"shadow":false,"unit":"candela","type":"point",)"
        R"("position":[1.0,1.0,1.0],"range":10.0},)"
        R"({"uuid":22,"color":[1.0,0.5,0.25],"intensity":2.0,"shadow":true,"unit":"nit","type":"spot",)"
        R"("position":[2.0,2.0,2.0],"direction":[0.0,0.0,-1.0],"range":20.0,"inner_cone_angle":30.0,)"
        R"("outer_cone_angle":45.0},)"
        R"({"uuid":23,"color":[1.0,0.5,0.25],"intensity":2.0,"shadow":false,"unit":"ev100","type":"area",)"
        R"("position":[3.0,3.0,3.0],"rotation":[0.0,1.0,0.0,0.0],"range":30.0}],)"
        R"("environment_map_array":[{"uuid":30,"rotation":1.5,"multiplier":2.0,"tint":[0.5,0.5,1.0],"parallax":"box",)"
        R"("parallax_box_extent":[10.0,20.0,30.0],"parallax_box_capture_position":[1.0,2.0,3.0],)"
        R"("parallax_box_world_position":[4.0,5.0,6.0],"texture":"sky.hdr","layout":"vertical_cross"}],)"
        R"("animation_array":[{"uuid":40,"target_uuid":1,"type":"transform","frame_array":[)"
        R"({"time_stamp":0.0,"position":[0.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0]},)"
        R"({"time_stamp":0.5,"position":[0.0,1.0,0.0],"rotation":[0.0,0.0,0.0,1.0]}]}],)"
        R"("light_field_array":[{"uuid":50,"type":"sparse_grid","uri":"grid.vdb","position":[1.0,0.0,0.0],)"
        R"("rotation":[0.0,0.0,0.0,1.0],"scale":[3.0,3.0,3.0],"tint":[0.5,1.0,1.0]}]})";
    // The light records show the keys each type adds. Directional adds direction; point adds
    // position and range. Spot adds position, direction, range and both cone angles. Area adds
    // position, rotation and range.
    EXPECT_EQ(write(scene, false), expected);
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

// Values outside an enumeration: some texts become "unknown" (with an assertion
// line), others are left out.
TEST_F(SceneJsonWriteTest, ValuesOutsideTheEnumerations) {
    SceneAsset scene(heap());
    scene.instanceArray.resize(2);
    // Type 9 is written as "unknown" and logs an assertion line. No uri or variant keys follow, so
    // the record ends at material_override.
    scene.instanceArray[0].type = EInstanceType(9);
    scene.instanceArray[1].type = EInstanceType::Primitive;
    // A primitive type of 7 is still written, as "unknown", and it logs the second assertion line.
    scene.instanceArray[1].data.primitive.type = EPrimitiveType(7);
    scene.envMapArray.resize(1);
    // The out-of-range layout key is dropped entirely. Parallax 3 is written as "none" with no box
    // keys, which is why texture closes the record.
    scene.envMapArray[0].layout = EEnvMapLayout(5);
    scene.envMapArray[0].parallax = EEnvMapParallax(3);
    scene.lightFieldArray.resize(1);
    // The light field type key is left out silently, so uri directly follows uuid.
    scene.lightFieldArray[0].type = ELightFieldType(2);
    scene.animationArray.resize(1);  // type 1: no "type" key
    scene.lightArray.resize(1);
    // An out-of-range light type writes no type key, and the record ends after unit.
    scene.lightArray[0].type = ELightType(5);

    const std::string text = write(scene, false);
    EXPECT_NE(text.find(R"("instance_type":"unknown","material_override":{}})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("instance_type":"primitive","primitive_type":"unknown",)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("parallax":"none","texture":""})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"({"uuid":18446744073709551615,"uri":"",)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("target_uuid":18446744073709551615,"frame_array":[]})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("unit":"lux"}])"), std::string::npos) << text;
    // Only the instance and primitive type conversions log anything. The other out-of-range values
    // are skipped without a log line.
    ASSERT_EQ(log_lines().size(), 2u) << log_text();
    EXPECT_EQ(log_lines()[0], "[ERROR][KIV][ASSERT_FAILURE] instance_type_to_string: Unkown instance type 9");
    EXPECT_EQ(log_lines()[1], "[ERROR][KIV][ASSERT_FAILURE] primitive_type_to_string: Unkown primitive type 7");
}

// A number that cannot be written as JSON: one ERROR line naming it, nothing written.
TEST_F(SceneJsonWriteTest, NonFiniteNumbersAreRefused) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    // poison stores the bad value into one field. where is the path the writer must name, built
    // from JSON key names and indices; a single bad component, such as position.y, is reported as
    // the whole key, position.
    struct Case {
        void (*poison)(SceneAsset&, f32);
        const char* where;
    };
    const Case cases[] = {
        {[](SceneAsset& s, f32 v) { s.instanceArray[1].position.y = v; }, "instance_array[1].position"},
        {[](SceneAsset& s, f32 v) {
             // The property bit must be set or metalness is not written at all, and then it would
             // not be checked; see the next test.
             s.instanceArray[0].matOverride.properties = u32(EMaterialProperty::Metalness);
             s.instanceArray[0].matOverride.metalness = v;
         },
         "instance_array[0].material_override.metalness"},
        {[](SceneAsset& s, f32 v) { s.cameraArray[0].farPlane = v; }, "camera_array[0].far_plane"},
        {[](SceneAsset& s, f32 v) {
             // Cone angles are written only for spot lights, so the type must change before
             // innerAngle matters.
             s.lightArray[0].type = ELightType::Spot;
             s.lightArray[0].data.spot.innerAngle = v;
         },
         "light_array[0].inner_cone_angle"},
        {[](SceneAsset& s, f32 v) { s.envMapArray[0].rotation = v; }, "environment_map_array[0].rotation"},
        {[](SceneAsset& s, f32 v) { s.animationArray[0].frameArray[2].transform.rotation.w = v; },
         "animation_array[0].frame_array[2].rotation"},
        {[](SceneAsset& s, f32 v) { s.lightFieldArray[0].tint.x = v; }, "light_field_array[0].tint"},
    };
    for (const Case& c : cases) {
        // NaN, positive infinity and negative infinity must each be refused.
        for (f32 bad : {nan, inf, -inf}) {
            SceneAsset scene(heap());
            scene.instanceArray.resize(2);
            scene.cameraArray.resize(1);
            scene.lightArray.resize(1);
            scene.envMapArray.resize(1);
            scene.animationArray.resize(1);
            // Three frames are created so that frame_array[2] exists for the animation case.
            scene.animationArray[0].frameArray.resize(3);
            scene.lightFieldArray.resize(1);
            c.poison(scene, bad);
            // The log is cleared after the scene is built, so only the writer's own lines are
            // counted.
            clear_log();
            for (bool pretty : {false, true}) {
                // The output starts with text so the test can show that a refusal empties it
                // instead of leaving the old content.
                String out(&heap(), "old text");
                EXPECT_FALSE(write_scene_json(scene, out, pretty)) << c.where;
                EXPECT_EQ(out.length(), 0u);
            }
            // There are two lines because both layouts run and each logs one refusal. Only the
            // first line's wording is checked.
            ASSERT_EQ(log_lines().size(), 2u) << log_text();
            EXPECT_EQ(log_lines()[0], std::string("[ERROR][SceneAsset] write_scene_json: ") + c.where +
                                          " is not a finite number; the scene was not written.");
        }
    }
}

// Numbers the format does not write do not stop the writer.
TEST_F(SceneJsonWriteTest, NonFiniteNumbersThatAreNotWrittenAreHarmless) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    SceneAsset scene(heap());
    scene.instanceArray.resize(1);
    scene.instanceArray[0].matOverride.metalness = nan;  // its bit is not set
    scene.lightArray.resize(1);
    scene.lightArray[0].data.point.range = nan;  // a light without a kind writes no range
    scene.envMapArray.resize(1);
    scene.envMapArray[0].parallaxBoxExtent.x = nan;  // no box
    String out(&heap());
    // Finiteness is checked only on values that are actually written, so these NaNs pass.
    EXPECT_TRUE(write_scene_json(scene, out, true));
    EXPECT_GT(out.length(), 0u);
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

// The text outgrows the memory it may take: one ERROR line, nothing written, and
// no write through a block the heap did not give.
TEST_F(SceneJsonWriteTest, TextWithoutMemoryIsRefused) {
    SceneAsset scene(heap());
    // With 2000 records and a 100000-character name near the end, the text outgrows every limit
    // tried only late in the writing.
    scene.instanceArray.resize(2000);
    scene.instanceArray[1999].name = id(std::string(100000, 'n').c_str());  // a long string near the end
    for (bool pretty : {false, true}) {
        String expected(&heap());
        ASSERT_TRUE(write_scene_json(scene, expected, pretty));
        // Every limit is below the full text length, from zero up to half of it, so each write
        // must fail.
        for (u64 limit : {u64(0), u64(100), u64(4096), u64(expected.length() / 2)}) {
            clear_log();
            String out(&heap(), "old text");
            // Unlike write_scene_json, write_scene_document takes a byte limit. Each failing call
            // logs exactly one line.
            EXPECT_FALSE(write_scene_document(scene, out, pretty, limit)) << limit;
            EXPECT_EQ(out.length(), 0u);
            ASSERT_EQ(log_lines().size(), 1u) << log_text();
            // rfind with position 0 tests for a prefix. Whatever follows the opening parenthesis
            // of the message is not checked.
            EXPECT_EQ(log_lines()[0].rfind("[ERROR][SceneAsset] write_scene_json: No memory for the scene text (", 0),
                      0u)
                << log_lines()[0];
        }
        // A block big enough for the whole text gives the same text.
        String out(&heap());
        // A limit of four times the text length is enough. The result must match the unlimited
        // write byte for byte, so the limit decides only whether the write succeeds.
        EXPECT_TRUE(write_scene_document(scene, out, pretty, 4 * expected.length()));
        EXPECT_EQ(to_std(out), to_std(expected));
    }
}

TEST_F(SceneJsonWriteTest, StringsAreEscaped) {
    SceneAsset scene(heap());
    scene.rootFolder = id("C:\\data\\\"quoted\"\n\x01");
    const std::string text = write(scene, false);
    EXPECT_NE(text.find(R"("asset_root_path":"C:\\data\\\"quoted\"\n\u0001")"), std::string::npos) << text;
}

}  // namespace
