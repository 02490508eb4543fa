// Texts of the asset enumerations.

#include "asset_model/asset_strings.h"

#include "core/log.h"

#include <cstring>

namespace {

struct NamedValue {
    const char* text;
    u32 length;
    u32 value;
};

template <u32 N>
constexpr NamedValue named(const char (&text)[N], u32 value) {
    return NamedValue{text, N - 1, value};
}

bool text_equals(const char* text, u32 length, const NamedValue& entry) {
    return length == entry.length && (length == 0 || std::memcmp(text, entry.text, length) == 0);
}

template <u32 N>
const char* text_of(const char* const (&texts)[N], u32 value) {
    return value < N ? texts[value] : nullptr;
}

const char* record_text_or_unknown(const char* text, const char* format, u32 value) {
    if (text) return text;
    KIV_LOG_ERROR(KIV_ASSERT_TAG, format, int(value));
    return "unknown";
}

const char* const kInstanceTypeTexts[] = {"primitive", "dynamic_mesh", "mesh", "subscene"};
const char* const kPrimitiveTypeTexts[] = {"plane", "sphere", "cylinder", "capsule", "box"};
const char* const kAntiAliasingTexts[] = {"none", "fxaa", "smaa", "msaa_2x", "msaa_4x", "msaa_8x"};
const char* const kLightUnitTexts[] = {"lux", "lumen", "candela", "nit", "ev100"};
const char* const kLightFieldTypeTexts[] = {"gaussian_field", "sparse_grid"};
const char* const kNormalModeTexts[] = {"flip", "mirror", "none"};
const char* const kOpacityTexts[] = {"opaque", "transparent"};
const char* const kToneMapperTexts[] = {"none", "reinhard", "neutral", "aces_1_3", "lut"};
const char* const kLightTypeTexts[] = {"directional", "point", "spot", "area"};
const char* const kEnvMapLayoutTexts[] = {"long_lat", "column", "row", "horizontal_cross", "vertical_cross"};
const char* const kAnimationTypeTexts[] = {"transform"};

const char* const kAssetResultTexts[] = {"Success",      "Out of Memory",   "URI Not Found",
                                         "Invalid Data", "Asset Not Found", "Asset Wrong State"};
const char* const kAssetStatusTexts[] = {"Empty", "Created", "Loading", "Ready", "Complete"};

const NamedValue kAssetTypeNames[] = {
    named("unknown", 0),         named("binary", 1),         named("texture", 2),
    named("ibl", 3),             named("mesh", 4),           named("material", 5),
    named("sampler", 6),         named("primitive", 7),      named("camera_profile", 8),
    named("animation", 9),       named("gaussian_field", 10), named("voxel_light_field", 11),
    named("sparse_grid", 12),    named("lut", 13),           named("scene", 14),
    named("captured_dataset", 15),
};
static_assert(sizeof(kAssetTypeNames) / sizeof(kAssetTypeNames[0]) == kAssetTypeCount);

// In table order; the first extension of a format is its canonical one.
const NamedValue kExtensions[] = {
    named(".json", 0),  named(".obj", 1),  named(".stl", 2),  named(".gltf", 3),  named(".glb", 4),
    named(".png", 5),   named(".jpg", 6),  named(".jpeg", 6), named(".bmp", 7),   named(".tga", 8),
    named(".hdr", 9),   named(".dds", 10), named(".exr", 11), named(".urdf", 13), named(".ply", 14),
    named(".spz", 15),  named(".cube", 16), named(".smcube", 17),
};

}  // namespace

const char* instance_type_to_string(EInstanceType type) {
    return record_text_or_unknown(text_of(kInstanceTypeTexts, u32(type)),
                                  "instance_type_to_string: Unkown instance type %d", u32(type));
}

const char* primitive_type_to_string(EPrimitiveType type) {
    return record_text_or_unknown(text_of(kPrimitiveTypeTexts, u32(type)),
                                  "primitive_type_to_string: Unkown primitive type %d", u32(type));
}

const char* anti_aliasing_type_to_string(EAntiAliasing type) {
    return record_text_or_unknown(text_of(kAntiAliasingTexts, u32(type)),
                                  "anti_aliasing_type_to_string: Unkown anti aliasing type %d", u32(type));
}

const char* light_units_type_to_string(ELightUnit unit) {
    return record_text_or_unknown(text_of(kLightUnitTexts, u32(unit)),
                                  "light_units_type_to_string: Unkown light units type %d", u32(unit));
}

const char* light_field_type_to_string(ELightFieldType type) {
    return record_text_or_unknown(text_of(kLightFieldTypeTexts, u32(type)),
                                  "light_field_type_to_string: Unkown light field type %d", u32(type));
}

const char* normal_mode_to_string(ENormalMode mode) {
    return record_text_or_unknown(text_of(kNormalModeTexts, u32(mode)),
                                  "normal_mode_to_string: Unkown normal mode %d", u32(mode));
}

const char* opacity_type_to_string(EMaterialOpacity opacity) {
    return record_text_or_unknown(text_of(kOpacityTexts, u32(opacity)),
                                  "opacity_type_to_string: Unkown opacity type %d", u32(opacity));
}

const char* tone_map_type_to_string(EToneMapper type) {
    return record_text_or_unknown(text_of(kToneMapperTexts, u32(type)),
                                  "tone_map_type_to_string: Unkown tone mapper type %d", u32(type));
}

EToneMapper tone_mapper_from_string(const char* text, u32 length) {
    static const NamedValue kNames[] = {named("reinhard", 1), named("neutral", 2), named("aces_1_3", 3),
                                        named("lut", 4)};
    if (text)
        for (const NamedValue& entry : kNames)
            if (text_equals(text, length, entry)) return EToneMapper(entry.value);
    return EToneMapper::Off;
}

const char* light_type_text(ELightType type) { return text_of(kLightTypeTexts, u32(type)); }
const char* env_map_layout_text(EEnvMapLayout layout) { return text_of(kEnvMapLayoutTexts, u32(layout)); }
const char* animation_type_text(EAnimationType type) { return text_of(kAnimationTypeTexts, u32(type)); }

const char* asset_result_to_string(EAssetResult result) {
    const char* text = text_of(kAssetResultTexts, u32(result));
    return text ? text : "Invalid Result";
}

const char* asset_status_to_string(EAssetStatus status) {
    if (status == EAssetStatus::Failed) return "Failed";
    const char* text = i32(status) >= 0 ? text_of(kAssetStatusTexts, u32(status)) : nullptr;
    return text ? text : "Invalid Status";
}

const char* asset_type_to_string(EAssetType type) {
    return u32(type) < kAssetTypeCount ? kAssetTypeNames[u32(type)].text : "invalid";
}

EAssetType asset_type_from_string(const char* text, u32 length) {
    if (text)
        for (const NamedValue& entry : kAssetTypeNames)
            if (text_equals(text, length, entry)) return EAssetType(entry.value);
    return EAssetType::Unknown;
}

EFileFormat file_format_from_extension(const char* extension, u32 length) {
    if (extension)
        for (const NamedValue& entry : kExtensions)
            if (text_equals(extension, length, entry)) return EFileFormat(entry.value);
    return EFileFormat::Unknown;
}

const char* extension_from_file_format(EFileFormat format) {
    for (const NamedValue& entry : kExtensions)
        if (entry.value == u32(format)) return entry.text;
    return ".unknown";
}

EAssetResult asset_result_from_file_error(FileResult result) {
    switch (u32(result)) {
        case 0: return EAssetResult::Success;
        case 1: return EAssetResult::URINotFound;
        case 2: return EAssetResult::OutOfMemory;
        default: return EAssetResult::InvalidData;
    }
}
