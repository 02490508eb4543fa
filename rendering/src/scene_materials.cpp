// The rendering scene's material records: pairs of a material and an override,
// resolved, packed and given bindless texture indices.
#include "rendering/scene_materials.h"

#include <cmath>
#include <cstring>

#include "assetdb/asset_db.h"
#include "core/log.h"
#include "graphics/shader_library.h"
#include "rendering/scene_lights.h"
#include "rendering/texture_manager.h"

namespace {

bool has(u32 properties, EMaterialProperty bit) { return (properties & u32(bit)) != 0; }

// A loaded material's data, or null when the blob is too short to hold one.
const MaterialData* material_of(const AssetBlob& blob) {
    if (!blob.data || blob.size < sizeof(MaterialData)) return nullptr;
    return reinterpret_cast<const MaterialData*>(blob.data);
}

void lay_over(MaterialData& base, const MaterialData& over) {
    const u32 p = over.properties;
    if (has(p, EMaterialProperty::Opacity)) base.opacity = over.opacity;
    if (has(p, EMaterialProperty::Clipping)) base.clipping = over.clipping;
    if (has(p, EMaterialProperty::Sidedness)) base.sidedness = over.sidedness;
    if (has(p, EMaterialProperty::NormalMode)) base.normalMode = over.normalMode;
    if (has(p, EMaterialProperty::Features)) base.features = over.features;
    if (has(p, EMaterialProperty::AlbedoColor)) base.albedoColor = over.albedoColor;
    if (has(p, EMaterialProperty::Emission)) base.emission = over.emission;
    if (has(p, EMaterialProperty::PerceptualRoughness)) base.perceptualRoughness = over.perceptualRoughness;
    if (has(p, EMaterialProperty::Metalness)) base.metalness = over.metalness;
    if (has(p, EMaterialProperty::CutOffValue)) base.cutOff = over.cutOff;
    if (has(p, EMaterialProperty::Anisotropy)) base.anisotropy = over.anisotropy;
    if (has(p, EMaterialProperty::UVScale)) base.uvScale = over.uvScale;
    if (has(p, EMaterialProperty::AlbedoTexture)) base.albedoTexture = over.albedoTexture;
    if (has(p, EMaterialProperty::NormalTexture)) base.normalTexture = over.normalTexture;
    if (has(p, EMaterialProperty::ArmTexture)) base.armTexture = over.armTexture;
    if (has(p, EMaterialProperty::EmissionTexture)) base.emissionTexture = over.emissionTexture;
    if (has(p, EMaterialProperty::Sampler)) base.sampler = over.sampler;
    // A texture brought in by the override shows at full strength unless the
    // override also gives the factor it scales.
    if (has(p, EMaterialProperty::ArmTexture) && over.armTexture != 0 && !has(p, EMaterialProperty::Metalness))
        base.metalness = 1.0f;
    if (has(p, EMaterialProperty::EmissionTexture) && over.emissionTexture != 0 &&
        !has(p, EMaterialProperty::Emission))
        base.emission = float3(1.0f, 1.0f, 1.0f);
}

// A value that is not a number (a glTF strength of NaN keeps the feature)
// shades as anisotropy 0, the byte 127, rather than as -1.
u32 pack_anisotropy(f32 a) { return std::isnan(a) ? 127u : pack_unorm8(a * 0.5f + 0.5f); }

}  // namespace

void GpuMaterial::pack_values(const MaterialData& m, GpuMaterial& out) {
    u32 flags = 0;
    if (m.opacity == EMaterialOpacity::Transparent) flags |= kTransparentBit;
    if (m.clipping == EMaterialClipping::On) flags |= kClippingBit;
    if (m.sidedness == EMaterialSidedness::Double) flags |= kDoubleSidedBit;
    flags |= (u32(m.normalMode) & 0x3u) << kNormalModeShift;
    if (m.features == EMaterialFeatures::Anisotropy) flags |= kAnisotropyBit;
    out.flags = (out.flags & ~kFlagMask) | flags;
    out.albedoColor = u32(pack_unorm8(m.albedoColor.x)) | (u32(pack_unorm8(m.albedoColor.y)) << 8) |
                      (u32(pack_unorm8(m.albedoColor.z)) << 16) | (u32(pack_unorm8(m.albedoColor.w)) << 24);
    out.emission = m.emission;
    out.factors = u32(pack_unorm8(m.perceptualRoughness)) | (u32(pack_unorm8(m.metalness)) << 8) |
                  (u32(pack_unorm8(m.cutOff)) << 16) | (pack_anisotropy(m.anisotropy) << 24);
    out.uvScale = m.uvScale;
}

u64 material_pair_key(AssetId material, AssetId materialOverride) {
    return hash_combine(u64(material), u64(materialOverride));
}

MaterialData resolve_material_pair(AssetId material, AssetId materialOverride) {
    MaterialData data;
    AssetDB* db = AssetDB::instance();
    if (!db) return data;
    // Id 0 names no material (a dynamic mesh without override): the defaults.
    if (material != 0) {
        const AssetRecord& record = db->get_record(material);
        const MaterialData* base = record.status == EAssetStatus::Ready ? material_of(record.buffer) : nullptr;
        if (base)
            std::memcpy(&data, base, sizeof(MaterialData));
        else
            report_assertion("Rendering Scene: Failed to fetch material.");
    }
    if (materialOverride != 0) {
        if (const MaterialData* over = material_of(db->get_data(materialOverride)))
            lay_over(data, *over);
        else
            report_assertion("Rendering Scene: Failed to query material override");
    }
    return data;
}

SceneMaterials::SceneMaterials(Allocator* allocator) : mIndices(allocator), mMaterials(allocator) {}

u32 SceneMaterials::find(AssetId material, AssetId materialOverride) const {
    const u32* index = mIndices.get(material_pair_key(material, materialOverride));
    return index ? *index : kNoIndex;
}

u32 SceneMaterials::add(AssetId material, AssetId materialOverride, TextureManager& textures) {
    const u64 key = material_pair_key(material, materialOverride);
    if (const u32* known = mIndices.get(key)) return *known;
    const u32 index = mMaterials.size();
    if (!mMaterials.append_default(1)) {
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Rendering Scene: Out of memory for a material record.");
        return kNoIndex;
    }
    const u32 slot = mIndices.insert_key(key);
    if (slot == HashMap<u64, u32>::kNotFound) {
        mMaterials.pop_back();
        KIV_LOG_ERROR(KIV_ASSERT_TAG, "Rendering Scene: Out of memory for a material record.");
        return kNoIndex;
    }
    mIndices.entry(slot).value = index;

    const MaterialData data = resolve_material_pair(material, materialOverride);
    GpuMaterial packed = {};
    GpuMaterial::pack_values(data, packed);
    packed.albedoTexture = textures.add_texture(data.albedoTexture);
    packed.normalTexture = textures.add_texture(data.normalTexture);
    packed.armTexture = textures.add_texture(data.armTexture);
    packed.emissionTexture = textures.add_texture(data.emissionTexture);
    packed.sampler = textures.add_sampler(data.sampler != 0 ? data.sampler : mDefaultSampler);
    mMaterials[index] = packed;
    return index;
}

void SceneMaterials::update(AssetId material, AssetId materialOverride, TextureManager& textures) {
    const u32 index = find(material, materialOverride);
    if (index == kNoIndex || index >= mMaterials.size()) return;
    const MaterialData data = resolve_material_pair(material, materialOverride);
    GpuMaterial& record = mMaterials[index];
    GpuMaterial::pack_values(data, record);
    record.sampler = textures.add_sampler(data.sampler != 0 ? data.sampler : mDefaultSampler);
}

void SceneMaterials::clear() {
    mIndices.clear();
    mMaterials.clear();
}
