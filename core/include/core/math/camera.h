#pragma once
// Projection and camera math. Row vectors, v x M, row-major storage, radians.
// Camera angles: pitch about X and yaw about Y, both measured with the opposite
// sign to the rotation quaternions.

#include "core/math/matrix.h"
#include "core/math/scalar.h"

// Right-handed perspective projection with reversed depth: view-space
// z = -near maps to clip depth 1 and z = -far to a depth just above 0 after
// the divide by w = -z, so that a distance d between the planes lies at depth
// about near / d, where a 32-bit float keeps its relative precision at every
// distance. An infinite far plane (farZ = +infinity) maps d to
// kSurfaceDepthFloor + near / d: nothing ahead is clipped.
//
// Depth 0 (kFarDepth), which a cleared target holds, means nothing drawn, so
// no surface between the planes may come out at 0: near / d alone falls
// below the smallest normal float for d beyond near x 2^126 (a near plane of
// 0.1 at 8.5e36 m, of 1e-30 at 85000 km), and GPUs flush such depths to 0.
// Every depth therefore sits on a floor, kSurfaceDepthFloor for an infinite
// far plane: far enough above the smallest normal float that neither the
// depth nor the products of the floor with a turned camera's rotation are
// flushed, and below every depth above 2^-96, which it leaves as it was.
// Distances whose depths differ by less than the floor's rounding (2^-143)
// tie. A finite far plane lies on a floor of (near / far) / 2^20, above the
// rounding of the depths about it, so that the depth falls below 0, where
// the raster clips, within a 2^20th of the far plane's distance beyond it.
//
// The planes this keeps to (GpuCamera replaces others): a near plane of at
// least kSmallestNearPlane, since clip z sums near with the floor's products,
// and a GPU that flushes denormal products to 0 drops up to 3 x 2^-126 of it,
// more than near's rounding for a smaller near plane (the depth would jump
// where the products cross the smallest normal float: about 1.5 cm ahead);
// and a finite far plane at most kLargestPlaneRatio times the near plane,
// which keeps its floor, and clip z at it (floor x far), normal floats.
constexpr float kNearDepth = 1.0f;
constexpr float kFarDepth = 0.0f;  // the cleared depth: nothing drawn
constexpr float kSurfaceDepthFloor = 0x1p-120f;
constexpr float kSmallestNearPlane = 0x1p-100f;  // 7.9e-31
constexpr float kLargestPlaneRatio = 0x1p104f;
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
