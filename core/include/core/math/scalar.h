#pragma once
// Scalar helpers of the math library. Angles are radians.

#include <cmath>
#include <cstdint>

inline constexpr float kPi = 3.1415927f;
inline constexpr float kHalfPi = 1.5707964f;
inline constexpr float kTwoPi = 6.2831855f;
inline constexpr float kFloatEpsilon = 1.1920929e-7f; // 2^-23

// compare true: 1 for x >= 0, else -1 (-0 gives 1, NaN gives -1).
// compare false: 1 carrying the sign bit of x (-0 gives -1).
inline float sign(float x, bool compare)
{
    if (compare)
        return x >= 0.0f ? 1.0f : -1.0f;
    return std::copysign(1.0f, x);
}

// |magnitude| with the sign of signSource, taken as in sign().
inline float copy_sign(float magnitude, float signSource, bool compare)
{
    const float m = std::fabs(magnitude);
    if (compare)
        return signSource >= 0.0f ? m : -m;
    return std::copysign(m, signSource);
}

// Ordered so that a NaN x comes back unchanged.
inline float clamp(float x, float lo, float hi)
{
    const float t = x < lo ? lo : x;
    return hi < t ? hi : t;
}

// Remainder of a / m in [0, m) for positive m.
inline float fmod_positive(float a, float m)
{
    float r = std::fmod(a, m);
    if (r < 0.0f)
    {
        r += m;
        // A tiny negative remainder can round up to m itself; m is 0 modulo m.
        if (r >= m)
            r = 0.0f;
    }
    return r;
}

inline float wrap_pi(float a) { return fmod_positive(a, kPi); }
inline float wrap_two_pi(float a) { return fmod_positive(a, kTwoPi); }

// Angle subtended by one pixel row, weighted by the aspect term.
inline float pixel_spread_angle(float fovY, float aspect, uint32_t height)
{
    return std::atan(2.0f * std::tan(fovY * 0.5f) / float(height)) * (0.5f / aspect + 0.5f);
}

inline float sigmoid(float x) { return 1.0f / (std::exp(-x) + 1.0f); }
