#pragma once
// Radial lens distortion of a camera profile, and the look-up table through
// which a distorted frame samples a wider undistorted render.
//
// Radii are in tangent units on an image plane at unit distance: a point at
// angle a off the axis has radius tan(a). A distorted radius is
// d(r) = r s(r) with the scale s(r) = 1 + k1 r^2 + k2 r^4 + k3 r^6; with
// k1 = k2 = k3 = 0 (compared exactly) the model is the identity.
//
// The table (a 256 x 1 R32_Float texture): entry i stands for the squared
// radius i / 255 of the frame's half-diagonal (centre 0, corner 255) and holds
// the ratio of undistorted to distorted radius there, rescaled from the
// profile's field of view to the widened one. A shader that multiplies a
// normalised image position by the entry of its squared radius gets the
// position to sample in the widened render.
#include "assetdb/texture_asset.h"
#include "core/types.h"

struct LensDistortion {
    f32 k1 = 0;
    f32 k2 = 0;
    f32 k3 = 0;

    static constexpr u32 kTableSize = 256;

    bool is_identity() const { return k1 == 0.0f && k2 == 0.0f && k3 == 0.0f; }

    // d(r).
    f32 distort(f32 r) const;
    // The best of 25 candidates for the radius r whose r s(r) is closest to d:
    // d itself, then 24 fixed-point steps r <- d / s(r); a later candidate wins
    // only with a strictly smaller error.
    f32 undistort(f32 d) const;
    // The vertical field of view (radians) wide enough that the undistorted
    // positions of the frame's top and side edges stay inside it; fov itself
    // for the identity. Never narrower than fov.
    f32 distorted_fov(f32 aspect, f32 fov) const;
    // Makes texture the 256 x 1 R32_Float table for a frame of this aspect
    // (width / height) and vertical fov. A distortion that cannot be inverted
    // at the frame's corner to within 0.001 is reported (WARNING,
    // "LensDistortion") and the table written all the same. The last entry
    // written; 0 when the texture's pixels find no room (left empty).
    f32 build_lut(f32 aspect, f32 fov, TextureAsset& texture) const;
};
