#pragma once
// GpuCamera: the 384-byte record through which the shaders see a camera.
//
// Built on the CPU from a CameraAsset and the camera profile it names (lens,
// sensor, colour management). Most scalars are packed as IEEE halves or 16-bit
// integers, two to a 32-bit word (the first value in bits 0-15); the four
// matrices are computed from the packed values, so the CPU and the GPU see
// the same rounded camera. The near and far planes are the exception: a half
// holds neither 100 km nor a millimetre's fraction, so every mode reads them
// as 32-bit floats (`nearPlane`, `farPlane`, in words the record left
// reserved), and `nearFar` carries their halves only for readers of the old
// layout. A record created without being built is all zero.
#include <cstddef>
#include <type_traits>

#include "asset_model/camera_asset.h"
#include "asset_model/camera_profile_asset.h"
#include "core/math.h"
#include "core/types.h"
#include "renderer_python/bridge_main_camera.h"  // kMainCameraIndex, the main camera's index everywhere

struct GpuCamera {
    float4x4 view;                   // rotation only; the position is in `position`
    float4x4 projection;             // perspective of the packed fov, near, far and aspect
    float4x4 viewProjection;         // view x projection
    float4x4 inverseViewProjection;  // all zero when viewProjection is singular
    f32 invWidth;
    f32 invHeight;
    u32 nearFar;              // half near, half far (rounded; the engine reads nearPlane and farPlane)
    u32 resolution;           // u16 width, u16 height
    float3 position;          // world space, full precision
    u32 rotationXY;           // half x, half y
    u32 rotationZW;           // half z, half w
    u32 samplesFrame;         // u16 samples per pixel (at most kMaxSamplesPerPixel), u16 frame index
    u32 fovSpread;            // half vertical fov (radians, widened for distortion), half pixel spread angle
    u32 flags;                // bit 0: denoise
    float4 depthParams;       // 1 - far/near, far/near, 1/far - 1/near, 1/near: the view distance
                              // of a depth d is 1 / (z (1 - d) + w) (the depth is reversed), but
                              // for the depth floor (perspective_projection)
    u32 modes;                // bits 0-2 tone mapper, bits 3-5 anti-aliasing
    i32 lutTexture;           // bindless 3D-texture index of the colour LUT; -1 = none
    i32 samplerIndex;         // bindless sampler index of the camera sampler; -1 = none
    u32 chromaticAberration;  // half lateral red scale, half lateral blue scale
    u32 sensorVignette;       // half sensor height (mm), half vignette strength
    u32 vignetteTintRG;       // half tint red, half tint green
    u32 vignetteTintBK1;      // half tint blue, half vignette k1
    i32 distortionLut;        // bindless 2D-texture index of the distortion table; -1 = none
    u32 vignetteK2;           // half vignette k2; bits 16-31 zero
    f32 nearPlane;            // the planes every mode renders with (usable_planes), full precision;
    f32 farPlane;             // +infinity for an infinite far plane
    u32 reserved[5];

    GpuCamera();

    // The camera's profile read through the asset database (the default
    // profile when it names none or the profile has no payload), then
    // build_from_profile.
    static void build(const CameraAsset& camera, GpuCamera& out);
    // The camera's profile payload when the camera names one and it is ready
    // (true); otherwise the default profile (false).
    static bool read_profile(const CameraAsset& camera, CameraProfileAsset& profile);
    // Fills every field but lutTexture and samplerIndex from the camera and
    // the profile, then the matrices. Samples per pixel beyond
    // kMaxSamplesPerPixel are stored as kMaxSamplesPerPixel.
    static void build_from_profile(const CameraAsset& camera, const CameraProfileAsset& profile, GpuCamera& out);
    // The profile of a camera that names none.
    static CameraProfileAsset default_profile() { return CameraProfileAsset(); }

    // The planes a camera's near and far values give, by one rule for every
    // mode: usable planes stay as they are, and only unusable ones are
    // replaced. A far plane of +infinity (as a float holds anything beyond
    // its range) is an infinite far plane, and so is one that is not a number
    // or not above 0 (nor above kNearFraction times kSmallestNearPlane, which
    // leaves no room for a near plane), and a finite one more than
    // kLargestPlaneRatio (2^104) times the near plane, which the depth could
    // not clip at while it keeps every surface before it above 0. A near
    // plane above 0 but below kSmallestNearPlane (2^-100, 7.9e-31) becomes
    // kSmallestNearPlane. The near plane stays when it is finite, at least
    // that and below the far plane; otherwise it becomes the smaller of
    // kDefaultNear and far / kNearFraction. The reversed depth tells
    // distances apart at any ratio of the planes, and no surface between them
    // lies at depth 0 (perspective_projection). `adjusted` says whether
    // either value changed.
    struct Planes {
        f32 nearPlane;
        f32 farPlane;
        bool adjusted;
    };
    static constexpr f32 kNearFraction = 1048576.0f;  // 2^20
    // The most samples per pixel the record holds; a camera that asks for
    // more renders with these.
    static constexpr u32 kMaxSamplesPerPixel = 0xFFFFu;
    static constexpr f32 kDefaultNear = 0.1f;         // a new camera's near plane
    static Planes usable_planes(f32 nearPlane, f32 farPlane);

    // Recomputes the four matrices from the packed rotation, fov, near, far
    // and resolution.
    void update_matrices();

    // Setters write only their field; after the rotation, fov or resolution
    // run update_matrices.
    void set_position(const float3& value) { position = value; }
    void set_rotation(const quaternion& value);
    void set_fov(f32 radians);
    void set_resolution(const uint2& value);  // also invWidth and invHeight
    // The planes as given (usable_planes applies the rule before): nearPlane,
    // farPlane, their halves in nearFar and depthParams.
    void set_planes(f32 nearPlane, f32 farPlane);
    void set_frame_index(u16 index) { samplesFrame = (samplesFrame & 0xFFFFu) | (u32(index) << 16); }
    // The frame index after one more frame with this camera (wraps to 0 after 65535).
    void advance_frame_index() { set_frame_index(u16(get_frame_index() + 1u)); }

    uint2 get_resolution() const { return uint2(resolution & 0xFFFFu, resolution >> 16); }
    // {width, height, 1/width, 1/height}.
    float4 get_viewport() const;
    EAntiAliasing get_anti_aliasing() const { return EAntiAliasing((modes >> 3) & 7u); }
    EToneMapper get_tone_mapper() const { return EToneMapper(modes & 7u); }
    bool get_denoise() const { return (flags & 1u) != 0; }
    // The whole word: spp in bits 0-15, the frame index above.
    u32 get_samples_per_pixel() const { return samplesFrame; }
    u16 get_frame_index() const { return u16(samplesFrame >> 16); }
    float3 get_position() const { return position; }
    quaternion get_rotation() const;
    f32 get_fov() const;
    f32 get_pixel_spread_angle() const;
    f32 get_near() const { return nearPlane; }
    f32 get_far() const { return farPlane; }
};

static_assert(sizeof(GpuCamera) == 384 && std::is_standard_layout_v<GpuCamera> &&
              std::is_trivially_copyable_v<GpuCamera>);
static_assert(offsetof(GpuCamera, projection) == 64 && offsetof(GpuCamera, viewProjection) == 128 &&
              offsetof(GpuCamera, inverseViewProjection) == 192 && offsetof(GpuCamera, invWidth) == 256 &&
              offsetof(GpuCamera, invHeight) == 260 && offsetof(GpuCamera, nearFar) == 264 &&
              offsetof(GpuCamera, resolution) == 268 && offsetof(GpuCamera, position) == 272 &&
              offsetof(GpuCamera, rotationXY) == 284 && offsetof(GpuCamera, rotationZW) == 288 &&
              offsetof(GpuCamera, samplesFrame) == 292 && offsetof(GpuCamera, fovSpread) == 296 &&
              offsetof(GpuCamera, flags) == 300 && offsetof(GpuCamera, depthParams) == 304 &&
              offsetof(GpuCamera, modes) == 320 && offsetof(GpuCamera, lutTexture) == 324 &&
              offsetof(GpuCamera, samplerIndex) == 328 && offsetof(GpuCamera, chromaticAberration) == 332 &&
              offsetof(GpuCamera, sensorVignette) == 336 && offsetof(GpuCamera, vignetteTintRG) == 340 &&
              offsetof(GpuCamera, vignetteTintBK1) == 344 && offsetof(GpuCamera, distortionLut) == 348 &&
              offsetof(GpuCamera, vignetteK2) == 352 && offsetof(GpuCamera, nearPlane) == 356 &&
              offsetof(GpuCamera, farPlane) == 360 && offsetof(GpuCamera, reserved) == 364);
