#pragma once
// A camera profile: lens, sensor and colour management of a physical camera.
// Plain values; nothing here owns memory.

#include "asset_model/asset_enums.h"
#include "core/math.h"
#include "core/string_cache.h"
#include "core/types.h"

#include <cstddef>
#include <type_traits>

struct LensOpticalData {
    f32 fovY;  // vertical field of view, radians

    LensOpticalData();
};

struct LensDistortionData {
    f32 k1, k2, k3;  // radial distortion coefficients
    u64 lutAssetId;  // distortion look-up texture made by the camera-profile loader; never stored

    LensDistortionData();
};

struct ChromaticAberrationData {
    f32 lateralRScale;
    f32 lateralBScale;

    ChromaticAberrationData();
};

struct LensVignetteData {
    f32 strength;
    f32 k1, k2;   // radial polynomial of the achromatic barrel occlusion
    float3 tint;  // chromatic tint, realistic values are close to cyan

    LensVignetteData();
};

struct LensData {
    LensOpticalData optical;
    LensDistortionData distortion;
    ChromaticAberrationData chromaticAberration;
    LensVignetteData vignette;
    u64 reserved;  // kept zero; neither stored nor exposed

    LensData();
};

struct SensorData {
    f32 sensorHeight;  // millimetres
    u32 reserved;      // kept zero; neither stored nor exposed

    SensorData();
};

struct ColorManagementData {
    EToneMapper toneMapper;
    StringCacheId lutURI;  // used when toneMapper is LUT

    ColorManagementData();
};

struct CameraProfileAsset {
    LensData lens;
    SensorData sensor;
    ColorManagementData colorManagement;

    CameraProfileAsset();
};

static_assert(sizeof(LensOpticalData) == 4);
static_assert(sizeof(LensDistortionData) == 24 && offsetof(LensDistortionData, lutAssetId) == 16);
static_assert(sizeof(ChromaticAberrationData) == 8);
static_assert(sizeof(LensVignetteData) == 24 && offsetof(LensVignetteData, tint) == 12);
static_assert(sizeof(LensData) == 72 && offsetof(LensData, distortion) == 8 &&
              offsetof(LensData, chromaticAberration) == 32 && offsetof(LensData, vignette) == 40 &&
              offsetof(LensData, reserved) == 64);
static_assert(sizeof(SensorData) == 8);
static_assert(sizeof(ColorManagementData) == 16 && offsetof(ColorManagementData, lutURI) == 8);
static_assert(sizeof(CameraProfileAsset) == 96 && offsetof(CameraProfileAsset, sensor) == 72 &&
              offsetof(CameraProfileAsset, colorManagement) == 80);
static_assert(std::is_trivially_copyable_v<CameraProfileAsset> && std::is_standard_layout_v<CameraProfileAsset>);
