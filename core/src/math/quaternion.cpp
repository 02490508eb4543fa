#include "core/math/quaternion.h"

#include "core/math/scalar.h"

quaternion quaternion_slerp(const quaternion& a, const quaternion& b, float t)
{
    const float d = clamp(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w, -1.0f, 1.0f);
    const float theta = std::acos(d);
    const float s = std::sin(theta);
    float wa, wb;
    if (s != 0.0f) // a NaN takes this branch too
    {
        wa = std::sin((1.0f - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    else
    {
        wa = 1.0f - t;
        wb = t;
    }
    return quaternion(a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb);
}

quaternion quaternion_rotation_between(const float3& a, const float3& b)
{
    constexpr float kAlmostOne = 0.99999988f; // the float just below 1
    const float d = float3_dot(a, b);
    const float3 c = float3_cross(a, b);
    // Normalised vectors often miss the thresholds by a rounding step; parallel
    // ones still have no rotation axis of their own, so they take the branch of
    // their direction instead of building a rotation about a zero axis.
    const bool parallel = c.x == 0.0f && c.y == 0.0f && c.z == 0.0f;
    if (d > kAlmostOne || (parallel && d > 0.0f))
        return quaternion();
    if (d < -kAlmostOne || parallel)
    {
        // Half turn about an axis perpendicular to a: cross a with the coordinate
        // axis it is least aligned with.
        float3 e;
        if (std::fabs(a.y) > std::fabs(a.x))
            e = std::fabs(a.z) > std::fabs(a.x) ? float3(1, 0, 0) : float3(0, 0, 1);
        else
            e = std::fabs(a.z) > std::fabs(a.y) ? float3(0, 1, 0) : float3(0, 0, 1);
        const float3 axis = float3_normalize(float3_cross(a, e));
        const float s = std::sin(kHalfPi);
        return quaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(kHalfPi));
    }
    const float3 axis = float3_normalize(c);
    const float w = std::sqrt((d + 1.0f) * 0.5f);
    const float k = std::sqrt(1.0f - w * w);
    return quaternion(axis.x * k, axis.y * k, axis.z * k, w);
}

quaternion quaternion_from_euler(const float3& e)
{
    const float ca = std::cos(e.x * 0.5f), sa = std::sin(e.x * 0.5f);
    const float cb = std::cos(e.y * 0.5f), sb = std::sin(e.y * 0.5f);
    const float cc = std::cos(e.z * 0.5f), sc = std::sin(e.z * 0.5f);
    return quaternion(sb * ca * sc + cb * sa * cc,
                      sb * ca * cc - cb * sa * sc,
                      cb * ca * sc - sb * sa * cc,
                      sb * sa * sc + cb * ca * cc);
}

quaternion quaternion_from_euler_zyx(const float3& e)
{
    const float ca = std::cos(e.x * 0.5f), sa = std::sin(e.x * 0.5f);
    const float cb = std::cos(e.y * 0.5f), sb = std::sin(e.y * 0.5f);
    const float cc = std::cos(e.z * 0.5f), sc = std::sin(e.z * 0.5f);
    return quaternion(ca * cb * sc - sa * sb * cc,
                      sa * cb * cc + ca * sb * sc,
                      ca * sb * cc - sa * cb * sc,
                      ca * cb * cc + sa * sb * sc);
}

float3 quaternion_to_euler_zyx(const quaternion& q)
{
    const float x = std::asin(clamp(2.0f * (q.w * q.y - q.x * q.z), -1.0f, 1.0f));
    const float y = std::atan2(2.0f * (q.x * q.y + q.w * q.z), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
    const float z = std::atan2(2.0f * (q.w * q.x + q.y * q.z), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
    return float3(x, y, z);
}
