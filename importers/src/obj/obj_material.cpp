// MTL materials as MaterialData, and the ARM texture of a material.
#include <cmath>
#include <cstdio>

#include "assetdb/asset_db.h"
#include "assetdb/asset_flags.h"
#include "assetdb/texture_loader.h"
#include "core/log.h"
#include "importers/mesh_asset.h"
#include "importers/obj_importer.h"
#include "obj_internal.h"

namespace {

constexpr const char* kTag = "ASSETDB";
// The largest difference allowed between a texture's UV scale component and the albedo texture's
// before the inconsistency warning below is logged.
constexpr float kUvScaleTolerance = 1.1920929e-7f;

// The MTL gives a value when it is not the -1 mark (a given negative value
// counts as missing too).
bool given(tinyobj::real_t value) { return value >= 0.0f; }

// Resolves the texture name against the material's directory; a result of 0 is treated by the
// callers below as "no texture", which drives the normal and roughness fallbacks.
AssetId texture(const std::string& name, const char* directory, bool srgb) {
    return acquire_relative_texture(name.c_str(), directory, srgb);
}

}  // namespace

// Builds a key for the packed ambient-occlusion/roughness/metalness texture from the three source
// ids, so equal inputs give equal names and share one asset. The prefix records whether the MTL
// gave a metallic value. Each id is printed as 16 hex digits, so the longest text is 5 + 3 × 17 =
// 56 characters plus the terminator, which fits the 64-byte buffer.
std::string arm_texture_name(bool metallicGiven, AssetId ambientOcclusion, AssetId roughness, AssetId metalness) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s:%016llX:%016llX:%016llX", metallicGiven ? "arm_m" : "arm__",
                  static_cast<unsigned long long>(ambientOcclusion), static_cast<unsigned long long>(roughness),
                  static_cast<unsigned long long>(metalness));
    return text;
}

// The metalness texture is stored first as a fallback. It stays as the ARM texture when the three
// names are equal (one file already holding all channels, or all empty), when there is no asset
// database, or when the packed asset does not become Ready.
void make_arm_texture_key(const tinyobj::material_t& m, const char* directory, MaterialData& material) {
    const AssetId metalness = texture(m.metallic_texname, directory, false);
    material.armTexture = metalness;
    if (m.ambient_texname == m.roughness_texname && m.roughness_texname == m.metallic_texname) return;

    const AssetId ambientOcclusion = texture(m.ambient_texname, directory, false);
    AssetId roughness = texture(m.roughness_texname, directory, false);
    // With no roughness map, the specular-highlight map (map_Ns) is used as the roughness source.
    if (roughness == 0) roughness = texture(m.specular_highlight_texname, directory, false);
    AssetDB* db = AssetDB::instance();
    if (!db) return;
    const std::string name = arm_texture_name(given(m.metallic), ambientOcclusion, roughness, metalness);
    // The ARM asset is acquired from its key alone, with an empty blob and the ArmReference flag.
    // If its record is not Ready, the reference is released again so no failed asset is held.
    const AssetId arm = db->acquire(name.c_str(), EAssetType::Texture, kNoVariant, AssetBlob{},
                                    TextureFlags::ArmReference, true);
    if (db->get_record(arm).status == EAssetStatus::Ready)
        material.armTexture = arm;
    else
        db->release(arm, true);
}

void load_obj_material(MaterialData* material, const char* name, const tinyobj::material_t* objMaterial,
                       const char* directory) {
    // Both pointers are required; with either null the output is left untouched. A null directory
    // is read as the empty string.
    if (!material || !objMaterial) return;
    if (!directory) directory = "";
    const tinyobj::material_t& m = *objMaterial;
    *material = MaterialData{};

    // The dissolve value becomes the albedo alpha; it also selects the transparency mode below.
    material->albedoColor = float4(m.diffuse[0], m.diffuse[1], m.diffuse[2], m.dissolve);
    // Without a given roughness, the material is fully rough (1).
    material->perceptualRoughness = given(m.roughness) ? m.roughness : 1.0f;
    // Without a given metallic value, metalness is 1 where a metallic texture is named and 0
    // otherwise.
    material->metalness = given(m.metallic) ? m.metallic : (m.metallic_texname.empty() ? 0.0f : 1.0f);
    material->emission = float3(m.emission[0], m.emission[1], m.emission[2]);

    material->albedoTexture = texture(m.diffuse_texname, directory, true);
    // The albedo texture's scale becomes the one UV scale of the whole material.
    material->uvScale = float2(m.diffuse_texopt.scale[0], m.diffuse_texopt.scale[1]);
    material->normalTexture = texture(m.normal_texname, directory, false);
    // A material with no normal map falls back to its bump map.
    if (material->normalTexture == 0) material->normalTexture = texture(m.bump_texname, directory, false);
    make_arm_texture_key(m, directory, *material);

    // Any dissolve below 1 makes the material transparent with clipping off. Otherwise, an alpha
    // texture makes it opaque with clipping on. With neither, the defaults of MaterialData{} stay.
    if (m.dissolve < 1.0f) {
        material->opacity = EMaterialOpacity::Transparent;
        material->clipping = EMaterialClipping::Off;
    } else if (!m.alpha_texname.empty()) {
        material->opacity = EMaterialOpacity::Opaque;
        material->clipping = EMaterialClipping::On;
    }

    // Every texture is sampled with the albedo texture's scale.
    const tinyobj::texture_option_t* options[] = {&m.normal_texopt, &m.bump_texopt, &m.ambient_texopt,
                                                  &m.metallic_texopt, &m.roughness_texopt};
    for (const tinyobj::texture_option_t* option : options) {
        // Options whose type is TEXTURE_TYPE_NONE are not compared.
        if (option->type == tinyobj::TEXTURE_TYPE_NONE) continue;
        if (std::fabs(option->scale[0] - material->uvScale.x) > kUvScaleTolerance ||
            std::fabs(option->scale[1] - material->uvScale.y) > kUvScaleTolerance) {
            KIV_LOG_WARNING(kTag, "Material '%s' has inconsistent UV scale values across its textures. Using albedo "
                                  "texture scale.",
                            name ? name : "");
            // One warning per material is enough, so the loop stops at the first mismatch.
            break;
        }
    }

    // Textures are sampled without an offset: an "-o" option is said, not applied.
    const struct {
        const char* statement;
        const std::string& texture;
        const tinyobj::texture_option_t& option;
    } offsets[] = {
        {"map_Kd", m.diffuse_texname, m.diffuse_texopt},
        {"norm", m.normal_texname, m.normal_texopt},
        {"bump", m.bump_texname, m.bump_texopt},
        {"map_Ka", m.ambient_texname, m.ambient_texopt},
        {"map_Pr", m.roughness_texname, m.roughness_texopt},
        {"map_Ns", m.specular_highlight_texname, m.specular_highlight_texopt},
        {"map_Pm", m.metallic_texname, m.metallic_texopt},
    };
    // An offset is reported only for a texture that is actually named, once per texture with any
    // nonzero component.
    for (const auto& o : offsets) {
        const tinyobj::real_t* offset = o.option.origin_offset;
        if (!o.texture.empty() && (offset[0] != 0.0f || offset[1] != 0.0f || offset[2] != 0.0f))
            KIV_LOG_WARNING(kTag, "Material '%s': the offset (-o %g %g %g) of %s %s is not applied.", name ? name : "",
                            double(offset[0]), double(offset[1]), double(offset[2]), o.statement, o.texture.c_str());
    }

    // The sampler is only set when an asset database exists.
    if (AssetDB* db = AssetDB::instance())
        material->sampler = db->acquire("default_sampler", EAssetType::Sampler, kNoVariant, AssetBlob{}, 0, true);
}

bool write_debug_obj(const char* fileName, const char* directory, const MeshAsset& mesh) {
    // Directory and file name are joined by plain concatenation, so a non-empty directory must
    // already end with a separator.
    const std::string path = std::string(directory ? directory : "") + (fileName ? fileName : "");
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        KIV_LOG_ERROR(kTag, "Unable to write to. %s", path.c_str());
        return false;
    }
    for (const RenderVertex& v : mesh.vertices) {
        const float4 c = v.get_color();
        // Each line holds the position followed by the vertex colour's RGB, so the debug file
        // carries colours alongside positions.
        std::fprintf(file, "v %f %f %f %f %f %f\n", v.position.x, v.position.y, v.position.z, c.x, c.y, c.z);
    }
    // Indices are written 1-based as OBJ requires. A trailing group of fewer than three indices is
    // not written.
    for (u32 i = 0; i + 2 < mesh.indices.size(); i += 3)
        std::fprintf(file, "f %d %d %d\n", int(mesh.indices[i] + 1), int(mesh.indices[i + 1] + 1),
                     int(mesh.indices[i + 2] + 1));
    // Success also depends on the close, which is where buffered writes can fail.
    return std::fclose(file) == 0;
}
