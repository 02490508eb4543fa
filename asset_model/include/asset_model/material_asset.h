#pragma once
// A material override: only the fields whose EMaterialProperty bit is set in
// `properties` are applied over the material of a mesh.

#include "asset_model/asset_enums.h"
#include "core/math.h"
#include "core/string_cache.h"
#include "core/types.h"

#include <cstddef>
#include <type_traits>

struct MaterialAsset {
    u32 properties;  // EMaterialProperty bits
    EMaterialOpacity opacity;
    EMaterialClipping clipping;
    EMaterialSidedness sidedness;
    ENormalMode normalMode;
    EMaterialFeatures features;
    float4 albedoColor;  // linear RGBA; w is the opacity
    float3 emission;
    f32 perceptualRoughness;
    f32 metalness;
    f32 cutOff;
    f32 anisotropy;
    float2 uvScale;
    StringCacheId albedoTexture;
    StringCacheId normalTexture;
    StringCacheId armTexture;
    StringCacheId emissionTexture;
    StringCacheId sampler;  // "<filter>_<addressing>", parsed by the sampler loader

    MaterialAsset();

    bool has(EMaterialProperty bit) const { return (properties & bit) != 0; }
};

static_assert(sizeof(MaterialAsset) == 112 && alignof(MaterialAsset) == 8);
static_assert(offsetof(MaterialAsset, opacity) == 4 && offsetof(MaterialAsset, clipping) == 6 &&
              offsetof(MaterialAsset, sidedness) == 8 && offsetof(MaterialAsset, normalMode) == 10 &&
              offsetof(MaterialAsset, features) == 12 && offsetof(MaterialAsset, albedoColor) == 16 &&
              offsetof(MaterialAsset, emission) == 32 && offsetof(MaterialAsset, perceptualRoughness) == 44 &&
              offsetof(MaterialAsset, metalness) == 48 && offsetof(MaterialAsset, cutOff) == 52 &&
              offsetof(MaterialAsset, anisotropy) == 56 && offsetof(MaterialAsset, uvScale) == 60 &&
              offsetof(MaterialAsset, albedoTexture) == 72 && offsetof(MaterialAsset, normalTexture) == 80 &&
              offsetof(MaterialAsset, armTexture) == 88 && offsetof(MaterialAsset, emissionTexture) == 96 &&
              offsetof(MaterialAsset, sampler) == 104);
static_assert(std::is_trivially_copyable_v<MaterialAsset> && std::is_standard_layout_v<MaterialAsset>);
