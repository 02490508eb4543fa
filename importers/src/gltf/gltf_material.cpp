// glTF materials as MaterialData.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include <tiny_gltf.h>

#include "assetdb/asset_db.h"
#include "assetdb/texture_loader.h"
#include "core/log.h"
#include "importers/gltf_importer.h"
#include "importers/mesh_asset.h"

namespace {

constexpr const char* kTag = "ASSETDB";
constexpr float kQuarterTurn = 1.5707964f;

// The image URI of a texture reference, or null when the reference does not
// lead to an image of the model.
const std::string* texture_uri(const tinygltf::Model& model, int textureIndex) {
    if (textureIndex < 0 || size_t(textureIndex) >= model.textures.size()) return nullptr;
    const int image = model.textures[size_t(textureIndex)].source;
    if (image < 0 || size_t(image) >= model.images.size()) return nullptr;
    return &model.images[size_t(image)].uri;
}

AssetId acquire_texture(const tinygltf::Model& model, int textureIndex, const char* directory, bool srgb) {
    const std::string* uri = texture_uri(model, textureIndex);
    return uri ? acquire_relative_texture(uri->c_str(), directory, srgb) : 0;
}

// The engine's sampler for a glTF wrap mode (its samplers wrap u and v
// alike); null for a value glTF does not define.
const char* sampler_for_wrap(int wrap) {
    switch (wrap) {
        case TINYGLTF_TEXTURE_WRAP_REPEAT: return "default_sampler";
        case TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE: return "linear_clamp_sampler";
        case TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT: return "linear_mirror_sampler";
        default: return nullptr;
    }
}

// A texture reference of a material: its member name, texture and set.
struct TextureUse {
    const char* member;
    int texture;
    int texCoord;
};

// The sampler that serves every texture of a material (one per material in
// the engine): the engine sampler of the first texture whose glTF sampler
// has one (glTF's default, repeat, for a texture without a sampler), else
// "default_sampler". Says in one line what is not applied: a texture
// coordinate set other than 0, wrap modes that differ between u and v, and a
// texture that asks for other wrapping than the material's sampler gives.
const char* material_sampler(const tinygltf::Model& model, const tinygltf::Material& m, const char* directory,
                             const TextureUse* uses, u32 useCount) {
    const char* chosen = nullptr;
    for (u32 i = 0; i < useCount; ++i) {
        const TextureUse& use = uses[i];
        const std::string* uri = texture_uri(model, use.texture);
        if (!uri) continue;
        if (use.texCoord != 0)
            KIV_LOG_WARNING(kTag,
                            "glTF material '%s' in %s: %s (texture %d, %s) uses texture coordinate set %d, which is "
                            "not applied: set 0 is used.",
                            m.name.c_str(), directory, use.member, use.texture, uri->c_str(), use.texCoord);
        const int samplerIndex = model.textures[size_t(use.texture)].sampler;
        int wrapS = TINYGLTF_TEXTURE_WRAP_REPEAT, wrapT = TINYGLTF_TEXTURE_WRAP_REPEAT;
        if (samplerIndex >= 0 && size_t(samplerIndex) < model.samplers.size()) {
            wrapS = model.samplers[size_t(samplerIndex)].wrapS;
            wrapT = model.samplers[size_t(samplerIndex)].wrapT;
        }
        const char* name = wrapS == wrapT ? sampler_for_wrap(wrapS) : nullptr;
        if (!name) {
            KIV_LOG_WARNING(kTag,
                            "glTF material '%s' in %s: the wrap modes of %s (texture %d, %s), %d in u and %d in v, "
                            "are not applied: the engine's samplers wrap u and v alike.",
                            m.name.c_str(), directory, use.member, use.texture, uri->c_str(), wrapS, wrapT);
            continue;
        }
        if (!chosen)
            chosen = name;
        else if (std::strcmp(name, chosen) != 0)
            KIV_LOG_WARNING(kTag,
                            "glTF material '%s' in %s: the wrap mode %d of %s (texture %d, %s) is not applied: one "
                            "sampler (%s) serves every texture of a material.",
                            m.name.c_str(), directory, wrapS, use.member, use.texture, uri->c_str(), chosen);
    }
    return chosen ? chosen : "default_sampler";
}

// A number member of an object value (a real, or an integer converted).
bool number_member(const tinygltf::Value& object, const char* name, double& out) {
    if (!object.Has(name)) return false;
    const tinygltf::Value& value = object.Get(name);
    if (!value.IsNumber()) return false;
    out = value.GetNumberAsDouble();
    return true;
}

}  // namespace

void load_gltf_anisotropy(const tinygltf::Material& gltfMaterial, MaterialData& material) {
    const auto it = gltfMaterial.extensions.find("KHR_materials_anisotropy");
    if (it == gltfMaterial.extensions.end() || !it->second.IsObject()) return;
    const tinygltf::Value& extension = it->second;
    double strength;
    if (!number_member(extension, "anisotropyStrength", strength)) return;
    const float value = float(strength);
    if (value != 0.0f) {
        material.features = EMaterialFeatures::Anisotropy;
        material.anisotropy = std::isnan(value) ? value : std::min(value, 0.95f);
    }
    double rotation;
    if (number_member(extension, "anisotropyRotation", rotation)) {
        const float r = float(rotation);
        if (nearly_equal(r, kQuarterTurn, 1e-6f) || nearly_equal(r, -kQuarterTurn, 1e-6f)) material.anisotropy = -material.anisotropy;
    }
}

void load_gltf_material(MaterialData* material, const tinygltf::Material* gltfMaterial,
                        const tinygltf::Model* model, const char* directory) {
    if (!material || !gltfMaterial || !model) {
        KIV_LOG_ERROR(kTag, "NULL material or model passed to load_gltf_material");
        return;
    }
    if (!directory) directory = "";
    *material = MaterialData{};
    material->sampler = 0;

    const tinygltf::Material& m = *gltfMaterial;
    const tinygltf::PbrMetallicRoughness& pbr = m.pbrMetallicRoughness;
    if (m.doubleSided) material->sidedness = EMaterialSidedness::Double;
    if (m.alphaMode == "MASK") {
        material->clipping = EMaterialClipping::On;
        if (m.alphaCutoff >= 0.0) material->cutOff = float(m.alphaCutoff);
    } else if (m.alphaMode == "BLEND") {
        material->opacity = EMaterialOpacity::Transparent;
    }
    if (pbr.baseColorFactor.size() >= 4)
        material->albedoColor = float4(float(pbr.baseColorFactor[0]), float(pbr.baseColorFactor[1]),
                                       float(pbr.baseColorFactor[2]), float(pbr.baseColorFactor[3]));
    material->metalness = float(pbr.metallicFactor);
    material->perceptualRoughness = float(pbr.roughnessFactor);
    const bool hasEmissiveFactor = m.emissiveFactor.size() >= 3;
    if (hasEmissiveFactor)
        material->emission = float3(float(m.emissiveFactor[0]), float(m.emissiveFactor[1]), float(m.emissiveFactor[2]));

    material->albedoTexture = acquire_texture(*model, pbr.baseColorTexture.index, directory, true);
    material->normalTexture = acquire_texture(*model, m.normalTexture.index, directory, false);
    material->armTexture = acquire_texture(*model, pbr.metallicRoughnessTexture.index, directory, false);
    if (texture_uri(*model, m.emissiveTexture.index)) {
        material->emissionTexture = acquire_texture(*model, m.emissiveTexture.index, directory, false);
        if (!hasEmissiveFactor) material->emission = float3(1.0f, 1.0f, 1.0f);
    }
    load_gltf_anisotropy(m, *material);

    const TextureUse uses[] = {
        {"baseColorTexture", pbr.baseColorTexture.index, pbr.baseColorTexture.texCoord},
        {"normalTexture", m.normalTexture.index, m.normalTexture.texCoord},
        {"metallicRoughnessTexture", pbr.metallicRoughnessTexture.index, pbr.metallicRoughnessTexture.texCoord},
        {"emissiveTexture", m.emissiveTexture.index, m.emissiveTexture.texCoord},
    };
    const char* sampler = material_sampler(*model, m, directory, uses, u32(std::size(uses)));
    if (AssetDB* db = AssetDB::instance())
        material->sampler = db->acquire(sampler, EAssetType::Sampler, kNoVariant, AssetBlob{}, 0, true);
}
