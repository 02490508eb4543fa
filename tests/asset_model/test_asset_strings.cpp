// Texts of the asset enumerations.

#include "test_support.h"

#include "asset_model/asset_strings.h"

#include <cstring>

namespace {

class AssetStringsTest : public AssetModelTest {};

TEST_F(AssetStringsTest, RecordEnumerationTexts) {
    // Each text list is in enumerator order: index i is the enumerator's number, so renumbering an
    // enumeration breaks these loops.
    const char* const instance[] = {"primitive", "dynamic_mesh", "mesh", "subscene"};
    for (u32 i = 0; i < 4; ++i) EXPECT_STREQ(instance_type_to_string(EInstanceType(i)), instance[i]);
    const char* const primitive[] = {"plane", "sphere", "cylinder", "capsule", "box"};
    for (u32 i = 0; i < 5; ++i) EXPECT_STREQ(primitive_type_to_string(EPrimitiveType(i)), primitive[i]);
    const char* const aa[] = {"none", "fxaa", "smaa", "msaa_2x", "msaa_4x", "msaa_8x"};
    for (u32 i = 0; i < 6; ++i) EXPECT_STREQ(anti_aliasing_type_to_string(EAntiAliasing(i)), aa[i]);
    const char* const units[] = {"lux", "lumen", "candela", "nit", "ev100"};
    for (u32 i = 0; i < 5; ++i) EXPECT_STREQ(light_units_type_to_string(ELightUnit(i)), units[i]);
    EXPECT_STREQ(light_field_type_to_string(ELightFieldType::GaussianField), "gaussian_field");
    EXPECT_STREQ(light_field_type_to_string(ELightFieldType::SparseGrid), "sparse_grid");
    EXPECT_STREQ(normal_mode_to_string(ENormalMode::Flip), "flip");
    EXPECT_STREQ(normal_mode_to_string(ENormalMode::Mirror), "mirror");
    // ENormalMode::Off is written as "none", not "off".
    EXPECT_STREQ(normal_mode_to_string(ENormalMode::Off), "none");
    EXPECT_STREQ(opacity_type_to_string(EMaterialOpacity::Opaque), "opaque");
    EXPECT_STREQ(opacity_type_to_string(EMaterialOpacity::Transparent), "transparent");
    const char* const tone[] = {"none", "reinhard", "neutral", "aces_1_3", "lut"};
    for (u32 i = 0; i < 5; ++i) EXPECT_STREQ(tone_map_type_to_string(EToneMapper(i)), tone[i]);
    // Values inside their enumeration log nothing.
    EXPECT_TRUE(log_lines().empty()) << log_text();
}

TEST_F(AssetStringsTest, NumbersOutsideTheEnumerationLogAndGiveUnknown) {
    struct Case {
        const char* text;
        const char* line;
    };
    // Each out-of-range call returns "unknown" and logs one assert-failure line when its case is
    // built, in array order; the expected lines match the logged text byte for byte.
    const Case cases[] = {
        {instance_type_to_string(EInstanceType(4)), "instance_type_to_string: Unkown instance type 4"},
        {primitive_type_to_string(EPrimitiveType(5)), "primitive_type_to_string: Unkown primitive type 5"},
        {anti_aliasing_type_to_string(EAntiAliasing(6)), "anti_aliasing_type_to_string: Unkown anti aliasing type 6"},
        {light_units_type_to_string(ELightUnit(5)), "light_units_type_to_string: Unkown light units type 5"},
        {light_field_type_to_string(ELightFieldType(2)), "light_field_type_to_string: Unkown light field type 2"},
        {normal_mode_to_string(ENormalMode(3)), "normal_mode_to_string: Unkown normal mode 3"},
        {opacity_type_to_string(EMaterialOpacity(2)), "opacity_type_to_string: Unkown opacity type 2"},
        {tone_map_type_to_string(EToneMapper(9)), "tone_map_type_to_string: Unkown tone mapper type 9"},
    };
    // As many lines as cases, so each out-of-range call logs exactly once.
    ASSERT_EQ(log_lines().size(), sizeof(cases) / sizeof(cases[0]));
    for (u32 i = 0; i < log_lines().size(); ++i) {
        EXPECT_STREQ(cases[i].text, "unknown");
        EXPECT_EQ(log_lines()[i], std::string("[ERROR][KIV][ASSERT_FAILURE] ") + cases[i].line);
    }
}

TEST_F(AssetStringsTest, ToneMapperFromText) {
    // Lengths are passed explicitly; the text need not end where the length ends.
    auto mapper = [](const char* t) { return tone_mapper_from_string(t, u32(std::strlen(t))); };
    EXPECT_EQ(mapper("reinhard"), EToneMapper::Reinhard);
    EXPECT_EQ(mapper("neutral"), EToneMapper::Neutral);
    EXPECT_EQ(mapper("aces_1_3"), EToneMapper::ACES_1_3);
    EXPECT_EQ(mapper("lut"), EToneMapper::LUT);
    EXPECT_EQ(mapper("none"), EToneMapper::Off);
    // Matching is case-sensitive, and any word that is not an enumerator text gives Off without
    // logging, as the empty log below confirms.
    EXPECT_EQ(mapper("NEUTRAL"), EToneMapper::Off);
    EXPECT_EQ(tone_mapper_from_string("lutx", 3), EToneMapper::LUT);  // only the given bytes count
    // A prefix shorter than a whole word does not match.
    EXPECT_EQ(tone_mapper_from_string("lu", 2), EToneMapper::Off);
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(AssetStringsTest, AssetSystemTexts) {
    EXPECT_STREQ(asset_result_to_string(EAssetResult::Success), "Success");
    EXPECT_STREQ(asset_result_to_string(EAssetResult::OutOfMemory), "Out of Memory");
    EXPECT_STREQ(asset_result_to_string(EAssetResult::AssetWrongState), "Asset Wrong State");
    // Out-of-range results and statuses give fixed texts without logging, unlike the record
    // enumerations above.
    EXPECT_STREQ(asset_result_to_string(EAssetResult(6)), "Invalid Result");
    EXPECT_STREQ(asset_status_to_string(EAssetStatus::Failed), "Failed");
    EXPECT_STREQ(asset_status_to_string(EAssetStatus::Complete), "Complete");
    EXPECT_STREQ(asset_status_to_string(EAssetStatus(5)), "Invalid Status");
    // A negative status is caught as well as one past the end.
    EXPECT_STREQ(asset_status_to_string(EAssetStatus(-2)), "Invalid Status");

    const char* const types[] = {"unknown",        "binary",    "texture",        "ibl",
                                 "mesh",           "material",  "sampler",        "primitive",
                                 "camera_profile", "animation", "gaussian_field", "voxel_light_field",
                                 "sparse_grid",    "lut",       "scene",          "captured_dataset"};
    // All 16 asset types round-trip between number and text, including "unknown" for Unknown.
    for (u32 i = 0; i < 16; ++i) {
        EXPECT_STREQ(asset_type_to_string(EAssetType(i)), types[i]);
        EXPECT_EQ(asset_type_from_string(types[i], u32(std::strlen(types[i]))), EAssetType(i));
    }
    // The text for one past the end is "invalid", yet "invalid" does not parse back to it; parsing
    // needs the exact case and length, so "scenes" and "scen" fail too.
    EXPECT_STREQ(asset_type_to_string(EAssetType(16)), "invalid");
    EXPECT_EQ(asset_type_from_string("Camera_profile", 14), EAssetType::Unknown);
    EXPECT_EQ(asset_type_from_string("invalid", 7), EAssetType::Unknown);
    EXPECT_EQ(asset_type_from_string("scenes", 6), EAssetType::Unknown);
    EXPECT_EQ(asset_type_from_string("scen", 4), EAssetType::Unknown);
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(AssetStringsTest, FileFormats) {
    struct Case {
        const char* ext;
        u32 format;
    };
    // Numbers 12 and 18 are not the result of any extension here; every unmatched extension gives
    // 19, including upper case, empty, a missing dot and a prefix, and ".jpg" and ".jpeg" share 6.
    const Case cases[] = {{".json", 0},  {".obj", 1},   {".stl", 2},   {".gltf", 3},    {".glb", 4},
                          {".png", 5},   {".jpg", 6},   {".jpeg", 6},  {".bmp", 7},     {".tga", 8},
                          {".hdr", 9},   {".dds", 10},  {".exr", 11},  {".urdf", 13},   {".ply", 14},
                          {".spz", 15},  {".cube", 16}, {".smcube", 17}, {".JPG", 19},  {"", 19},
                          {"jpg", 19},   {".jp", 19}};
    for (const Case& c : cases)
        EXPECT_EQ(u32(file_format_from_extension(c.ext, u32(std::strlen(c.ext)))), c.format) << c.ext;
    // JPG maps back to ".jpg", not ".jpeg".
    EXPECT_STREQ(extension_from_file_format(EFileFormat::JPG), ".jpg");
    EXPECT_STREQ(extension_from_file_format(EFileFormat::SMCUBE), ".smcube");
    // Numbers with no extension text, 19 and those beyond included, give ".unknown".
    for (u32 v : {12u, 18u, 19u, 20u, 1000u}) EXPECT_STREQ(extension_from_file_format(EFileFormat(v)), ".unknown");

    EXPECT_EQ(asset_result_from_file_error(FileResult::Ok), EAssetResult::Success);
    EXPECT_EQ(asset_result_from_file_error(FileResult::OpenFailed), EAssetResult::URINotFound);
    EXPECT_EQ(asset_result_from_file_error(FileResult::AllocationFailed), EAssetResult::OutOfMemory);
    // An empty file and a failed read both give InvalidData.
    EXPECT_EQ(asset_result_from_file_error(FileResult::EmptyFile), EAssetResult::InvalidData);
    EXPECT_EQ(asset_result_from_file_error(FileResult::ReadFailed), EAssetResult::InvalidData);
}

}  // namespace
