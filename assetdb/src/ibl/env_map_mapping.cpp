// CPU forms of the environment-map mappings: the equal-area octahedral
// square of the radiance maps, lat-long images and cube faces.
#include <cmath>

#include "assetdb/texture_pixels.h"
#include "assetdb/texture_processor.h"
#include "core/log.h"
#include "textures/texture_records.h"

namespace {

// Float values of π, 2π and π/2 for the angle formulas below.
constexpr f32 kEnvPi = 3.1415927f;
constexpr f32 kEnvTwoPi = 6.2831855f;
constexpr f32 kEnvHalfPi = 1.5707964f;

float3 normalized_or_zero(const float3& v) {
    const f32 length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // The negated test also sends a NaN length to the zero vector.
    if (!(length > 0.0f)) return float3(0.0f, 0.0f, 0.0f);
    return float3(v.x / length, v.y / length, v.z / length);
}

// Texel count from which a face's rows are spread over threads.
constexpr u64 kParallelTexels = 16384;

}  // namespace

// Sums side² · 8 bytes over the levels, halving the side each level down to 1. For size 4 and 3
// levels, that is 16·8 + 4·8 + 1·8 = 168. The i < 32 test keeps the shift defined.
u64 mip_chain_bytes(u32 size, u32 levels) {
    u64 bytes = 0;
    for (u32 i = 0; i < levels; ++i) {
        const u64 side = i < 32 && (size >> i) > 1 ? u64(size >> i) : 1u;
        bytes += side * side * 8u;
    }
    return bytes;
}

// Maps an equal-area octahedral uv to a unit direction with y up: the inner diamond |u| + |v| < 1
// is the upper hemisphere and the corners are the lower. uv (0.5, 0.5) gives (0, 1, 0), each
// corner gives (0, −1, 0), and (1, 0.5) gives (1, 0, 0).
float3 env_map_direction(const float2& uv) {
    const f32 u = 2.0f * uv.x - 1.0f, v = 2.0f * uv.y - 1.0f;
    const f32 up = std::fabs(u), vp = std::fabs(v);
    const f32 signedDistance = 1.0f - (up + vp);
    const f32 r = 1.0f - std::fabs(signedDistance);
    // At r = 0 the poles have no angle to find, and the value 1 avoids dividing by zero.
    const f32 phi = (r == 0.0f ? 1.0f : (vp - up) / r + 1.0f) * (kEnvPi / 4.0f);
    const f32 y = std::copysign(1.0f - r * r, signedDistance);
    const f32 cosPhi = std::copysign(std::fabs(std::cos(phi)), u);
    const f32 sinPhi = std::copysign(std::fabs(std::sin(phi)), v);
    // The horizontal length sqrt(1 − y²), with y = 1 − r², simplifies to r·sqrt(2 − r²); fmax
    // guards against rounding below zero.
    const f32 s = r * std::sqrt(std::fmax(0.0f, 2.0f - r * r));
    return float3(cosPhi * s, y, sinPhi * s);
}

// Inverse of env_map_direction. A zero, NaN or infinite direction returns the centre (0.5, 0.5),
// which is straight up. (1, 0, 0) gives r = 1 and phi = 0, so uv (1, 0.5).
float2 env_map_uv(const float3& direction) {
    const f32 length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    if (!(length > 0.0f) || !std::isfinite(length)) return float2(0.5f, 0.5f);
    const float3 d(direction.x / length, direction.y / length, direction.z / length);
    const f32 x = std::fabs(d.x), z = std::fabs(d.z);
    const f32 r = std::sqrt(std::fmax(0.0f, 1.0f - std::fabs(d.y)));
    const f32 a = std::fmax(x, z);
    const f32 b = a == 0.0f ? 0.0f : std::fmin(x, z) / a;
    f32 phi = std::atan(b) * (2.0f / kEnvPi);
    if (x < z) phi = 1.0f - phi;
    f32 v = phi * r;
    f32 u = r - v;
    // Lower-hemisphere directions are folded into the outer triangles by swapping and reflecting u
    // and v.
    if (d.y < 0.0f) {
        const f32 t = u;
        u = 1.0f - v;
        v = 1.0f - t;
    }
    u = std::copysign(u, d.x);
    v = std::copysign(v, d.z);
    return float2(u * 0.5f + 0.5f, v * 0.5f + 0.5f);
}

namespace {

// Face f's direction at (s, t) in [-1, 1]^2, normalised.
float3 face_direction(u32 face, f32 s, f32 t) {
    float3 d;
    // Faces 0 to 5 face −z, +z, −y, +y, +x and −x; any face above 5 takes the default −x face.
    switch (face) {
        case 0: d = float3(-s, t, -1.0f); break;
        case 1: d = float3(s, t, 1.0f); break;
        case 2: d = float3(t, -1.0f, -s); break;
        case 3: d = float3(-t, 1.0f, -s); break;
        case 4: d = float3(1.0f, t, -s); break;
        default: d = float3(-1.0f, t, s); break;
    }
    return normalized_or_zero(d);
}

}  // namespace

float3 cube_face_direction(u32 face, const float2& uv) {
    return face_direction(face, 2.0f * uv.x - 1.0f, 2.0f * uv.y - 1.0f);
}

// u follows atan2(z, x) from −π..π onto 0..1, and v follows asin(y) onto 0..1, with y clamped to
// asin's domain. (0, 1, 0) gives (0.5, 1), and a zero direction gives (0.5, 0.5).
float2 direction_to_longlat_uv(const float3& direction) {
    const float3 d = normalized_or_zero(direction);
    const f32 y = std::fmax(-1.0f, std::fmin(1.0f, d.y));
    return float2((std::atan2(d.z, d.x) + kEnvPi) / kEnvTwoPi, (std::asin(y) + kEnvHalfPi) / kEnvPi);
}

EAssetResult cubemap_longlat_to_face_array(const TextureAsset& input, TextureAsset& out) {
    if (input.format != ETextureFormat::RGBA8_SRGB && input.format != ETextureFormat::RGBA16_Float &&
        input.format != ETextureFormat::RGBA32_Float) {
        report_assertion(
            "cubemap_longlat_to_face_array Only support RGBA8_SRGB RGBA16_Float RGBA32_Float Textures.");
        return EAssetResult::InvalidData;
    }
    // Each face's side is half the image width, so a 2048 × 1024 lat-long image gives faces of
    // 1024 × 1024.
    const u32 f = input.width >> 1;
    const u32 texelBytes = texel_size(input);
    const u64 bytes = u64(f) * f * 6u * texelBytes;
    // A width below 2 gives no face, and the six faces together must fit a 32-bit pixel size.
    if (f == 0 || input.height == 0 || bytes > 0xFFFFFFFFull) {
        KIV_LOG_ERROR("ASSETDB", "cubemap_longlat_to_face_array: an image of %u x %u texels has no faces.",
                      input.width, input.height);
        return EAssetResult::InvalidData;
    }
    // Every sample reads level 0: an image without all of its texels would
    // report each read that falls outside them.
    if (!texture_holds_level0(input)) {
        KIV_LOG_ERROR("ASSETDB", "cubemap_longlat_to_face_array: the image holds fewer texels than %u x %u.",
                      input.width, input.height);
        return EAssetResult::InvalidData;
    }
    // Left uninitialised because every texel of every face is written below.
    if (!out.pixels.resize_uninitialized(u32(bytes))) return EAssetResult::OutOfMemory;
    out.width = out.height = f;
    out.depth = 6;
    out.mipCount = 1;
    out.dimension = ETextureDimension::TexCube;
    out.format = input.format;

    const f32 inverse = 1.0f / f32(f);
    const i64 rows = i64(f);
    for (u32 face = 0; face < 6; ++face) {
#pragma omp parallel for schedule(static) if (u64(f) * f >= kParallelTexels)
        for (i64 row = 0; row < rows; ++row) {
            const u32 i = u32(row);
            // Maps texel centres to [−1, 1]: with f = 4, row 0 gives t = −0.75.
            const f32 t = (f32(i) + 0.5f) * inverse * 2.0f - 1.0f;
            for (u32 j = 0; j < f; ++j) {
                const f32 s = (f32(j) + 0.5f) * inverse * 2.0f - 1.0f;
                const float3 d = face_direction(face, s, t);
                const float4 colour = input.sample_bilinear(direction_to_longlat_uv(d));
                out.store(colour, j, i, face);
            }
        }
    }
    return EAssetResult::Success;
}
