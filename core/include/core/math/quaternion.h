#pragma once
// Quaternion functions. Quaternions are (x, y, z, w) with w the scalar; the
// product is the Hamilton product and a * b rotates by b first, then by a.

#include <cmath>

#include "core/math/vector.h"

inline quaternion quaternion_mul(const quaternion& a, const quaternion& b)
{
    return quaternion(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                      a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                      a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

inline quaternion operator*(const quaternion& a, const quaternion& b) { return quaternion_mul(a, b); }

// Flips the three sign bits: the identity gives (-0, -0, -0, 1).
inline quaternion quaternion_conjugate(const quaternion& q) { return quaternion(-q.x, -q.y, -q.z, q.w); }

// q unchanged when its length is 0.
inline quaternion quaternion_normalize(const quaternion& q)
{
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len > 0.0f)
    {
        const float inv = 1.0f / len;
        return quaternion(q.x * inv, q.y * inv, q.z * inv, q.w * inv);
    }
    return q;
}

inline bool quaternion_approx_equal(const quaternion& a, const quaternion& b, float eps)
{
    return std::fabs(a.x - b.x) < eps && std::fabs(a.y - b.y) < eps && std::fabs(a.z - b.z) < eps &&
           std::fabs(a.w - b.w) < eps;
}

// v rotated by the unit quaternion q (not normalised here).
inline float3 quaternion_rotate(const quaternion& q, const float3& v)
{
    const float3 u(q.x, q.y, q.z);
    const float3 t = float3_cross(u, v) * 2.0f;
    return v + t * q.w + float3_cross(u, t);
}

inline quaternion quaternion_rotation_x(float a) { return quaternion(std::sin(a * 0.5f), 0.0f, 0.0f, std::cos(a * 0.5f)); }
inline quaternion quaternion_rotation_y(float a) { return quaternion(0.0f, std::sin(a * 0.5f), 0.0f, std::cos(a * 0.5f)); }
inline quaternion quaternion_rotation_z(float a) { return quaternion(0.0f, 0.0f, std::sin(a * 0.5f), std::cos(a * 0.5f)); }

// The axis is used as given (not normalised).
inline quaternion quaternion_from_axis_angle(const float3& axis, float a)
{
    const float s = std::sin(a * 0.5f);
    return quaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(a * 0.5f));
}

// c is the cosine of the angle; s scales the sine part (+-1 picks the direction).
inline quaternion quaternion_from_axis_cos_angle(const float3& axis, float c, float s)
{
    // Cosines a rounding step outside [-1, 1] must not turn the roots into NaNs.
    const float w = std::sqrt(std::fmax((c + 1.0f) * 0.5f, 0.0f));
    const float k = std::sqrt(std::fmax(1.0f - w * w, 0.0f)) * s;
    return quaternion(axis.x * k, axis.y * k, axis.z * k, w);
}

// Spherical interpolation without a sign flip of b (a negative dot follows the
// long arc) and without normalising the result. Keyframes rely on this.
quaternion quaternion_slerp(const quaternion& a, const quaternion& b, float t);

// Shortest rotation taking unit vector a to unit vector b.
quaternion quaternion_rotation_between(const float3& a, const float3& b);

// qY(e.y) * qX(e.x) * qZ(e.z).
quaternion quaternion_from_euler(const float3& e);
// e = (angle about Y, angle about Z, angle about X): qZ(e.y) * qY(e.x) * qX(e.z).
quaternion quaternion_from_euler_zyx(const float3& e);
// Inverse of quaternion_from_euler_zyx, same component order.
float3 quaternion_to_euler_zyx(const quaternion& q);

inline quaternion quaternion_z_up_to_y_up_a(const quaternion& q) { return quaternion(q.y, q.z, q.x, q.w); }
inline quaternion quaternion_y_up_a_to_z_up(const quaternion& q) { return quaternion(q.z, q.x, q.y, q.w); }
