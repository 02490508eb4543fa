#pragma once
// Colour helpers of the CPU code that computes with texels (texel access of
// TextureAsset, the mip chain, the ARM combination, cube-face conversion):
// sRGB <-> linear conversion, the means of packed RGBA8 texels, nearest-texel
// scaling of one channel, and the small vector arithmetic of the samplers.
//
// Packed RGBA8 texels hold red in the low byte and alpha in the high byte.
// Packing computes each channel as (int)(c * 255 + 0.5) and keeps its low 8
// bits without clamping (1.5 packs as 127, the low byte of 383).
#include "assetdb/texture_asset.h"
#include "core/math.h"
#include "core/types.h"

// (n + a % n) % n with the signed remainder: -1 mod 5 is 4, 7 mod 5 is 2.
// 0 for n <= 0.
i32 positive_mod(i32 a, i32 n);

// Bytes per texel of the formats that texel access knows (RGBA8_UNorm 4,
// RGBA8_SRGB 4, RGBA16_Float 8, RGBA32_Float 16); 0 for any other format.
u32 texel_size(const TextureAsset& texture);

// The largest alpha the texture's texels hold, over every byte of its pixels
// (each level and layer that it carries), as a sampler reads them: RGBA8 and
// BGRA8 (UNorm and sRGB), RGBA8 SNorm, RGBA16 UNorm, SNorm and Float, RGBA32
// Float; NaN texels are passed over (they give no alpha), an infinite one
// gives infinity, a texture without texels 0. Formats without an alpha
// channel read alpha 1, and so are taken the integer and block-compressed
// formats (whose alpha is not decoded here): 1. A filter, a mip level or a
// blend of texels never reads more than this.
f32 texture_max_alpha(const TextureAsset& texture);

// Per colour channel: c <= 0.04045 gives c / 12.92, else ((c + 0.055) / 1.055)^2.4.
f32 srgb_to_linear(f32 c);
// Per colour channel: c <= 0.0031308 gives c * 12.92321, else 1.055 c^(5/12) - 0.055.
// A NaN takes the power branch in both directions.
f32 linear_to_srgb(f32 c);
// Red, green and blue converted; alpha passed through.
float4 srgb_to_linear(const float4& c);
float4 linear_to_srgb(const float4& c);
float3 srgb_to_linear_f3(const float3& c);
float3 linear_to_srgb_f3(const float3& c);

// Packs and unpacks RGBA8 texels (rule above; each channel / 255 when unpacking).
u32 pack_texel_rgba8(const float4& c);
float4 unpack_texel_rgba8(u32 packed);

// The per-channel mean of four packed texels, truncated: 1, 1, 1, 0 gives 0.
u32 average_rgba8(u32 a, u32 b, u32 c, u32 d);
// The mean of four sRGB texels taken in linear space: red, green and blue are
// converted to linear, averaged and converted back; alpha is averaged as it
// stands; the result is packed (rounded).
u32 average_rgba8_srgb(u32 a, u32 b, u32 c, u32 d);

// Byte `channel` of the texel of a w x h source (stride bytes per texel)
// nearest to destination texel (x, y) of a W x H destination:
// data[channel + stride * (w * min(h - 1, h * y / H) + min(w - 1, w * x / W))].
// fallback without data or with a side of 0.
u8 read_scaled_channel(const u8* data, u32 w, u32 h, u32 x, u32 y, u32 W, u32 H, u32 channel, u8 fallback,
                       u32 stride);

// b * t + a * (1 - t).
float4 lerp(const float4& a, const float4& b, f32 t);
