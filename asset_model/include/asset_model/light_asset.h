#pragma once
// A light source. The alternatives of `data` overlap from the start of one storage
// area: every position (and the directional direction) is the same three floats,
// every range the same float, the spot direction is the area rotation's xyz, the
// spot outer angle its w, and the spot inner angle shares its bits with the area shape.

#include "asset_model/asset_enums.h"
#include "core/math.h"
#include "core/types.h"

#include <cstddef>
#include <type_traits>

struct DirectionalLightData {
    float3 direction;
};

struct PointLightData {
    float3 position;
    f32 range;
};

struct SpotLightData {
    float3 position;
    f32 range;
    float3 direction;
    f32 outerAngle;  // cone half-angles in degrees
    f32 innerAngle;
};

struct AreaLightData {
    float3 position;
    f32 range;
    quaternion rotation;
    EAreaShape shape;
};

union LightData {
    DirectionalLightData directional;
    PointLightData point;
    SpotLightData spot;
    AreaLightData area;

    LightData() {}  // the owning LightAsset sets every byte
};

struct LightAsset {
    u64 uuid;
    ELightType type;  // kLightTypeNone (4) until a kind is chosen
    float3 color;
    f32 intensity;
    ELightUnit unit;
    bool shadow;
    LightData data;

    LightAsset();
};

static_assert(sizeof(LightData) == 36 && alignof(LightData) == 4);
static_assert(offsetof(SpotLightData, direction) == offsetof(AreaLightData, rotation) &&
              offsetof(SpotLightData, outerAngle) == offsetof(AreaLightData, rotation) + 12 &&
              offsetof(SpotLightData, innerAngle) == offsetof(AreaLightData, shape));
static_assert(sizeof(LightAsset) == 72 && alignof(LightAsset) == 8);
static_assert(offsetof(LightAsset, type) == 8 && offsetof(LightAsset, color) == 12 &&
              offsetof(LightAsset, intensity) == 24 && offsetof(LightAsset, unit) == 28 &&
              offsetof(LightAsset, shadow) == 32 && offsetof(LightAsset, data) == 36);
static_assert(std::is_trivially_copyable_v<LightAsset> && std::is_standard_layout_v<LightAsset>);
