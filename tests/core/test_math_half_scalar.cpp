/*
 * Checks float/half conversions and scalar helpers from core/math.h. Tables pin down float_to_half
 * rounding, overflow, subnormal and NaN handling, and half_to_float's flushing of subnormals to
 * signed zero. A sweep over all 65536 half patterns checks the round trip. The batch converters
 * must match the scalar ones bit for bit over structured and pseudo-random inputs. The remaining
 * tests cover sign, copy_sign, clamp with NaN, positive remainders and angle wrapping, pixel
 * spread angle and sigmoid.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "core/math.h"

namespace {

// std::bit_cast reinterprets the 32 bits without conversion, so NaN payloads, signed zeros and
// denormals reach the converters exactly and results can be compared as bit patterns.
float bits_to_float(uint32_t b) { return std::bit_cast<float>(b); }
uint32_t float_bits(float f) { return std::bit_cast<uint32_t>(f); }

struct ToHalfCase
{
    float in;
    uint16_t out;
};

TEST(HalfFloat, FloatToHalfTable)
{
    // 2^-25 is half the smallest half subnormal (2^-24); the table expects it to round to 0x0001,
    // while the float one step below it rounds to zero.
    const float below2m25 = std::nextafter(std::ldexp(1.0f, -25), 0.0f);
    // 65504 is the largest finite half and the next half step would be 65536, so the midpoint
    // 65520 becomes 0x7C00 (infinity) while 65519 stays at 0x7BFF.
    const ToHalfCase cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},
        {65520.0f, 0x7C00},
        {70000.0f, 0x7C00},
        {1e10f, 0x7C00},
        {-70000.0f, 0xFC00},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
        {std::numeric_limits<float>::max(), 0x7C00},
        {1.0f + std::ldexp(1.0f, -11), 0x3C01},      // tie, rounds up
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},  // tie, rounds up
        // One 2^-23 step below a tie rounds up when the kept mantissa is odd...
        {bits_to_float(0x3F803FFF), 0x3C02},
        // ...and down when it is even.
        {bits_to_float(0x3F800FFF), 0x3C00},
        {std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.0f, -25), 0x0001},             // tie rounds up
        {below2m25, 0x0000},
        {-std::ldexp(1.0f, -24), 0x8001},
        {std::ldexp(1.0f, -26), 0x0000},
        {3.0517578e-5f, 0x0200},                     // 2^-15
        {std::ldexp(1.0f, -14), 0x0400},
        {std::nextafter(std::ldexp(1.0f, -14), 0.0f), 0x0400}, // subnormal rounding reaches the smallest normal
        {std::ldexp(1023.5f, -24), 0x0400},          // subnormal tie carrying into the exponent
        {std::ldexp(2047.0f, -11) * 1.0f, 0x3BFF},   // 0.99951171875, exact
        {std::numeric_limits<float>::denorm_min(), 0x0000},
    };
    for (const ToHalfCase& c : cases)
        EXPECT_EQ(float_to_half(c.in), c.out) << "input " << c.in << " bits 0x" << std::hex << float_bits(c.in);
}

TEST(HalfFloat, NanKeepsSignAndTopMantissaBits)
{
    // Sign and the top ten float mantissa bits (mantissa >> 13) are kept, with half bit 0x200 set.
    // For example, 0x7FA02000 gives 0x7E00 | 0x101 = 0x7F01, and 0xFFC00000 gives 0xFE00.
    EXPECT_EQ(float_to_half(std::numeric_limits<float>::quiet_NaN()), 0x7E00);
    EXPECT_EQ(float_to_half(bits_to_float(0xFFC00000)), 0xFE00);
    // Signalling NaN with top mantissa bits 0b0100000001: quietened, bits kept.
    EXPECT_EQ(float_to_half(bits_to_float(0x7FA02000)), 0x7E00 | (0x202000 >> 13));
    // A NaN whose payload lies below the kept bits still comes back as a NaN.
    EXPECT_EQ(float_to_half(bits_to_float(0x7F800001)), 0x7E00);
}

TEST(HalfFloat, HalfToFloatTable)
{
    // Half subnormals, from the smallest (0x0001) to the largest (0x03FF), come back as zero,
    // keeping only the sign bit.
    EXPECT_EQ(float_bits(half_to_float(0x0001)), 0u);
    EXPECT_EQ(float_bits(half_to_float(0x03FF)), 0u);
    EXPECT_EQ(float_bits(half_to_float(0x8001)), 0x80000000u);
    EXPECT_EQ(half_to_float(0x0400), 6.1035156e-5f);
    EXPECT_EQ(half_to_float(0x7C00), std::numeric_limits<float>::infinity());
    EXPECT_EQ(half_to_float(0xFC00), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
    // Half mantissa 0x201 shifted left by 13 is 0x402000, under an all-ones float exponent:
    // 0x7FC02000.
    EXPECT_EQ(float_bits(half_to_float(0x7E01)), 0x7FC02000u);
    EXPECT_EQ(half_to_float(0x3C00), 1.0f);
    EXPECT_EQ(half_to_float(0x7BFF), 65504.0f);
    EXPECT_EQ(half_to_float(0xC000), -2.0f);
}

TEST(HalfFloat, EveryNormalHalfRoundTrips)
{
    for (uint32_t h = 0; h < 0x10000; ++h)
    {
        // An exponent field of 0 marks zero or a subnormal, which half_to_float flushes. An
        // exponent of 31 with a nonzero mantissa marks a NaN, which returns with quiet bit 0x200
        // set.
        const uint32_t exponent = (h >> 10) & 0x1F;
        const uint16_t back = float_to_half(half_to_float(uint16_t(h)));
        if (exponent == 0)
            EXPECT_EQ(back, h & 0x8000) << h; // flushed to a signed zero
        else if (exponent == 31 && (h & 0x3FF) != 0)
            EXPECT_EQ(back, h | 0x200) << h;  // NaNs come back quiet
        else
            EXPECT_EQ(back, h) << h;
    }
}

TEST(HalfFloat, BatchMatchesScalarBitForBit)
{
    // Every half pattern, and floats around every rounding boundary of every
    // exponent, plus specials; an odd count exercises the scalar tail.
    std::vector<float> floats;
    // For every exponent and both signs, mantissas sit on and beside the 13 dropped bits' halfway
    // point (0x1000), one kept step (0x2000) and the top of the range, where rounding carries into
    // the exponent.
    for (uint32_t e = 0; e < 256; ++e)
        for (uint32_t m : {0u, 1u, 0xFFFu, 0x1000u, 0x1FFFu, 0x2000u, 0x2FFFu, 0x3000u, 0x7FE000u, 0x7FEFFFu,
                           0x7FF000u, 0x7FFFFFu, 0x400000u, 0x123456u})
            for (uint32_t s : {0u, 0x80000000u})
                floats.push_back(bits_to_float(s | (e << 23) | m));
    // A fixed-seed linear congruential generator gives the same 100001 patterns on every run;
    // uint32_t arithmetic wraps modulo 2^32.
    uint32_t state = 12345;
    for (int i = 0; i < 100001; ++i)
    {
        state = state * 1664525u + 1013904223u;
        floats.push_back(bits_to_float(state));
    }
    std::vector<uint16_t> halves(floats.size());
    float_to_half_n(floats.data(), halves.data(), floats.size());
    for (size_t i = 0; i < floats.size(); ++i)
        ASSERT_EQ(halves[i], float_to_half(floats[i])) << "bits 0x" << std::hex << float_bits(floats[i]);

    // 65536 + 3 gives an odd length and repeats patterns 0 to 2 after wrapping through uint16_t.
    std::vector<uint16_t> all(0x10000 + 3);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = uint16_t(i);
    std::vector<float> back(all.size());
    half_to_float_n(all.data(), back.data(), all.size());
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(float_bits(back[i]), float_bits(half_to_float(all[i]))) << i;
}

TEST(ScalarMath, SignAndCopySign)
{
    // The bool picks how -0 is treated: true gives +1, false gives -1; NaN gives -1 in both tested
    // cases.
    EXPECT_EQ(sign(-0.0f, true), 1.0f);
    EXPECT_EQ(sign(-0.0f, false), -1.0f);
    EXPECT_EQ(sign(3.0f, true), 1.0f);
    EXPECT_EQ(sign(-3.0f, false), -1.0f);
    EXPECT_EQ(sign(std::numeric_limits<float>::quiet_NaN(), true), -1.0f);
    EXPECT_EQ(sign(-std::numeric_limits<float>::quiet_NaN(), false), -1.0f);
    EXPECT_EQ(copy_sign(-2.0f, 1.0f, true), 2.0f);
    EXPECT_EQ(copy_sign(2.0f, -0.0f, true), 2.0f);
    EXPECT_EQ(copy_sign(2.0f, -0.0f, false), -2.0f);
    EXPECT_EQ(copy_sign(-2.0f, -5.0f, false), -2.0f);
}

TEST(ScalarMath, ClampKeepsNan)
{
    EXPECT_TRUE(std::isnan(clamp(std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f)));
    EXPECT_EQ(clamp(2.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(clamp(-1.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(clamp(0.25f, 0.0f, 1.0f), 0.25f);
}

TEST(ScalarMath, PositiveRemainderAndWrapping)
{
    EXPECT_FLOAT_EQ(fmod_positive(-0.5f, kTwoPi), kTwoPi - 0.5f);
    EXPECT_FLOAT_EQ(fmod_positive(7.0f, 3.0f), 1.0f);
    EXPECT_NEAR(wrap_pi(kPi), 0.0f, 1e-6f);
    EXPECT_NEAR(wrap_two_pi(-kHalfPi), 3.0f * kHalfPi, 1e-6f);
    // A tiny negative remainder would round to m itself; the result stays below m.
    const float r = fmod_positive(-1e-9f, kTwoPi);
    EXPECT_GE(r, 0.0f);
    EXPECT_LT(r, kTwoPi);
}

TEST(ScalarMath, PixelSpreadAngleAndSigmoid)
{
    const float fov = 1.0f, aspect = 16.0f / 9.0f;
    const uint32_t height = 1080;
    // With fov 1 and aspect 16/9 the scale factor is 0.5 * 9/16 + 0.5 = 0.78125.
    const float expected = std::atan(2.0f * std::tan(0.5f) / 1080.0f) * (0.5f / aspect + 0.5f);
    EXPECT_FLOAT_EQ(pixel_spread_angle(fov, aspect, height), expected);
    // The height converts as an unsigned value.
    EXPECT_GT(pixel_spread_angle(fov, 1.0f, 0x80000000u), 0.0f);
    EXPECT_FLOAT_EQ(sigmoid(0.0f), 0.5f);
    // sigmoid(x) + sigmoid(-x) = 1 checks symmetry about 0.5.
    EXPECT_NEAR(sigmoid(4.0f) + sigmoid(-4.0f), 1.0f, 1e-6f);
}

} // namespace
