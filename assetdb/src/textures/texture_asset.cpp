// TextureAsset: copy, the cache form, and texel access by format.
#include "assetdb/texture_asset.h"

#include <cmath>
#include <cstring>

#include "assetdb/texture_pixels.h"
#include "core/log.h"
#include "core/math/half.h"

namespace {

// Byte offset of texel (x, y, z) of level 0, or -1 when the texel does not lie
// wholly inside the pixels.
i64 texel_offset(const TextureAsset& texture, u32 x, u32 y, u32 z, u32 texelBytes) {
    // Each step of the index (z * height + y) * width + x, then times texelBytes, is checked for
    // u64 overflow, so a huge coordinate gives -1 instead of a wrapped offset that could land
    // inside the pixels. Example: width 4, height 2, 4-byte texels, texel (1, 1, 0) gives element
    // (0 * 2 + 1) * 4 + 1 = 5 and offset 20.
    u64 row, element, offset;
    if (__builtin_mul_overflow(u64(z), u64(texture.height), &row) || __builtin_add_overflow(row, u64(y), &row) ||
        __builtin_mul_overflow(row, u64(texture.width), &element) ||
        __builtin_add_overflow(element, u64(x), &element) || __builtin_mul_overflow(element, u64(texelBytes), &offset))
        return -1;
    // Testing offset first keeps the subtraction from wrapping. The second test rejects a texel
    // that starts inside but runs past the end, such as offset 30 with a 4-byte texel in 32 bytes
    // of pixels.
    if (offset >= texture.pixels.size() || texture.pixels.size() - offset < texelBytes) return -1;
    return i64(offset);
}

// floor(f) wrapped into [0, n): the integer texel column (or row) of a
// wrapping sample. Values too large for an integer are reduced exactly (they
// are whole numbers already); NaN and infinities give 0.
i32 wrapped_floor(f32 f, i32 n) {
    const f32 whole = std::floor(f);
    // Below this bound the whole value converts to i32 without overflow, and positive_mod brings
    // negatives into range: f -0.3 with n 8 floors to -1 and gives 7.
    if (std::fabs(whole) < 1073741824.0f) return positive_mod(i32(whole), n);
    if (!std::isfinite(whole)) return 0;
    // Larger finite values are whole numbers, so an f64 fmod is exact. A negative remainder is
    // shifted up by n, and a result that reaches n after the cast becomes 0.
    f64 m = std::fmod(f64(whole), f64(n));
    if (m < 0) m += n;
    const i32 wrapped = i32(m);
    return wrapped >= n ? 0 : wrapped;
}

// floor(f) clamped to [lo, hi] (hi >= lo); NaN gives lo.
i32 clamped_floor(f32 f, i32 lo, i32 hi) {
    const f32 whole = std::floor(f);
    // The negated >= makes NaN, which fails every comparison, return lo.
    if (!(whole >= f32(lo))) return lo;
    if (whole >= f32(hi)) return hi;
    return i32(whole);
}

// tx moves the weight from column x0 to x1 and ty from row y0 to y1. At tx = ty = 0 the result is
// t00; at tx 0.25, ty 0 it is 0.75 * t00 + 0.25 * t10.
float4 blend(const float4& t00, const float4& t10, const float4& t01, const float4& t11, f32 tx, f32 ty) {
    return (t01 * (1.0f - tx) + t11 * tx) * ty + (t00 * (1.0f - tx) + t10 * tx) * (1.0f - ty);
}

}  // namespace

bool TextureAsset::copy(const TextureAsset& source) {
    // Copying onto itself returns at once, so the memcpy below never copies a buffer onto itself.
    if (this == &source) return true;
    // The pixels are resized before any other field is written, so when allocation fails the
    // format and sizes keep their old values.
    if (!pixels.resize_uninitialized(source.pixels.size())) return false;
    if (source.pixels.size() > 0) std::memcpy(pixels.data(), source.pixels.data(), source.pixels.size());
    format = source.format;
    dimension = source.dimension;
    width = source.width;
    height = source.height;
    depth = source.depth;
    mipCount = source.mipCount;
    return true;
}

// The order is width, height, depth, mipCount, format as u32, dimension as u16, then the pixels.
// deserialize reads the same order, so the two must change together. The && chain stops at the
// first failed write.
bool TextureAsset::serialize(BinarySerializer& serializer, u32& offset) const {
    return serializer.write(offset, width) && serializer.write(offset, height) && serializer.write(offset, depth) &&
           serializer.write(offset, mipCount) && serializer.write(offset, u32(format)) &&
           serializer.write(offset, u16(dimension)) && serializer.write_vector(offset, pixels);
}

bool TextureAsset::deserialize(const BinarySerializer& serializer, u32& offset) {
    u32 storedFormat = 0;
    u16 storedDimension = 0;
    // Fields are read straight into the members, so a failure part-way leaves the texture partly
    // overwritten; deserialize_texture_asset destroys it in that case.
    if (!serializer.read(offset, width) || !serializer.read(offset, height) || !serializer.read(offset, depth) ||
        !serializer.read(offset, mipCount) || !serializer.read(offset, storedFormat) ||
        !serializer.read(offset, storedDimension))
        return false;
    format = ETextureFormat(storedFormat);
    dimension = ETextureDimension(storedDimension);
    return serializer.read_vector(offset, pixels);
}

float4 TextureAsset::load_f4(u32 x, u32 y, u32 z) const {
    // A zero texel size, and a texel outside the pixels, are reported and give a zero float4.
    const u32 bytes = texel_size(*this);
    if (bytes == 0) {
        report_assertion("Texture Asset: Unsupported texture format for load_f4.");
        return float4();
    }
    const i64 offset = texel_offset(*this, x, y, z, bytes);
    if (offset < 0) {
        report_assertion("Texture Asset: Texel outside the texture for load_f4.");
        return float4();
    }
    // Texels are read through memcpy because the offset need not be aligned for u32, u16 or float
    // access.
    const u8* p = pixels.data() + offset;
    switch (format) {
        case ETextureFormat::RGBA8_UNorm:
        case ETextureFormat::RGBA8_SRGB: {
            u32 packed;
            std::memcpy(&packed, p, 4);
            const float4 c = unpack_texel_rgba8(packed);
            // sRGB texels are turned into linear values, so blend and callers always work in
            // linear space.
            return format == ETextureFormat::RGBA8_SRGB ? srgb_to_linear(c) : c;
        }
        case ETextureFormat::RGBA16_Float: {
            u16 h[4];
            std::memcpy(h, p, 8);
            return float4(half_to_float(h[0]), half_to_float(h[1]), half_to_float(h[2]), half_to_float(h[3]));
        }
        // Any other format is read as four 32-bit floats.
        default: {
            float4 c;
            std::memcpy(&c, p, 16);
            return c;
        }
    }
}

void TextureAsset::store(const float4& value, u32 x, u32 y, u32 z) {
    // Same checks and byte layouts as load_f4, run in reverse. For RGBA8_SRGB the linear value is
    // turned into sRGB before packing, so a store followed by load_f4 gives back a linear colour.
    const u32 bytes = texel_size(*this);
    if (bytes == 0) {
        report_assertion("Texture Asset: Unsupported texture format for store.");
        return;
    }
    const i64 offset = texel_offset(*this, x, y, z, bytes);
    if (offset < 0) {
        report_assertion("Texture Asset: Texel outside the texture for store.");
        return;
    }
    u8* p = pixels.data() + offset;
    switch (format) {
        case ETextureFormat::RGBA8_UNorm:
        case ETextureFormat::RGBA8_SRGB: {
            const u32 packed =
                pack_texel_rgba8(format == ETextureFormat::RGBA8_SRGB ? linear_to_srgb(value) : value);
            std::memcpy(p, &packed, 4);
            return;
        }
        case ETextureFormat::RGBA16_Float: {
            const u16 h[4] = {float_to_half(value.x), float_to_half(value.y), float_to_half(value.z),
                              float_to_half(value.w)};
            std::memcpy(p, h, 8);
            return;
        }
        default: std::memcpy(p, &value, 16); return;
    }
}

float4 TextureAsset::sample_bilinear(const float2& uv) const {
    // Sides above 0x7FFFFFFF would not fit the i32 arithmetic below. A zero side gives a zero
    // colour without reading pixels.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return float4();
    const i32 W = i32(width), H = i32(height);
    // The -0.5 puts texel centres at whole positions: W 4 with uv.x 0.5 gives fx 1.5, an even
    // blend of columns 1 and 2.
    const f32 fx = f32(W) * uv.x - 0.5f;
    const f32 fy = f32(H) * uv.y - 0.5f;
    const i32 x0 = wrapped_floor(fx, W), y0 = wrapped_floor(fy, H);
    // Neighbours wrap, so with x0 = W - 1 the right edge blends with column 0.
    const i32 x1 = positive_mod(x0 + 1, W), y1 = positive_mod(y0 + 1, H);
    // The weights come from the unwrapped fx and fy, so wrapping does not change them.
    const f32 tx = fx - std::floor(fx), ty = fy - std::floor(fy);
    const float4 t00 = load_f4(u32(x0), u32(y0), 0);
    const float4 t10 = load_f4(u32(x1), u32(y0), 0);
    const float4 t01 = load_f4(u32(x0), u32(y1), 0);
    const float4 t11 = load_f4(u32(x1), u32(y1), 0);
    return blend(t00, t10, t01, t11, tx, ty);
}

float4 TextureAsset::sample_bilinear_clamped(const float2& uv) const {
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return float4();
    const i32 W = i32(width), H = i32(height);
    // Unlike sample_bilinear there is no half-texel shift. W 4 with uv.x 0.9 gives sx 3.6, ex 3,
    // x0 clamped to 2, x1 3 and tx 0.6.
    const f32 sx = f32(W) * uv.x, sy = f32(H) * uv.y;
    const f32 ex = std::floor(sx), ey = std::floor(sy);
    // min(W - 2, ex) and its neighbour, kept inside the texture for sides of
    // one texel and for uv outside [0, 1).
    const i32 x0 = clamped_floor(sx, 0, W >= 2 ? W - 2 : 0), y0 = clamped_floor(sy, 0, H >= 2 ? H - 2 : 0);
    // For a side of one texel both neighbours are texel 0.
    const i32 x1 = x0 + 1 < W ? x0 + 1 : x0, y1 = y0 + 1 < H ? y0 + 1 : y0;
    // The fraction uses the unclamped floor, so outside [0, 1) it does not follow the clamp.
    const f32 tx = sx - ex, ty = sy - ey;
    const float4 t00 = load_f4(u32(x0), u32(y0), 0);
    const float4 t10 = load_f4(u32(x1), u32(y0), 0);
    const float4 t01 = load_f4(u32(x0), u32(y1), 0);
    const float4 t11 = load_f4(u32(x1), u32(y1), 0);
    return blend(t00, t10, t01, t11, tx, ty);
}
