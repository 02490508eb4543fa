#pragma once
// DirectDraw Surface (DDS) reader: the 124-byte header, the optional 20-byte
// DX10 header, legacy pixel formats, mip chains, arrays, cube maps and volumes.
//
// File layout (little-endian, offsets from the start of the file):
//   0   magic "DDS " (0x20534444)
//   4   header size (124), flags, height, width, pitch, depth, mip count,
//       11 reserved words
//   76  pixel format: size (32), flags, FourCC, RGB bit count, R, G, B, A masks
//   108 caps, caps2 (cube map and face bits), caps3, caps4, reserved
//   128 DX10 header when the FourCC is "DX10": DXGI format, resource dimension,
//       misc flags (cube), array size, misc flags 2
//   128 or 148: the surfaces, layers outer and mip levels inner (a volume
//       stores every slice of a level before the next level)
//
// BC6H surfaces (DXGI 95 unsigned, 96 signed), for which the engine has no
// texture format, are decoded at load into RGBA16_Float texels (image_bc6h.h);
// every other format's bytes are kept as the file holds them.
//
// Problems with the file are refused silently (false); two conditions are
// reported as assertion lines starting "DDS Loader: ".
#include "assetdb/texture_asset.h"
#include "core/types.h"
#include "graphics/texture_format.h"

constexpr u32 kDdsMagic = 0x20534444u;  // "DDS "
constexpr u32 kDdsHeaderSize = 124;
constexpr u32 kDdsPixelFormatSize = 32;
constexpr u32 kDdsDataOffset = 128;       // magic + header
constexpr u32 kDdsDx10DataOffset = 148;   // magic + header + DX10 header
constexpr u32 kDdsMaxMipCount = 15;
constexpr u32 kDdsMaxTextureSize = 16384; // width and height of 1D, 2D and cube textures
constexpr u32 kDdsMaxArraySize = 2048;    // layers of 2D arrays
constexpr u32 kDdsMaxVolumeSize = 2048;   // width, height and depth of volumes

// Header flags.
constexpr u32 kDdsFlagHeight = 0x2;
constexpr u32 kDdsFlagDepth = 0x800000;
// Pixel format flags.
constexpr u32 kDdsPixelAlpha = 0x2;
constexpr u32 kDdsPixelFourCC = 0x4;
constexpr u32 kDdsPixelRgb = 0x40;
constexpr u32 kDdsPixelLuminance = 0x20000;
// caps2.
constexpr u32 kDdsCaps2CubeMap = 0x200;
constexpr u32 kDdsCaps2AllFaces = 0xFE00;  // the cube-map bit and the six face bits
// DX10 header.
constexpr u32 kDdsDimension1D = 2;
constexpr u32 kDdsDimension2D = 3;
constexpr u32 kDdsDimension3D = 4;
constexpr u32 kDdsMiscCube = 0x4;

constexpr u32 dds_four_cc(char a, char b, char c, char d) {
    return u32(u8(a)) | (u32(u8(b)) << 8) | (u32(u8(c)) << 16) | (u32(u8(d)) << 24);
}

// The legacy pixel format record at offset 76.
struct DdsPixelFormat {
    u32 size = 0;
    u32 flags = 0;
    u32 fourCC = 0;
    u32 rgbBitCount = 0;
    u32 rBitMask = 0;
    u32 gBitMask = 0;
    u32 bBitMask = 0;
    u32 aBitMask = 0;
};

// What the headers say about the surfaces: the texture's shape and where its
// bytes start.
struct DdsSurfaceLayout {
    u32 dxgiFormat = 0;
    ETextureFormat format = ETextureFormat::None;
    ETextureDimension dimension = ETextureDimension::Undefined;
    u32 width = 0;
    u32 height = 0;
    u32 depth = 0;     // layers (6 per cube), or the slices of a volume
    u32 mipCount = 0;
    u32 dataOffset = 0;
};

// DXGI format of a legacy pixel format; 0 for one without a DXGI equivalent.
u32 dds_pixel_format_to_dxgi(const DdsPixelFormat& pixelFormat);

// Bits per texel of a DXGI format (per texel of a 4x4 block for the block
// formats); 0 for unknown, video and palette formats.
u32 dxgi_bits_per_pixel(u32 dxgiFormat);

// The texture format of a DXGI format (RGBA16_Float for BC6H, which is
// decoded at load); None for the formats the engine does not take (with the assertion "DDS Loader: Unsupported format encountered,
// support me." for a known DXGI format outside the video and palette ones).
ETextureFormat dxgi_to_texture_format(u32 dxgiFormat);

// Bytes of one w x h surface in a DXGI format, as the file stores it.
u64 dds_surface_size(u32 width, u32 height, u32 dxgiFormat);

// Decodes and checks the headers; false for a file that is refused.
bool parse_dds_surfaces(const u8* data, u64 size, DdsSurfaceLayout* layout);

// Copies every surface of the layout into the texture's pixel bytes (replacing
// them), decoding BC6H surfaces to 8-byte RGBA16_Float texels; false when the
// surfaces run past the end of the data or the pixel bytes would pass 4 GiB
// or cannot be allocated.
bool copy_dds_mips(const u8* data, u64 size, const DdsSurfaceLayout& layout, TextureAsset* texture);

// Fills the texture from a whole DDS file: format, dimension, width, height,
// depth, mip count and pixel bytes. False when the file is refused.
bool load_dds_from_memory(const u8* data, u64 size, TextureAsset* texture);
