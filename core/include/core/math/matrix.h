#pragma once
// 3x3 and 4x4 matrix functions. Matrices are row-major and act on row vectors
// (v' = v x M); element m_ij is row i, column j. The rows of a rotation matrix
// are the images of the X, Y and Z axes.

#include <cmath>

#include "core/math/quaternion.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

// ---- float3x3 --------------------------------------------------------------

inline float3 mul_float3_float3x3(const float3& v, const float3x3& m)
{
    return m.rows[0] * v.x + m.rows[1] * v.y + m.rows[2] * v.z;
}

// m x v with v as a column vector: component i = dot(row i, v).
inline float3 mul_float3x3_float3(const float3x3& m, const float3& v)
{
    return float3(float3_dot(m.rows[0], v), float3_dot(m.rows[1], v), float3_dot(m.rows[2], v));
}

inline float3x3 float3x3_mul(const float3x3& a, const float3x3& b)
{
    return float3x3_from_rows(mul_float3_float3x3(a.rows[0], b), mul_float3_float3x3(a.rows[1], b),
                              mul_float3_float3x3(a.rows[2], b));
}

inline float3x3 float3x3_transpose(const float3x3& m)
{
    return float3x3(m[0].x, m[1].x, m[2].x, m[0].y, m[1].y, m[2].y, m[0].z, m[1].z, m[2].z);
}

inline float float3x3_determinant(const float3x3& m)
{
    return m[0].x * (m[1].y * m[2].z - m[1].z * m[2].y) - m[0].y * (m[1].x * m[2].z - m[1].z * m[2].x) +
           m[0].z * (m[1].x * m[2].y - m[1].y * m[2].x);
}

// Adjugate over determinant. The all-zero matrix when the matrix is singular
// relative to its own scale: |det| at most 2^-24 times the product of the row
// lengths (the volume of the unit-row matrix), so uniformly scaled input of any
// size is judged alike.
float3x3 float3x3_inverse(const float3x3& m);

// Rotation matrix of quaternion_normalize(q); v x M equals quaternion_rotate(q, v).
inline float3x3 float3x3_from_quaternion(const quaternion& q)
{
    const quaternion n = quaternion_normalize(q);
    const float x = n.x, y = n.y, z = n.z, w = n.w;
    return float3x3(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y),
                    2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x),
                    2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y));
}

// ---- float4x4 --------------------------------------------------------------

inline constexpr float4x4 float4x4_identity()
{
    return float4x4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

// v x m: v.x * row0 + v.y * row1 + v.z * row2 + v.w * row3.
inline float4 mul_float4_float4x4(const float4& v, const float4x4& m)
{
#if defined(__SSE2__)
    __m128 r = _mm_mul_ps(_mm_set1_ps(v.x), _mm_loadu_ps(m.rows[0].e));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(v.y), _mm_loadu_ps(m.rows[1].e)));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(v.z), _mm_loadu_ps(m.rows[2].e)));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(v.w), _mm_loadu_ps(m.rows[3].e)));
    float4 out;
    _mm_storeu_ps(out.e, r);
    return out;
#else
    return m.rows[0] * v.x + m.rows[1] * v.y + m.rows[2] * v.z + m.rows[3] * v.w;
#endif
}

// m x v with v as a column vector: component i = dot(row i, v).
inline float4 mul_float4x4_float4(const float4x4& m, const float4& v)
{
    float4 out;
    for (uint32_t i = 0; i < 4; ++i)
        out[i] = m[i].x * v.x + m[i].y * v.y + m[i].z * v.z + m[i].w * v.w;
    return out;
}

// c_ij = sum_k a_ik * b_kj: a applied first to a row vector.
inline float4x4 float4x4_mul(const float4x4& a, const float4x4& b)
{
#if defined(__SSE2__)
    const __m128 b0 = _mm_loadu_ps(b.rows[0].e);
    const __m128 b1 = _mm_loadu_ps(b.rows[1].e);
    const __m128 b2 = _mm_loadu_ps(b.rows[2].e);
    const __m128 b3 = _mm_loadu_ps(b.rows[3].e);
    float4x4 c;
    for (uint32_t i = 0; i < 4; ++i)
    {
        const float4& ai = a.rows[i];
        __m128 r = _mm_mul_ps(_mm_set1_ps(ai.x), b0);
        r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(ai.y), b1));
        r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(ai.z), b2));
        r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(ai.w), b3));
        _mm_storeu_ps(c.rows[i].e, r);
    }
    return c;
#else
    return float4x4_from_rows(mul_float4_float4x4(a.rows[0], b), mul_float4_float4x4(a.rows[1], b),
                              mul_float4_float4x4(a.rows[2], b), mul_float4_float4x4(a.rows[3], b));
#endif
}

inline float4x4 float4x4_transpose(const float4x4& m)
{
    return float4x4(m[0].x, m[1].x, m[2].x, m[3].x, m[0].y, m[1].y, m[2].y, m[3].y,
                    m[0].z, m[1].z, m[2].z, m[3].z, m[0].w, m[1].w, m[2].w, m[3].w);
}

// Cofactor expansion along row 0.
float float4x4_determinant(const float4x4& m);

// General inverse by cofactors; the all-zero matrix when the determinant is exactly 0.
float4x4 float4x4_inverse(const float4x4& m);

// Laid out as written, so under the row-vector convention they rotate by -a; each
// is the transpose of float4x4_from_quaternion of the matching axis quaternion.
inline float4x4 float4x4_rotation_x(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return float4x4(1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1);
}

inline float4x4 float4x4_rotation_y(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return float4x4(c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1);
}

inline float4x4 float4x4_rotation_z(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return float4x4(c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

inline float4x4 float4x4_from_quaternion(const quaternion& q)
{
    const float3x3 r = float3x3_from_quaternion(q);
    return float4x4_from_rows(float4(r[0], 0.0f), float4(r[1], 0.0f), float4(r[2], 0.0f), float4(0, 0, 0, 1));
}

// The three columns of the rotation matrix of q.
inline void quaternion_matrix_columns(const quaternion& q, float3& c0, float3& c1, float3& c2)
{
    const float3x3 r = float3x3_from_quaternion(q);
    c0 = float3(r[0].x, r[1].x, r[2].x);
    c1 = float3(r[0].y, r[1].y, r[2].y);
    c2 = float3(r[0].z, r[1].z, r[2].z);
}

inline float3 quaternion_matrix_column2(const quaternion& q)
{
    const float3x3 r = float3x3_from_quaternion(q);
    return float3(r[0].z, r[1].z, r[2].z);
}
