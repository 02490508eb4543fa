#include <gtest/gtest.h>

#include <cmath>

#include "core/math.h"

namespace {

void expect_near3(const float3& a, const float3& b, float tol = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

void expect_near4x4(const float4x4& a, const float4x4& b, float tol)
{
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            EXPECT_NEAR(a[i][j], b[i][j], tol) << "element " << i << j;
}

void expect_same_rotation(const quaternion& a, const quaternion& b, float tol = 1e-5f)
{
    const float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    EXPECT_NEAR(std::fabs(d), 1.0f, tol);
}

bool is_zero(const float3x3& m)
{
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j)
            if (m[i][j] != 0.0f)
                return false;
    return true;
}

bool is_zero(const float4x4& m)
{
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            if (m[i][j] != 0.0f)
                return false;
    return true;
}

// Small deterministic generator for test matrices.
struct Lcg
{
    uint32_t state;
    float next() // in [-1, 1)
    {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1 << 23) - 1.0f;
    }
};

// Reference inverse in double precision (Gauss-Jordan with partial pivoting).
bool reference_inverse(const float4x4& m, double out[4][4])
{
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            a[i][j] = j < 4 ? m[i][j] : (j - 4 == i ? 1.0 : 0.0);
    for (int c = 0; c < 4; ++c)
    {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                p = r;
        if (a[p][c] == 0.0)
            return false;
        for (int j = 0; j < 8; ++j)
            std::swap(a[c][j], a[p][j]);
        const double d = a[c][c];
        for (int j = 0; j < 8; ++j)
            a[c][j] /= d;
        for (int r = 0; r < 4; ++r)
            if (r != c)
            {
                const double f = a[r][c];
                for (int j = 0; j < 8; ++j)
                    a[r][j] -= f * a[c][j];
            }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i][j] = a[i][j + 4];
    return true;
}

TEST(Matrix3, ProductsTransposeDeterminant)
{
    const float3x3 a(1, 2, 3, 0, 1, 4, 5, 6, 0);
    const float3x3 b(2, 0, 1, 1, 3, 0, 0, 1, 1);
    const float3 v(1, -2, 0.5f);
    // Row-vector convention: v x (A x B) = (v x A) x B.
    expect_near3(mul_float3_float3x3(v, float3x3_mul(a, b)), mul_float3_float3x3(mul_float3_float3x3(v, a), b));
    expect_near3(mul_float3_float3x3(v, a), float3(1 - 0 + 2.5f, 2 - 2 + 3, 3 - 8 + 0));
    expect_near3(mul_float3x3_float3(a, v), mul_float3_float3x3(v, float3x3_transpose(a)));
    EXPECT_EQ(float3x3_transpose(a)[0].z, 5.0f);
    EXPECT_FLOAT_EQ(float3x3_determinant(a), 1.0f);
    EXPECT_FLOAT_EQ(float3x3_determinant(b), 7.0f);
}

TEST(Matrix3, InverseAndSingularity)
{
    const float3x3 a(1, 2, 3, 0, 1, 4, 5, 6, 0);
    const float3x3 p = float3x3_mul(a, float3x3_inverse(a));
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j)
            EXPECT_NEAR(p[i][j], i == j ? 1.0f : 0.0f, 1e-5f);

    EXPECT_TRUE(is_zero(float3x3_inverse(float3x3())));
    EXPECT_TRUE(is_zero(float3x3_inverse(float3x3(1, 2, 3, 2, 4, 6, 0, 1, 1)))); // dependent rows
    EXPECT_TRUE(is_zero(float3x3_inverse(float3x3(NAN, 0, 0, 0, 1, 0, 0, 0, 1))));
}

// A uniformly scaled small scene: det = 1e-9 is below 2^-24, but the matrix is a
// perfectly conditioned rotation times 0.001 and has an exact inverse.
TEST(Matrix3, InverseJudgesSingularityRelativeToScale)
{
    const float3x3 r = float3x3_from_quaternion(quaternion_rotation_y(0.7f));
    float3x3 small = r;
    for (uint32_t i = 0; i < 3; ++i)
        small[i] = small[i] * 0.001f;
    const float3x3 inv = float3x3_inverse(small);
    ASSERT_FALSE(is_zero(inv));
    const float3x3 rt = float3x3_transpose(r);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j)
            EXPECT_NEAR(inv[i][j], rt[i][j] * 1000.0f, 1e-2f);

    // The other side: a large matrix whose determinant is big in absolute terms
    // but tiny against its scale is singular (its rows are nearly dependent).
    const float3x3 flat(1e3f, 0, 0, 0, 1e3f, 0, 1e3f, 1e3f, 1e-6f);
    EXPECT_TRUE(is_zero(float3x3_inverse(flat)));
}

TEST(Matrix4, InverseMatchesReference)
{
    Lcg rng{7};
    for (int n = 0; n < 200; ++n)
    {
        float4x4 m;
        for (uint32_t i = 0; i < 4; ++i)
            for (uint32_t j = 0; j < 4; ++j)
                m[i][j] = rng.next() * 4.0f;
        double ref[4][4];
        ASSERT_TRUE(reference_inverse(m, ref));
        const float4x4 inv = float4x4_inverse(m);
        double maxRef = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                maxRef = std::fmax(maxRef, std::fabs(ref[i][j]));
        if (maxRef > 1e3) // too ill-conditioned for a float comparison
            continue;
        for (uint32_t i = 0; i < 4; ++i)
            for (uint32_t j = 0; j < 4; ++j)
                EXPECT_NEAR(inv[i][j], ref[i][j], 1e-4 * (1.0 + maxRef)) << n << " " << i << j;
    }

    const float4x4 trs = float4x4_from_trs(float3(1, -2, 3), quaternion_rotation_x(0.4f), float3(2, 2, 2));
    expect_near4x4(float4x4_mul(trs, float4x4_inverse(trs)), float4x4_identity(), 1e-5f);
}

TEST(Matrix4, DeterminantAndSingularInverse)
{
    const float4x4 m(2, 0, 0, 1, 0, 3, 0, 0, 1, 0, 4, 0, 0, 0, 0, 5);
    EXPECT_FLOAT_EQ(float4x4_determinant(m), 120.0f);
    Lcg rng{99};
    for (int n = 0; n < 50; ++n)
    {
        float4x4 r;
        for (uint32_t i = 0; i < 4; ++i)
            for (uint32_t j = 0; j < 4; ++j)
                r[i][j] = rng.next();
        double ref[4][4];
        ASSERT_TRUE(reference_inverse(r, ref));
        double maxRef = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                maxRef = std::fmax(maxRef, std::fabs(ref[i][j]));
        if (maxRef > 20) // too ill-conditioned for a float comparison
            continue;
        // det(r) * det(r^-1) = 1
        const float d = float4x4_determinant(r);
        const float di = float4x4_determinant(float4x4_inverse(r));
        EXPECT_NEAR(double(d) * double(di), 1.0, 1e-3);
    }

    float4x4 singular = m;
    singular[3] = float4(0, 0, 0, 0);
    EXPECT_EQ(float4x4_determinant(singular), 0.0f);
    EXPECT_TRUE(is_zero(float4x4_inverse(singular)));
    EXPECT_TRUE(is_zero(float4x4_inverse(float4x4())));
}

TEST(Matrix4, ProductsAndAxisRotations)
{
    Lcg rng{3};
    float4x4 a, b;
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
        {
            a[i][j] = rng.next();
            b[i][j] = rng.next();
        }
    const float4x4 c = float4x4_mul(a, b);
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
        {
            float s = 0;
            for (uint32_t k = 0; k < 4; ++k)
                s += a[i][k] * b[k][j];
            EXPECT_NEAR(c[i][j], s, 1e-6f);
        }
    const float4 v(1, 2, -1, 0.5f);
    const float4 vc = mul_float4_float4x4(v, c);
    const float4 vab = mul_float4_float4x4(mul_float4_float4x4(v, a), b);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_NEAR(vc[i], vab[i], 1e-5f);
    const float4 mv = mul_float4x4_float4(a, v);
    const float4 vt = mul_float4_float4x4(v, float4x4_transpose(a));
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_NEAR(mv[i], vt[i], 1e-6f);

    const float angle = 0.83f;
    expect_near4x4(float4x4_rotation_x(angle), float4x4_transpose(float4x4_from_quaternion(quaternion_rotation_x(angle))), 1e-6f);
    expect_near4x4(float4x4_rotation_y(angle), float4x4_transpose(float4x4_from_quaternion(quaternion_rotation_y(angle))), 1e-6f);
    expect_near4x4(float4x4_rotation_z(angle), float4x4_transpose(float4x4_from_quaternion(quaternion_rotation_z(angle))), 1e-6f);
}

TEST(Matrix4, QuaternionMatrixActsLikeRotate)
{
    const quaternion q = quaternion_normalize(quaternion(0.2f, -0.5f, 0.4f, 0.7f));
    const float3 v(0.3f, 1.5f, -2.0f);
    expect_near3(mul_float3_float3x3(v, float3x3_from_quaternion(q)), quaternion_rotate(q, v));
    // The matrix is built from the normalised quaternion.
    const quaternion big(q.x * 3, q.y * 3, q.z * 3, q.w * 3);
    expect_near3(mul_float3_float3x3(v, float3x3_from_quaternion(big)), quaternion_rotate(q, v));

    const float4x4 m4 = float4x4_from_quaternion(q);
    EXPECT_EQ(m4[3].w, 1.0f);
    EXPECT_EQ(m4[0].w, 0.0f);
    EXPECT_EQ(m4[3].x, 0.0f);
    float3 c0, c1, c2;
    quaternion_matrix_columns(q, c0, c1, c2);
    expect_near3(c0, float3(m4[0].x, m4[1].x, m4[2].x), 0);
    expect_near3(c2, quaternion_matrix_column2(q), 0);
    expect_near3(c1, float3(m4[0].y, m4[1].y, m4[2].y), 0);
}

TEST(Transform, FromTrsAndCompose)
{
    const float3 t(1, 2, 3), s(2, 0.5f, 3);
    const quaternion q = quaternion_normalize(quaternion(0.1f, 0.3f, -0.2f, 0.9f));
    const float3 p(0.7f, -1.2f, 0.4f);
    const float4 world = mul_float4_float4x4(float4(p, 1.0f), float4x4_from_trs(t, q, s));
    expect_near3(float3(world.x, world.y, world.z), t + quaternion_rotate(q, s * p));
    EXPECT_EQ(world.w, 1.0f);

    // With a uniform parent scale the composed transform equals child x parent.
    const float3 cp(0.5f, 1, -2), cs(1, 2, 0.5f), pp(-3, 0, 1), ps(1.5f);
    const quaternion cr = quaternion_rotation_x(0.4f), pr = quaternion_rotation_y(-0.9f);
    float3 op, os;
    quaternion orot;
    compose_transforms(cp, cr, cs, pp, pr, ps, op, orot, os);
    expect_near4x4(float4x4_from_trs(op, orot, os),
                   float4x4_mul(float4x4_from_trs(cp, cr, cs), float4x4_from_trs(pp, pr, ps)), 1e-5f);

    // Outputs may alias inputs.
    float3 ap = cp, as = cs;
    quaternion ar = cr;
    compose_transforms(ap, ar, as, pp, pr, ps, ap, ar, as);
    expect_near3(ap, op, 0);
    expect_near3(as, os, 0);
    float3 pp2 = pp, ps2 = ps;
    quaternion pr2 = pr;
    compose_transforms(cp, cr, cs, pp2, pr2, ps2, pp2, pr2, ps2);
    expect_near3(pp2, op, 0);
    expect_same_rotation(pr2, orot, 1e-6f);
}

TEST(Transform, DecomposeRoundTrips)
{
    struct Case
    {
        float3 t;
        quaternion q;
        float3 s;
    };
    const Case cases[] = {
        {float3(0, 0, 0), quaternion(), float3(1, 1, 1)},
        {float3(1, -2, 3), quaternion_rotation_x(0.5f), float3(2, 3, 4)},
        {float3(-5, 0.5f, 9), quaternion_normalize(quaternion(0.3f, -0.5f, 0.2f, 0.6f)), float3(0.01f, 0.02f, 0.5f)},
        {float3(0, 0, 1), quaternion_rotation_y(3.0f), float3(1, 1, 1)},   // trace < 0 branches
        {float3(0, 0, 1), quaternion_rotation_z(-2.9f), float3(5, 1, 1)},
        {float3(0, 0, 1), quaternion_rotation_x(3.1f), float3(1, 1, 7)},
    };
    for (const Case& c : cases)
    {
        float3 t, s;
        quaternion q;
        ASSERT_TRUE(float4x4_decompose(float4x4_from_trs(c.t, c.q, c.s), t, q, s));
        expect_near3(t, c.t, 0);
        expect_near3(s, c.s, 1e-5f);
        expect_same_rotation(q, c.q);
    }
}

TEST(Transform, DecomposeMirroredPutsSignOnLargestScale)
{
    const float3 t(1, 2, 3);
    const quaternion q = quaternion_rotation_z(0.6f);
    const float4x4 m = float4x4_from_trs(t, q, float3(-1, 3, 2));
    float3 ot, os;
    quaternion oq;
    ASSERT_TRUE(float4x4_decompose(m, ot, oq, os));
    expect_near3(os, float3(1, -3, 2));
    // Same matrix back.
    expect_near4x4(float4x4_from_trs(ot, oq, os), m, 1e-5f);
}

TEST(Transform, DecomposeFailures)
{
    float3 t(9, 9, 9), s(9, 9, 9);
    quaternion q(1, 1, 1, 1);
    float4x4 projective = float4x4_identity();
    projective[2].w = -1.0f;
    EXPECT_FALSE(float4x4_decompose(projective, t, q, s));
    expect_near3(t, float3(0, 0, 0), 0);
    expect_near3(s, float3(1, 1, 1), 0);
    EXPECT_TRUE(q.x == 0 && q.y == 0 && q.z == 0 && q.w == 1);

    float4x4 nanW = float4x4_identity();
    nanW[3].w = NAN;
    EXPECT_FALSE(float4x4_decompose(nanW, t, q, s));

    // A zero scale keeps translation and scale but gives the identity rotation.
    const float4x4 flat = float4x4_from_trs(float3(4, 5, 6), quaternion_rotation_x(1.0f), float3(1, 0, 1));
    q = quaternion(1, 1, 1, 1);
    EXPECT_FALSE(float4x4_decompose(flat, t, q, s));
    expect_near3(t, float3(4, 5, 6), 0);
    EXPECT_NEAR(s.y, 0.0f, 1e-7f);
    EXPECT_TRUE(q.x == 0 && q.w == 1);

    // Two equal rows: determinant 0.
    const float4x4 coplanar(1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    EXPECT_FALSE(float4x4_decompose(coplanar, t, q, s));
}

// The orthogonality test must catch a skew in either direction: rows (1, 0, 0)
// and (-0.5, 1, 0) are as far from orthogonal as (1, 0, 0) and (0.5, 1, 0).
TEST(Transform, DecomposeReorthogonalisesNegativeSkew)
{
    for (const float k : {0.5f, -0.5f})
    {
        const float4x4 skew(1, 0, 0, 0, k, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
        float3 t, s;
        quaternion q;
        ASSERT_TRUE(float4x4_decompose(skew, t, q, s));
        expect_same_rotation(q, quaternion(), 1e-6f);
    }
}

TEST(Transform, OrthonormalBasis)
{
    const float3 normals[] = {
        float3(0, 0, 1), float3(0, 0, -1), float3(1, 0, 0), float3(0, -1, 0),
        float3_normalize(float3(1, 2, 3)), float3_normalize(float3(-0.2f, 0.1f, -5)),
        float3_normalize(float3(1e-4f, 0, -1)),
    };
    for (const float3& n : normals)
    {
        const float3x3 m = orthonormal_basis(n);
        const float3 t(m[0].x, m[1].x, m[2].x), b(m[0].y, m[1].y, m[2].y), nn(m[0].z, m[1].z, m[2].z);
        expect_near3(nn, n, 0);
        EXPECT_NEAR(float3_length(t), 1.0f, 1e-5f);
        EXPECT_NEAR(float3_length(b), 1.0f, 1e-5f);
        EXPECT_NEAR(float3_dot(t, b), 0.0f, 1e-5f);
        EXPECT_NEAR(float3_dot(t, n), 0.0f, 1e-5f);
        expect_near3(float3_cross(t, b), n, 1e-5f); // right-handed
        // A row vector times the matrix gives its frame coordinates.
        const float3 v(0.3f, -0.4f, 0.5f);
        expect_near3(mul_float3_float3x3(v, m), float3(float3_dot(v, t), float3_dot(v, b), float3_dot(v, n)));
    }
}

} // namespace
