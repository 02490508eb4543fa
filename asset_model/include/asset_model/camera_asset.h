#pragma once
// A view of the scene; the renderer's main camera is the scene's first camera.

#include "asset_model/asset_enums.h"
#include "core/math.h"
#include "core/string_cache.h"
#include "core/types.h"

#include <cstddef>
#include <type_traits>

struct CameraAsset {
    u64 uuid;
    float3 position;
    quaternion rotation;
    uint2 resolution;
    f32 nearPlane;
    f32 farPlane;
    u32 spp;  // samples per pixel of the path tracers
    bool denoise;
    EAntiAliasing antiAliasing;
    StringCacheId cameraProfileURI;

    CameraAsset();
};

static_assert(sizeof(CameraAsset) == 72 && alignof(CameraAsset) == 8);
static_assert(offsetof(CameraAsset, position) == 8 && offsetof(CameraAsset, rotation) == 20 &&
              offsetof(CameraAsset, resolution) == 36 && offsetof(CameraAsset, nearPlane) == 44 &&
              offsetof(CameraAsset, farPlane) == 48 && offsetof(CameraAsset, spp) == 52 &&
              offsetof(CameraAsset, denoise) == 56 && offsetof(CameraAsset, antiAliasing) == 60 &&
              offsetof(CameraAsset, cameraProfileURI) == 64);
static_assert(std::is_trivially_copyable_v<CameraAsset> && std::is_standard_layout_v<CameraAsset>);
