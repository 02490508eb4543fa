#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/math.h"

namespace {

void expect_near3(const float3& a, const float3& b, float tol = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Projection, DepthRangeAndLayout)
{
    const float n = 0.1f, f = 100.0f;
    const float4x4 p = perspective_projection(1.0f, n, f, 1.5f);
    EXPECT_EQ(p[2].w, -1.0f);
    EXPECT_EQ(p[3].w, 0.0f);
    EXPECT_FLOAT_EQ(p[1].y, 1.0f / std::tan(0.5f));
    EXPECT_FLOAT_EQ(p[0].x, p[1].y / 1.5f);
    const float4 near = mul_float4_float4x4(float4(0, 0, -n, 1), p);
    const float4 far = mul_float4_float4x4(float4(0, 0, -f, 1), p);
    EXPECT_NEAR(near.z / near.w, 0.0f, 1e-6f);
    EXPECT_NEAR(far.z / far.w, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(near.w, n);
    // A point halfway in depth lies strictly inside (0, 1).
    const float4 mid = mul_float4_float4x4(float4(0, 0, -1.0f, 1), p);
    EXPECT_GT(mid.z / mid.w, 0.0f);
    EXPECT_LT(mid.z / mid.w, 1.0f);
}

// An infinite far plane clips nothing ahead: the near plane at depth 0, and
// every distance beyond it below depth 1 (the cleared depth), by the margin
// up to the rounding of one division, farther ones deeper. A far plane near
// the float range gives finite entries.
TEST(Projection, InfiniteFarPlaneKeepsEveryDistanceBelowDepthOne)
{
    const float n = 0.1f;
    const float4x4 p = perspective_projection(1.0f, n, std::numeric_limits<float>::infinity(), 1.5f);
    EXPECT_EQ(p[2].w, -1.0f);
    const float4 near = mul_float4_float4x4(float4(0, 0, -n, 1), p);
    EXPECT_NEAR(near.z / near.w, 0.0f, 1e-7f);
    float previous = 0.0f;
    for (const float d : {1.0f, 1.0e3f, 1.0e6f, 1.0e7f, 1.0e10f, 1.0e30f}) {
        const float4 c = mul_float4_float4x4(float4(0, 0, -d, 1), p);
        const float depth = c.z / c.w;
        EXPECT_LE(depth, 1.0f - 0.5f * kInfiniteFarDepthMargin) << d;
        EXPECT_GE(depth, previous - 0.25f * kInfiniteFarDepthMargin) << d;
        previous = depth;
    }
    const float4x4 inverse = float4x4_inverse(p);
    const float4 back = mul_float4_float4x4(mul_float4_float4x4(float4(0.3f, -0.2f, -50.0f, 1.0f), p), inverse);
    EXPECT_NEAR(back.z / back.w, -50.0f, 1e-2f);

    const float4x4 wide = perspective_projection(1.0f, 1.0e5f, 3.0e38f, 1.5f);
    EXPECT_TRUE(std::isfinite(wide[2].z) && std::isfinite(wide[3].z));
    EXPECT_NEAR(wide[3].z, -1.0e5f, 1.0f);
}

TEST(Projection, NdcAndUnprojection)
{
    const float4 tl = ndc_from_uv(float2(0, 0), 0.25f);
    EXPECT_TRUE(tl.x == -1 && tl.y == 1 && tl.z == 0.25f && tl.w == 1);
    const float4 br = ndc_from_uv(float2(1, 1), 0.5f);
    EXPECT_TRUE(br.x == 1 && br.y == -1 && br.z == 0.5f && br.w == 1);

    // World -> clip with view x projection, then back through the inverse.
    const float3 eye(1, 2, 5);
    const quaternion camRot = quaternion_rotation_y(0.3f);
    const float4x4 view = float4x4_inverse(float4x4_from_trs(eye, camRot, float3(1)));
    const float4x4 viewProj = float4x4_mul(view, perspective_projection(1.1f, 0.1f, 50.0f, 1.6f));
    const float4x4 invViewProj = float4x4_inverse(viewProj);
    const float3 world = eye + quaternion_rotate(camRot, float3(0.4f, -0.3f, -3.0f));
    const float4 clip = mul_float4_float4x4(float4(world, 1), viewProj);
    const float2 uv((clip.x / clip.w + 1) * 0.5f, (1 - clip.y / clip.w) * 0.5f);
    expect_near3(screen_to_world_point(uv, clip.z / clip.w, invViewProj), world, 1e-3f);

    // The direction is the normalised point at depth 0.5.
    const float3 d = screen_to_world_direction(uv, invViewProj);
    EXPECT_NEAR(float3_length(d), 1.0f, 1e-5f);
    expect_near3(d, float3_normalize(screen_to_world_point(uv, 0.5f, invViewProj)));

    // A point at the origin: the division floor keeps it at zero.
    float4x4 toOrigin;
    toOrigin[3] = float4(0, 0, 0, 1);
    expect_near3(screen_to_world_direction(uv, toOrigin), float3(0, 0, 0), 0);
}

TEST(LookAt, ForwardIsPlusZAndDegenerateInput)
{
    const float3 eye(0, 0, -5);
    const float4x4 v = float4x4_look_at(eye, float3(0, 0, 0), float3(0, 1, 0));
    const float4 target = mul_float4_float4x4(float4(0, 0, 0, 1), v);
    expect_near3(float3(target.x, target.y, target.z), float3(0, 0, 5));
    const float4 above = mul_float4_float4x4(float4(0, 1, 0, 1), v);
    EXPECT_NEAR(above.y, 1.0f, 1e-6f);

    const float4x4 same = float4x4_look_at(eye, eye, float3(0, 1, 0));
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            EXPECT_EQ(same[i][j], (i == 3 && j == 3) ? 1.0f : 0.0f) << i << j;
}

TEST(CameraAngles, PitchYawRoundTrip)
{
    const float2 py = quaternion_to_pitch_yaw(quaternion_from_pitch_yaw(float2(0.3f, -1.0f)));
    EXPECT_NEAR(py.x, 0.3f, 1e-5f);
    EXPECT_NEAR(py.y, -1.0f, 1e-5f);
    const float2 wrapped = quaternion_to_pitch_yaw(quaternion_from_pitch_yaw(float2(2.0f, 0.5f)));
    EXPECT_NEAR(wrapped.x, 2.0f - kPi, 1e-5f);

    // Pitch about X and yaw about Y, both with the opposite sign of the rotation quaternions.
    expect_near3(float3(quaternion_from_pitch_yaw(float2(0.4f, 0)).x, 0, 0),
                 float3(quaternion_rotation_x(-0.4f).x, 0, 0));
    const quaternion yawOnly = quaternion_from_pitch_yaw(float2(0, 0.7f));
    EXPECT_NEAR(yawOnly.y, quaternion_rotation_y(-0.7f).y, 1e-6f);

    for (float p = -3.0f; p <= 3.0f; p += 0.37f)
        for (float y = -7.0f; y <= 7.0f; y += 0.61f)
            EXPECT_GE(quaternion_from_pitch_yaw(float2(p, y)).w, 0.0f) << p << " " << y;

    const quaternion noRoll = quaternion_from_pitch_yaw(float2(-0.2f, 2.5f));
    const quaternion removed = quaternion_remove_roll(noRoll);
    EXPECT_TRUE(quaternion_approx_equal(removed, noRoll, 1e-5f));
}

TEST(CameraAngles, PitchYawRoll)
{
    const float3 pyr = quaternion_to_pitch_yaw_roll(quaternion_from_pitch_yaw(float2(0.25f, -2.0f)));
    expect_near3(pyr, float3(0.25f, -2.0f, 0.0f), 1e-5f);

    // Roll alone: a rotation about Z with the positive factor.
    const float3 rollOnly = quaternion_to_pitch_yaw_roll(quaternion_rotation_z(0.6f));
    expect_near3(rollOnly, float3(0, 0, 0.6f), 1e-5f);
    // Sign and scale of the input do not matter.
    const quaternion r = quaternion_rotation_z(-1.2f);
    expect_near3(quaternion_to_pitch_yaw_roll(quaternion(-2 * r.x, -2 * r.y, -2 * r.z, -2 * r.w)),
                 float3(0, 0, -1.2f), 1e-5f);
}

} // namespace
