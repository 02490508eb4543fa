/*
 * Component-wise arithmetic on float2, float3, float4 and uint3, built on their constructors, plus
 * the float3 dot, cross, length and normalize that the quaternion and matrix code use.
 * float3_normalize goes through float3_length and the true-division operator. uint3 gets wrapping
 * addition and scaling, a per-component equality that returns a bool3 for all() to fold, and a
 * lexicographic order. Axis-convention swizzles close the file.
 */
#pragma once
// Operators and functions on the small vector types (component-wise unless noted).

#include <cmath>

#include "core/math/vector_types.h"

// float2
inline float2 operator+(const float2& a, const float2& b) { return float2(a.x + b.x, a.y + b.y); }
inline float2 operator-(const float2& a, const float2& b) { return float2(a.x - b.x, a.y - b.y); }
inline float2 operator*(const float2& a, float s) { return float2(a.x * s, a.y * s); }
// Subtracts s from each component, so (3, 5) - 1 gives (2, 4).
inline float2 operator-(const float2& a, float s) { return float2(a.x - s, a.y - s); }

// float3
inline float3 operator+(const float3& a, const float3& b) { return float3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline float3 operator-(const float3& a, const float3& b) { return float3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline float3 operator*(const float3& a, const float3& b) { return float3(a.x * b.x, a.y * b.y, a.z * b.z); }
inline float3 operator*(const float3& a, float s) { return float3(a.x * s, a.y * s, a.z * s); }
// The scalar-first form forwards to a * s, so both operand orders give the same product.
inline float3 operator*(float s, const float3& a) { return a * s; }
// A true division per component (not a multiply by the reciprocal).
inline float3 operator/(const float3& a, float s) { return float3(a.x / s, a.y / s, a.z / s); }
inline float3 operator-(const float3& a, float s) { return float3(a.x - s, a.y - s, a.z - s); }
inline float3 operator-(const float3& a) { return float3(-a.x, -a.y, -a.z); }
// Each compound form assigns the binary result and returns a, so it chains like built-in
// assignment.
inline float3& operator+=(float3& a, const float3& b) { return a = a + b; }
inline float3& operator-=(float3& a, const float3& b) { return a = a - b; }
inline float3& operator*=(float3& a, float s) { return a = a * s; }

// float4
inline float4 operator+(const float4& a, const float4& b) { return float4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
inline float4 operator-(const float4& a, const float4& b) { return float4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
inline float4 operator*(const float4& a, float s) { return float4(a.x * s, a.y * s, a.z * s, a.w * s); }
inline float4 operator-(const float4& a) { return float4(-a.x, -a.y, -a.z, -a.w); }

inline float float3_dot(const float3& a, const float3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline float3 float3_cross(const float3& a, const float3& b)
{
    // Right-handed: cross((1, 0, 0), (0, 1, 0)) gives (0, 0, 1).
    return float3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

inline float float3_length(const float3& v) { return std::sqrt(float3_dot(v, v)); }

// The zero vector for a zero (or NaN) length.
inline float3 float3_normalize(const float3& v)
{
    const float len = float3_length(v);
    if (len > 0.0f)
        return v / len;
    return float3();
}

// uint3: 32-bit wrapping arithmetic.
inline uint3 operator+(const uint3& a, const uint3& b) { return uint3(a.x + b.x, a.y + b.y, a.z + b.z); }
// Wraps modulo 2^32: (0x80000000, 1, 2) * 2 gives (0, 2, 4).
inline uint3 operator*(const uint3& a, uint32_t s) { return uint3(a.x * s, a.y * s, a.z * s); }
// Yields a per-component mask rather than a single bool; fold it with all() to test whole-vector
// equality.
inline bool3 operator==(const uint3& a, const uint3& b) { return bool3{a.x == b.x, a.y == b.y, a.z == b.z}; }

inline bool all(const bool3& b) { return b.x && b.y && b.z; }

// Lexicographic order, x first.
inline bool uint3_less(const uint3& a, const uint3& b)
{
    // The first differing component decides, so (1, 9, 9) orders before (2, 0, 0).
    if (a.x != b.x)
        return a.x < b.x;
    if (a.y != b.y)
        return a.y < b.y;
    return a.z < b.z;
}

// Axis conventions. "Y-up (variant A)" is a cyclic permutation of the axes, so it
// keeps handedness; each pair is mutually inverse.
inline float3 float3_z_up_to_y_up_a(const float3& v) { return float3(v.y, v.z, v.x); }
// (1, 2, 3) goes to (2, 3, 1) through float3_z_up_to_y_up_a, and back to (1, 2, 3) here.
inline float3 float3_y_up_a_to_z_up(const float3& v) { return float3(v.z, v.x, v.y); }
// Maps (x, y, z) to (-z, y, x): a quarter turn about Y with determinant +1, so handedness is kept.
inline float3 float3_swizzle_negz_y_x(const float3& v) { return float3(-v.z, v.y, v.x); }
// Maps (x, y, z) to (x, z, -y): a quarter turn about X with determinant +1.
inline float3 float3_swizzle_x_z_negy(const float3& v) { return float3(v.x, v.z, -v.y); }
