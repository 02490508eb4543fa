// MaterialAsset and its six enumerations. The material serves as an instance's
// override: only the fields whose EMaterialProperty bit is set count.
#include <cstring>
#include <new>

#include "asset_model/material_asset.h"
#include "binding_common.h"
#include "registrations.h"

namespace
{
void register_material_enums(nb::module_& m)
{
    nb::enum_<EMaterialProperty>(m, "EMaterialProperty", nb::is_flag(), nb::is_arithmetic(),
                                 "Bit flags identifying which fields of a MaterialAsset are explicitly set. "
                                 "Used by MaterialAsset.matOverride to mark which overrides should be applied.")
        .value("Off", EMaterialProperty::Off, "No property is set.")
        .value("Opacity", EMaterialProperty::Opacity, "The 'opacity' field is set.")
        .value("Clipping", EMaterialProperty::Clipping, "The 'clipping' field is set.")
        .value("Sidedness", EMaterialProperty::Sidedness, "The 'sidedness' field is set.")
        .value("NormalMode", EMaterialProperty::NormalMode, "The 'normalMode' field is set.")
        .value("Features", EMaterialProperty::Features, "The 'features' field is set.")
        .value("AlbedoColor", EMaterialProperty::AlbedoColor, "The 'albedoColor' field is set.")
        .value("Emission", EMaterialProperty::Emission, "The 'emission' field is set.")
        .value("PerceptualRoughness", EMaterialProperty::PerceptualRoughness,
               "The 'perceptualRoughness' field is set.")
        .value("Metalness", EMaterialProperty::Metalness, "The 'metalness' field is set.")
        .value("CutOffValue", EMaterialProperty::CutOffValue, "The 'cutOff' field is set.")
        .value("Anisotropy", EMaterialProperty::Anisotropy, "The 'anisotropy' field is set.")
        .value("UVScale", EMaterialProperty::UVScale, "The 'uvScale' field is set.")
        .value("AlbedoTexture", EMaterialProperty::AlbedoTexture, "The 'albedoTexture' field is set.")
        .value("NormalTexture", EMaterialProperty::NormalTexture, "The 'normalTexture' field is set.")
        .value("ArmTexture", EMaterialProperty::ArmTexture, "The 'armTexture' field is set.")
        .value("EmissionTexture", EMaterialProperty::EmissionTexture, "The 'emissionTexture' field is set.")
        .value("Sampler", EMaterialProperty::Sampler, "The 'sampler' field is set.")
        .export_values();

    nb::enum_<EMaterialFeatures>(m, "EMaterialFeatures", "Optional shading feature set enabled on a material.")
        .value("Standard", EMaterialFeatures::Standard, "Standard PBR shading.")
        .value("Anisotropy", EMaterialFeatures::Anisotropy, "Standard PBR with anisotropic specular highlights.")
        .export_values();

    nb::enum_<EMaterialOpacity>(m, "EMaterialOpacity", "Opacity mode used by a material.")
        .value("Opaque", EMaterialOpacity::Opaque, "Fully opaque surface.")
        .value("Transparent", EMaterialOpacity::Transparent, "Alpha-blended transparent surface.")
        .export_values();

    nb::enum_<EMaterialClipping>(m, "EMaterialClipping", "Alpha clipping mode used by a material.")
        .value("Off", EMaterialClipping::Off, "No alpha clipping.")
        .value("On", EMaterialClipping::On, "Alpha test against 'cutOff'.")
        .export_values();

    nb::enum_<EMaterialSidedness>(m, "EMaterialSidedness", "Face culling mode used by a material.")
        .value("Single", EMaterialSidedness::Single, "Render front faces only (back-face culling).")
        .value("Double", EMaterialSidedness::Double, "Render both front and back faces.")
        .export_values();

    nb::enum_<ENormalMode>(m, "ENormalMode",
                           "How shading normals on back faces are derived from the front-face normal.")
        .value("Flip", ENormalMode::Flip, "Flip the normal on back faces.")
        .value("Mirror", ENormalMode::Mirror, "Mirror the normal across the geometric normal on back faces.")
        .value("Off", ENormalMode::Off, "Do not modify the normal on back faces.")
        .export_values();
}

constexpr const char* kSamplerDoc =
    "String describing the sampler state. The string is using this format: '<filter>_<mode>', where <filter> "
    "is one of ['linear', 'point'/'nearest', 'aniso4', 'aniso8', 'aniso16'] and <mode> is one of ['clamp', "
    "'wrap'/'repeat', 'mirror', 'mirror-once', 'border']. For example, 'linear_wrap' or 'aniso16_mirror'. The "
    "special value 'default_sampler' can be used to request the default sampler state (linear_wrap).";

u32 flag_bits(EMaterialProperty flag) { return static_cast<u32>(flag); }
} // namespace

void register_material_asset(nb::module_& m)
{
    register_material_enums(m);

    nb::class_<MaterialAsset> cls(m, "MaterialAsset",
                                  "A physically-based material description. When used as "
                                  "'InstanceAsset.matOverride', only the fields whose 'EMaterialProperty' bit "
                                  "is set are applied.");
    cls.def(
        "__init__",
        [](MaterialAsset* self) {
            std::memset(static_cast<void*>(self), 0, sizeof(MaterialAsset));
            new (self) MaterialAsset();
        },
        "Construct a default-initialized material asset.");

    cls.def(
        "set_properties", [](MaterialAsset& r, EMaterialProperty flag) { r.properties |= flag_bits(flag); },
        "flag"_a, "Enable the given EMaterialProperty flag in 'properties'.");
    cls.def(
        "clear_properties", [](MaterialAsset& r, EMaterialProperty flag) { r.properties &= ~flag_bits(flag); },
        "flag"_a, "Disable the given EMaterialProperty flag in 'properties'.");
    cls.def(
        "has_properties",
        [](const MaterialAsset& r, EMaterialProperty flag) { return (r.properties & flag_bits(flag)) != 0; },
        "flag"_a, "Return True if the given EMaterialProperty flag is set in 'properties'.");

    def_enum_property<EMaterialOpacity>(cls, "opacity", &MaterialAsset::opacity,
                                        "Opacity mode (opaque or transparent).");
    def_enum_property<EMaterialClipping>(cls, "clipping", &MaterialAsset::clipping, "Alpha clipping mode.");
    def_enum_property<EMaterialSidedness>(cls, "sidedness", &MaterialAsset::sidedness, "Face culling mode.");
    def_enum_property<ENormalMode>(cls, "normalMode", &MaterialAsset::normalMode, "Back-face normal handling mode.");
    def_enum_property<EMaterialFeatures>(cls, "features", &MaterialAsset::features,
                                         "Optional shading feature set (e.g. anisotropy).");
    cls.def_rw("albedoColor", &MaterialAsset::albedoColor, "Linear RGBA base color factor.");
    cls.def_rw("emission", &MaterialAsset::emission, "Linear RGB emissive radiance factor.");
    cls.def_rw("perceptualRoughness", &MaterialAsset::perceptualRoughness, "Perceptual roughness in [0, 1].");
    cls.def_rw("metalness", &MaterialAsset::metalness, "Metalness in [0, 1].");
    cls.def_rw("cutOff", &MaterialAsset::cutOff, "Alpha cutoff threshold used when clipping is enabled.");
    cls.def_rw("anisotropy", &MaterialAsset::anisotropy,
               "Anisotropy factor in [-1, 1] when the Anisotropy feature is enabled.");
    cls.def_rw("uvScale", &MaterialAsset::uvScale, "Per-channel UV scale applied to textures.");
    def_file_name_property(cls, "albedoTexture", &MaterialAsset::albedoTexture,
                           "Path to the albedo (base color) texture.");
    def_file_name_property(cls, "armTexture", &MaterialAsset::armTexture,
                           "Path to the packed AO/roughness/metalness texture.");
    def_file_name_property(cls, "normalTexture", &MaterialAsset::normalTexture,
                           "Path to the tangent-space normal texture.");
    def_file_name_property(cls, "emissionTexture", &MaterialAsset::emissionTexture, "Path to the emission texture.");
    def_string_property(cls, "sampler", &MaterialAsset::sampler, kSamplerDoc);
}
