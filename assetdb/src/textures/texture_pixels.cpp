// Colour helpers of the CPU texel code.
#include "assetdb/texture_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/half.h"

namespace {

// The low 8 bits of the integer part of x; floats of magnitude 2^31 and more
// are whole multiples of 256 (their low byte is 0), NaN gives 0.
u32 low_byte_of_integer_part(f32 x) {
    // The negated comparison also catches NaN, because any comparison with NaN is false, and the
    // bound keeps the i32 conversion in range.
    if (!(std::fabs(x) < 2147483648.0f)) return 0;
    return u32(i32(x)) & 0xFFu;
}

// Adding 0.5 before truncation rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128.
u32 pack_channel(f32 c) { return low_byte_of_integer_part(c * 255.0f + 0.5f); }

// srgb_to_linear of every byte value / 255, so that the sRGB mean of a mip
// level costs no power function per source channel.
struct SrgbByteTable {
    f32 linear[256];
    // There are 256 entries, one per possible byte, so any channel byte of an RGBA8 texel indexes
    // the table directly.
    SrgbByteTable() {
        for (u32 i = 0; i < 256; ++i) linear[i] = srgb_to_linear(f32(i) / 255.0f);
    }
};

const SrgbByteTable& srgb_byte_table() {
    // A function-local static is initialised once and is thread-safe since C++11, so concurrent
    // first callers of the averaging share one table.
    static const SrgbByteTable table;
    return table;
}

}  // namespace

f32 texture_max_alpha(const TextureAsset& texture) {
    const u8* p = texture.pixels.data();
    const u64 n = texture.pixels.size();
    // The largest of the alphas at byte `offset` of every texel of `stride`
    // bytes, read by `alpha`; `opaque` ends the scan (nothing reads more).
    auto largest = [&](u32 stride, u32 offset, f32 opaque, auto alpha) {
        f32 m = 0.0f;
        bool any = false;
        // The bound admits a texel only when all its bytes fit. With stride 4, offset 3 and n = 8,
        // i takes 3 and 7, and i = 11 stops, since 12 > 8.
        for (u64 i = offset; i + stride - offset <= n; i += stride) {
            const f32 a = alpha(p + i);
            if (a != a) continue;  // NaN
            // The first alpha is taken as it is, even when negative (SNorm), so the result can be
            // below 0 if every alpha is.
            m = any ? std::max(m, a) : a;
            any = true;
            // The float formats pass INFINITY, so no finite alpha ends the scan and every texel is
            // read.
            if (m >= opaque) break;
        }
        // Pixels too short for one texel give 0.
        return any ? m : 0.0f;
    };
    switch (texture.format) {
        case ETextureFormat::RGBA8_UNorm:
        case ETextureFormat::RGBA8_SRGB:
        case ETextureFormat::BGRA8_UNorm:
        case ETextureFormat::BGRA8_SRGB:
            return largest(4, 3, 1.0f, [](const u8* a) { return f32(*a) / 255.0f; });
        case ETextureFormat::RGBA8_SNorm:
            // An SNorm byte of -128 maps below -1 and is clamped to -1.
            return largest(4, 3, 1.0f, [](const u8* a) { return std::max(f32(i8(*a)) / 127.0f, -1.0f); });
        case ETextureFormat::RGBA16_UNorm:
            return largest(8, 6, 1.0f, [](const u8* a) {
                u16 v;
                std::memcpy(&v, a, 2);
                return f32(v) / 65535.0f;
            });
        case ETextureFormat::RGBA16_SNorm:
            return largest(8, 6, 1.0f, [](const u8* a) {
                i16 v;
                std::memcpy(&v, a, 2);
                return std::max(f32(v) / 32767.0f, -1.0f);
            });
        case ETextureFormat::RGBA16_Float:
            return largest(8, 6, INFINITY, [](const u8* a) {
                u16 v;
                std::memcpy(&v, a, 2);
                return half_to_float(v);
            });
        case ETextureFormat::RGBA32_Float:
            return largest(16, 12, INFINITY, [](const u8* a) {
                f32 v;
                std::memcpy(&v, a, 4);
                return v;
            });
        // A format without a case reports 1.0.
        default: return 1.0f;
    }
}

i32 positive_mod(i32 a, i32 n) {
    // A divisor of zero or less yields 0 rather than dividing.
    if (n <= 0) return 0;
    // In i64, n + a % n cannot overflow; a = -7 and n = 3 give -7 % 3 = -1, then (3 - 1) % 3 = 2.
    return i32((i64(n) + i64(a) % n) % n);
}

u32 texel_size(const TextureAsset& texture) {
    // texture_holds_level0 reads 0 as an unknown texel size and skips its check.
    switch (texture.format) {
        case ETextureFormat::RGBA8_UNorm:
        case ETextureFormat::RGBA8_SRGB: return 4;
        case ETextureFormat::RGBA16_Float: return 8;
        case ETextureFormat::RGBA32_Float: return 16;
        default: return 0;
    }
}

f32 srgb_to_linear(f32 c) {
    if (c <= 0.04045f) return c / 12.92f;
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

f32 linear_to_srgb(f32 c) {
    if (c <= 0.0031308f) return c * 12.92321f;
    return 1.055f * std::pow(c, 0.41666666f) - 0.055f;
}

float4 srgb_to_linear(const float4& c) {
    // Alpha is left linear; only the colour channels change.
    return float4(srgb_to_linear(c.x), srgb_to_linear(c.y), srgb_to_linear(c.z), c.w);
}

float4 linear_to_srgb(const float4& c) {
    return float4(linear_to_srgb(c.x), linear_to_srgb(c.y), linear_to_srgb(c.z), c.w);
}

float3 srgb_to_linear_f3(const float3& c) {
    return float3(srgb_to_linear(c.x), srgb_to_linear(c.y), srgb_to_linear(c.z));
}

float3 linear_to_srgb_f3(const float3& c) {
    return float3(linear_to_srgb(c.x), linear_to_srgb(c.y), linear_to_srgb(c.z));
}

u32 pack_texel_rgba8(const float4& c) {
    // Red goes in the low byte and alpha in the high byte, the order unpack_texel_rgba8 reads
    // back.
    return pack_channel(c.x) | pack_channel(c.y) << 8 | pack_channel(c.z) << 16 | pack_channel(c.w) << 24;
}

float4 unpack_texel_rgba8(u32 packed) {
    return float4(f32(packed & 0xFFu) / 255.0f, f32((packed >> 8) & 0xFFu) / 255.0f,
                  f32((packed >> 16) & 0xFFu) / 255.0f, f32(packed >> 24) / 255.0f);
}

u32 average_rgba8(u32 a, u32 b, u32 c, u32 d) {
    // Red and blue in the even lanes, green and alpha in the odd ones: sums of
    // four bytes fit the 16 bits of a lane.
    constexpr u32 kLanes = 0x00FF00FFu;
    // Each lane sums at most 4 × 255 = 1020, which fits its 16 bits. The >> 2 below floors: reds
    // 10, 11, 12 and 13 sum to 46 and give 11.
    const u32 even = (a & kLanes) + (b & kLanes) + (c & kLanes) + (d & kLanes);
    const u32 odd = ((a >> 8) & kLanes) + ((b >> 8) & kLanes) + ((c >> 8) & kLanes) + ((d >> 8) & kLanes);
    // The shift drops the upper lane's low bits into the lower lane's bits 14 and 15, which the
    // mask clears.
    return ((even >> 2) & kLanes) | (((odd >> 2) & kLanes) << 8);
}

u32 average_rgba8_srgb(u32 a, u32 b, u32 c, u32 d) {
    const f32* linear = srgb_byte_table().linear;
    float4 sum;
    for (u32 channel = 0; channel < 3; ++channel) {
        const u32 shift = channel * 8;
        sum[channel] = linear[(a >> shift) & 0xFFu] + linear[(b >> shift) & 0xFFu] + linear[(c >> shift) & 0xFFu] +
                       linear[(d >> shift) & 0xFFu];
    }
    // Alpha is averaged linearly, not through the table.
    sum.w = f32(a >> 24) / 255.0f + f32(b >> 24) / 255.0f + f32(c >> 24) / 255.0f + f32(d >> 24) / 255.0f;
    const float4 mean = sum * 0.25f;
    // The channels go through pack_texel_rgba8, which rounds to the nearest byte, whereas
    // average_rgba8 floors.
    return pack_texel_rgba8(float4(linear_to_srgb(mean.x), linear_to_srgb(mean.y), linear_to_srgb(mean.z), mean.w));
}

u8 read_scaled_channel(const u8* data, u32 w, u32 h, u32 x, u32 y, u32 W, u32 H, u32 channel, u8 fallback,
                       u32 stride) {
    if (!data || w == 0 || h == 0 || W == 0 || H == 0) return fallback;
    // Nearest-texel mapping from H rows to h rows, clamped to the last row: h = 4, H = 8 and y = 5
    // give 20 / 8 = 2. The u64 products cannot overflow.
    const u64 row = u64(h) * y / H < h - 1u ? u64(h) * y / H : h - 1u;
    const u64 column = u64(w) * x / W < w - 1u ? u64(w) * x / W : w - 1u;
    // stride is the byte size of a texel, and channel is the byte offset within it.
    return data[channel + u64(stride) * (u64(w) * row + column)];
}

// t = 0 gives a and t = 1 gives b.
float4 lerp(const float4& a, const float4& b, f32 t) { return b * t + a * (1.0f - t); }
