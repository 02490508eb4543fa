#pragma once
// The math value types. They are declared at global scope with a fixed layout:
// 4-byte components in the order x, y, z, w, no padding, alignment 4. Both
// Python modules declare them identically (the shared binding type registry
// matches them by identity and the renderer reads the SDK's objects by this
// layout), and containers relocate them bytewise, so keep them trivially
// copyable and never add members, bases or virtual functions.

#include <cstddef>
#include <cstdint>
#include <type_traits>

union float2
{
    struct { float x, y; };
    struct { float r, g; };
    float e[2];

    constexpr float2() : x(0.0f), y(0.0f) {}
    constexpr float2(float x_, float y_) : x(x_), y(y_) {}

    float& operator[](uint32_t i) { return e[i]; }
    const float& operator[](uint32_t i) const { return e[i]; }
};

union float3
{
    struct { float x, y, z; };
    struct { float r, g, b; };
    float e[3];

    constexpr float3() : x(0.0f), y(0.0f), z(0.0f) {}
    constexpr explicit float3(float s) : x(s), y(s), z(s) {}
    constexpr float3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    float& operator[](uint32_t i) { return e[i]; }
    const float& operator[](uint32_t i) const { return e[i]; }
};

union float4
{
    struct { float x, y, z, w; };
    struct { float r, g, b, a; };
    float e[4];

    constexpr float4() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    constexpr float4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr float4(const float2& xy, float z_, float w_) : x(xy.x), y(xy.y), z(z_), w(w_) {}
    constexpr float4(const float3& xyz, float w_) : x(xyz.x), y(xyz.y), z(xyz.z), w(w_) {}

    float& operator[](uint32_t i) { return e[i]; }
    const float& operator[](uint32_t i) const { return e[i]; }
};

struct uint2
{
    uint32_t x = 0, y = 0;

    constexpr uint2() = default;
    constexpr uint2(uint32_t x_, uint32_t y_) : x(x_), y(y_) {}

    uint32_t& operator[](uint32_t i) { return (&x)[i]; }
    const uint32_t& operator[](uint32_t i) const { return (&x)[i]; }
};

struct uint3
{
    uint32_t x = 0, y = 0, z = 0;

    constexpr uint3() = default;
    constexpr uint3(uint32_t x_, uint32_t y_, uint32_t z_) : x(x_), y(y_), z(z_) {}

    uint32_t& operator[](uint32_t i) { return (&x)[i]; }
    const uint32_t& operator[](uint32_t i) const { return (&x)[i]; }
};

struct uint4
{
    uint32_t x = 0, y = 0, z = 0, w = 0;

    constexpr uint4() = default;
    constexpr uint4(uint32_t x_, uint32_t y_, uint32_t z_, uint32_t w_) : x(x_), y(y_), z(z_), w(w_) {}

    uint32_t& operator[](uint32_t i) { return (&x)[i]; }
    const uint32_t& operator[](uint32_t i) const { return (&x)[i]; }
};

// x, y, z the imaginary part, w the scalar. The default is the identity; no
// constructor normalises.
struct quaternion
{
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

    constexpr quaternion() = default;
    constexpr quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    float& operator[](uint32_t i) { return (&x)[i]; }
    const float& operator[](uint32_t i) const { return (&x)[i]; }
};

struct bool3
{
    bool x = false, y = false, z = false;
};

// Row-major matrices acting on row vectors (v x M); an affine float4x4 keeps its
// translation in row 3.
struct float3x3
{
    float3 rows[3];

    constexpr float3x3() = default;
    constexpr float3x3(float m00, float m01, float m02,
                       float m10, float m11, float m12,
                       float m20, float m21, float m22)
        : rows{float3(m00, m01, m02), float3(m10, m11, m12), float3(m20, m21, m22)} {}

    float3& operator[](uint32_t i) { return rows[i]; }
    const float3& operator[](uint32_t i) const { return rows[i]; }
};

struct float4x4
{
    float4 rows[4];

    constexpr float4x4() = default;
    constexpr float4x4(float m00, float m01, float m02, float m03,
                       float m10, float m11, float m12, float m13,
                       float m20, float m21, float m22, float m23,
                       float m30, float m31, float m32, float m33)
        : rows{float4(m00, m01, m02, m03), float4(m10, m11, m12, m13),
               float4(m20, m21, m22, m23), float4(m30, m31, m32, m33)} {}

    float4& operator[](uint32_t i) { return rows[i]; }
    const float4& operator[](uint32_t i) const { return rows[i]; }
};

inline constexpr float3x3 float3x3_from_rows(const float3& r0, const float3& r1, const float3& r2)
{
    float3x3 m;
    m.rows[0] = r0;
    m.rows[1] = r1;
    m.rows[2] = r2;
    return m;
}

inline constexpr float4x4 float4x4_from_rows(const float4& r0, const float4& r1, const float4& r2, const float4& r3)
{
    float4x4 m;
    m.rows[0] = r0;
    m.rows[1] = r1;
    m.rows[2] = r2;
    m.rows[3] = r3;
    return m;
}

#define KIV_MATH_LAYOUT(T, kSize)                                                       \
    static_assert(sizeof(T) == (kSize) && alignof(T) == 4, #T ": size or alignment");   \
    static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>,      \
                  #T ": must stay a plain value");
KIV_MATH_LAYOUT(float2, 8)
KIV_MATH_LAYOUT(float3, 12)
KIV_MATH_LAYOUT(float4, 16)
KIV_MATH_LAYOUT(uint2, 8)
KIV_MATH_LAYOUT(uint3, 12)
KIV_MATH_LAYOUT(uint4, 16)
KIV_MATH_LAYOUT(quaternion, 16)
KIV_MATH_LAYOUT(float3x3, 36)
KIV_MATH_LAYOUT(float4x4, 64)
#undef KIV_MATH_LAYOUT
static_assert(sizeof(bool3) == 3);
static_assert(std::is_union_v<float2> && std::is_union_v<float3> && std::is_union_v<float4>);
static_assert(std::is_class_v<uint2> && std::is_class_v<quaternion>);
static_assert(offsetof(float4, w) == 12 && offsetof(uint4, w) == 12 && offsetof(quaternion, w) == 12);
static_assert(offsetof(float3, z) == 8 && offsetof(uint3, z) == 8 && offsetof(float2, y) == 4);
