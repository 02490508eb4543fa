#pragma once
// Projection and camera math. Row vectors, v x M, row-major storage, radians.
// Camera angles: pitch about X and yaw about Y, both measured with the opposite
// sign to the rotation quaternions.

#include "core/math/matrix.h"
#include "core/math/scalar.h"

// Right-handed perspective projection: view-space z = -near maps to clip depth 0
// and z = -far to depth 1 after the divide by w = -z. An infinite far plane
// (farZ = +infinity) maps every distance beyond near below depth
// 1 - kInfiniteFarDepthMargin: nothing ahead is clipped, and nothing reaches
// the depth a cleared target holds.
constexpr float kInfiniteFarDepthMargin = 1.0f / 4194304.0f;  // 2^-22
float4x4 perspective_projection(float fovY, float nearZ, float farZ, float aspect);

// View matrix whose forward axis is +Z (unlike the -Z of perspective_projection).
float4x4 float4x4_look_at(const float3& eye, const float3& target, const float3& up);

// uv (0, 0) is the top-left corner; v grows downwards.
inline float4 ndc_from_uv(const float2& uv, float depth)
{
    return float4(2.0f * uv.x - 1.0f, -(2.0f * uv.y - 1.0f), depth, 1.0f);
}

// m maps clip space back to scene space (an inverse view-projection).
float3 screen_to_world_point(const float2& uv, float depth, const float4x4& m);
float3 screen_to_world_direction(const float2& uv, const float4x4& m);

quaternion quaternion_from_pitch_yaw(const float2& pitchYaw);
float2 quaternion_to_pitch_yaw(const quaternion& q);
quaternion quaternion_remove_roll(const quaternion& q);
float3 quaternion_to_pitch_yaw_roll(const quaternion& q);
