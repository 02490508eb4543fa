#pragma once
// IEEE 754 binary16 ("half float") conversions, done bit by bit.
//
// The rounding and flushing here are the engine's own and differ from the
// hardware conversion instructions: halves with a zero exponent field read as a
// signed zero, normal values round by adding 0x1000 plus the lowest kept
// mantissa bit (ties go up in magnitude), and every |x| >= 65520 becomes
// infinity. Half-float texture data, GPU records and splat data written by one
// module must read back identically in the other, so never replace these with
// F16C or compiler conversions.

#include <bit>
#include <cstddef>
#include <cstdint>

// Half bits -> float. Subnormal halves are flushed to a signed zero; exponent 31
// gives infinity or a NaN that keeps the mantissa bits.
inline float half_to_float(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    const uint32_t mantissa = uint32_t(h & 0x3FFu) << 13;
    if (exponent == 0)
        return std::bit_cast<float>(sign);
    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7F800000u | mantissa);
    return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | mantissa);
}

// Float -> half bits (see the file comment for the rounding).
inline uint16_t float_to_half(float x)
{
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t e = (bits >> 23) & 0xFFu;
    const uint32_t m = bits & 0x7FFFFFu;

    if (e == 255)
        return uint16_t(m == 0 ? (sign | 0x7C00u) : (sign | 0x7E00u | (m >> 13)));
    if (e < 102)  // |x| < 2^-25
        return uint16_t(sign);
    if (e <= 112) // 2^-25 <= |x| < 2^-14: subnormal half, |x| * 2^24 rounded half up.
        return uint16_t(sign | ((((m | 0x800000u) >> (113u - e)) + 0x1000u) >> 13));

    // Normal range: the rounding carry runs into the exponent by itself.
    const uint32_t absBits = bits & 0x7FFFFFFFu;
    const uint32_t rounded = (absBits + 0x1000u + ((m >> 13) & 1u)) >> 13;
    const uint32_t half = rounded - (112u << 10);
    return uint16_t(sign | (half >= 0x7C00u ? 0x7C00u : half));
}

// Batch forms with the same results as the scalar functions, four lanes at a time.
// Source and destination must not overlap.
void float_to_half_n(const float* src, uint16_t* dst, size_t count);
void half_to_float_n(const uint16_t* src, float* dst, size_t count);
