// Fuzzes the image-loading dispatch with every decoder behind it (stb_image's
// formats, Radiance HDR, DDS, OpenEXR), and Radiance files read reduced. The first byte picks the file format
// (low four bits) and the sRGB flag (top bit); the rest is the file. Any input
// gives one of the result codes; a success leaves a texture whose pixel bytes
// match its format and size, and every block of stb_image goes back to the
// caller's allocator within the call.
#include <cstddef>
#include <cstdint>

#include "assetdb/texture_asset.h"
#include "core/allocator.h"
#include "image_fuzz_support.h"
#include "importers/image_hdr.h"
#include "importers/image_loader.h"

namespace {

u64 texel_bytes(ETextureFormat format) {
    switch (format) {
        case ETextureFormat::RGBA8_UNorm:
        case ETextureFormat::RGBA8_SRGB: return 4;
        case ETextureFormat::RGBA16_Float: return 8;
        case ETextureFormat::RGBA32_Float: return 16;
        default: return 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static ImageFuzzLogger logger;
    log_globals::override_logger(&logger);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const EFileFormat format = EFileFormat(data[0] & 0x0F);
    const bool srgb = (data[0] & 0x80) != 0;
    TrackingAllocator heap;    // the texture's
    TrackingAllocator caller;  // stb_image's, for the call
    TextureAsset* texture = TextureAsset::create(&heap);
    if (!texture) __builtin_trap();

    const int result = load_image_from_memory(format, data + 1, size - 1, srgb, texture, &caller);
    if (caller.live_blocks() != 0) __builtin_trap();
    if (result != kImageLoadSuccess && result != kImageLoadOutOfMemory && result != kImageLoadInvalidData &&
        result != kImageLoadDecodeFailed)
        __builtin_trap();
    const bool handled = format >= EFileFormat::PNG && format <= EFileFormat::EXR;
    if (!handled && result != kImageLoadInvalidData) __builtin_trap();
    if (result == kImageLoadSuccess) {
        if (texture->width == 0 || texture->height == 0 || texture->depth == 0 || texture->mipCount == 0)
            __builtin_trap();
        if (format == EFileFormat::DDS) {
            if (texture->format == ETextureFormat::None || texture->pixels.size() > size) __builtin_trap();
        } else {
            const u64 texel = texel_bytes(texture->format);
            if (texel == 0 || texture->dimension != ETextureDimension::Tex2D || texture->depth != 1 ||
                texture->mipCount != 1)
                __builtin_trap();
            if (u64(texture->width) * texture->height * texel != texture->pixels.size()) __builtin_trap();
            const bool eightBit = format <= EFileFormat::TGA;
            if (eightBit && texture->format != (srgb ? ETextureFormat::RGBA8_SRGB : ETextureFormat::RGBA8_UNorm))
                __builtin_trap();
        }
    }
    texture->destroy();

    // Radiance files also go through the reduced, row-by-row read.
    u32 width = 0, height = 0;
    if (format == EFileFormat::HDR && radiance_hdr_size(data + 1, size - 1, width, height)) {
        TextureAsset* reduced = TextureAsset::create(&heap);
        if (!reduced) __builtin_trap();
        const u32 w = width < 7 ? width : 7, h = height < 5 ? height : 5;
        const int read = load_radiance_hdr_resampled(data + 1, size - 1, w, h, reduced);
        if (read != kImageLoadSuccess && read != kImageLoadOutOfMemory && read != kImageLoadDecodeFailed)
            __builtin_trap();
        if (read == kImageLoadSuccess && (reduced->width != w || reduced->height != h ||
                                          reduced->pixels.size() != u64(w) * h * 16))
            __builtin_trap();
        reduced->destroy();
    }
    if (heap.live_blocks() != 0) __builtin_trap();
    return 0;
}
