// glTF materials as MaterialData.
#include <algorithm>
#include <cmath>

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
        // glTF stores emissive maps sRGB-encoded, like base colour maps.
        material->emissionTexture = acquire_texture(*model, m.emissiveTexture.index, directory, true);
        if (!hasEmissiveFactor) material->emission = float3(1.0f, 1.0f, 1.0f);
    }
    load_gltf_anisotropy(m, *material);

    if (AssetDB* db = AssetDB::instance())
        material->sampler = db->acquire("default_sampler", EAssetType::Sampler, kNoVariant, AssetBlob{}, 0, true);
}
