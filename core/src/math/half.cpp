#include "core/math/half.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)
namespace {

// Four floats -> four halves in the low 16 bits of each 32-bit lane; the same
// case split as float_to_half, every case computed and the right one selected.
inline __m128i float_to_half_x4(__m128 x)
{
    const __m128i bits = _mm_castps_si128(x);
    const __m128i absBits = _mm_and_si128(bits, _mm_set1_epi32(0x7FFFFFFF));
    const __m128i sign = _mm_and_si128(_mm_srli_epi32(bits, 16), _mm_set1_epi32(0x8000));

    // Normal range: round on the whole magnitude so the carry reaches the exponent.
    const __m128i lsb = _mm_and_si128(_mm_srli_epi32(absBits, 13), _mm_set1_epi32(1));
    __m128i normal = _mm_add_epi32(absBits, _mm_add_epi32(_mm_set1_epi32(0x1000), lsb));
    normal = _mm_sub_epi32(_mm_srli_epi32(normal, 13), _mm_set1_epi32(112 << 10));
    const __m128i overflow = _mm_cmpgt_epi32(normal, _mm_set1_epi32(0x7BFF));
    normal = _mm_or_si128(_mm_and_si128(overflow, _mm_set1_epi32(0x7C00)),
                          _mm_andnot_si128(overflow, normal));

    // Subnormal range: |x| * 2^24 rounded half up. The product is exact and, for
    // 0.5 <= y < 1024, y + 0.5 rounds to a value with the same integer part.
    const __m128 scaled = _mm_mul_ps(_mm_castsi128_ps(absBits), _mm_set1_ps(16777216.0f));
    const __m128i subnormal = _mm_cvttps_epi32(_mm_add_ps(scaled, _mm_set1_ps(0.5f)));

    // Infinity and NaN.
    const __m128i isNan = _mm_cmpgt_epi32(absBits, _mm_set1_epi32(0x7F800000));
    const __m128i nanBits = _mm_or_si128(_mm_set1_epi32(0x7E00),
                                         _mm_and_si128(_mm_srli_epi32(absBits, 13), _mm_set1_epi32(0x3FF)));
    const __m128i infNan = _mm_or_si128(_mm_and_si128(isNan, nanBits),
                                        _mm_andnot_si128(isNan, _mm_set1_epi32(0x7C00)));

    const __m128i isSubnormal = _mm_cmpgt_epi32(absBits, _mm_set1_epi32(0x32FFFFFF)); // e >= 102
    const __m128i isNormal = _mm_cmpgt_epi32(absBits, _mm_set1_epi32(0x387FFFFF));    // e >= 113
    const __m128i isInfNan = _mm_cmpgt_epi32(absBits, _mm_set1_epi32(0x7F7FFFFF));    // e == 255

    __m128i r = _mm_and_si128(isSubnormal, subnormal);
    r = _mm_or_si128(_mm_and_si128(isNormal, normal), _mm_andnot_si128(isNormal, r));
    r = _mm_or_si128(_mm_and_si128(isInfNan, infNan), _mm_andnot_si128(isInfNan, r));
    return _mm_or_si128(r, sign);
}

// Four 32-bit lanes holding half bits -> four floats.
inline __m128 half_to_float_x4(__m128i h)
{
    const __m128i sign = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x8000)), 16);
    const __m128i exponent = _mm_and_si128(h, _mm_set1_epi32(0x7C00));
    const __m128i shifted = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x7FFF)), 13);
    const __m128i normal = _mm_add_epi32(shifted, _mm_set1_epi32(112 << 23));
    const __m128i infNan = _mm_or_si128(shifted, _mm_set1_epi32(0x7F800000));

    const __m128i isZero = _mm_cmpeq_epi32(exponent, _mm_setzero_si128());
    const __m128i isInfNan = _mm_cmpeq_epi32(exponent, _mm_set1_epi32(0x7C00));
    __m128i r = _mm_or_si128(_mm_and_si128(isInfNan, infNan), _mm_andnot_si128(isInfNan, normal));
    r = _mm_andnot_si128(isZero, r);
    return _mm_castsi128_ps(_mm_or_si128(r, sign));
}

// Two vectors of 32-bit lanes, each below 0x10000, packed into eight u16.
inline __m128i pack_u16(__m128i lo, __m128i hi)
{
    // Sign-extend from 16 bits so the signed saturating pack keeps every bit pattern.
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    return _mm_packs_epi32(lo, hi);
}

} // namespace
#endif

void float_to_half_n(const float* src, uint16_t* dst, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8)
    {
        const __m128i lo = float_to_half_x4(_mm_loadu_ps(src + i));
        const __m128i hi = float_to_half_x4(_mm_loadu_ps(src + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), pack_u16(lo, hi));
    }
#endif
    for (; i < count; ++i)
        dst[i] = float_to_half(src[i]);
}

void half_to_float_n(const uint16_t* src, float* dst, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8)
    {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_ps(dst + i, half_to_float_x4(_mm_unpacklo_epi16(h, zero)));
        _mm_storeu_ps(dst + i + 4, half_to_float_x4(_mm_unpackhi_epi16(h, zero)));
    }
#endif
    for (; i < count; ++i)
        dst[i] = half_to_float(src[i]);
}
