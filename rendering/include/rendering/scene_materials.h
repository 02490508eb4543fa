#pragma once
// SceneMaterials: the rendering scene's materials as 64-byte GpuMaterial
// records (the "Materials" buffer, bound by the passes as "_MaterialBuffer";
// the shaders read it through shaders/include/scene_materials.glsl).
//
// One record per distinct pair of a base material asset and an optional
// override material asset (0 = none): the override's selected properties are
// laid over the base, colours and factors are packed to 8 bits, textures and
// the sampler become indices in the texture manager's bindless lists. Pairs
// are keyed by hash_combine(material, override) and get dense indices in
// order of first registration. A per-frame refresh rewrites the packed values
// of a record in place; its texture indices stay as built.
#include <cstddef>
#include <type_traits>

#include "assetdb/asset_id.h"
#include "assetdb/material_data.h"
#include "core/allocator.h"
#include "core/hash_map.h"
#include "core/math.h"
#include "core/types.h"
#include "core/vector.h"

class TextureManager;

struct GpuMaterial {
    u32 flags;             // bits: 0 transparent, 1 clipping, 2 double-sided, 3-4 normal mode, 5 anisotropy
    u32 albedoColor;       // RGBA8, red in bits 0-7
    float3 emission;
    u32 factors;           // bytes: perceptual roughness, metalness, cut-off, anisotropy (a x 0.5 + 0.5)
    u32 reserved0;
    u32 albedoTexture;     // indices in the 2D texture list; 0xFFFFFFFF = none
    u32 armTexture;
    u32 normalTexture;
    u32 emissionTexture;
    u32 sampler;           // index in the sampler list
    float2 uvScale;
    u32 reserved1[2];

    static constexpr u32 kTransparentBit = 0x1u;
    static constexpr u32 kClippingBit = 0x2u;
    static constexpr u32 kDoubleSidedBit = 0x4u;
    static constexpr u32 kNormalModeShift = 3;
    static constexpr u32 kAnisotropyBit = 0x20u;
    static constexpr u32 kFlagMask = 0x3Fu;

    // Writes the flag bits 0-5, albedo colour, emission, the four factor bytes
    // and uvScale; the texture and sampler words are left alone.
    static void pack_values(const MaterialData& material, GpuMaterial& out);
};

static_assert(sizeof(GpuMaterial) == 64 && alignof(GpuMaterial) == 4);
static_assert(offsetof(GpuMaterial, albedoColor) == 4 && offsetof(GpuMaterial, emission) == 8 &&
              offsetof(GpuMaterial, factors) == 20 && offsetof(GpuMaterial, reserved0) == 24 &&
              offsetof(GpuMaterial, albedoTexture) == 28 && offsetof(GpuMaterial, armTexture) == 32 &&
              offsetof(GpuMaterial, normalTexture) == 36 && offsetof(GpuMaterial, emissionTexture) == 40 &&
              offsetof(GpuMaterial, sampler) == 44 && offsetof(GpuMaterial, uvScale) == 48 &&
              offsetof(GpuMaterial, reserved1) == 56);
static_assert(std::is_trivially_copyable_v<GpuMaterial> && std::is_standard_layout_v<GpuMaterial>);

// The key of a (material, override) pair: hash_combine(material, override).
u64 material_pair_key(AssetId material, AssetId materialOverride);

// The material data of a pair: the base material's data (the defaults of
// MaterialData when it is not loaded, reported unless the id is 0) with the
// override's selected fields laid over it (an override without data is
// reported and ignored). An override that sets an ARM texture but not the
// metalness makes the metalness 1; one that sets an emission texture but not
// the emission makes the emission (1, 1, 1).
MaterialData resolve_material_pair(AssetId material, AssetId materialOverride);

class SceneMaterials {
public:
    static constexpr u32 kNoIndex = 0xFFFFFFFFu;

    explicit SceneMaterials(Allocator* allocator);
    SceneMaterials(const SceneMaterials&) = delete;
    SceneMaterials& operator=(const SceneMaterials&) = delete;

    // The sampler of materials that name none (the scene's "default_sampler").
    void set_default_sampler(AssetId sampler) { mDefaultSampler = sampler; }
    AssetId default_sampler() const { return mDefaultSampler; }

    // The record index of the pair, appending a new record (and registering
    // its textures and sampler) for a pair not seen yet. kNoIndex only when
    // the tables cannot grow.
    u32 add(AssetId material, AssetId materialOverride, TextureManager& textures);
    // Rewrites the packed values and the sampler index of a known pair's
    // record; other pairs are ignored.
    void update(AssetId material, AssetId materialOverride, TextureManager& textures);
    // Empties the map and the records.
    void clear();

    u32 count() const { return mMaterials.size(); }
    const GpuMaterial* data() const { return mMaterials.data(); }
    const Vector<GpuMaterial>& records() const { return mMaterials; }
    // The index of a pair, or kNoIndex.
    u32 find(AssetId material, AssetId materialOverride) const;

    AssetId mDefaultSampler = 0;
    HashMap<u64, u32> mIndices;
    Vector<GpuMaterial> mMaterials;
};
