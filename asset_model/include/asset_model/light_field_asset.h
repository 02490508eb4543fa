#pragma once
// A captured radiance field placed in the scene.

#include "asset_model/asset_enums.h"
#include "core/math.h"
#include "core/string_cache.h"
#include "core/types.h"

#include <cstddef>
#include <type_traits>

struct LightFieldAsset {
    u64 uuid;
    StringCacheId uri;
    ELightFieldType type;
    float3 position;
    quaternion rotation;
    float3 scale;
    float3 tint;

    LightFieldAsset();
};

static_assert(sizeof(LightFieldAsset) == 72 && alignof(LightFieldAsset) == 8);
static_assert(offsetof(LightFieldAsset, uri) == 8 && offsetof(LightFieldAsset, type) == 16 &&
              offsetof(LightFieldAsset, position) == 20 && offsetof(LightFieldAsset, rotation) == 32 &&
              offsetof(LightFieldAsset, scale) == 48 && offsetof(LightFieldAsset, tint) == 60);
static_assert(std::is_trivially_copyable_v<LightFieldAsset> && std::is_standard_layout_v<LightFieldAsset>);
