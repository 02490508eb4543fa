#pragma once
// Texture formats, dimensions, sample counts and resolve modes.
//
// The format numbers are stored in asset records, cache files and render-target
// descriptions, so the numbering is fixed: never reorder or reuse a value.
#include "core/types.h"

enum class ETextureFormat : u32 {
    R8_SNorm = 0,
    R8_UNorm = 1,
    R8_SInt = 2,
    R8_UInt = 3,
    RG8_SNorm = 4,
    RG8_UNorm = 5,
    RG8_SInt = 6,
    RG8_UInt = 7,
    RGB8_SNorm = 8,
    RGB8_UNorm = 9,
    RGB8_SInt = 10,
    RGB8_UInt = 11,
    RGBA8_SNorm = 12,
    RGBA8_UNorm = 13,
    RGBA8_SInt = 14,
    RGBA8_UInt = 15,
    RGBA8_SRGB = 16,
    BGRA8_UNorm = 17,
    BGRA8_SRGB = 18,
    R16_Float = 19,
    R16_SNorm = 20,
    R16_UNorm = 21,
    R16_SInt = 22,
    R16_UInt = 23,
    RG16_Float = 24,
    RG16_SNorm = 25,
    RG16_UNorm = 26,
    RG16_SInt = 27,
    RG16_UInt = 28,
    RGBA16_Float = 29,
    RGBA16_SNorm = 30,
    RGBA16_UNorm = 31,
    RGBA16_SInt = 32,
    RGBA16_UInt = 33,
    R32_Float = 34,
    R32_SInt = 35,
    R32_UInt = 36,
    RG32_Float = 37,
    RG32_SInt = 38,
    RG32_UInt = 39,
    RGB32_Float = 40,
    RGB32_SInt = 41,
    RGB32_UInt = 42,
    RGBA32_Float = 43,
    RGBA32_SInt = 44,
    RGBA32_UInt = 45,
    R64_Float = 46,
    R64_SInt = 47,
    R64_UInt = 48,
    D32_Float = 49,
    D32_Float_S8_UInt = 50,
    D24_UNorm_S8_UInt = 51,
    BC1_RGB_UNorm = 52,
    BC1_RGB_SRGB = 53,
    BC1_RGBA_UNorm = 54,
    BC1_RGBA_SRGB = 55,
    BC3_UNorm = 56,
    BC3_SRGB = 57,
    BC5_SNorm = 58,
    BC5_UNorm = 59,
    R11G11B10_Float = 60,
    NV12 = 61,  // two planes, 4:2:0: full-size luma, then half-size interleaved chroma
    None = 62,  // no format (a texture asset not loaded yet)
};

// Number of format values, None included.
constexpr u32 kTextureFormatCount = 63;

// For the array kinds (1D array, 2D array, cube, cube array) the depth argument of
// texture creation is the layer count and the image depth is 1; for the others it
// is the image depth and there is one layer.
enum class ETextureDimension : u16 {
    Tex1D = 0,
    Tex1DArray = 1,
    Tex2D = 2,
    Tex2DArray = 3,
    Tex3D = 4,
    TexCube = 5,
    TexCubeArray = 6,
    Undefined = 7,
};

enum class ESampleCount : u8 {
    One = 0,
    Two = 1,
    Four = 2,
    Eight = 3,
};

enum class EResolveMode : u8 {
    SampleZero = 0,
    Average = 1,
    Min = 2,
    Max = 3,
};
