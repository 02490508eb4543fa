#include "core/math/matrix.h"

#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

float3x3 float3x3_inverse(const float3x3& m)
{
    const float det = float3x3_determinant(m);
    // Singularity is judged against the matrix's own scale: |det| is at most the
    // product of the row lengths, with equality for orthogonal rows. The product
    // is formed in double so that neither huge nor tiny scales overflow.
    const double rowScale = double(float3_length(m[0])) * double(float3_length(m[1])) * double(float3_length(m[2]));
    if (!(std::fabs(double(det)) > 5.9604644775390625e-8 * rowScale)) // 2^-24; also catches 0 and NaN
        return float3x3();

    // The columns of the inverse are the cross products of the rows over det.
    const float3 c0 = float3_cross(m[1], m[2]);
    const float3 c1 = float3_cross(m[2], m[0]);
    const float3 c2 = float3_cross(m[0], m[1]);
    const float inv = 1.0f / det;
    return float3x3(c0.x * inv, c1.x * inv, c2.x * inv,
                    c0.y * inv, c1.y * inv, c2.y * inv,
                    c0.z * inv, c1.z * inv, c2.z * inv);
}

float float4x4_determinant(const float4x4& m)
{
    // 2x2 minors of rows 2 and 3, then the 3x3 cofactors of row 0.
    const float c01 = m[2].x * m[3].y - m[3].x * m[2].y;
    const float c02 = m[2].x * m[3].z - m[3].x * m[2].z;
    const float c03 = m[2].x * m[3].w - m[3].x * m[2].w;
    const float c12 = m[2].y * m[3].z - m[3].y * m[2].z;
    const float c13 = m[2].y * m[3].w - m[3].y * m[2].w;
    const float c23 = m[2].z * m[3].w - m[3].z * m[2].w;
    const float cof0 = m[1].y * c23 - m[1].z * c13 + m[1].w * c12;
    const float cof1 = m[1].x * c23 - m[1].z * c03 + m[1].w * c02;
    const float cof2 = m[1].x * c13 - m[1].y * c03 + m[1].w * c01;
    const float cof3 = m[1].x * c12 - m[1].y * c02 + m[1].z * c01;
    return m[0].x * cof0 - m[0].y * cof1 + m[0].z * cof2 - m[0].w * cof3;
}

// The inverse from the 2x2 minors s of rows 0-1 and c of rows 2-3:
//   s0 = m01, s1 = m02, s2 = m03, s3 = m12, s4 = m13, s5 = m23, with mij the minor of
//   columns i and j, and likewise c; det = s0 c5 - s1 c4 + s2 c3 + s3 c2 - s4 c1 + s5 c0.
// With colK = (a1K, a0K, a3K, a2K), Vk = (ck, ck, sk, sk) and sg = (+, -, +, -), the
// adjugate rows are
//   row 0 =  sg (col1 V5 - col2 V4 + col3 V3)
//   row 1 = -sg (col0 V5 - col2 V2 + col3 V1)
//   row 2 =  sg (col0 V4 - col1 V2 + col3 V0)
//   row 3 = -sg (col0 V3 - col1 V1 + col2 V0)
float4x4 float4x4_inverse(const float4x4& m)
{
#if defined(__SSE2__)
    const __m128 r0 = _mm_loadu_ps(m.rows[0].e);
    const __m128 r1 = _mm_loadu_ps(m.rows[1].e);
    const __m128 r2 = _mm_loadu_ps(m.rows[2].e);
    const __m128 r3 = _mm_loadu_ps(m.rows[3].e);

    // (m01, m02, m03, m12) and (m13, m23, m13, m23) of a pair of rows.
    auto minors = [](__m128 x, __m128 y, __m128& lo, __m128& hi) {
        const __m128 xa = _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 0, 0, 0));
        const __m128 ya = _mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 0, 0, 0));
        const __m128 xb = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 2, 1));
        const __m128 yb = _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 2, 1));
        lo = _mm_sub_ps(_mm_mul_ps(xa, yb), _mm_mul_ps(ya, xb));
        const __m128 xc = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 1, 2, 1));
        const __m128 yc = _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 1, 2, 1));
        const __m128 xw = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128 yw = _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 3, 3));
        hi = _mm_sub_ps(_mm_mul_ps(xc, yw), _mm_mul_ps(yc, xw));
    };
    __m128 sLo, sHi, cLo, cHi;
    minors(r0, r1, sLo, sHi);
    minors(r2, r3, cLo, cHi);

    alignas(16) float s[4], sh[4], c[4], ch[4];
    _mm_store_ps(s, sLo);
    _mm_store_ps(sh, sHi);
    _mm_store_ps(c, cLo);
    _mm_store_ps(ch, cHi);
    const float det = s[0] * ch[1] - s[1] * ch[0] + s[2] * c[3] + s[3] * c[2] - sh[0] * c[1] + sh[1] * c[0];
    if (det == 0.0f)
        return float4x4();

    const __m128 v5 = _mm_shuffle_ps(cHi, sHi, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 v4 = _mm_shuffle_ps(cHi, sHi, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 v3 = _mm_shuffle_ps(cLo, sLo, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 v2 = _mm_shuffle_ps(cLo, sLo, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 v1 = _mm_shuffle_ps(cLo, sLo, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 v0 = _mm_shuffle_ps(cLo, sLo, _MM_SHUFFLE(0, 0, 0, 0));

    __m128 t0 = r0, t1 = r1, t2 = r2, t3 = r3;
    _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
    const __m128 col0 = _mm_shuffle_ps(t0, t0, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 col1 = _mm_shuffle_ps(t1, t1, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 col2 = _mm_shuffle_ps(t2, t2, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 col3 = _mm_shuffle_ps(t3, t3, _MM_SHUFFLE(2, 3, 0, 1));

    const float inv = 1.0f / det;
    const __m128 even = _mm_setr_ps(inv, -inv, inv, -inv);
    const __m128 odd = _mm_setr_ps(-inv, inv, -inv, inv);
    const __m128 a0 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(col1, v5), _mm_mul_ps(col2, v4)), _mm_mul_ps(col3, v3));
    const __m128 a1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(col0, v5), _mm_mul_ps(col2, v2)), _mm_mul_ps(col3, v1));
    const __m128 a2 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(col0, v4), _mm_mul_ps(col1, v2)), _mm_mul_ps(col3, v0));
    const __m128 a3 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(col0, v3), _mm_mul_ps(col1, v1)), _mm_mul_ps(col2, v0));

    float4x4 out;
    _mm_storeu_ps(out.rows[0].e, _mm_mul_ps(a0, even));
    _mm_storeu_ps(out.rows[1].e, _mm_mul_ps(a1, odd));
    _mm_storeu_ps(out.rows[2].e, _mm_mul_ps(a2, even));
    _mm_storeu_ps(out.rows[3].e, _mm_mul_ps(a3, odd));
    return out;
#else
    const float s0 = m[0].x * m[1].y - m[1].x * m[0].y, s1 = m[0].x * m[1].z - m[1].x * m[0].z;
    const float s2 = m[0].x * m[1].w - m[1].x * m[0].w, s3 = m[0].y * m[1].z - m[1].y * m[0].z;
    const float s4 = m[0].y * m[1].w - m[1].y * m[0].w, s5 = m[0].z * m[1].w - m[1].z * m[0].w;
    const float c0 = m[2].x * m[3].y - m[3].x * m[2].y, c1 = m[2].x * m[3].z - m[3].x * m[2].z;
    const float c2 = m[2].x * m[3].w - m[3].x * m[2].w, c3 = m[2].y * m[3].z - m[3].y * m[2].z;
    const float c4 = m[2].y * m[3].w - m[3].y * m[2].w, c5 = m[2].z * m[3].w - m[3].z * m[2].w;
    const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    if (det == 0.0f)
        return float4x4();
    const float i = 1.0f / det;
    const float4* a = m.rows;
    return float4x4(
        (a[1].y * c5 - a[1].z * c4 + a[1].w * c3) * i, (-a[0].y * c5 + a[0].z * c4 - a[0].w * c3) * i,
        (a[3].y * s5 - a[3].z * s4 + a[3].w * s3) * i, (-a[2].y * s5 + a[2].z * s4 - a[2].w * s3) * i,
        (-a[1].x * c5 + a[1].z * c2 - a[1].w * c1) * i, (a[0].x * c5 - a[0].z * c2 + a[0].w * c1) * i,
        (-a[3].x * s5 + a[3].z * s2 - a[3].w * s1) * i, (a[2].x * s5 - a[2].z * s2 + a[2].w * s1) * i,
        (a[1].x * c4 - a[1].y * c2 + a[1].w * c0) * i, (-a[0].x * c4 + a[0].y * c2 - a[0].w * c0) * i,
        (a[3].x * s4 - a[3].y * s2 + a[3].w * s0) * i, (-a[2].x * s4 + a[2].y * s2 - a[2].w * s0) * i,
        (-a[1].x * c3 + a[1].y * c1 - a[1].z * c0) * i, (a[0].x * c3 - a[0].y * c1 + a[0].z * c0) * i,
        (-a[3].x * s3 + a[3].y * s1 - a[3].z * s0) * i, (a[2].x * s3 - a[2].y * s1 + a[2].z * s0) * i);
#endif
}
