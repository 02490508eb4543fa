// Radial lens distortion: inversion, widened field of view and look-up table.
#include "assetdb/lens_distortion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"

namespace {

// Fixed-point iterations in undistort. The best of the starting guess and these 24 iterates is
// kept, so more steps can only lower the returned error.
constexpr u32 kInversionSteps = 24;
constexpr u32 kEdgeSamples = 66;
constexpr f32 kCornerTolerance = 0.001f;

}  // namespace

// The odd polynomial r(1 + k1 r² + k2 r⁴ + k3 r⁶), in Horner form over r². With k1 = 0.1 and k2 =
// k3 = 0, r = 1 gives 1.1.
f32 LensDistortion::distort(f32 r) const {
    const f32 r2 = r * r;
    return r * (1.0f + r2 * (k1 + r2 * (k2 + r2 * k3)));
}

// Iterates r = d / (1 + polynomial(r²)) starting from r = d. The iteration need not converge, so
// the iterate with the smallest |distort(r) − d| is returned. For k1 = 0.1 and d = 1.1, the
// iterates run 1.1, then 1.1 / 1.121 ≈ 0.981, heading toward 1.
f32 LensDistortion::undistort(f32 d) const {
    f32 best = d;
    f32 bestError = std::fabs(distort(d) - d);
    f32 r = d;
    for (u32 step = 0; step < kInversionSteps; ++step) {
        const f32 r2 = r * r;
        r = d / (1.0f + r2 * (k1 + r2 * (k2 + r2 * k3)));
        const f32 error = std::fabs(distort(r) - d);
        if (error < bestError) {
            best = r;
            bestError = error;
        }
    }
    return best;
}

// Samples 66 points along the top edge (y = 1) and the side edge (x = aspect), in units of t. Each
// point gives an undistorted-to-distorted radius ratio, and the half-angle is widened by the
// largest one, never by less than 1.
f32 LensDistortion::distorted_fov(f32 aspect, f32 fov) const {
    if (is_identity()) return fov;
    const f32 t = std::tan(fov * 0.5f);
    f32 expansion = 1.0f;
    for (u32 i = 0; i < kEdgeSamples; ++i) {
        const f32 u = f32(i) / f32(kEdgeSamples - 1);
        // A point of the top edge, then one of the side edge, in units of t.
        const f32 topRadius = std::sqrt((u * aspect) * (u * aspect) + 1.0f);
        const f32 topScale = undistort(topRadius * t) / (topRadius * t);
        const f32 sideRadius = std::sqrt(aspect * aspect + u * u);
        const f32 sideScale = undistort(sideRadius * t) / (sideRadius * t);
        expansion = std::max({expansion, std::max(topScale, topScale * u), std::max(sideScale, sideScale * u)});
    }
    // For a 90° fov (t = 1) and an expansion of 1.2, this is 2·atan(1.2) ≈ 100.4°.
    return 2.0f * std::atan(expansion * t);
}

f32 LensDistortion::build_lut(f32 aspect, f32 fov, TextureAsset& texture) const {
    texture.format = ETextureFormat::R32_Float;
    texture.dimension = ETextureDimension::Tex2D;
    texture.width = kTableSize;
    texture.height = 1;
    texture.depth = 1;
    texture.mipCount = 1;
    if (!texture.pixels.resize(0) || !texture.pixels.resize(kTableSize * sizeof(f32))) return 0.0f;

    const f32 t = std::tan(fov * 0.5f);
    const f32 corner = std::sqrt(aspect * aspect + 1.0f);
    const f32 widened = std::tan(distorted_fov(aspect, fov) * 0.5f);
    const f32 cornerRadius = t * corner;
    if (std::fabs(distort(undistort(cornerRadius)) - cornerRadius) > kCornerTolerance)
        KIV_LOG_WARNING("LensDistortion",
                        "The radial distortion could not be modeled for a %.0f degree frame, the distortion will not "
                        "be accurate.",
                        double(fov * 180.0f / 3.1415927f));

    const f32 rescale = t / widened;
    // Entry 0 has no radius to divide by. Since undistort(r)/r tends to 1 as r shrinks, the entry
    // is rescale alone.
    f32 entry = rescale;
    std::memcpy(texture.pixels.data(), &entry, sizeof(f32));
    for (u32 i = 1; i < kTableSize; ++i) {
        // Entries are spaced by squared radius, so the table is indexed by r² up to the corner's.
        // The entry a quarter of the way along samples half the corner radius.
        const f32 radius = std::sqrt(f32(i) / f32(kTableSize - 1)) * cornerRadius;
        entry = undistort(radius) / radius * rescale;
        std::memcpy(texture.pixels.data() + i * sizeof(f32), &entry, sizeof(f32));
    }
    return entry;
}
