/*
 * A plain record describing one image-based environment light: which texture it uses and how that
 * texture is laid out, how it is turned and scaled, and an optional parallax box. The assertions
 * below fix its size and field offsets.
 */
#pragma once
// Image-based environment lighting.

#include "asset_model/asset_enums.h"
#include "core/math.h"
#include "core/string_cache.h"
#include "core/types.h"

#include <cstddef>
#include <type_traits>

struct EnvironmentMapAsset {
    u64 uuid;
    f32 rotation;  // about the world up axis, radians
    f32 multiplier;
    float3 tint;
    EEnvMapLayout layout;
    StringCacheId texture;
    EEnvMapParallax parallax;
    float3 parallaxBoxExtent;         // meaningful for EEnvMapParallax::Box only
    float3 parallaxBoxCaptureOrigin;
    float3 parallaxBoxWorldPosition;

    EnvironmentMapAsset();
};

// Adding, removing or reordering a field changes this size and these offsets, so both assertions
// must be updated together.
static_assert(sizeof(EnvironmentMapAsset) == 80 && alignof(EnvironmentMapAsset) == 8);
static_assert(offsetof(EnvironmentMapAsset, rotation) == 8 && offsetof(EnvironmentMapAsset, multiplier) == 12 &&
              offsetof(EnvironmentMapAsset, tint) == 16 && offsetof(EnvironmentMapAsset, layout) == 28 &&
              offsetof(EnvironmentMapAsset, texture) == 32 && offsetof(EnvironmentMapAsset, parallax) == 40 &&
              offsetof(EnvironmentMapAsset, parallaxBoxExtent) == 44 &&
              offsetof(EnvironmentMapAsset, parallaxBoxCaptureOrigin) == 56 &&
              offsetof(EnvironmentMapAsset, parallaxBoxWorldPosition) == 68);
// Because the record is trivially copyable and standard layout, it can be copied byte for byte.
static_assert(std::is_trivially_copyable_v<EnvironmentMapAsset> && std::is_standard_layout_v<EnvironmentMapAsset>);
