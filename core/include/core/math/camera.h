#pragma once
// Projection and camera math. Row vectors, v x M, row-major storage, radians.
// Camera angles: pitch about X and yaw about Y, both measured with the opposite
// sign to the rotation quaternions.

#include "core/math/matrix.h"
#include "core/math/scalar.h"

// Right-handed perspective projection with reversed depth: view-space
// z = -near maps to clip depth 1 and z = -far to depth 0 after the divide by
// w = -z, so that a distance d between the planes lies at depth about
// near / d, where a 32-bit float keeps its relative precision at every
// distance. An infinite far plane (farZ = +infinity) maps d to exactly
// near / d: nothing ahead is clipped, and depth 0, which a cleared target
// holds, lies at infinity.
constexpr float kNearDepth = 1.0f;
constexpr float kFarDepth = 0.0f;  // the cleared depth: nothing drawn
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
