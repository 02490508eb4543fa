// DDS reader: header decoding, format tables and the surface copy.
#include "importers/image_dds.h"

#include <cstring>

#include "core/log.h"
#include "importers/image_bc6h.h"

namespace {

// Builds the value from four bytes in little-endian order, whatever the host's byte order or the
// pointer's alignment; the caller must make sure all four bytes are readable.
u32 read_u32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

// Sizes saturate instead of wrapping: a cube array has no size limit, so its
// surfaces can claim more bytes than 64 bits count; no file holds them.
constexpr u64 kSaturated = ~u64(0);
// An overflowing product becomes kSaturated, which is larger than any file size, so a later
// comparison with the available bytes refuses it instead of accepting a small wrapped number.
u64 saturating_mul(u64 a, u64 b) {
    u64 product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kSaturated : product;
}
// Once a sum reaches kSaturated it stays there, because adding anything nonzero to it overflows
// again.
u64 saturating_add(u64 a, u64 b) {
    u64 sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kSaturated : sum;
}

// Header field offsets from the start of the file.
constexpr u32 kOffHeaderSize = 4;
constexpr u32 kOffFlags = 8;
constexpr u32 kOffHeight = 12;
constexpr u32 kOffWidth = 16;
constexpr u32 kOffDepth = 24;
constexpr u32 kOffMipCount = 28;
// The pixel format block is eight consecutive u32 fields, 32 bytes, read in order by
// read_pixel_format.
constexpr u32 kOffPixelFormat = 76;
constexpr u32 kOffCaps2 = 112;
// parse_dds_surfaces reads the extension fields at this offset plus 0, 4, 8 and 12: format,
// resource dimension, misc flags and array size.
constexpr u32 kOffDx10 = 128;

// Reads 32 bytes from p; parse_dds_surfaces checks that the file holds at least kDdsDataOffset
// bytes before calling it.
DdsPixelFormat read_pixel_format(const u8* p) {
    DdsPixelFormat pf;
    pf.size = read_u32(p);
    pf.flags = read_u32(p + 4);
    pf.fourCC = read_u32(p + 8);
    pf.rgbBitCount = read_u32(p + 12);
    pf.rBitMask = read_u32(p + 16);
    pf.gBitMask = read_u32(p + 20);
    pf.bBitMask = read_u32(p + 24);
    pf.aBitMask = read_u32(p + 28);
    return pf;
}

// All four masks must match exactly, so a layout with one extra bit in any channel mask matches no
// entry.
bool masks_are(const DdsPixelFormat& pf, u32 r, u32 g, u32 b, u32 a) {
    return pf.rBitMask == r && pf.gBitMask == g && pf.bBitMask == b && pf.aBitMask == a;
}

// Block-compressed formats: bytes per 4x4 block, 0 for the others.
u32 block_bytes(u32 dxgi) {
    // Eight bytes per block for 70-72 and 79-81, the ranges holding BC1_UNORM (71) and BC4 (80,
    // 81) in the mapping below.
    if ((dxgi >= 70 && dxgi <= 72) || (dxgi >= 79 && dxgi <= 81)) return 8;
    // Sixteen bytes per block for the ranges holding BC2 (74), BC3 (77), BC5 (83, 84) and BC6H
    // (95, 96).
    if ((dxgi >= 73 && dxgi <= 78) || (dxgi >= 82 && dxgi <= 84) || (dxgi >= 94 && dxgi <= 99)) return 16;
    return 0;
}

// BC6H, unsigned (95) or signed (96): the engine has no texture format for it,
// so its surfaces are decoded to RGBA16_Float texels.
constexpr u32 kDxgiBc6hUnsigned = 95;
constexpr u32 kDxgiBc6hSigned = 96;
bool is_bc6h(u32 dxgi) { return dxgi == kDxgiBc6hUnsigned || dxgi == kDxgiBc6hSigned; }

}  // namespace

// Maps a legacy pixel format to a DXGI number, with 0 meaning not recognized. The RGB flag is
// tested first, then alpha-only and FourCC forms, then luminance; for example 32 bits with masks
// 0xFF0000, 0xFF00, 0xFF, 0xFF000000 gives 87.
u32 dds_pixel_format_to_dxgi(const DdsPixelFormat& pf) {
    if (pf.flags & kDdsPixelRgb) {
        switch (pf.rgbBitCount) {
            case 16:
                if (masks_are(pf, 0x7C00, 0x03E0, 0x001F, 0x8000)) return 86;  // B5G5R5A1_UNORM
                if (masks_are(pf, 0xF800, 0x07E0, 0x001F, 0)) return 85;       // B5G6R5_UNORM
                if (masks_are(pf, 0x0F00, 0x00F0, 0x000F, 0xF000)) return 115; // B4G4R4A4_UNORM
                // 0 is the only "not recognized" signal, and parse_dds_surfaces refuses the file
                // on it.
                return 0;
            case 32:
                if (masks_are(pf, 0xFF, 0xFF00, 0xFF0000, 0xFF000000)) return 28;        // R8G8B8A8_UNORM
                if (masks_are(pf, 0xFFFF, 0xFFFF0000, 0, 0)) return 35;                  // R16G16_UNORM
                if (masks_are(pf, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)) return 87;        // B8G8R8A8_UNORM
                if (masks_are(pf, 0xFF0000, 0xFF00, 0xFF, 0)) return 88;                 // B8G8R8X8_UNORM
                if (masks_are(pf, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)) return 24;    // R10G10B10A2_UNORM
                if (masks_are(pf, 0xFFFFFFFF, 0, 0, 0)) return 41;                       // R32_FLOAT
                return 0;
            default:
                return 0;
        }
    }
    // At this point the RGB flag is clear; without the luminance flag, only an 8-bit alpha-only
    // format or a FourCC code is accepted.
    if (!(pf.flags & kDdsPixelLuminance)) {
        if ((pf.flags & kDdsPixelAlpha) && pf.rgbBitCount == 8) return 65;  // A8_UNORM
        if (pf.flags & kDdsPixelFourCC) {
            switch (pf.fourCC) {
                case dds_four_cc('D', 'X', 'T', '1'): return 71;  // BC1_UNORM
                // DXT2 gets the same number as DXT3, and DXT4 the same as DXT5, so nothing
                // downstream can tell them apart.
                case dds_four_cc('D', 'X', 'T', '2'):
                case dds_four_cc('D', 'X', 'T', '3'): return 74;  // BC2_UNORM
                case dds_four_cc('D', 'X', 'T', '4'):
                case dds_four_cc('D', 'X', 'T', '5'): return 77;  // BC3_UNORM
                case dds_four_cc('A', 'T', 'I', '1'):
                case dds_four_cc('B', 'C', '4', 'U'): return 80;  // BC4_UNORM
                case dds_four_cc('B', 'C', '4', 'S'): return 81;  // BC4_SNORM
                case dds_four_cc('A', 'T', 'I', '2'):
                case dds_four_cc('B', 'C', '5', 'U'): return 83;  // BC5_UNORM
                case dds_four_cc('B', 'C', '5', 'S'): return 84;  // BC5_SNORM
                case dds_four_cc('R', 'G', 'B', 'G'): return 68;  // R8G8_B8G8_UNORM
                case dds_four_cc('G', 'R', 'G', 'B'): return 69;  // G8R8_G8B8_UNORM
                // Formats given by their legacy numbers in the FourCC field.
                case 36: return 11;   // R16G16B16A16_UNORM
                case 110: return 13;  // R16G16B16A16_SNORM
                case 111: return 54;  // R16_FLOAT
                case 112: return 34;  // R16G16_FLOAT
                case 113: return 10;  // R16G16B16A16_FLOAT
                case 114: return 41;  // R32_FLOAT
                case 115: return 16;  // R32G32_FLOAT
                case 116: return 2;   // R32G32B32A32_FLOAT
                default: return 0;
            }
        }
        return 0;
    }
    // Luminance formats: one 8-bit or 16-bit channel becomes red. A 16-bit layout with luminance
    // in 0xFF and alpha in 0xFF00 becomes R8G8, luminance in red and alpha in green.
    if (pf.rgbBitCount == 8 && masks_are(pf, 0xFF, 0, 0, 0)) return 61;        // R8_UNORM
    if (pf.rgbBitCount == 16 && masks_are(pf, 0xFFFF, 0, 0, 0)) return 56;     // R16_UNORM
    if (pf.rgbBitCount == 16 && masks_are(pf, 0xFF, 0, 0, 0xFF00)) return 49;  // R8G8_UNORM
    return 0;
}

// Returns 0 for numbers it does not know, and callers refuse those. Block formats are counted per
// texel: 71 gives 4 bits, which matches block_bytes' 8 bytes for 16 texels.
u32 dxgi_bits_per_pixel(u32 f) {
    if (f >= 1 && f <= 4) return 128;
    if (f >= 5 && f <= 8) return 96;
    if (f >= 9 && f <= 22) return 64;
    if ((f >= 23 && f <= 47) || (f >= 67 && f <= 69) || (f >= 87 && f <= 93)) return 32;
    if ((f >= 48 && f <= 59) || f == 85 || f == 86 || f == 115) return 16;
    if ((f >= 60 && f <= 65) || (f >= 73 && f <= 78) || (f >= 82 && f <= 84) || (f >= 94 && f <= 99)) return 8;
    if ((f >= 70 && f <= 72) || (f >= 79 && f <= 81)) return 4;
    // Format 66 uses one bit per texel, so dds_surface_size rounds each row up to whole bytes.
    if (f == 66) return 1;
    return 0;
}

// Returns None both for numbers the engine has no format for and for unknown numbers; every caller
// treats None as a refusal.
ETextureFormat dxgi_to_texture_format(u32 f) {
    using F = ETextureFormat;
    switch (f) {
        case 2: return F::RGBA32_Float;
        case 3: return F::RGBA32_UInt;
        case 4: return F::RGBA32_SInt;
        case 6: return F::RGB32_Float;
        case 7: return F::RGB32_UInt;
        case 8: return F::RGB32_SInt;
        case 10: return F::RGBA16_Float;
        case 11: return F::RGBA16_UNorm;
        case 12: return F::RGBA16_UInt;
        case 13: return F::RGBA16_SNorm;
        case 14: return F::RGBA16_SInt;
        case 16: return F::RG32_Float;
        case 17: return F::RG32_UInt;
        case 18: return F::RG32_SInt;
        case 28: return F::RGBA8_UNorm;
        case 29: return F::RGBA8_SRGB;
        case 30: return F::RGBA8_UInt;
        case 31: return F::RGBA8_SNorm;
        case 32: return F::RGBA8_SInt;
        case 34: return F::RG16_Float;
        case 35: return F::RG16_UNorm;
        case 36: return F::RG16_UInt;
        case 37: return F::RG16_SNorm;
        case 38: return F::RG16_SInt;
        case 41: return F::R32_Float;
        case 42: return F::R32_UInt;
        case 43: return F::R32_SInt;
        case 49: return F::RG8_UNorm;
        case 50: return F::RG8_UInt;
        case 51: return F::RG8_SNorm;
        case 52: return F::RG8_SInt;
        case 54: return F::R16_Float;
        case 56: return F::R16_UNorm;
        case 57: return F::R16_UInt;
        case 58: return F::R16_SNorm;
        case 59: return F::R16_SInt;
        case 61: return F::R8_UNorm;
        case 62: return F::R8_UInt;
        case 63: return F::R8_SNorm;
        case 64: return F::R8_SInt;
        case 71: return F::BC1_RGBA_UNorm;
        case 72: return F::BC1_RGBA_SRGB;
        case 77: return F::BC3_UNorm;
        case 78: return F::BC3_SRGB;
        case 83: return F::BC5_UNorm;
        case 84: return F::BC5_SNorm;
        // copy_dds_mips decodes these surfaces to 8 bytes per texel, which is why they map to a
        // 16-bit float RGBA format.
        case kDxgiBc6hUnsigned:
        case kDxgiBc6hSigned: return F::RGBA16_Float;  // decoded at load
        default:
            // A real DXGI format that the engine has no texture format for.
            if (f >= 1 && f <= 115 && !(f >= 100 && f <= 114))
                report_assertion("DDS Loader: Unsupported format encountered, support me.");
            return F::None;
    }
}

// Block formats round each side up to whole 4x4 blocks. For example, 5x3 BC1 gives 2 blocks across
// and 1 down, 2 x 1 x 8 = 16 bytes.
u64 dds_surface_size(u32 width, u32 height, u32 dxgiFormat) {
    const u32 blockBytes = block_bytes(dxgiFormat);
    if (blockBytes) {
        const u64 across = width > 0 ? (u64(width) + 3) / 4 : 0;
        const u64 down = height > 0 ? (u64(height) + 3) / 4 : 0;
        return saturating_mul(across * down, blockBytes);
    }
    // Rows are at most 2^32 x 128 bits, so only the product with the height can overflow.
    if (dxgiFormat == 68 || dxgiFormat == 69) return saturating_mul(height, ((u64(width) + 1) / 2) * 4);
    // A format with 0 bits per texel yields 0 bytes.
    return saturating_mul(height, (u64(width) * dxgi_bits_per_pixel(dxgiFormat) + 7) / 8);
}

// Checks the header and fills layout for copy_dds_mips. It writes layout only at the end, so a
// refused file leaves it untouched.
bool parse_dds_surfaces(const u8* data, u64 size, DdsSurfaceLayout* layout) {
    if (!data || size < kDdsDataOffset || !layout) return false;
    // Both the magic number and the header-size field must match exactly.
    if (read_u32(data) != kDdsMagic || read_u32(data + kOffHeaderSize) != kDdsHeaderSize) return false;
    const DdsPixelFormat pf = read_pixel_format(data + kOffPixelFormat);
    if (pf.size != kDdsPixelFormatSize) return false;

    const u32 flags = read_u32(data + kOffFlags);
    u32 width = read_u32(data + kOffWidth);
    u32 height = read_u32(data + kOffHeight);
    u32 depth = read_u32(data + kOffDepth);
    u32 mipCount = read_u32(data + kOffMipCount);
    const u32 caps2 = read_u32(data + kOffCaps2);
    // A depth or mip count of 0 counts as 1, so a plain 2D file with zeros in these fields has one
    // slice and one level.
    if (depth == 0) depth = 1;
    if (mipCount == 0) mipCount = 1;
    // The limit is checked after 0 has been turned into 1.
    if (mipCount > kDdsMaxMipCount) return false;
    // A side of 0 texels is no image; no texture can be made of it.
    if (width == 0 || height == 0) return false;

    u32 dxgi = 0;
    ETextureFormat format = ETextureFormat::None;
    u32 dataOffset = kDdsDataOffset;
    ETextureDimension dimension = ETextureDimension::Tex2D;
    const bool dx10 = (pf.flags & kDdsPixelFourCC) && pf.fourCC == dds_four_cc('D', 'X', '1', '0');
    if (dx10) {
        // The extension header needs extra bytes, and the surfaces then start after it.
        if (size < kDdsDx10DataOffset) return false;
        dataOffset = kDdsDx10DataOffset;
        dxgi = read_u32(data + kOffDx10);
        const u32 resourceDimension = read_u32(data + kOffDx10 + 4);
        const u32 miscFlags = read_u32(data + kOffDx10 + 8);
        const u32 arraySize = read_u32(data + kOffDx10 + 12);
        if (arraySize == 0) return false;
        if (arraySize != 1 && depth != 1)
            report_assertion("DDS Loader: arraySize and depth cannot be superior to 1 at the same time.");
        // From here on, depth holds the layer count, the larger of the header depth and arraySize;
        // depth 1 with arraySize 4 gives 4.
        if (arraySize > depth) depth = arraySize;
        // Only numbers with nonzero bits reach the mapping, and all of those lie in the asserting
        // range. So every None below also raised the assertion.
        if (dxgi_bits_per_pixel(dxgi) == 0) return false;
        format = dxgi_to_texture_format(dxgi);
        if (format == ETextureFormat::None) return false;
        switch (resourceDimension) {
            case kDdsDimension1D:
                // The height flag may be set only with height 1; the height and depth are then
                // forced to 1.
                if ((flags & kDdsFlagHeight) && height != 1) return false;
                dimension = ETextureDimension::Tex1D;
                height = 1;
                depth = 1;
                if (width > kDdsMaxTextureSize) return false;
                break;
            case kDdsDimension2D:
                if (miscFlags & kDdsMiscCube) {
                    // The cube count decides between cube and cube array before it is multiplied;
                    // 2 cubes give TexCubeArray with depth 12.
                    dimension = depth == 1 ? ETextureDimension::TexCube : ETextureDimension::TexCubeArray;
                    // Six faces per cube; a count that does not fit is no real file.
                    if (depth > 0xFFFFFFFFu / 6) return false;
                    depth *= 6;
                }
                // Cube arrays skip these limits; their size is bounded only when copy_dds_mips
                // holds the saturated totals against the file size.
                if (dimension != ETextureDimension::TexCubeArray &&
                    (depth > kDdsMaxArraySize || width > kDdsMaxTextureSize || height > kDdsMaxTextureSize))
                    return false;
                break;
            case kDdsDimension3D:
                // A volume needs the depth flag and cannot be an array.
                if (!(flags & kDdsFlagDepth) || arraySize > 1) return false;
                dimension = ETextureDimension::Tex3D;
                break;
            default:
                return false;
        }
    } else {
        dxgi = dds_pixel_format_to_dxgi(pf);
        if (dxgi == 0 || dxgi_bits_per_pixel(dxgi) == 0) return false;
        format = dxgi_to_texture_format(dxgi);
        if (format == ETextureFormat::None) return false;
        // In legacy files the depth flag alone makes a volume, with the header depth as the slice
        // count.
        if (flags & kDdsFlagDepth) {
            dimension = ETextureDimension::Tex3D;
        } else {
            if (caps2 & kDdsCaps2CubeMap) {
                // A partial cube map is refused; all six faces are required, and depth becomes 6
                // whatever the header said.
                if ((caps2 & kDdsCaps2AllFaces) != kDdsCaps2AllFaces) return false;
                dimension = ETextureDimension::TexCube;
                depth = 6;
            }
            if (depth > kDdsMaxArraySize || width > kDdsMaxTextureSize || height > kDdsMaxTextureSize) return false;
        }
    }
    // The volume limits apply to both header styles.
    if (dimension == ETextureDimension::Tex3D &&
        (width > kDdsMaxVolumeSize || height > kDdsMaxVolumeSize || depth > kDdsMaxVolumeSize))
        return false;

    layout->dxgiFormat = dxgi;
    layout->format = format;
    layout->dimension = dimension;
    layout->width = width;
    layout->height = height;
    layout->depth = depth;
    layout->mipCount = mipCount;
    layout->dataOffset = dataOffset;
    return true;
}

bool copy_dds_mips(const u8* data, u64 size, const DdsSurfaceLayout& layout, TextureAsset* texture) {
    // This check also keeps the subtraction that computes available from wrapping.
    if (!data || !texture || layout.dataOffset > size) return false;
    const bool volume = layout.dimension == ETextureDimension::Tex3D;
    const bool decode = is_bc6h(layout.dxgiFormat);
    // The bytes of one layer's chain (or of the whole volume) in the file, and
    // in the pixel bytes (the same, or 8 per texel for decoded BC6H).
    u64 chainBytes = 0, chainPixelBytes = 0;
    {
        // For a volume, each level has d slices and d halves; for arrays and cubes d is unused
        // here, and one chain is a single surface per level.
        u32 w = layout.width, h = layout.height, d = layout.depth;
        for (u32 mip = 0; mip < layout.mipCount; ++mip) {
            const u64 slices = volume ? d : 1;
            const u64 level = saturating_mul(dds_surface_size(w, h, layout.dxgiFormat), slices);
            chainBytes = saturating_add(chainBytes, level);
            // Decoded BC6H takes 8 bytes per texel: a 4x4 level is 16 bytes in the file and 128
            // decoded.
            const u64 pixels = decode ? saturating_mul(saturating_mul(u64(w) * h, 8), slices) : level;
            chainPixelBytes = saturating_add(chainPixelBytes, pixels);
            // Halving stops at 1: a side of 5 goes to 2, then 1, then 1.
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
            d = d > 1 ? d / 2 : 1;
        }
    }
    // Arrays and cubes repeat the chain once per layer (a cube has 6 chains); a volume has a
    // single chain.
    const u64 layers = volume ? 1 : layout.depth;
    const u64 available = size - layout.dataOffset;
    // Every surface must lie inside the data: the whole size is checked before
    // anything is copied. The surfaces follow each other in the file in the
    // order of the pixel bytes (layers outer, levels inner), so they are
    // copied as one block.
    const u64 total = saturating_mul(chainBytes, layers);
    const u64 pixelTotal = saturating_mul(chainPixelBytes, layers);
    // The pixel buffer's size is a u32, so larger totals, including saturated ones, are refused
    // here.
    if (total > available || pixelTotal > 0xFFFFFFFFull) return false;

    // The texture's earlier pixels are dropped even when the resize then fails.
    texture->pixels.clear();
    if (!texture->pixels.resize_uninitialized(u32(pixelTotal))) return false;
    if (!decode) {
        // Formats that are not decoded keep the file's bytes unchanged.
        if (total) std::memcpy(texture->pixels.data(), data + layout.dataOffset, total);
        return true;
    }
    // BC6H: each slice of each level is decoded in turn, in the same order.
    const bool isSigned = layout.dxgiFormat == kDxgiBc6hSigned;
    const u8* source = data + layout.dataOffset;
    u8* out = texture->pixels.data();
    // The loops follow the same order as the size pass. source advances by bc6h_surface_bytes, and
    // the bounds check used dds_surface_size with 16-byte blocks, so the two must agree for reads
    // to stay inside total.
    for (u64 layer = 0; layer < layers; ++layer) {
        u32 w = layout.width, h = layout.height, d = layout.depth;
        for (u32 mip = 0; mip < layout.mipCount; ++mip) {
            for (u32 slice = 0; slice < (volume ? d : 1u); ++slice) {
                bc6h_decode_surface(source, w, h, isSigned, out);
                source += bc6h_surface_bytes(w, h);
                // Advances by 8 bytes per texel, matching the sizes computed for decoded levels.
                out += u64(w) * h * 8;
            }
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
            d = d > 1 ? d / 2 : 1;
        }
    }
    return true;
}

// Parses, copies, then sets the metadata. If the copy fails, the pixels may already be changed,
// but format and sizes are not.
bool load_dds_from_memory(const u8* data, u64 size, TextureAsset* texture) {
    if (!texture) return false;
    DdsSurfaceLayout layout;
    if (!parse_dds_surfaces(data, size, &layout)) return false;
    if (!copy_dds_mips(data, size, layout, texture)) return false;
    texture->format = layout.format;
    texture->dimension = layout.dimension;
    texture->width = layout.width;
    texture->height = layout.height;
    texture->depth = layout.depth;
    texture->mipCount = layout.mipCount;
    return true;
}
