// Conversion of block-compressed and narrow texel formats into the ones texel
// access knows.
#include "assetdb/texture_convert.h"

#include <cstring>

#include "core/math/half.h"

namespace {

using F = ETextureFormat;

// The kind decides how a source texel or block is decoded and, through target_format, which of
// three target formats it becomes.
enum class Kind : u8 {
    None,
    UNorm8,   // 8-bit unsigned normalised
    SNorm8,   // 8-bit signed normalised
    UNorm16,  // 16-bit unsigned normalised
    SNorm16,  // 16-bit signed normalised
    Half,     // 16-bit float
    Float,    // 32-bit float
    BC1,
    BC3,
    BC5U,
    BC5S,
};

// source_format fills these in field order. A shorter brace list leaves the later fields at their
// defaults, so alpha stays true for every non-BC1 entry.
struct SourceFormat {
    Kind kind = Kind::None;
    u8 channels = 0;   // of an uncompressed texel
    bool srgb = false;
    bool bgra = false;
    bool alpha = true;  // BC1: the RGBA form
};

// An unlisted format gives Kind::None, which texture_format_convertible and convert_texture_format
// treat as not convertible.
SourceFormat source_format(F format) {
    switch (format) {
        case F::R8_UNorm: return {Kind::UNorm8, 1};
        case F::RG8_UNorm: return {Kind::UNorm8, 2};
        case F::RGB8_UNorm: return {Kind::UNorm8, 3};
        case F::BGRA8_UNorm: return {Kind::UNorm8, 4, false, true};
        case F::BGRA8_SRGB: return {Kind::UNorm8, 4, true, true};
        case F::R8_SNorm: return {Kind::SNorm8, 1};
        case F::RG8_SNorm: return {Kind::SNorm8, 2};
        case F::RGB8_SNorm: return {Kind::SNorm8, 3};
        case F::RGBA8_SNorm: return {Kind::SNorm8, 4};
        case F::R16_UNorm: return {Kind::UNorm16, 1};
        case F::RG16_UNorm: return {Kind::UNorm16, 2};
        case F::RGBA16_UNorm: return {Kind::UNorm16, 4};
        case F::R16_SNorm: return {Kind::SNorm16, 1};
        case F::RG16_SNorm: return {Kind::SNorm16, 2};
        case F::RGBA16_SNorm: return {Kind::SNorm16, 4};
        case F::R16_Float: return {Kind::Half, 1};
        case F::RG16_Float: return {Kind::Half, 2};
        case F::R32_Float: return {Kind::Float, 1};
        case F::RG32_Float: return {Kind::Float, 2};
        case F::RGB32_Float: return {Kind::Float, 3};
        case F::BC1_RGB_UNorm: return {Kind::BC1, 0, false, false, false};
        case F::BC1_RGB_SRGB: return {Kind::BC1, 0, true, false, false};
        case F::BC1_RGBA_UNorm: return {Kind::BC1, 0, false, false, true};
        case F::BC1_RGBA_SRGB: return {Kind::BC1, 0, true, false, true};
        case F::BC3_UNorm: return {Kind::BC3};
        case F::BC3_SRGB: return {Kind::BC3, 0, true};
        case F::BC5_UNorm: return {Kind::BC5U};
        case F::BC5_SNorm: return {Kind::BC5S};
        default: return {};
    }
}

// Block kinds store 4 x 4 texels per block: 8 bytes for BC1 and 16 for BC3 and BC5.
bool is_block(Kind kind) { return kind == Kind::BC1 || kind == Kind::BC3 || kind == Kind::BC5U || kind == Kind::BC5S; }
u32 block_bytes(Kind kind) { return kind == Kind::BC1 ? 8u : 16u; }
// Block kinds and None give 0, because they have no size per channel.
u32 component_bytes(Kind kind) {
    switch (kind) {
        case Kind::UNorm8:
        case Kind::SNorm8: return 1;
        case Kind::UNorm16:
        case Kind::SNorm16:
        case Kind::Half: return 2;
        case Kind::Float: return 4;
        default: return 0;
    }
}

// What a source becomes: 8-bit unsigned data stays 8-bit, halves stay halves,
// everything else widens to floats.
F target_format(const SourceFormat& s) {
    // store clamps 8-bit output to [0, 1]. So only unsigned 8-bit data and BC1, BC3 and BC5U stay
    // 8-bit. Signed, 16-bit normalised and 32-bit data, and BC5S, become floats and keep negatives
    // and precision.
    switch (s.kind) {
        case Kind::UNorm8:
        case Kind::BC1:
        case Kind::BC3: return s.srgb ? F::RGBA8_SRGB : F::RGBA8_UNorm;
        case Kind::BC5U: return F::RGBA8_UNorm;
        case Kind::Half: return F::RGBA16_Float;
        default: return F::RGBA32_Float;
    }
}
// The three sizes match the three branches of store.
u32 target_texel_bytes(F format) { return format == F::RGBA32_Float ? 16u : format == F::RGBA16_Float ? 8u : 4u; }

u64 source_surface_bytes(const SourceFormat& s, u64 w, u64 h) {
    // Partial blocks count in full: a 5 x 3 BC1 surface is 2 * 1 blocks, 16 bytes.
    if (is_block(s.kind)) return ((w + 3) / 4) * ((h + 3) / 4) * block_bytes(s.kind);
    // Example: RG16 at 3 x 2 is 6 texels * 2 channels * 2 bytes = 24 bytes.
    return w * h * s.channels * component_bytes(s.kind);
}

// Little-endian read, whatever the host byte order.
u16 read_u16(const u8* p) { return u16(p[0] | (p[1] << 8)); }

// Stores one texel of four floats in the target format.
void store(F format, u8* out, const f32 (&v)[4]) {
    if (format == F::RGBA32_Float) {
        std::memcpy(out, v, 16);
    } else if (format == F::RGBA16_Float) {
        for (u32 c = 0; c < 4; ++c) {
            const u16 h = float_to_half(v[c]);
            std::memcpy(out + 2 * c, &h, 2);
        }
    } else {
        for (u32 c = 0; c < 4; ++c) {
            // The value is clamped, then rounded to nearest: 0.5 gives 127.5 + 0.5, stored as 128.
            const f32 x = v[c] < 0.0f ? 0.0f : (v[c] > 1.0f ? 1.0f : v[c]);
            out[c] = u8(x * 255.0f + 0.5f);
        }
    }
}

// One uncompressed texel as four floats (missing channels 0, alpha 1).
void load_texel(const SourceFormat& s, const u8* p, f32 (&v)[4]) {
    // Channels the source lacks keep these defaults: an R8 texel r becomes (r, 0, 0, 1).
    v[0] = v[1] = v[2] = 0.0f;
    v[3] = 1.0f;
    for (u32 c = 0; c < s.channels; ++c) {
        f32 x = 0.0f;
        switch (s.kind) {
            case Kind::UNorm8: x = f32(p[c]) / 255.0f; break;
            case Kind::SNorm8: {
                // -128 / 127 is below -1, so it is clamped; -128 and -127 both give -1.
                const f32 n = f32(i8(p[c])) / 127.0f;
                x = n < -1.0f ? -1.0f : n;
                break;
            }
            case Kind::UNorm16: x = f32(read_u16(p + 2 * c)) / 65535.0f; break;
            case Kind::SNorm16: {
                const f32 n = f32(i16(read_u16(p + 2 * c))) / 32767.0f;
                x = n < -1.0f ? -1.0f : n;
                break;
            }
            case Kind::Half: x = half_to_float(read_u16(p + 2 * c)); break;
            case Kind::Float: std::memcpy(&x, p + 4 * c, 4); break;
            default: break;
        }
        v[c] = x;
    }
    // Swapping after the load makes BGRA sources come out in RGBA order.
    if (s.bgra) {
        const f32 blue = v[0];
        v[0] = v[2];
        v[2] = blue;
    }
}

// The eight values of a BC3 alpha or BC4/BC5 channel block.
void channel_palette(u8 a0, u8 a1, f32 (&out)[8]) {
    out[0] = a0;
    out[1] = a1;
    // When a0 > a1 the palette has six interpolated steps. Example: a0 200, a1 60 gives out[2] =
    // (6 * 200 + 60) / 7 = 180. Otherwise there are four steps in fifths, plus fixed 0 and 255.
    if (a0 > a1) {
        for (u32 i = 1; i < 7; ++i) out[i + 1] = (f32(7 - i) * a0 + f32(i) * a1) / 7.0f;
    } else {
        for (u32 i = 1; i < 5; ++i) out[i + 1] = (f32(5 - i) * a0 + f32(i) * a1) / 5.0f;
        out[6] = 0.0f;
        out[7] = 255.0f;
    }
}
void channel_palette_signed(i8 a0, i8 a1, f32 (&out)[8]) {
    // -128 is treated as -127, so both ends of the signed range are symmetric.
    const f32 e0 = a0 < -127 ? -127.0f : f32(a0);
    const f32 e1 = a1 < -127 ? -127.0f : f32(a1);
    out[0] = e0;
    out[1] = e1;
    if (e0 > e1) {
        for (u32 i = 1; i < 7; ++i) out[i + 1] = (f32(7 - i) * e0 + f32(i) * e1) / 7.0f;
    } else {
        for (u32 i = 1; i < 5; ++i) out[i + 1] = (f32(5 - i) * e0 + f32(i) * e1) / 5.0f;
        out[6] = -127.0f;
        out[7] = 127.0f;
    }
}
// The 3-bit index of texel t (0 to 15) of a channel block.
u32 channel_index(const u8* block, u32 t) {
    u64 bits = 0;
    // The 48 index bits sit in bytes 2 to 7, read little-endian. Texel t takes bits 3t to 3t + 2,
    // so texel 15 uses bits 45 to 47.
    for (u32 i = 0; i < 6; ++i) bits |= u64(block[2 + i]) << (8 * i);
    return u32(bits >> (3 * t)) & 7u;
}
// The 16 values of a channel block, each / 255 (unsigned) or / 127 (signed).
void decode_channel(const u8* block, bool isSigned, f32 (&out)[16]) {
    f32 palette[8];
    if (isSigned)
        channel_palette_signed(i8(block[0]), i8(block[1]), palette);
    else
        channel_palette(block[0], block[1], palette);
    // The divisor puts unsigned values in [0, 1] and signed values in [-1, 1].
    for (u32 t = 0; t < 16; ++t) out[t] = palette[channel_index(block, t)] / (isSigned ? 127.0f : 255.0f);
}

// The 16 RGBA texels of a BC1 colour block, each channel in [0, 1]. BC3's
// colour block always uses four colours.
void decode_colour(const u8* block, bool fourColoursAlways, bool alpha, f32 (&out)[16][4]) {
    const u16 c0 = read_u16(block), c1 = read_u16(block + 2);
    f32 palette[4][4];
    for (u32 i = 0; i < 2; ++i) {
        const u16 c = i == 0 ? c0 : c1;
        // Colours are 5:6:5 packed. Widening repeats the top bits in the low ones: r 31 gives 255,
        // and r 16 gives 128 | 4 = 132.
        const u32 r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
        palette[i][0] = f32((r << 3) | (r >> 2));
        palette[i][1] = f32((g << 2) | (g >> 4));
        palette[i][2] = f32((b << 3) | (b >> 2));
        palette[i][3] = 255.0f;
    }
    // c0 and c1 are compared as whole 16-bit numbers. When not in four-colour mode, index 2 is the
    // midpoint and index 3 is black. Index 3 is transparent only for the RGBA form.
    const bool four = fourColoursAlways || c0 > c1;
    for (u32 c = 0; c < 3; ++c) {
        if (four) {
            palette[2][c] = (2.0f * palette[0][c] + palette[1][c]) / 3.0f;
            palette[3][c] = (palette[0][c] + 2.0f * palette[1][c]) / 3.0f;
        } else {
            palette[2][c] = (palette[0][c] + palette[1][c]) / 2.0f;
            palette[3][c] = 0.0f;
        }
    }
    palette[2][3] = 255.0f;
    palette[3][3] = four || !alpha ? 255.0f : 0.0f;
    // Two bits per texel, with texel 0 in the lowest bits; the shift in the loop moves to the next
    // texel.
    u32 indices = u32(block[4]) | (u32(block[5]) << 8) | (u32(block[6]) << 16) | (u32(block[7]) << 24);
    for (u32 t = 0; t < 16; ++t, indices >>= 2)
        for (u32 c = 0; c < 4; ++c) out[t][c] = palette[indices & 3][c] / 255.0f;
}

// Decodes one 4 x 4 block into its 16 texels.
void decode_block(const SourceFormat& s, const u8* block, f32 (&texels)[16][4]) {
    switch (s.kind) {
        case Kind::BC1: decode_colour(block, false, s.alpha, texels); break;
        case Kind::BC3: {
            // In BC3 the first 8 bytes are the alpha block and the last 8 the colour block. The
            // colour alpha of 1 is then replaced texel by texel.
            decode_colour(block + 8, true, true, texels);
            f32 alpha[16];
            decode_channel(block, false, alpha);
            for (u32 t = 0; t < 16; ++t) texels[t][3] = alpha[t];
            break;
        }
        default: {  // BC5: red from the first channel block, green from the second
            f32 red[16], green[16];
            // Both channel blocks are signed only for BC5S, which target_format widens to floats.
            decode_channel(block, s.kind == Kind::BC5S, red);
            decode_channel(block + 8, s.kind == Kind::BC5S, green);
            for (u32 t = 0; t < 16; ++t) {
                texels[t][0] = red[t];
                texels[t][1] = green[t];
                texels[t][2] = 0.0f;
                texels[t][3] = 1.0f;
            }
            break;
        }
    }
}

// Converts one w x h surface (one slice of one level of one layer).
void convert_surface(const SourceFormat& s, F target, const u8* in, u8* out, u32 w, u32 h) {
    const u32 outBytes = target_texel_bytes(target);
    if (!is_block(s.kind)) {
        // Texels are packed tightly in row-major order in both buffers, so texel i sits at i times
        // the texel size.
        const u32 inBytes = s.channels * component_bytes(s.kind);
        for (u64 i = 0; i < u64(w) * h; ++i) {
            f32 v[4];
            load_texel(s, in + i * inBytes, v);
            store(target, out + i * outBytes, v);
        }
        return;
    }
    // Edge blocks are decoded whole, and texels past w or h are dropped below. With w 6 there are
    // 2 blocks across, and the second keeps only columns 4 and 5.
    const u32 across = (w + 3) / 4, down = (h + 3) / 4;
    for (u32 by = 0; by < down; ++by)
        for (u32 bx = 0; bx < across; ++bx) {
            f32 texels[16][4];
            decode_block(s, in + (u64(by) * across + bx) * block_bytes(s.kind), texels);
            for (u32 t = 0; t < 16; ++t) {
                const u32 x = bx * 4 + t % 4, y = by * 4 + t / 4;
                if (x < w && y < h) store(target, out + (u64(y) * w + x) * outBytes, texels[t]);
            }
        }
}

// Each level halves the side but never goes below 1: side 5 gives 2 at mip 1 and 1 at mip 2.
u32 level_side(u32 side, u32 mip) { return (side >> mip) > 1 ? side >> mip : 1u; }

}  // namespace

bool texture_format_convertible(ETextureFormat format) { return source_format(format).kind != Kind::None; }

bool convert_texture_format(const TextureAsset& in, TextureAsset& out) {
    const SourceFormat s = source_format(in.format);
    // Zero sides are rejected before any size is worked out.
    if (s.kind == Kind::None || in.width == 0 || in.height == 0) return false;
    const F target = target_format(s);
    // For a 3D texture, depth counts slices that shrink with each mip, and there is a single
    // layer. Otherwise depth counts layers, each with its own full mip chain. Surfaces follow
    // layer, then mip, then slice, in both passes.
    const bool volume = in.dimension == ETextureDimension::Tex3D;
    const u32 layers = volume ? 1u : (in.depth > 0 ? in.depth : 1u);
    // mipCount is capped at 32, since shifting a u32 by 32 or more is undefined in level_side.
    const u32 mips = in.mipCount > 0 ? (in.mipCount < 32 ? in.mipCount : 32u) : 1u;
    const u32 outBytes = target_texel_bytes(target);
    u64 inTotal = 0, outTotal = 0;
    for (u32 layer = 0; layer < layers; ++layer)
        for (u32 mip = 0; mip < mips; ++mip) {
            const u64 w = level_side(in.width, mip), h = level_side(in.height, mip);
            const u64 slices = volume ? level_side(in.depth > 0 ? in.depth : 1u, mip) : 1u;
            inTotal += source_surface_bytes(s, w, h) * slices;
            outTotal += w * h * outBytes * slices;
        }
    // The first pass sums the sizes in u64. This proves the source holds every surface before any
    // is read, and that the output fits the u32 size of the vector.
    if (inTotal > in.pixels.size() || outTotal > 0xFFFFFFFFull) return false;

    // The result is built in a separate vector from out's allocator and moved in only at the end,
    // so every failure return leaves out unchanged.
    Vector<u8> pixels(out.owner);
    if (!pixels.resize_uninitialized(u32(outTotal))) return false;
    const u8* source = in.pixels.data();
    u8* target_bytes = pixels.data();
    for (u32 layer = 0; layer < layers; ++layer)
        for (u32 mip = 0; mip < mips; ++mip) {
            const u32 w = level_side(in.width, mip), h = level_side(in.height, mip);
            const u32 slices = volume ? level_side(in.depth > 0 ? in.depth : 1u, mip) : 1u;
            for (u32 slice = 0; slice < slices; ++slice) {
                convert_surface(s, target, source, target_bytes, w, h);
                source += source_surface_bytes(s, w, h);
                // The pointers advance by each surface's size in the same order the first pass
                // counted.
                target_bytes += u64(w) * h * outBytes;
            }
        }
    out.pixels = std::move(pixels);
    out.format = target;
    out.dimension = in.dimension;
    out.width = in.width;
    out.height = in.height;
    out.depth = in.depth;
    out.mipCount = in.mipCount;
    return true;
}
