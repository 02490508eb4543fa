#pragma once
// MaterialData: the payload of a material asset, from which the rendering
// engine builds its GPU material records. It is the scene's MaterialAsset
// field for field with the same widths, except that the five trailing fields
// hold asset ids of loaded assets (textures and a sampler; 0 for none) instead
// of string handles.
#include <cstddef>
#include <type_traits>

#include "asset_model/asset_enums.h"
#include "asset_model/material_asset.h"
#include "assetdb/asset_id.h"
#include "core/math.h"
#include "core/types.h"

struct MaterialData {
    u32 properties = 0;  // EMaterialProperty bits
    EMaterialOpacity opacity = EMaterialOpacity::Opaque;
    EMaterialClipping clipping = EMaterialClipping::Off;
    EMaterialSidedness sidedness = EMaterialSidedness::Single;
    ENormalMode normalMode = ENormalMode(0);
    EMaterialFeatures features = EMaterialFeatures::Standard;
    float4 albedoColor = float4(1.0f, 1.0f, 1.0f, 1.0f);
    float3 emission = float3(0.0f, 0.0f, 0.0f);
    f32 perceptualRoughness = 1.0f;
    f32 metalness = 0.0f;
    f32 cutOff = 0.5f;
    f32 anisotropy = 0.0f;
    float2 uvScale = float2(1.0f, 1.0f);
    AssetId albedoTexture = 0;    // texture asset
    AssetId normalTexture = 0;    // texture asset
    AssetId armTexture = 0;       // texture asset: ambient occlusion, roughness, metalness in R, G, B
    AssetId emissionTexture = 0;  // texture asset
    AssetId sampler = 0;          // sampler asset; the default material names "default_sampler"
};

static_assert(sizeof(MaterialData) == sizeof(MaterialAsset) && alignof(MaterialData) == 8);
static_assert(offsetof(MaterialData, opacity) == offsetof(MaterialAsset, opacity) &&
              offsetof(MaterialData, normalMode) == offsetof(MaterialAsset, normalMode) &&
              offsetof(MaterialData, features) == offsetof(MaterialAsset, features) &&
              offsetof(MaterialData, albedoColor) == offsetof(MaterialAsset, albedoColor) &&
              offsetof(MaterialData, emission) == offsetof(MaterialAsset, emission) &&
              offsetof(MaterialData, uvScale) == offsetof(MaterialAsset, uvScale) &&
              offsetof(MaterialData, albedoTexture) == offsetof(MaterialAsset, albedoTexture) &&
              offsetof(MaterialData, sampler) == offsetof(MaterialAsset, sampler));
static_assert(std::is_trivially_copyable_v<MaterialData> && std::is_standard_layout_v<MaterialData>);
