// The CPU mip chain of 8-bit RGBA textures, built in place after level 0.
#include <cstring>

#include "assetdb/texture_loader.h"
#include "assetdb/texture_pixels.h"

namespace {

// Texel count from which a level's rows are spread over threads.
constexpr u64 kParallelTexels = 16384;

u32 half_side(u32 side) { return side > 1 ? side >> 1 : 1; }

u32 load_texel(const u8* texels, u64 index) {
    u32 value;
    std::memcpy(&value, texels + index * 4u, 4);
    return value;
}

// One level: destination texel (i, y) averages the 2 x 2 source box at
// columns 2i, 2i + 1 and rows 2y, 2y + 1, the last column or row repeated at
// odd sizes.
template <u32 (*Average)(u32, u32, u32, u32)>
void downsample(u8* pixels, u64 srcOffset, u32 srcW, u32 srcH, u64 dstOffset, u32 dstW, u32 dstH) {
    const u8* src = pixels + srcOffset * 4u;
    u8* dst = pixels + dstOffset * 4u;
    const i64 rows = i64(dstH);
#pragma omp parallel for schedule(static) if (u64(dstW) * dstH >= kParallelTexels)
    for (i64 row = 0; row < rows; ++row) {
        const u32 y = u32(row);
        const u64 y0 = 2u * y < srcH - 1u ? 2u * y : srcH - 1u;
        const u64 y1 = 2u * y + 1u < srcH - 1u ? 2u * y + 1u : srcH - 1u;
        u8* out = dst + u64(y) * dstW * 4u;
        for (u32 i = 0; i < dstW; ++i) {
            const u64 x0 = 2u * i < srcW - 1u ? 2u * i : srcW - 1u;
            const u64 x1 = 2u * i + 1u < srcW - 1u ? 2u * i + 1u : srcW - 1u;
            const u32 value = Average(load_texel(src, y0 * srcW + x0), load_texel(src, y0 * srcW + x1),
                                      load_texel(src, y1 * srcW + x0), load_texel(src, y1 * srcW + x1));
            std::memcpy(out + u64(i) * 4u, &value, 4);
        }
    }
}

}  // namespace

bool generate_texture_mips(TextureAsset& texture) {
    const bool srgb = texture.format == ETextureFormat::RGBA8_SRGB;
    if (texture.format != ETextureFormat::RGBA8_UNorm && !srgb) return false;
    if (texture.dimension != ETextureDimension::Tex2D || texture.mipCount != 1) return false;
    // One layer only: the chain is written after level 0, where a 2D array
    // keeps its next layer.
    if (texture.depth != 1) return false;
    if (texture.width < 2 || texture.height < 2) return false;
    const u64 levelBytes = u64(texture.width) * texture.height * 4u;
    // Level 0 must be all there, and twice it must fit the pixel vector (the
    // whole chain takes less than that).
    if (levelBytes > texture.pixels.size() || 2u * levelBytes > 0xFFFFFFFFull) return false;
    // Grown once, to exactly the room of the chain.
    const u32 room = u32(2u * levelBytes);
    if (texture.pixels.capacity() < room && !texture.pixels.set_capacity(room)) return false;
    texture.pixels.resize_uninitialized(room);

    u8* pixels = texture.pixels.data();
    u64 srcOffset = 0;
    u32 srcW = texture.width, srcH = texture.height;
    u64 dstOffset = u64(srcW) * srcH;
    u32 dstW = half_side(srcW), dstH = half_side(srcH);
    u32 levels = 1;
    for (;;) {
        if (srgb)
            downsample<average_rgba8_srgb>(pixels, srcOffset, srcW, srcH, dstOffset, dstW, dstH);
        else
            downsample<average_rgba8>(pixels, srcOffset, srcW, srcH, dstOffset, dstW, dstH);
        ++levels;
        if (dstW == 1 && dstH == 1) break;
        srcOffset = dstOffset;
        srcW = dstW;
        srcH = dstH;
        dstOffset += u64(dstW) * dstH;
        dstW = half_side(dstW);
        dstH = half_side(dstH);
    }
    texture.mipCount = levels;
    texture.pixels.resize_uninitialized(u32(dstOffset * 4u + 4u));
    return true;
}
