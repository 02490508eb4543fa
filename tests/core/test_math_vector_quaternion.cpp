#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "core/math.h"

namespace {

uint32_t float_bits(float f) { return std::bit_cast<uint32_t>(f); }

void expect_near3(const float3& a, const float3& b, float tol = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// q and -q are the same rotation.
void expect_same_rotation(const quaternion& a, const quaternion& b, float tol = 1e-5f)
{
    const float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    EXPECT_NEAR(std::fabs(d), 1.0f, tol) << a.x << " " << a.y << " " << a.z << " " << a.w << " vs " << b.x << " "
                                         << b.y << " " << b.z << " " << b.w;
}

TEST(MathTypes, DefaultsLayoutAndIndexing)
{
    const float3 f3;
    EXPECT_EQ(f3.x, 0.0f);
    EXPECT_EQ(f3.z, 0.0f);
    const quaternion q;
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.w, 1.0f);
    const uint4 u4;
    EXPECT_EQ(u4.w, 0u);
    const float4x4 m;
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            EXPECT_EQ(m[i][j], 0.0f);

    // Components in memory order, the quaternion's scalar last.
    const quaternion q2(1, 2, 3, 4);
    float raw[4];
    std::memcpy(raw, &q2, sizeof raw);
    EXPECT_EQ(raw[3], 4.0f);
    EXPECT_EQ(q2[3], 4.0f);
    float4 f4(1, 2, 3, 4);
    f4[2] = 7.0f;
    EXPECT_EQ(f4.z, 7.0f);
    uint3 u3(5, 6, 7);
    EXPECT_EQ(u3[2], 7u);

    // Row-major: element m_ij at row i, column j; rows at a 16-byte stride.
    const float4x4 r(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    EXPECT_EQ(r[1][2], 6.0f);
    EXPECT_EQ(reinterpret_cast<const float*>(&r)[13], 13.0f);
    const float3x3 r3(0, 1, 2, 3, 4, 5, 6, 7, 8);
    EXPECT_EQ(reinterpret_cast<const float*>(&r3)[5], 5.0f);
    EXPECT_EQ(float4(float3(1, 2, 3), 9).w, 9.0f);
    EXPECT_EQ(float4(float2(1, 2), 3, 9).z, 3.0f);
    EXPECT_EQ(float3(2.5f).y, 2.5f);
}

TEST(VectorMath, OperatorsAndFunctions)
{
    const float3 a(1, 2, 3), b(4, -5, 6);
    expect_near3(a + b, float3(5, -3, 9), 0);
    expect_near3(a - b, float3(-3, 7, -3), 0);
    expect_near3(a * b, float3(4, -10, 18), 0);
    expect_near3(a * 2.0f, float3(2, 4, 6), 0);
    expect_near3(a - 1.0f, float3(0, 1, 2), 0);
    EXPECT_EQ((float3(1, 1, 1) / 3.0f).x, 1.0f / 3.0f);
    EXPECT_EQ(float3_dot(a, b), 12.0f);
    expect_near3(float3_cross(float3(1, 0, 0), float3(0, 1, 0)), float3(0, 0, 1), 0);
    expect_near3(float3_cross(a, b), float3(2 * 6 - 3 * -5, 3 * 4 - 1 * 6, 1 * -5 - 2 * 4), 0);
    EXPECT_EQ(float3_length(float3(3, 4, 0)), 5.0f);
    expect_near3(float3_normalize(float3(0, 3, 4)), float3(0, 0.6f, 0.8f));
    expect_near3(float3_normalize(float3()), float3(), 0);

    // Negation flips the sign bit, including for zero.
    const float3 n = -float3(0, 1, -2);
    EXPECT_EQ(float_bits(n.x), 0x80000000u);
    EXPECT_EQ(n.z, 2.0f);
    EXPECT_EQ(float_bits((-float4()).w), 0x80000000u);

    const float2 f2 = float2(1, 2) * 3.0f - 1.0f;
    EXPECT_EQ(f2.x, 2.0f);
    EXPECT_EQ(f2.y, 5.0f);
}

TEST(VectorMath, Uint3WrapsAndOrders)
{
    const uint3 s = uint3(0xFFFFFFFFu, 1, 2) + uint3(1, 1, 1);
    EXPECT_EQ(s.x, 0u);
    EXPECT_EQ((uint3(0x80000000u, 3, 1) * 2u).x, 0u);
    EXPECT_TRUE(all(uint3(1, 2, 3) == uint3(1, 2, 3)));
    const bool3 eq = uint3(1, 2, 3) == uint3(1, 0, 3);
    EXPECT_TRUE(eq.x && !eq.y && eq.z);
    EXPECT_FALSE(all(eq));
    EXPECT_TRUE(uint3_less(uint3(1, 9, 9), uint3(2, 0, 0)));
    EXPECT_TRUE(uint3_less(uint3(1, 1, 9), uint3(1, 2, 0)));
    EXPECT_TRUE(uint3_less(uint3(1, 1, 1), uint3(1, 1, 2)));
    EXPECT_FALSE(uint3_less(uint3(1, 1, 2), uint3(1, 1, 2)));
    EXPECT_FALSE(uint3_less(uint3(2, 0, 0), uint3(1, 9, 9)));
}

TEST(AxisConventions, PairsAreInverseAndSwizzlesFlipSignBits)
{
    const float3 v(1, 2, 3);
    expect_near3(float3_z_up_to_y_up_a(v), float3(2, 3, 1), 0);
    expect_near3(float3_y_up_a_to_z_up(float3_z_up_to_y_up_a(v)), v, 0);
    expect_near3(float3_z_up_to_y_up_a(float3_y_up_a_to_z_up(v)), v, 0);
    const quaternion q(1, 2, 3, 4);
    const quaternion y = quaternion_z_up_to_y_up_a(q);
    EXPECT_EQ(y.x, 2.0f);
    EXPECT_EQ(y.y, 3.0f);
    EXPECT_EQ(y.z, 1.0f);
    EXPECT_EQ(y.w, 4.0f);
    const quaternion z = quaternion_y_up_a_to_z_up(q);
    EXPECT_EQ(z.x, 3.0f);
    EXPECT_EQ(z.y, 1.0f);
    EXPECT_EQ(z.z, 2.0f);
    const quaternion back = quaternion_y_up_a_to_z_up(y);
    EXPECT_TRUE(back.x == 1 && back.y == 2 && back.z == 3 && back.w == 4);

    // The cyclic permutation keeps rotations consistent: converting the rotation
    // and the vector commute.
    const quaternion r = quaternion_normalize(quaternion(0.3f, -0.2f, 0.5f, 0.8f));
    expect_near3(quaternion_rotate(quaternion_z_up_to_y_up_a(r), float3_z_up_to_y_up_a(v)),
                 float3_z_up_to_y_up_a(quaternion_rotate(r, v)));

    const float3 s = float3_swizzle_negz_y_x(float3(1, 2, 0));
    EXPECT_EQ(float_bits(s.x), 0x80000000u);
    EXPECT_EQ(s.y, 2.0f);
    EXPECT_EQ(s.z, 1.0f);
    const float3 t = float3_swizzle_x_z_negy(float3(1, 2, 3));
    expect_near3(t, float3(1, 3, -2), 0);
}

TEST(QuaternionMath, ProductConjugateNormalize)
{
    const quaternion p = quaternion_mul(quaternion(1, 2, 3, 4), quaternion(5, 6, 7, 8));
    EXPECT_EQ(p.x, 24.0f);
    EXPECT_EQ(p.y, 48.0f);
    EXPECT_EQ(p.z, 48.0f);
    EXPECT_EQ(p.w, -6.0f);

    const quaternion c = quaternion_conjugate(quaternion());
    EXPECT_EQ(float_bits(c.x), 0x80000000u);
    EXPECT_EQ(float_bits(c.y), 0x80000000u);
    EXPECT_EQ(float_bits(c.z), 0x80000000u);
    EXPECT_EQ(c.w, 1.0f);

    const quaternion z = quaternion_normalize(quaternion(0, 0, 0, 0));
    EXPECT_TRUE(z.x == 0 && z.y == 0 && z.z == 0 && z.w == 0);
    const quaternion n = quaternion_normalize(quaternion(0, 3, 0, 4));
    EXPECT_NEAR(n.y, 0.6f, 1e-6f);
    EXPECT_NEAR(n.w, 0.8f, 1e-6f);

    const quaternion u = quaternion_normalize(quaternion(0.1f, 0.7f, -0.3f, 0.5f));
    EXPECT_TRUE(quaternion_approx_equal(u * quaternion_conjugate(u), quaternion(), 1e-6f));
    EXPECT_FALSE(quaternion_approx_equal(quaternion(0, 0, 0, 1), quaternion(0, 0, 0, 1.5f), 0.5f)); // strict
}

TEST(QuaternionMath, RotationOrderAndAxisRotations)
{
    // a * b applies b first: 90 degrees about Z, then about X.
    const quaternion qz = quaternion_rotation_z(kHalfPi);
    const quaternion qx = quaternion_rotation_x(kHalfPi);
    const float3 v(1, 0, 0);
    expect_near3(quaternion_rotate(qz, v), float3(0, 1, 0));
    expect_near3(quaternion_rotate(qx * qz, v), quaternion_rotate(qx, quaternion_rotate(qz, v)));
    expect_near3(quaternion_rotate(qx * qz, v), float3(0, 0, 1));
    expect_near3(quaternion_rotate(quaternion_rotation_y(kHalfPi), float3(0, 0, 1)), float3(1, 0, 0));

    const quaternion aa = quaternion_from_axis_angle(float3(0, 0, 2), kHalfPi); // axis used as given
    EXPECT_NEAR(aa.z, 2.0f * std::sin(kHalfPi * 0.5f), 1e-6f);
    const quaternion ca = quaternion_from_axis_cos_angle(float3(0, 0, 1), std::cos(0.6f), -1.0f);
    expect_same_rotation(ca, quaternion_rotation_z(-0.6f));
    const quaternion edge = quaternion_from_axis_cos_angle(float3(0, 0, 1), 1.0000001f, 1.0f);
    EXPECT_FALSE(std::isnan(edge.z));
}

TEST(QuaternionMath, Slerp)
{
    const quaternion a = quaternion_rotation_z(0.2f), b = quaternion_rotation_z(1.0f);
    expect_same_rotation(quaternion_slerp(a, b, 0.5f), quaternion_rotation_z(0.6f));
    const quaternion s0 = quaternion_slerp(a, b, 0.0f);
    EXPECT_NEAR(s0.z, a.z, 1e-6f);
    EXPECT_NEAR(quaternion_slerp(a, a, 0.3f).w, a.w, 1e-6f); // sin(theta) = 0: linear weights

    // No sign flip: with a negative dot the interpolation follows the long arc.
    // rot_z(0.2) to -rot_z(0.4) passes through rot_z(0.3 + pi), not rot_z(0.3).
    const quaternion b0 = quaternion_rotation_z(0.4f);
    const quaternion longMid =
        quaternion_normalize(quaternion_slerp(a, quaternion(-b0.x, -b0.y, -b0.z, -b0.w), 0.5f));
    expect_near3(quaternion_rotate(longMid, float3(1, 0, 0)), float3(-std::cos(0.3f), -std::sin(0.3f), 0), 1e-4f);

    // q to -q: theta = pi and sin(theta) is a tiny non-zero float, so the weights
    // come from it rather than from the linear fallback (which would give 0.5 q).
    const quaternion q = quaternion_rotation_x(0.5f);
    const quaternion quarter = quaternion_slerp(q, quaternion(-q.x, -q.y, -q.z, -q.w), 0.25f);
    EXPECT_NE(quarter.w, 0.5f * q.w);
}

TEST(QuaternionMath, RotationBetween)
{
    // A normalised vector's dot with itself can fall a rounding step short of the
    // identity threshold; parallel and opposite vectors must still come out right.
    const float3 v = float3_normalize(float3(1, 2, 3));
    const quaternion same = quaternion_rotation_between(v, v);
    EXPECT_TRUE(same.x == 0 && same.y == 0 && same.z == 0 && same.w == 1);

    const quaternion half = quaternion_rotation_between(v, -v);
    EXPECT_EQ(half.w, std::cos(kHalfPi));
    EXPECT_NE(half.w, 0.0f);
    expect_near3(quaternion_rotate(half, v), -v);
    // The axis is perpendicular to v.
    EXPECT_NEAR(half.x * v.x + half.y * v.y + half.z * v.z, 0.0f, 1e-6f);
    for (const float3& a : {float3(1, 0, 0), float3(0, 1, 0), float3(0, 0, 1), float3(0, -1, 0)})
        expect_near3(quaternion_rotate(quaternion_rotation_between(a, -a), a), -a);

    const float3 a = float3(1, 0, 0), b = float3_normalize(float3(1, 1, 0));
    const quaternion r = quaternion_rotation_between(a, b);
    expect_near3(quaternion_rotate(r, a), b);
    expect_same_rotation(r, quaternion_rotation_z(kPi / 4));
}

TEST(QuaternionMath, EulerConversions)
{
    // from_euler is qY(y) * qX(x) * qZ(z).
    const float3 e(0.3f, -0.7f, 1.1f);
    expect_same_rotation(quaternion_from_euler(e),
                         quaternion_rotation_y(e.y) * quaternion_rotation_x(e.x) * quaternion_rotation_z(e.z));
    // from_euler_zyx takes (about Y, about Z, about X) and is qZ(e.y) * qY(e.x) * qX(e.z).
    expect_same_rotation(quaternion_from_euler_zyx(e),
                         quaternion_rotation_z(e.y) * quaternion_rotation_y(e.x) * quaternion_rotation_x(e.z));

    const float3 table[] = {
        {0.0f, 0.0f, 0.0f}, {0.3f, -0.7f, 1.1f}, {-1.5f, 3.0f, -3.0f}, {1.2f, 3.1f, 0.5f},
        {0.0f, -2.5f, 2.9f}, {-0.1f, 0.2f, -0.3f},
    };
    for (const float3& in : table)
    {
        const float3 out = quaternion_to_euler_zyx(quaternion_from_euler_zyx(in));
        expect_near3(out, in, 2e-3f);
    }
    // The clamp lets a NaN through.
    EXPECT_TRUE(std::isnan(quaternion_to_euler_zyx(quaternion(NAN, 0, 0, 1)).x));
}

} // namespace
