#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/math.h"
#include "core/types.h"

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
    // Reversed depth: the near plane at 1, the far plane at 0.
    const float4 near = mul_float4_float4x4(float4(0, 0, -n, 1), p);
    const float4 far = mul_float4_float4x4(float4(0, 0, -f, 1), p);
    EXPECT_NEAR(near.z / near.w, kNearDepth, 1e-6f);
    EXPECT_NEAR(far.z / far.w, kFarDepth, 1e-6f);
    EXPECT_FLOAT_EQ(near.w, n);
    // A point between them lies strictly inside (0, 1), at about near / d.
    const float4 mid = mul_float4_float4x4(float4(0, 0, -1.0f, 1), p);
    EXPECT_GT(mid.z / mid.w, 0.0f);
    EXPECT_LT(mid.z / mid.w, 1.0f);
    EXPECT_NEAR(mid.z / mid.w, 0.1f * 99.0f / 99.9f, 1e-6f);
}

// The planes at the extremes a camera may have: the entries stay finite, the
// near plane lies at depth 1, and every distance between the planes strictly
// between 0 and 1, nearer ones deeper into (0, 1]: through the projection
// alone and through a turned camera's view-projection, as the shaders project.
// Distances 2^-14 apart (relative) stay apart all the way out. An infinite
// far plane puts d at exactly near / d and clips nothing ahead.
TEST(Projection, ExtremePlanesNeitherOverflowNorLoseTheOrder)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float n, f;
        float last;  // the farthest distance looked at
    };
    const Case cases[] = {
        {1.0e-8f, 1.0e30f, 1.0e29f}, {1.0e-8f, inf, 1.0e30f}, {0.1f, inf, 1.0e30f}, {0.1f, 1.0e5f, 5.0e4f},
        {0.1f, 1.0e6f, 5.0e5f},      {1.0e5f, 3.0e38f, 1.0e38f}, {1.0f, 1.001f, 1.0009f},
    };
    const quaternion turn = quaternion_normalize(quaternion(0.2f, -0.5f, 0.1f, 0.8f));
    const float4x4 view = float4x4_inverse(float4x4_from_trs(float3(0, 0, 0), turn, float3(1)));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " to " + std::to_string(c.f));
        const float4x4 p = perspective_projection(1.0f, c.n, c.f, 1.5f);
        const float4x4 vp = float4x4_mul(view, p);
        for (u32 r = 0; r < 4; ++r)
            for (u32 k = 0; k < 4; ++k) {
                EXPECT_TRUE(std::isfinite(p.rows[r][k])) << r << k;
                EXPECT_TRUE(std::isfinite(vp.rows[r][k])) << r << k;
            }
        auto depth = [&](float d, bool turned) {
            if (!turned) {
                const float4 clip = mul_float4_float4x4(float4(0, 0, -d, 1), p);
                return clip.z / clip.w;
            }
            // The same distance along the view axis, off to the side, seen
            // through the turned camera.
            const float3 world = quaternion_rotate(turn, float3(0.3f * d, -0.2f * d, -d));
            const float4 clip = mul_float4_float4x4(float4(world, 1), vp);
            return clip.z / clip.w;
        };
        EXPECT_NEAR(depth(c.n, false), kNearDepth, 1e-6f);
        if (std::isinf(c.f)) {
            EXPECT_EQ(depth(c.n, false), 1.0f);
        } else {
            EXPECT_NEAR(depth(c.f, false), kFarDepth, 1e-6f);
        }
        for (const bool turned : {false, true}) {
            SCOPED_TRACE(turned ? "turned" : "along the axis");
            float previous = 1.0f;
            u32 looked = 0;
            for (float d = c.n * 1.0001f; d <= c.last; d = d * 1.7f > d ? d * 1.7f : inf, ++looked) {
                const float z = depth(d, turned);
                EXPECT_GT(z, 0.0f) << d;
                EXPECT_LT(z, 1.0f) << d;
                EXPECT_LT(z, previous) << d;
                const float beyond = depth(d * (1.0f + 1.0f / 16384.0f), turned);
                if (d * (1.0f + 1.0f / 16384.0f) < c.last) {
                    EXPECT_LT(beyond, z) << d;
                }
                previous = z;
            }
            EXPECT_GT(looked, 0u);
        }
    }
    // An infinite far plane: exactly near / d, and the inverse takes depths
    // back to their points.
    const float4x4 p = perspective_projection(1.0f, 1.0e-8f, inf, 1.5f);
    const float4 at = mul_float4_float4x4(float4(0, 0, -10.0f, 1), p);
    EXPECT_EQ(at.z / at.w, 1.0e-8f / 10.0f);
    const float4x4 inverse = float4x4_inverse(p);
    for (const float d : {0.3f, 10.0f, 5.0e4f}) {
        const float4 back = mul_float4_float4x4(mul_float4_float4x4(float4(0.3f, -0.2f, -d, 1.0f), p), inverse);
        EXPECT_NEAR(back.z / back.w, -d, 1e-4f * d);
    }
}

// Every surface between the planes keeps a depth above 0 (0 is a cleared
// target's "nothing drawn") as a GPU that flushes denormal floats to 0
// computes it: inputs, products, sums and the divide flushed. Where near /
// distance falls below the smallest normal float (the smallest near plane
// kept, 2^-100, from 85000 km on) the depth sits on the floor, above the
// smallest normal float, through a turned camera too; the depth never rises
// with the distance (with a near plane below 2^-100 it would, where the
// floor's products cross the smallest normal float). Finite far planes up to
// 2^104 times the near plane, tiny ones too, keep the depth above 0 up to
// them and still clip within a 2^20th of their distance beyond them.
TEST(Projection, EveryDistanceBetweenThePlanesKeepsADepthAboveZeroWhereDenormalsFlush)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float smallest = std::numeric_limits<float>::min();
    auto flush = [&](float x) { return std::fabs(x) < smallest ? 0.0f * x : x; };
    struct Case {
        float n, f;
    };
    const Case cases[] = {
        {kSmallestNearPlane, inf}, {1.0e-30f, inf},    {1.0e-8f, inf},     {0.1f, inf},
        {1.0e5f, inf},             {0.1f, 100.0f},     {0.1f, 1.0e30f},    {1.0e-25f, 2.0e6f},
        {1.0e-30f, 1.0e-20f},      {kSmallestNearPlane, 0x1p-80f},         {kSmallestNearPlane, 16.0f},
    };
    const quaternion turn = quaternion_normalize(quaternion(0.2f, -0.5f, 0.1f, 0.8f));
    const float4x4 view = float4x4_inverse(float4x4_from_trs(float3(0, 0, 0), turn, float3(1)));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " to " + std::to_string(c.f));
        ASSERT_GE(c.n, kSmallestNearPlane);
        ASSERT_TRUE(std::isinf(c.f) || c.f / c.n <= kLargestPlaneRatio);
        const float4x4 p = perspective_projection(1.0f, c.n, c.f, 1.5f);
        for (const bool turned : {false, true}) {
            SCOPED_TRACE(turned ? "turned" : "along the axis");
            const float4x4 vp = turned ? float4x4_mul(view, p) : p;
            auto depth = [&](float d) {
                const float3 v(0.3f * d, -0.2f * d, -d);
                const float3 world = turned ? quaternion_rotate(turn, v) : v;
                const float w[4] = {flush(world.x), flush(world.y), flush(world.z), 1.0f};
                float z = 0.0f, clipW = 0.0f;
                for (u32 k = 0; k < 4; ++k) {
                    z = flush(z + flush(w[k] * flush(vp.rows[k].z)));
                    clipW = flush(clipW + flush(w[k] * flush(vp.rows[k].w)));
                }
                return flush(z / clipW);
            };
            const float last = std::min(c.f, 1.0e38f);
            float previous = 1.0f;
            u32 looked = 0;
            for (float d = c.n * 1.5f; d <= last; d = d * 1.7f > d ? d * 1.7f : inf, ++looked) {
                const float z = depth(d);
                EXPECT_GE(z, smallest) << d;
                EXPECT_LE(z, previous) << d;
                previous = z;
            }
            EXPECT_GT(looked, 10u);
            EXPECT_GE(depth(last), smallest);
            if (std::isfinite(c.f)) {
                EXPECT_LT(depth(c.f * (1.0f + 0x1p-19f)), 0.0f) << "beyond the far plane";
            }
        }
    }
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
