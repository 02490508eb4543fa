// Camera-profile JSON reader and writer.

#include "test_support.h"

#include "asset_model/camera_profile_json.h"

#include <cstring>
#include <limits>
#include <string>

namespace {

u32 bits(f32 f) {
    u32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

class CameraProfileJsonTest : public AssetModelTest {
protected:
    // Parses without a path; FieldOfViewsThatCannotRenderGetTheDefaultAloud passes one to see it
    // in the warning.
    bool read(const std::string& text, CameraProfileAsset& profile) {
        return parse_camera_profile_json(text.data(), text.size(), profile);
    }
    // Compares the whole struct byte by byte, relying on records clearing their padding as
    // RecordsTest checks.
    static bool same(const CameraProfileAsset& a, const CameraProfileAsset& b) {
        return std::memcmp(&a, &b, sizeof(CameraProfileAsset)) == 0;
    }
};

TEST_F(CameraProfileJsonTest, DefaultProfilePretty) {
    CameraProfileAsset profile;
    String out(&heap());
    ASSERT_TRUE(write_camera_profile_json(profile, out, true));
    // Pretty output indents four spaces and puts each tint element on its own line; floats always
    // carry a fraction, fov_y is written in degrees (60) although stored in radians, and lut_uri
    // is left out when no tone mapper is used.
    EXPECT_EQ(to_std(out), R"({
    "version": 1,
    "lens": {
        "fov_y": 60.0,
        "distortion": {
            "k1": 0.0,
            "k2": 0.0,
            "k3": 0.0
        },
        "chromatic_aberration": {
            "lateral_r_scale": 0.0,
            "lateral_b_scale": 0.0
        },
        "vignette": {
            "strength": 0.0,
            "k1": 0.0,
            "k2": 0.0,
            "tint": [
                1.0,
                1.0,
                1.0
            ]
        }
    },
    "sensor": {
        "height": 24.0
    },
    "color_management": {
        "tone_mapper": "none"
    }
})");
}

TEST_F(CameraProfileJsonTest, EveryKeyCompactAndBack) {
    CameraProfileAsset profile;
    profile.lens.optical.fovY = 1.5707964f;
    profile.lens.distortion = LensDistortionData();
    profile.lens.distortion.k1 = 0.5f;
    profile.lens.distortion.k2 = -0.25f;
    profile.lens.distortion.k3 = 0.125f;
    profile.lens.chromaticAberration.lateralRScale = 1.5f;
    profile.lens.chromaticAberration.lateralBScale = 2.5f;
    profile.lens.vignette.strength = 0.75f;
    profile.lens.vignette.k1 = 3.0f;
    profile.lens.vignette.k2 = 4.0f;
    profile.lens.vignette.tint = float3(0.5f, 1.0f, 1.0f);
    profile.sensor.sensorHeight = 36.0f;
    profile.colorManagement.toneMapper = EToneMapper::LUT;
    profile.colorManagement.lutURI = id("luts/film.cube");
    String out(&heap());
    // Compact output has no spaces; the stored radians 1.5707964 are written as 90.0.
    ASSERT_TRUE(write_camera_profile_json(profile, out, false));
    EXPECT_EQ(to_std(out),
              R"({"version":1,"lens":{"fov_y":90.0,"distortion":{"k1":0.5,"k2":-0.25,"k3":0.125},)"
              R"("chromatic_aberration":{"lateral_r_scale":1.5,"lateral_b_scale":2.5},)"
              R"("vignette":{"strength":0.75,"k1":3.0,"k2":4.0,"tint":[0.5,1.0,1.0]}},"sensor":{"height":36.0},)"
              R"("color_management":{"tone_mapper":"lut","lut_uri":"luts/film.cube"}})");

    CameraProfileAsset back;
    ASSERT_TRUE(read(to_std(out), back));
    // Reading the written text gives a byte-identical profile, so this field of view survives the
    // degrees-radians round trip exactly.
    EXPECT_TRUE(same(profile, back));
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(CameraProfileJsonTest, FieldOfViewConversion) {
    CameraProfileAsset profile;
    profile.lens.optical.fovY = 0.0f;
    // The profile starts at 0, yet a lens object with no fov_y sets the default, so a missing
    // fov_y does not keep the old value.
    ASSERT_TRUE(read(R"({"lens": {}})", profile));
    EXPECT_EQ(bits(profile.lens.optical.fovY), 0x3F860A92u);
    ASSERT_TRUE(read(R"({"lens": {"fov_y": 90}})", profile));
    EXPECT_EQ(profile.lens.optical.fovY, 1.5707964f);
    ASSERT_TRUE(read(R"({"lens": {"fov_y": 60}})", profile));
    EXPECT_EQ(bits(profile.lens.optical.fovY), 0x3F860A92u);
    // A fov_y that is not a number also gives the default.
    ASSERT_TRUE(read(R"({"lens": {"fov_y": "wide"}})", profile));
    EXPECT_EQ(bits(profile.lens.optical.fovY), 0x3F860A92u);
    CameraProfileAsset expected;
    // The reads changed nothing but fovY, so the profile equals a default one.
    EXPECT_TRUE(same(profile, expected));
}

TEST_F(CameraProfileJsonTest, MembersOfTheWrongShapeChangeNothing) {
    // A member of the wrong kind is passed over with no log: version 2 is accepted, the
    // two-element tint and the string k1 are ignored, and a numeric tone_mapper leaves Reinhard.
    const char* const texts[] = {
        R"({})",
        R"({"lens": 5, "sensor": [], "color_management": "aces_1_3"})",
        R"({"version": 2})",
        R"({"lens": {"distortion": [1, 2, 3], "vignette": {"tint": [1, 1], "k1": "x"}}, "sensor": {"height": null},
            "color_management": {"tone_mapper": 3}})",
    };
    for (const char* text : texts) {
        CameraProfileAsset profile;
        profile.lens.vignette.k1 = 7.0f;
        profile.colorManagement.toneMapper = EToneMapper::Reinhard;
        const CameraProfileAsset before = profile;
        EXPECT_TRUE(read(text, profile)) << text;
        EXPECT_TRUE(same(profile, before)) << text;
    }
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(CameraProfileJsonTest, ToneMapperRules) {
    struct Case {
        const char* text;
        EToneMapper mapper;
        const char* lut;
    };
    // Each case starts from ACES_1_3 with lut "old.cube": lut_uri is taken only with "lut"; "none"
    // keeps the old uri; words in another case give Off with a warning; the number 1 leaves
    // ACES_1_3, so numbers are ignored, not read as enumerators.
    const Case cases[] = {
        {R"({"color_management": {"tone_mapper": "reinhard"}})", EToneMapper::Reinhard, "old.cube"},
        {R"({"color_management": {"tone_mapper": "neutral"}})", EToneMapper::Neutral, "old.cube"},
        {R"({"color_management": {"tone_mapper": "aces_1_3"}})", EToneMapper::ACES_1_3, "old.cube"},
        {R"({"color_management": {"tone_mapper": "lut", "lut_uri": "a.cube"}})", EToneMapper::LUT, "a.cube"},
        {R"({"color_management": {"tone_mapper": "NEUTRAL"}})", EToneMapper::Off, "old.cube"},
        {R"({"color_management": {"tone_mapper": "NONE"}})", EToneMapper::Off, "old.cube"},
        {R"({"color_management": {"tone_mapper": "none", "lut_uri": "b.cube"}})", EToneMapper::Off, "old.cube"},
        {R"({"color_management": {"tone_mapper": 1}})", EToneMapper::ACES_1_3, "old.cube"},
    };
    for (const Case& c : cases) {
        CameraProfileAsset profile;
        profile.colorManagement.toneMapper = EToneMapper::ACES_1_3;
        profile.colorManagement.lutURI = id("old.cube");
        ASSERT_TRUE(read(c.text, profile));
        EXPECT_EQ(profile.colorManagement.toneMapper, c.mapper) << c.text;
        EXPECT_STREQ(string_cache_lookup(profile.colorManagement.lutURI), c.lut) << c.text;
    }
    // A word of no tone mapper (the words are lower-case) says so.
    const std::string words = "(expected \"none\", \"reinhard\", \"neutral\", \"aces_1_3\" or \"lut\"); no tone "
                              "mapper is used.";
    // Exactly the two case-changed words warn; the other cases log nothing.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "[WARNING][CameraProfileAsset] color_management: \"tone_mapper\" cannot be \"NEUTRAL\" " +
                                   words,
                               "[WARNING][CameraProfileAsset] color_management: \"tone_mapper\" cannot be \"NONE\" " +
                                   words}));
    clear_log();

    CameraProfileAsset profile;
    profile.colorManagement.toneMapper = EToneMapper::Reinhard;
    // "lut" with a lut_uri that is not a string falls back to Off, with a warning under a
    // different tag than the word warnings.
    ASSERT_TRUE(read(R"({"color_management": {"tone_mapper": "lut", "lut_uri": 3}})", profile));
    EXPECT_EQ(profile.colorManagement.toneMapper, EToneMapper::Off);
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0], "[WARNING][CameraProfileAssetParser:] The camera profile specified a LUT as a "
                              "tonemapper without an URI.");
}

TEST_F(CameraProfileJsonTest, BrokenDocumentsAreRefused) {
    struct Case {
        std::string text;
        const char* message;
    };
    // Each broken document returns false, leaves the profile untouched (sensorHeight stays 5) and
    // logs one error line with the parser's message.
    const Case cases[] = {
        {"", "The document is empty."},
        {"{\"lens\": {", "Missing a name for object member."},
        {"[]", "The root value is not an object."},
        {"true", "The root value is not an object."},
        {std::string(1000, '[') + std::string(1000, ']'), "The document nests arrays and objects too deeply."},
    };
    for (const Case& c : cases) {
        clear_log();
        CameraProfileAsset profile;
        profile.sensor.sensorHeight = 5.0f;
        EXPECT_FALSE(read(c.text, profile));
        EXPECT_EQ(profile.sensor.sensorHeight, 5.0f);
        ASSERT_EQ(log_lines().size(), 1u) << c.text;
        EXPECT_EQ(log_lines()[0],
                  std::string("[ERROR][CameraProfileAsset] Error while parsing the json data: ") + c.message);
    }
}

TEST_F(CameraProfileJsonTest, NonFiniteNumbersAreRefused) {
    CameraProfileAsset profile;
    profile.lens.vignette.tint.y = std::numeric_limits<f32>::quiet_NaN();
    // The output starts as "old": a refused write empties it rather than leaving old or partial
    // text.
    String out(&heap(), "old");
    EXPECT_FALSE(write_camera_profile_json(profile, out, true));
    EXPECT_EQ(out.length(), 0u);
    profile = CameraProfileAsset();
    profile.lens.optical.fovY = std::numeric_limits<f32>::infinity();
    EXPECT_FALSE(write_camera_profile_json(profile, out, false));
    // The log names a field by its JSON key path (lens.fov_y), not its struct name.
    const std::vector<std::string> expected = {
        "[ERROR][CameraProfileAsset] write_camera_profile_json: lens.vignette.tint is not a finite number; the "
        "profile was not written.",
        "[ERROR][CameraProfileAsset] write_camera_profile_json: lens.fov_y is not a finite number; the profile was "
        "not written.",
    };
    EXPECT_EQ(log_lines(), expected);
}

TEST_F(CameraProfileJsonTest, ToneMapperOutsideTheEnumeration) {
    CameraProfileAsset profile;
    // A tone mapper outside the enumeration is still written, as "unknown", with the one
    // assert-failure line from tone_map_type_to_string.
    profile.colorManagement.toneMapper = EToneMapper(8);
    String out(&heap());
    ASSERT_TRUE(write_camera_profile_json(profile, out, false));
    EXPECT_NE(to_std(out).find(R"("color_management":{"tone_mapper":"unknown"}})"), std::string::npos);
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0], "[ERROR][KIV][ASSERT_FAILURE] tone_map_type_to_string: Unkown tone mapper type 8");
}

// A field of view no frame can be rendered with (none, one the camera's
// half-float angle cannot hold, upside down, or 180 degrees and more, where
// the projection turns over) gets the default, with one line naming it.
TEST_F(CameraProfileJsonTest, FieldOfViewsThatCannotRenderGetTheDefaultAloud) {
    // taken 0 means the default is expected, and a null shown means no warning; shown is the
    // number as the warning prints it, so 1e-6 appears as 0.000001.
    struct Case {
        const char* fov;
        f32 taken;  // 0: the default
        const char* shown;
    };
    // The limits are checked at both sides: 0.001 and 179.9 degrees are accepted, 0 and 180 are
    // not, and 1e39 is beyond a float; the expected radians are computed in float and must match
    // the parser exactly.
    const Case cases[] = {
        {"0", 0.0f, "0"},         {"1e-6", 0.0f, "0.000001"}, {"-30", 0.0f, "-30"},
        {"180", 0.0f, "180"},     {"1e39", 0.0f, "1e39"},     {"0.001", 0.001f * 3.1415927f / 180.0f, nullptr},
        {"179.9", 179.9f * 3.1415927f / 180.0f, nullptr},
    };
    for (const Case& c : cases) {
        clear_log();
        CameraProfileAsset profile;
        profile.lens.optical.fovY = 2.0f;
        const std::string text = std::string(R"({"lens": {"fov_y": )") + c.fov + "}}";
        ASSERT_TRUE(parse_camera_profile_json(text.data(), text.size(), profile, "dir/lens.json")) << c.fov;
        // 1.0471976 is the default, the same value fov_y 60 gives.
        EXPECT_EQ(profile.lens.optical.fovY, c.taken ? c.taken : 1.0471976f) << c.fov;
        if (c.shown) {
            EXPECT_EQ(log_lines(), std::vector<std::string>{std::string("[WARNING][CameraProfileAsset] lens of "
                                                                        "dir/lens.json: \"fov_y\" cannot be ") +
                                                            c.shown +
                                                            " (expected a field of view of at least 0.001 and below "
                                                            "180 degrees); the default 60 degrees is used."})
                << c.fov;
        } else {
            EXPECT_TRUE(log_lines().empty()) << log_text();
        }
    }
}

// A number a float cannot hold would load as infinity, which the writer
// refuses: it is refused at load, the field keeping its value. Members of
// another kind are still passed over silently.
TEST_F(CameraProfileJsonTest, NumbersBeyondTheFloatRangeAreRefusedAndTheProfileSavesAgain) {
    // Out-of-range numbers are refused field by field: k2 keeps 0, the whole tint array is refused
    // so tint.y keeps 1, and height keeps 24, while the in-range k1 is taken.
    CameraProfileAsset profile;
    ASSERT_TRUE(read(R"({"lens": {"distortion": {"k1": -0.1, "k2": 1e39}, "vignette": {"tint": [1, -1e39, 1]}},
                         "sensor": {"height": -1e40}})",
                     profile));
    EXPECT_EQ(profile.lens.distortion.k1, -0.1f);
    EXPECT_EQ(profile.lens.distortion.k2, 0.0f);
    EXPECT_EQ(profile.lens.vignette.tint.y, 1.0f);
    EXPECT_EQ(profile.sensor.sensorHeight, 24.0f);
    const std::string range = " within +-3.4028235e38); it is ignored.";
    // Each warning quotes the member as written in the document, whole array included.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "[WARNING][CameraProfileAsset] lens, distortion: \"k2\" cannot be 1e39 (expected a "
                               "number" + range,
                               "[WARNING][CameraProfileAsset] lens, vignette: \"tint\" cannot be [1, -1e39, 1] "
                               "(expected an array of 3 numbers" + range,
                               "[WARNING][CameraProfileAsset] sensor: \"height\" cannot be -1e40 (expected a number" +
                                   range}));
    String out(&heap());
    // No infinity was stored, so the profile writes again.
    EXPECT_TRUE(write_camera_profile_json(profile, out, false));
}


}  // namespace
