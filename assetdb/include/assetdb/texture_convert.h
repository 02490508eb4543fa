#pragma once
// Conversion of textures in formats that texel access does not know (a DDS
// file may hold any of them) into one it knows, for the CPU and GPU code that
// reads texels by format (texture_pixels.h):
//
//   source                                       result
//   BC1 (RGB, RGBA), BC3, BGRA8, R8, RG8, RGB8    RGBA8_UNorm, or RGBA8_SRGB for
//     (UNorm and sRGB forms)                     an sRGB source
//   BC5_UNorm                                    RGBA8_UNorm
//   R16, RG16 float                              RGBA16_Float
//   R32, RG32, RGB32 float; 16-bit UNorm and     RGBA32_Float
//     SNorm; 8-bit SNorm; BC5_SNorm
//
// Missing channels read as 0 and a missing alpha as 1 (255), as a GPU samples
// them. Every level and layer (or volume slice) is converted; sizes, level
// count and dimension stay as they are. BC1 decodes its 1-bit alpha (the RGB
// forms keep alpha 1), BC3 its interpolated alpha, BC5 its two channels.
// Texels are ordered as the source's (x fastest, levels and layers as
// texture_asset.h lays them out).
#include "assetdb/texture_asset.h"
#include "core/types.h"

// True when the format is one convert_texture_format takes.
bool texture_format_convertible(ETextureFormat format);

// Writes the converted texture into out (its owner kept, its pixels
// replaced). False, out unchanged, when the format is not convertible, the
// source holds fewer bytes than its sizes claim, or out's pixels cannot grow.
bool convert_texture_format(const TextureAsset& in, TextureAsset& out);
