#pragma once
// Rigid transforms with scale. A point is scaled, then rotated, then translated.

#include "core/math/matrix.h"

// Rows 0..2: row i of the rotation of q times s[i]; row 3: (t, 1).
inline float4x4 float4x4_from_trs(const float3& t, const quaternion& q, const float3& s)
{
    const float3x3 r = float3x3_from_quaternion(q);
    return float4x4_from_rows(float4(r[0] * s.x, 0.0f), float4(r[1] * s.y, 0.0f), float4(r[2] * s.z, 0.0f),
                              float4(t, 1.0f));
}

// World transform of a child given in its parent's space.
inline void compose_transforms(const float3& childPos, const quaternion& childRot, const float3& childScale,
                               const float3& parentPos, const quaternion& parentRot, const float3& parentScale,
                               float3& outPos, quaternion& outRot, float3& outScale)
{
    // Computed before any store: an output may alias an input.
    const quaternion rot = parentRot * childRot;
    const float3 scale = parentScale * childScale;
    const float3 pos = parentPos + quaternion_rotate(parentRot, parentScale * childPos);
    outPos = pos;
    outRot = rot;
    outScale = scale;
}

// Splits an affine matrix into translation, rotation and scale. False, with
// translation 0, identity rotation and unit scale, when column 3 is not
// (0, 0, 0, 1); false with the identity rotation (translation and scale kept)
// when a row is degenerate. A mirrored matrix comes back with its largest scale
// component negated.
bool float4x4_decompose(const float4x4& m, float3& outTranslation, quaternion& outRotation, float3& outScale);

// Tangent frame for a unit normal n: columns t, b, n (right-handed), so a row
// vector times the result gives its coordinates in that frame.
float3x3 orthonormal_basis(const float3& n);
