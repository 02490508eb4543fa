// Scene JSON reader: values a hand-written file gives in the wrong kind (1
// for true, a uuid as a text or a float, a count as 4.0) or beyond the float
// range keep the field's value and are reported, one line each, naming the
// element, the key, the value and what the key takes; a refused version says
// so. Absent and null members stay silent.

#include "test_support.h"

#include "asset_model/scene_json.h"

#include <cfloat>
#include <string>

namespace {

// Fixture whose read helper feeds a JSON text to parse_scene_json, so each test can check the
// scene it fills and the log lines it leaves.
class SceneJsonRefusalTest : public AssetModelTest {
protected:
    // With no source, the lines name only the element, as in the first test; given a source such
    // as "dir/scene.json", each line adds " of dir/scene.json" after the element.
    bool read(const std::string& text, SceneAsset& scene, const char* source = nullptr) {
        // The text goes in as a pointer and a byte count taken from the std::string.
        return parse_scene_json(text.data(), text.size(), scene, source);
    }
};

// Tag and logger name that begin every warning from the importer; expected lines in this file are
// this prefix followed by the message.
const std::string kImporter = "[WARNING][SceneAssetImporter] ";

// Each case: one element of the named array, and the line it gives.
TEST_F(SceneJsonRefusalTest, ValuesOfTheWrongKindKeepTheFieldWithOneLine) {
    // One case is an array name, the element text to put in it, and the single line that element
    // must produce.
    struct Case {
        // Key of the top-level array that receives the element, such as "instance_array".
        const char* array;
        // For instance_array this is only the tail of an object, after inst supplies the opening
        // brace; for the other arrays it is a whole object.
        const char* element;
        // The message after the kImporter prefix; it ends "it is ignored." because the field keeps
        // its value and the element stays.
        std::string line;
    };
    // Every instance needs an instance_type or it is skipped with a line of its own, so each
    // instance case starts from a valid dynamic_mesh object and adds only the key under test.
    const std::string inst = R"({"instance_type": "dynamic_mesh", )";
    // Shared tail for uuid refusals; the range is that of an unsigned 64-bit integer, so -5, 1e3
    // and 2^64 are all outside it.
    const std::string expectedUuid = "(expected an integer from 0 to 18446744073709551615); it is ignored.";
    // Strings are shown as "a string" and not by their text; 1e3 is shown as 1000.0 and 2^64 in
    // the reader's own rendering of a double, not in the source digits. An array's contents are
    // shown with each string as "a string".
    const Case cases[] = {
        {"instance_array", R"("smooth": 1})",
         "instance_array element 0: \"smooth\" cannot be 1 (expected true or false); it is ignored."},
        {"instance_array", R"("convert_axis": 0})",
         "instance_array element 0: \"convert_axis\" cannot be 0 (expected true or false); it is ignored."},
        {"instance_array", R"("uuid": "12345"})", "instance_array element 0: \"uuid\" cannot be a string " + expectedUuid},
        {"instance_array", R"("uuid": -5})", "instance_array element 0: \"uuid\" cannot be -5 " + expectedUuid},
        {"instance_array", R"("uuid": 1e3})", "instance_array element 0: \"uuid\" cannot be 1000.0 " + expectedUuid},
        {"instance_array", R"("uuid": 18446744073709551616})",
         "instance_array element 0: \"uuid\" cannot be 18446744073709553000.0 " + expectedUuid},
        {"instance_array", R"("num_vertices": 4.0})",
         "instance_array element 0: \"num_vertices\" cannot be 4.0 (expected an integer from 0 to 4294967295); it "
         "is ignored."},
        {"instance_array", R"("name": 7})", "instance_array element 0: \"name\" cannot be 7 (expected a string); it is ignored."},
        {"instance_array", R"("position": [1, 2]})",
         "instance_array element 0: \"position\" cannot be [1, 2] (expected an array of 3 numbers within "
         "+-3.4028235e38); it is ignored."},
        {"instance_array", R"("material_override": {"double_sided": 1}})",
         "instance_array element 0, material_override: \"double_sided\" cannot be 1 (expected true or false); it is "
         "ignored."},
        {"instance_array", R"("material_override": {"opacity_type": true}})",
         "instance_array element 0, material_override: \"opacity_type\" cannot be true (expected \"opaque\" or "
         "\"transparent\"); it is ignored."},
        {"camera_array", R"({"denoise": 1})",
         "camera_array element 0: \"denoise\" cannot be 1 (expected true or false); it is ignored."},
        {"camera_array", R"({"anti_aliasing": 4})",
         "camera_array element 0: \"anti_aliasing\" cannot be 4 (expected \"none\", \"fxaa\", \"smaa\", "
         "\"msaa_2x\", \"msaa_4x\" or \"msaa_8x\"); it is ignored."},
        {"light_array", R"({"type": "point", "unit": 2})",
         "light_array element 0: \"unit\" cannot be 2 (expected \"lux\", \"lumen\", \"candela\", \"nit\" or "
         "\"ev100\"); it is ignored."},
        {"environment_map_array", R"({"texture": ["sky.hdr"]})",
         "environment_map_array element 0: \"texture\" cannot be [a string] (expected a string); it is ignored."},
        {"animation_array", R"({"frame_array": [{}, {"time_stamp": "1s"}]})",
         "animation_array element 0, frame_array element 1: \"time_stamp\" cannot be a string (expected a number "
         "within +-3.4028235e38); it is ignored."},
        {"light_field_array", R"({"uri": "f.spz", "uuid": true})",
         "light_field_array element 0: \"uuid\" cannot be true " + expectedUuid},
    };
    // Each case is read into a fresh scene, so one case's refusal cannot affect the next.
    for (const Case& c : cases) {
        // The log is emptied first so that the comparison below sees only this case's lines.
        clear_log();
        // Only instance elements get the inst prefix; the other arrays' elements are complete
        // objects already.
        const std::string element =
            std::string(c.array) == "instance_array" ? inst + c.element : std::string(c.element);
        // The scene is built on the fixture's heap, as the reader and writer here expect.
        SceneAsset scene(heap());
        // The document is {"version": 1, "<array>": [<element>]}. The read still succeeds because
        // a refused value costs only that field; streaming c.line labels a failure with the case.
        EXPECT_TRUE(read(std::string(R"({"version": 1, ")") + c.array + R"(": [)" + element + "]}", scene)) << c.line;
        // Exactly one line, so a refused value is reported once and nothing else in the element
        // speaks.
        EXPECT_EQ(log_lines(), std::vector<std::string>{kImporter + c.line});
    }

    // The fields keep their defaults, as before.
    SceneAsset scene(heap());
    // Several refusals in one instance plus one in a camera, read together, to check the values
    // left behind rather than the lines.
    ASSERT_TRUE(read(R"({"instance_array": [)" + inst +
                         R"("uuid": "12345", "smooth": 1, "num_vertices": 4.0,
                             "material_override": {"double_sided": 1}}],
                         "camera_array": [{"denoise": 1}]})",
                     scene));
    // Refused values never drop the element: the instance is still there.
    ASSERT_EQ(scene.instanceArray.mSize, 1u);
    const InstanceAsset& i = scene.instanceArray[0];
    // All bits set is the uuid default, so the string "12345" was not converted into a number.
    EXPECT_EQ(i.uuid, ~0ull);
    EXPECT_FALSE(i.smooth);
    // 4.0 is not taken as 4, and the count stays 0.
    EXPECT_EQ(i.data.dynamicMesh.numVertices, 0u);
    // properties stays 0, so the refused double_sided left no mark on the override.
    EXPECT_EQ(i.matOverride.properties, 0u);
    ASSERT_EQ(scene.cameraArray.mSize, 1u);
    EXPECT_FALSE(scene.cameraArray[0].denoise);
}

// Keys an element cannot do without, given in the wrong kind: the element is
// skipped, as before, and now says why. The file is named where it is known.
TEST_F(SceneJsonRefusalTest, RequiredKeysOfTheWrongKindSkipTheElementAloud) {
    // The source name given below makes every line include " of dir/scene.json".
    SceneAsset scene(heap());
    // Instance 0 has a number for its type, instance 1 an array for primitive_type, and instance 2
    // is valid; light 0 has a number for its type and light 1 is a valid spot.
    EXPECT_TRUE(read(R"({"instance_array": [{"instance_type": 3},
                                             {"instance_type": "primitive", "primitive_type": ["box"]},
                                             {"instance_type": "primitive", "primitive_type": "box"}],
                         "light_array": [{"type": 1}, {"type": "spot"}]})",
                     scene, "dir/scene.json"));
    // Only the valid instance and the valid light remain, so a required key of the wrong kind
    // removes the whole element.
    EXPECT_EQ(scene.instanceArray.mSize, 1u);
    EXPECT_EQ(scene.lightArray.mSize, 1u);
    // Lines follow the document's order, and a required key ends with "the element is skipped."
    // instead of "it is ignored.".
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               kImporter + "instance_array element 0 of dir/scene.json: \"instance_type\" cannot be 3 "
                                           "(expected \"primitive\", \"dynamic_mesh\", \"mesh\" or \"subscene\"); the "
                                           "element is skipped.",
                               kImporter + "instance_array element 1 of dir/scene.json: \"primitive_type\" cannot be "
                                           "[a string] (expected \"plane\", \"sphere\", \"cylinder\", \"capsule\" or "
                                           "\"box\"); the element is skipped.",
                               kImporter + "light_array element 0 of dir/scene.json: \"type\" cannot be 1 (expected "
                                           "\"directional\", \"point\", \"spot\" or \"area\"); the element is "
                                           "skipped."}));
}

// A number that a float cannot hold would load as infinity, which the writer
// refuses: the scene could not be saved again. It is refused at load, the
// field keeping its value; the largest float and numbers that round to it are
// taken.
TEST_F(SceneJsonRefusalTest, NumbersBeyondTheFloatRangeAreRefusedAndTheSceneSavesAgain) {
    // Every value in this document lies either just inside or just outside the float range.
    SceneAsset scene(heap());
    // Instance 0 has position, rotation, opacity and emission out of range, and its scale is
    // exactly FLT_MAX. Instance 1 straddles the point where the float conversion rounds to
    // infinity. The camera's planes and the light's colour and range are all beyond the float
    // range.
    EXPECT_TRUE(read(R"({"instance_array": [
            {"instance_type": "dynamic_mesh", "position": [1e39, 0, 0], "rotation": [0, 0, -1e39, 1],
             "scale": [3.4028234663852886e38, 1, 1], "material_override": {"opacity": 1e40, "emission": [1, 1, 1e39]}},
            {"instance_type": "dynamic_mesh", "position": [3.4028235677973366e38, 0, 0],
             "scale": [3.4028235677973362e38, 1, 1]}],
        "camera_array": [{"far_plane": 1e39, "near_plane": -1e39}],
        "light_array": [{"type": "point", "color": [1e39, 1, 1, 1e39], "range": 1e300}]})",
                     scene));
    // Both instances remain: out-of-range numbers refuse the field, never the element.
    ASSERT_EQ(scene.instanceArray.mSize, 2u);
    const InstanceAsset& a = scene.instanceArray[0];
    // A single bad component refuses the whole vector, so the other components of the vector stay
    // at their defaults as well; position.x stays 0.
    EXPECT_EQ(a.position.x, 0.0f);
    // The rotation keeps its default w of 1 even though only z was out of range.
    EXPECT_EQ(a.rotation.w, 1.0f);
    // FLT_MAX itself is inside the range and is taken.
    EXPECT_EQ(a.scale.x, FLT_MAX);
    // Refused opacity and emission leave the override with no properties set.
    EXPECT_EQ(a.matOverride.properties, 0u);
    EXPECT_EQ(scene.instanceArray[1].position.x, 0.0f) << "just past the midpoint to 2^128: infinity";
    EXPECT_EQ(scene.instanceArray[1].scale.x, FLT_MAX) << "just below it: the largest float";
    // Camera defaults are far 100 and near 0.1, and the refusal lines below name those values.
    EXPECT_EQ(scene.cameraArray[0].farPlane, 100.0f);
    EXPECT_EQ(scene.cameraArray[0].nearPlane, 0.1f);
    // The colour has 4 numbers and one out of range; it is refused as a whole, and the first
    // component keeps 1.
    EXPECT_EQ(scene.lightArray[0].color.x, 1.0f);
    // Shared tail for the range refusals; 3.4028235e38 is FLT_MAX as printed in the message.
    const std::string range = " within +-3.4028235e38); it is ignored.";
    // The accepted scale values give no line. near_plane is reported before far_plane although
    // far_plane comes first in the text, so the camera's lines follow the reader's order, not the
    // document's.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               kImporter + "instance_array element 0: \"position\" cannot be [1e39, 0, 0] (expected an "
                                           "array of 3 numbers" + range,
                               kImporter + "instance_array element 0: \"rotation\" cannot be [0, 0, -1e39, 1] (expected "
                                           "an array of 4 numbers" + range,
                               kImporter + "instance_array element 0, material_override: \"opacity\" cannot be 1e40 "
                                           "(expected a number" + range,
                               kImporter + "instance_array element 0, material_override: \"emission\" cannot be [1, 1, "
                                           "1e39] (expected an array of 3 numbers" + range,
                               kImporter + "instance_array element 1: \"position\" cannot be [3.4028235677973368e38, 0, "
                                           "0] (expected an array of 3 numbers" + range,
                               kImporter + "camera_array element 0: \"near_plane\" cannot be -1e39 (expected a number"
                                           " within +-3.4028235e38); the camera keeps the near plane 0.1.",
                               kImporter + "camera_array element 0: \"far_plane\" cannot be 1e39 (expected a number"
                                           " within +-3.4028235e38); the camera keeps the far plane 100.",
                               kImporter + "light_array element 0: \"color\" cannot be [1e39, 1, 1, 1e39] (expected an "
                                           "array of 3 numbers" + range,
                               kImporter + "light_array element 0: \"range\" cannot be 1e300 (expected a number" + range}));
    // The writer fills a String on the same heap.
    String text(&heap());
    // Succeeds only because every refused number kept a finite value; an infinity taken at load
    // would make this write fail.
    EXPECT_TRUE(write_scene_json(scene, text, false)) << "a scene that loads saves again";
}

// Absent and null members, and shapes the format takes (a short colour is
// white), say nothing.
TEST_F(SceneJsonRefusalTest, AbsentAndNullMembersStaySilent) {
    // Each null member here would give a line if it were present with a wrong kind.
    SceneAsset scene(heap());
    // A null version is not refused like the versions in ARefusedVersionSaysSo. The one-number
    // emission is a short colour, and a one-number colour raises no line even when its number is
    // 1e39.
    EXPECT_TRUE(read(R"({"version": null, "instance_array": [
            {"instance_type": "dynamic_mesh", "uuid": null, "smooth": null, "position": null,
             "material_override": {"double_sided": null, "emission": [2]}}],
        "camera_array": [{"denoise": null, "far_plane": null}], "light_array": [{"type": "point", "color": [1e39]}]})",
                     scene));
    // log_text() is shown on failure so that any unexpected line can be seen.
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

// A version other than the integer 1 still refuses the scene, now with the
// line that says so (the file's name when known).
TEST_F(SceneJsonRefusalTest, ARefusedVersionSaysSo) {
    // A version literal as written in the JSON, and how the error line shows it.
    struct Case {
        const char* version;
        const char* shown;
    };
    // Only the integer 1 is accepted: 1.0 is a float, "1" is shown as "a string", and an array is
    // shown with its contents.
    const Case cases[] = {{"2", "2"}, {"1.0", "1.0"}, {"\"1\"", "a string"}, {"-1", "-1"}, {"[1]", "[1]"}};
    // Each version is read into its own scene with its own cleared log.
    for (const Case& c : cases) {
        clear_log();
        SceneAsset scene(heap());
        // Unlike a refused field, a refused version makes the whole read return false.
        EXPECT_FALSE(read(std::string(R"({"version": )") + c.version + R"(, "instance_array": [
                              {"instance_type": "dynamic_mesh"}]})",
                          scene, "dir/scene.json"));
        // The valid instance after the version is not read either.
        EXPECT_EQ(scene.instanceArray.mSize, 0u);
        // This line is an ERROR from the SceneAsset logger and names the function, unlike the
        // importer's warnings.
        EXPECT_EQ(log_lines(), std::vector<std::string>{std::string("[ERROR][SceneAsset] parse_scene_json: "
                                                                    "dir/scene.json: \"version\" is ") +
                                                        c.shown +
                                                        ", not 1: this reader knows version 1 only; the scene is not "
                                                        "read."});
    }
}

}  // namespace

// A word that names no member of an enumeration key, in each such key of the
// format: one line naming the word, the key and the element. An element whose
// type the word would be is skipped (a light of kind 4 was once made, lost on
// the next save); any other field keeps its default, as when the key is absent.
TEST_F(SceneJsonRefusalTest, UnknownWordsGiveOneLineAndNoRecordOfAnInvalidType) {
    // Like the earlier cases, plus whether the element must be gone from the scene.
    struct Case {
        const char* array;
        const char* element;
        std::string line;
        // True for an unknown word in a key that decides the element's type; false where the field
        // keeps its default.
        bool skipped;
    };
    // Prefix for warnings from the importer.
    const std::string at = "[WARNING][SceneAssetImporter] ";
    // Prefix for warnings from SceneParser. Its lines give the word bare, with the element and the
    // key in parentheses.
    const std::string parser = "[WARNING][SceneParser] ";
    // "sphere" is a primitive_type word and not an instance_type word, so it is unknown for
    // instance_type. The keys of environment maps, animations and light fields are reported
    // through the parser prefix.
    const Case cases[] = {
        {"instance_array", R"({"instance_type": "sphere", "uri": "m.obj"})",
         at + "instance_array element 0 of dir/s.json: \"instance_type\" cannot be \"sphere\" (expected \"primitive\", "
              "\"dynamic_mesh\", \"mesh\" or \"subscene\"); the element is skipped.",
         true},
        {"instance_array", R"({"instance_type": "primitive", "primitive_type": "cone"})",
         at + "instance_array element 0 of dir/s.json: \"primitive_type\" cannot be \"cone\" (expected \"plane\", "
              "\"sphere\", \"cylinder\", \"capsule\" or \"box\"); the element is skipped.",
         true},
        {"instance_array", R"({"instance_type": "dynamic_mesh", "material_override": {"opacity_type": "glass"}})",
         at + "instance_array element 0 of dir/s.json, material_override: \"opacity_type\" cannot be \"glass\" "
              "(expected \"opaque\" or \"transparent\"); it is ignored.",
         false},
        {"instance_array", R"({"instance_type": "dynamic_mesh", "material_override": {"normal_mode": "flipped"}})",
         at + "instance_array element 0 of dir/s.json, material_override: \"normal_mode\" cannot be \"flipped\" "
              "(expected \"flip\", \"mirror\" or \"none\"); it is ignored.",
         false},
        {"camera_array", R"({"anti_aliasing": "taa"})",
         at + "camera_array element 0 of dir/s.json: \"anti_aliasing\" cannot be \"taa\" (expected \"none\", \"fxaa\", "
              "\"smaa\", \"msaa_2x\", \"msaa_4x\" or \"msaa_8x\"); it is ignored.",
         false},
        {"light_array", R"({"type": "laser", "intensity": 5})",
         at + "light_array element 0 of dir/s.json: \"type\" cannot be \"laser\" (expected \"directional\", \"point\", "
              "\"spot\" or \"area\"); the element is skipped.",
         true},
        {"light_array", R"({"type": "point", "unit": "watt"})",
         at + "light_array element 0 of dir/s.json: \"unit\" cannot be \"watt\" (expected \"lux\", \"lumen\", "
              "\"candela\", \"nit\" or \"ev100\"); it is ignored.",
         false},
        {"environment_map_array", R"({"parallax": "sphere"})",
         parser + "parse_env_maps: Unkown environment map type sphere (environment_map_array element 0 of dir/s.json, "
                  "\"parallax\")",
         false},
        {"environment_map_array", R"({"layout": "cubemap"})",
         parser + "parse_env_maps: Unkown environment map layout cubemap (environment_map_array element 0 of "
                  "dir/s.json, \"layout\")",
         false},
        {"animation_array", R"({"type": "scale"})",
         parser + "parse_scene_animation: Unkown animation type scale (animation_array element 0 of dir/s.json, "
                  "\"type\")",
         false},
        {"light_field_array", R"({"type": "nerf", "uri": "f.ply"})",
         parser + "parse_scene_light_field: Unkown light field type nerf (light_field_array element 0 of dir/s.json, "
                  "\"type\")",
         false},
    };
    // A fresh scene and a cleared log for each word.
    for (const Case& c : cases) {
        // A failure names the element text of the case.
        SCOPED_TRACE(c.element);
        clear_log();
        SceneAsset scene(heap());
        // An unknown word never fails the read.
        EXPECT_TRUE(read(std::string(R"({"version": 1, ")") + c.array + R"(": [)" + c.element + "]}", scene,
                         "dir/s.json"));
        // The single line must match the case's own line exactly.
        EXPECT_EQ(log_lines(), std::vector<std::string>{c.line});
        // Each case puts one element in one array, so the total over all six arrays is either 0 or
        // 1.
        const u32 records = scene.instanceArray.mSize + scene.cameraArray.mSize + scene.lightArray.mSize +
                            scene.envMapArray.mSize + scene.animationArray.mSize + scene.lightFieldArray.mSize;
        // Skipped elements leave nothing behind; other elements are kept in full.
        EXPECT_EQ(records, c.skipped ? 0u : 1u);
        // What was kept holds the defaults of the field the word was for.
        if (scene.instanceArray.mSize) {
            // The override gets no property from the unknown word.
            EXPECT_EQ(scene.instanceArray[0].matOverride.properties, 0u);
        }
        if (scene.cameraArray.mSize) {
            // An unknown anti_aliasing word leaves the default Off.
            EXPECT_EQ(scene.cameraArray[0].antiAliasing, EAntiAliasing::Off);
        }
        if (scene.lightArray.mSize) {
            // Only the unit case keeps a light, and that light's type is point.
            EXPECT_EQ(scene.lightArray[0].type, ELightType::Point);
            EXPECT_EQ(scene.lightArray[0].unit, ELightUnit::Lux);
        }
        if (scene.envMapArray.mSize) {
            // An unknown parallax or layout leaves None and LongLat.
            EXPECT_EQ(scene.envMapArray[0].parallax, EEnvMapParallax::None);
            EXPECT_EQ(scene.envMapArray[0].layout, EEnvMapLayout::LongLat);
        }
        if (scene.animationArray.mSize) {
            // The animation type is compared as its integer value.
            EXPECT_EQ(u32(scene.animationArray[0].type), 1u);
        }
        if (scene.lightFieldArray.mSize) {
            // An unknown light field type leaves GaussianField.
            EXPECT_EQ(scene.lightFieldArray[0].type, ELightFieldType::GaussianField);
        }
        // The scene saves again without an "unknown" word.
        String text(&heap());
        // A kept element with defaults must still be writable.
        ASSERT_TRUE(write_scene_json(scene, text, false));
        // The writer's output holds no "unknown" word for any field.
        EXPECT_EQ(to_std(text).find("\"unknown\""), std::string::npos) << to_std(text);
        // Writing adds no line: the single line from the read is still the only one.
        EXPECT_EQ(log_lines().size(), 1u) << log_text();
    }
    // The words are matched byte for byte: no line for the words themselves.
    clear_log();
    // Exact words from the lists above must give no line and must set their enumerators.
    SceneAsset scene(heap());
    EXPECT_TRUE(read(R"({"instance_array": [{"instance_type": "dynamic_mesh", "material_override":
                             {"opacity_type": "transparent", "normal_mode": "none"}}],
                         "camera_array": [{"anti_aliasing": "none"}, {"anti_aliasing": "msaa_8x"}],
                         "light_array": [{"type": "area", "unit": "ev100"}]})",
                     scene));
    EXPECT_TRUE(log_lines().empty()) << log_text();
    // "none" for normal_mode maps to ENormalMode::Off.
    EXPECT_EQ(scene.instanceArray[0].matOverride.normalMode, ENormalMode::Off);
    // The last anti_aliasing word in the list is recognised as well.
    EXPECT_EQ(scene.cameraArray[1].antiAliasing, EAntiAliasing::MSAA8x);
    // The area light is kept with the area type.
    EXPECT_EQ(scene.lightArray[0].type, ELightType::Area);
}

// An element without a key it cannot do without (an instance's
// "instance_type", written "type" here; a primitive's "primitive_type"; a
// light's "type"), or with that key null, is skipped with one line naming the
// element and the key. The elements around it are read.
TEST_F(SceneJsonRefusalTest, ElementsWithoutTheirRequiredKeyAreSkippedWithOneLine) {
    // Four instances and three lights; each carries a uuid so the survivors can be identified.
    SceneAsset scene(heap());
    // Instance 0 has "type" and no "instance_type", instance 1 a null type, and instance 2 is a
    // primitive with no primitive_type; only the fourth is whole. Lights 0 and 1 lack a type, and
    // light 2 is a spot.
    EXPECT_TRUE(read(R"({"instance_array": [{"type": "mesh", "uri": "m.obj", "uuid": 1},
                                             {"instance_type": null, "uuid": 2},
                                             {"instance_type": "primitive", "uuid": 3},
                                             {"instance_type": "primitive", "primitive_type": "box", "uuid": 4}],
                         "light_array": [{"intensity": 3, "uuid": 5}, {"type": null, "uuid": 6},
                                         {"type": "spot", "uuid": 7}]})",
                     scene, "dir/scene.json"));
    ASSERT_EQ(scene.instanceArray.mSize, 1u);
    // uuid 4 shows that the survivor is the complete primitive, not one of the skipped elements.
    EXPECT_EQ(scene.instanceArray[0].uuid, 4u);
    ASSERT_EQ(scene.lightArray.mSize, 1u);
    // uuid 7 shows that the spot light is the one that was read.
    EXPECT_EQ(scene.lightArray[0].uuid, 7u);
    const std::string types = "(expected \"primitive\", \"dynamic_mesh\", \"mesh\" or \"subscene\"); the element is "
                              "skipped.";
    const std::string kinds = "(expected \"directional\", \"point\", \"spot\" or \"area\"); the element is skipped.";
    const std::string at = kImporter + "instance_array element ";
    const std::string light = kImporter + "light_array element ";
    // A null required key is reported as "is missing", the same as an absent one, and each line
    // keeps the element's index in the source array.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               at + "0 of dir/scene.json: \"instance_type\" is missing " + types,
                               at + "1 of dir/scene.json: \"instance_type\" is missing " + types,
                               at + "2 of dir/scene.json: \"primitive_type\" is missing (expected \"plane\", "
                                    "\"sphere\", \"cylinder\", \"capsule\" or \"box\"); the element is skipped.",
                               light + "0 of dir/scene.json: \"type\" is missing " + kinds,
                               light + "1 of dir/scene.json: \"type\" is missing " + kinds}));
}
