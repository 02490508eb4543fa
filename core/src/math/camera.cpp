#include "core/math/camera.h"

#include <algorithm>
#include <cmath>

float4x4 perspective_projection(float fovY, float nearZ, float farZ, float aspect)
{
    const float f = 1.0f / std::tan(fovY * 0.5f);
    float4x4 m;
    m[0].x = f / aspect;
    m[1].y = f;
    m[2].w = -1.0f;
    if (std::isinf(farZ)) {
        // depth = floor + near / d.
        m[2].z = -kSurfaceDepthFloor;
        m[3].z = nearZ;
    } else {
        // depth = floor + (near / d) (far - d) / (far - near), the floor at
        // the far plane (near / far) / 2^20, so that the depth reaches 0
        // within a 2^20th of the far plane beyond it; (1 - floor) rounds to
        // 1. Neither entry takes the product near x far, which would overflow
        // for a far plane near the float range.
        const float floor = nearZ / farZ * 0x1p-20f;
        m[2].z = nearZ / (farZ - nearZ) - floor;
        m[3].z = nearZ * (farZ / (farZ - nearZ));
    }
    return m;
}

float4x4 float4x4_look_at(const float3& eye, const float3& target, const float3& up)
{
    const float3 f = float3_normalize(target - eye);
    const float3 s = float3_normalize(float3_cross(up, f));
    const float3 u = float3_cross(f, s);
    return float4x4(s.x, u.x, f.x, 0.0f,
                    s.y, u.y, f.y, 0.0f,
                    s.z, u.z, f.z, 0.0f,
                    -float3_dot(s, eye), -float3_dot(u, eye), -float3_dot(f, eye), 1.0f);
}

float3 screen_to_world_point(const float2& uv, float depth, const float4x4& m)
{
    const float4 p = mul_float4_float4x4(ndc_from_uv(uv, depth), m);
    return float3(p.x / p.w, p.y / p.w, p.z / p.w);
}

float3 screen_to_world_direction(const float2& uv, const float4x4& m)
{
    const float3 p = screen_to_world_point(uv, 0.5f, m);
    return p / std::max(float3_length(p), kFloatEpsilon);
}

quaternion quaternion_from_pitch_yaw(const float2& pitchYaw)
{
    const float a = fmod_positive(kHalfPi - pitchYaw.x, kPi) - kHalfPi; // -pitch modulo pi
    const float b = fmod_positive(kPi - pitchYaw.y, kTwoPi) - kPi;      // -yaw modulo 2 pi
    const float ca = std::cos(a * 0.5f), sa = std::sin(a * 0.5f);
    const float cb = std::cos(b * 0.5f), sb = std::sin(b * 0.5f);
    quaternion q(cb * sa, sb * ca, sb * sa, cb * ca); // rotation_x(a) * rotation_y(b)
    if (q.w < 0.0f)
        q = quaternion(-q.x, -q.y, -q.z, -q.w);
    return q;
}

float2 quaternion_to_pitch_yaw(const quaternion& q)
{
    const float pitch = fmod_positive(kHalfPi - 2.0f * std::atan2(q.x, q.w), kPi) - kHalfPi;
    const float yaw = fmod_positive(kPi - 2.0f * std::atan2(q.y, q.w), kTwoPi) - kPi;
    return float2(pitch, yaw);
}

quaternion quaternion_remove_roll(const quaternion& q)
{
    return quaternion_from_pitch_yaw(quaternion_to_pitch_yaw(q));
}

float3 quaternion_to_pitch_yaw_roll(const quaternion& q)
{
    quaternion n = quaternion_normalize(q);
    if (n.w < 0.0f)
        n = quaternion(-n.x, -n.y, -n.z, -n.w);
    const float2 pitchYaw = quaternion_to_pitch_yaw(n);
    quaternion r = quaternion_conjugate(quaternion_from_pitch_yaw(pitchYaw)) * n;
    if (r.w < 0.0f)
        r = quaternion(-r.x, -r.y, -r.z, -r.w);
    const float roll = fmod_positive(2.0f * std::atan2(r.z, r.w) + kPi, kTwoPi) - kPi;
    return float3(fmod_positive(pitchYaw.x + kHalfPi, kPi) - kHalfPi,
                  fmod_positive(pitchYaw.y + kPi, kTwoPi) - kPi, roll);
}
