// The GPU camera record: packing, matrices and the camera profile.
#include "rendering/gpu_camera.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "assetdb/asset_db.h"
#include "assetdb/lens_distortion.h"
#include "core/math/half.h"

namespace {

// One word holds two half-precision floats, low in bits 0 to 15 and high in bits 16 to 31; each
// keeps about three significant digits. low_half and high_half undo the packing.
u32 pack_halves(f32 low, f32 high) { return u32(float_to_half(low)) | (u32(float_to_half(high)) << 16); }
f32 low_half(u32 word) { return half_to_float(u16(word & 0xFFFFu)); }
f32 high_half(u32 word) { return half_to_float(u16(word >> 16)); }

}  // namespace

// Every byte of the record, padding included, starts at zero, so the uploaded bytes do not depend
// on earlier memory.
GpuCamera::GpuCamera() { std::memset(static_cast<void*>(this), 0, sizeof(GpuCamera)); }

// The profile is reset first, so on a false return (no URI, no database, or a blob of the wrong
// size) the caller holds a default profile.
bool GpuCamera::read_profile(const CameraAsset& camera, CameraProfileAsset& profile) {
    profile = CameraProfileAsset();
    if (camera.cameraProfileURI == 0) return false;
    AssetDB* db = AssetDB::instance();
    if (!db) return false;
    const AssetBlob& blob = db->get_data(camera.cameraProfileURI);
    if (!blob.data || blob.size != sizeof(CameraProfileAsset)) return false;
    std::memcpy(static_cast<void*>(&profile), blob.data, sizeof(CameraProfileAsset));
    return true;
}

// read_profile's result is ignored, so a camera without a readable profile is built from the
// default profile.
void GpuCamera::build(const CameraAsset& camera, GpuCamera& out) {
    CameraProfileAsset profile;
    read_profile(camera, profile);
    build_from_profile(camera, profile, out);
}

void GpuCamera::build_from_profile(const CameraAsset& camera, const CameraProfileAsset& profile, GpuCamera& g) {
    const u32 width = camera.resolution.x, height = camera.resolution.y;
    // Each dimension is cut to 16 bits; for example, 1920 x 1080 packs to 0x04380780.
    g.resolution = (width & 0xFFFFu) | ((height & 0xFFFFu) << 16);
    g.invWidth = 1.0f / f32(width);
    g.invHeight = 1.0f / f32(height);
    const Planes planes = usable_planes(camera.nearPlane, camera.farPlane);
    g.set_planes(planes.nearPlane, planes.farPlane);
    g.position = camera.position;
    g.rotationXY = pack_halves(camera.rotation.x, camera.rotation.y);
    g.rotationZW = pack_halves(camera.rotation.z, camera.rotation.w);
    // Samples per frame are clamped to kMaxSamplesPerPixel.
    g.samplesFrame = camera.spp < kMaxSamplesPerPixel ? camera.spp : kMaxSamplesPerPixel;
    g.flags = camera.denoise ? 1u : 0u;
    // The tone mapper goes in bits 0 to 2 and anti-aliasing in bits 3 to 5. Each is masked to 3
    // bits, so a value of 8 or more wraps.
    g.modes = ((u32(camera.antiAliasing) & 7u) << 3) | (u32(profile.colorManagement.toneMapper) & 7u);

    const f32 aspect = f32(width) / f32(height);
    LensDistortion lens;
    lens.k1 = profile.lens.distortion.k1;
    lens.k2 = profile.lens.distortion.k2;
    lens.k3 = profile.lens.distortion.k3;
    // When k1 to k3 form the identity, the profile's fovY is used unchanged; otherwise the
    // distorted field of view is used.
    const f32 fov = lens.is_identity() ? profile.lens.optical.fovY : lens.distorted_fov(aspect, profile.lens.optical.fovY);
    g.fovSpread = u32(float_to_half(fov));

    g.chromaticAberration =
        pack_halves(profile.lens.chromaticAberration.lateralRScale, profile.lens.chromaticAberration.lateralBScale);
    g.sensorVignette = pack_halves(profile.sensor.sensorHeight, profile.lens.vignette.strength);
    g.vignetteTintRG = pack_halves(profile.lens.vignette.tint.x, profile.lens.vignette.tint.y);
    g.vignetteTintBK1 = pack_halves(profile.lens.vignette.tint.z, profile.lens.vignette.k1);
    g.distortionLut = -1;
    g.vignetteK2 = u32(float_to_half(profile.lens.vignette.k2));
    // The pixel spread angle goes in the high half, computed from the same fov; set_fov later
    // changes only the low half.
    g.fovSpread |= u32(float_to_half(pixel_spread_angle(fov, aspect, height))) << 16;
    // The matrices come last because they read the packed rotation and fov back, so they match the
    // half-precision values the GPU receives.
    g.update_matrices();
}

void GpuCamera::update_matrices() {
    const uint2 size = get_resolution();
    const f32 aspect = f32(size.x) / f32(size.y);
    view = float4x4_from_trs(float3(0.0f, 0.0f, 0.0f), get_rotation(), float3(1.0f, 1.0f, 1.0f));
    projection = perspective_projection(get_fov(), get_near(), get_far(), aspect);
    viewProjection = float4x4_mul(view, projection);
    inverseViewProjection = float4x4_inverse(viewProjection);
}

// The planes are cleaned up in stages, and adjusted records whether any stage changed a value.
GpuCamera::Planes GpuCamera::usable_planes(f32 nearPlane, f32 farPlane) {
    Planes p{nearPlane, farPlane, false};
    // The smallest far plane that leaves room below it for the near plane
    // that replaces an unusable one.
    constexpr f32 kSmallestFar = kNearFraction * kSmallestNearPlane;
    // The negated comparison also catches a NaN far plane, which becomes infinite.
    if (!(farPlane >= kSmallestFar)) {
        p.farPlane = std::numeric_limits<f32>::infinity();
        p.adjusted = true;
    }
    // A near plane above 0 but below the smallest the depth keeps to
    // (perspective_projection) is as good as that one.
    if (nearPlane > 0.0f && nearPlane < kSmallestNearPlane) {
        p.nearPlane = kSmallestNearPlane;
        p.adjusted = true;
    }
    const bool usable = std::isfinite(p.nearPlane) && p.nearPlane >= kSmallestNearPlane && p.nearPlane < p.farPlane;
    if (!usable) {
        // The check above ensures far >= kNearFraction * kSmallestNearPlane, so this fraction is
        // at least the smallest near plane.
        const f32 fraction = p.farPlane / kNearFraction;  // +infinity for an infinite far plane
        p.nearPlane = fraction < kDefaultNear ? fraction : kDefaultNear;
        p.adjusted = true;
    }
    // A finite far plane too far beyond the near plane for the depth to clip
    // at it and keep every surface before it above 0.
    if (std::isfinite(p.farPlane) && p.farPlane / kLargestPlaneRatio > p.nearPlane) {
        p.farPlane = std::numeric_limits<f32>::infinity();
        p.adjusted = true;
    }
    return p;
}

void GpuCamera::set_planes(f32 nearValue, f32 farValue) {
    nearPlane = nearValue;
    farPlane = farValue;
    nearFar = pack_halves(nearValue, farValue);
    // Values are taken as given; build passes them through usable_planes first. Example: near 0.1
    // and far 100 give (-999, 1000, -9.99, 10). With an infinite far, the third term is -1/near.
    depthParams = float4(1.0f - farValue / nearValue, farValue / nearValue, 1.0f / farValue - 1.0f / nearValue,
                         1.0f / nearValue);
}

void GpuCamera::set_rotation(const quaternion& value) {
    rotationXY = pack_halves(value.x, value.y);
    rotationZW = pack_halves(value.z, value.w);
}

// The pixel spread in the high half is kept, and the matrices are not refreshed here;
// update_matrices reads the new value.
void GpuCamera::set_fov(f32 radians) { fovSpread = (fovSpread & 0xFFFF0000u) | u32(float_to_half(radians)); }

// The packing matches build_from_profile. Neither the matrices nor the pixel spread are updated.
void GpuCamera::set_resolution(const uint2& value) {
    resolution = (value.x & 0xFFFFu) | ((value.y & 0xFFFFu) << 16);
    invWidth = 1.0f / f32(value.x);
    invHeight = 1.0f / f32(value.y);
}

float4 GpuCamera::get_viewport() const {
    const uint2 size = get_resolution();
    return float4(f32(size.x), f32(size.y), invWidth, invHeight);
}

// Each component is rebuilt from its half, so the quaternion can be slightly off unit length.
quaternion GpuCamera::get_rotation() const {
    return quaternion(low_half(rotationXY), high_half(rotationXY), low_half(rotationZW), high_half(rotationZW));
}

f32 GpuCamera::get_fov() const { return low_half(fovSpread); }
f32 GpuCamera::get_pixel_spread_angle() const { return high_half(fovSpread); }
