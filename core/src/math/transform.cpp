#include "core/math/transform.h"

#include <cmath>

#include "core/math/scalar.h"

bool float4x4_decompose(const float4x4& m, float3& outTranslation, quaternion& outRotation, float3& outScale)
{
    constexpr float eps = kFloatEpsilon;

    // Only affine matrices (column 3 = (0, 0, 0, 1)); a NaN is a mismatch.
    if (m[0].w != 0.0f || m[1].w != 0.0f || m[2].w != 0.0f || !(m[3].w == 1.0f))
    {
        outTranslation = float3();
        outRotation = quaternion();
        outScale = float3(1.0f);
        return false;
    }

    outTranslation = float3(m[3].x, m[3].y, m[3].z);
    float3 r0(m[0].x, m[0].y, m[0].z);
    float3 r1(m[1].x, m[1].y, m[1].z);
    float3 r2(m[2].x, m[2].y, m[2].z);
    outScale = float3(float3_length(r0), float3_length(r1), float3_length(r2));
    // The scale stays written on the failure paths below.
    if (outScale.x < eps || outScale.y < eps || outScale.z < eps)
    {
        outRotation = quaternion();
        return false;
    }
    r0 = r0 / outScale.x;
    r1 = r1 / outScale.y;
    r2 = r2 / outScale.z;

    const float det = float3_dot(float3_cross(r0, r1), r2);
    if (std::fabs(det) < eps)
    {
        outRotation = quaternion();
        return false;
    }
    if (det < 0.0f)
    {
        // A mirror: put it on the axis with the largest scale.
        const float sx = std::fabs(outScale.x), sy = std::fabs(outScale.y), sz = std::fabs(outScale.z);
        if (sx >= sy && sx >= sz)
        {
            outScale.x = -outScale.x;
            r0 = -r0;
        }
        else if (sy >= sz)
        {
            outScale.y = -outScale.y;
            r1 = -r1;
        }
        else
        {
            outScale.z = -outScale.z;
            r2 = -r2;
        }
    }

    // Re-orthogonalise skewed rows. The dot products are compared by magnitude:
    // a negative skew is as much a skew as a positive one.
    if (std::fabs(float3_dot(r0, r1)) > eps || std::fabs(float3_dot(r0, r2)) > eps ||
        std::fabs(float3_dot(r1, r2)) > eps)
    {
        r1 = r1 - r0 * float3_dot(r0, r1);
        const float len1 = float3_length(r1);
        if (len1 < eps)
        {
            outRotation = quaternion();
            return false;
        }
        r1 = r1 / len1;
        r2 = r2 - r0 * float3_dot(r2, r0) - r1 * float3_dot(r2, r1);
        const float len2 = float3_length(r2);
        if (len2 < eps)
        {
            outRotation = quaternion();
            return false;
        }
        r2 = r2 / len2;
    }

    const float m00 = r0.x, m01 = r0.y, m02 = r0.z;
    const float m10 = r1.x, m11 = r1.y, m12 = r1.z;
    const float m20 = r2.x, m21 = r2.y, m22 = r2.z;
    const float trace = m00 + m11 + m22;
    quaternion q;
    if (trace > 0.0f)
        q = quaternion(m12 - m21, m20 - m02, m01 - m10, trace + 1.0f);
    else if (m00 > m11 && m00 > m22)
        q = quaternion(1.0f + m00 - m11 - m22, m10 + m01, m20 + m02, m12 - m21);
    else if (m11 > m22)
        q = quaternion(m10 + m01, 1.0f + m11 - m00 - m22, m21 + m12, m20 - m02);
    else
        q = quaternion(m20 + m02, m21 + m12, 1.0f + m22 - m00 - m11, m01 - m10);
    outRotation = quaternion_normalize(q);
    return true;
}

float3x3 orthonormal_basis(const float3& n)
{
    const float s = sign(n.z, true);
    const float c = 1.0f / (s + n.z);
    const float xy = n.x * n.y * c;
    return float3x3(s * n.x * n.x * c - 1.0f, xy, n.x,
                    s * xy, n.y * n.y * c - s, n.y,
                    s * n.x, n.y, n.z);
}
