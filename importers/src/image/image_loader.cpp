// Image loading: the dispatch by file format and the two stb_image paths.
#include "importers/image_loader.h"

#include <climits>
#include <cstring>

#include "core/math/half.h"
#include "importers/image_dds.h"
#include "importers/image_exr.h"
#include "stb_decoder.h"

namespace {

// Pixel bytes of a w x h image of texelBytes per texel, or 0 when they would
// not fit the pixel vector's 32-bit size.
u32 pixel_byte_count(int width, int height, u32 texelBytes) {
    if (width <= 0 || height <= 0) return 0;
    // The width and height are widened to 64 bits before multiplying, so the largest image
    // stb_image takes, 16384 x 16384 at 16 bytes a texel (2^32 bytes), is caught here as one byte
    // over the limit and gives 0.
    const u64 bytes = u64(u32(width)) * u64(u32(height)) * texelBytes;
    return bytes > 0xFFFFFFFFull ? 0 : u32(bytes);
}

// Describes a single-level 2D texture only; the caller must already have sized the pixel vector to
// match.
void fill_2d(TextureAsset* texture, ETextureFormat format, int width, int height) {
    texture->format = format;
    texture->dimension = ETextureDimension::Tex2D;
    texture->width = u32(width);
    texture->height = u32(height);
    texture->depth = 1;
    texture->mipCount = 1;
}

// Formats 5 to 8: 4 channels of 8 bits.
int load_rgba8(const u8* data, int size, bool srgb, TextureAsset* texture) {
    int width = 0, height = 0;
    u8* decoded = stb_decode_rgba8(data, size, &width, &height);
    // Only once decoding has succeeded is there a buffer to free, so every later outcome falls
    // through to the single stb_free_image below.
    if (!decoded) return kImageLoadDecodeFailed;
    const u32 bytes = pixel_byte_count(width, height, 4);
    int result = kImageLoadSuccess;
    // A zero count covers both non-positive sides and images too large for the 32-bit vector.
    if (bytes == 0) {
        result = kImageLoadInvalidData;
    } else if (!texture->pixels.resize_uninitialized(bytes)) {
        result = kImageLoadOutOfMemory;
    } else {
        fill_2d(texture, srgb ? ETextureFormat::RGBA8_SRGB : ETextureFormat::RGBA8_UNorm, width, height);
        std::memcpy(texture->pixels.data(), decoded, bytes);
    }
    stb_free_image(decoded);
    return result;
}

// Format 9: float RGBA, stored as halves when the source has 16 bits per channel.
int load_float_rgba(const u8* data, int size, TextureAsset* texture) {
    int width = 0, height = 0;
    f32* decoded = stb_decode_rgba_float(data, size, &width, &height);
    if (!decoded) return kImageLoadDecodeFailed;
    // The test reads the raw file bytes, not the decoded floats; the decode itself always yields
    // 32-bit floats.
    const bool halves = stb_is_16_bit(data, size);
    // Four channels at 2 bytes each as halves, or at 4 bytes each as floats.
    const u32 bytes = pixel_byte_count(width, height, halves ? 8 : 16);
    int result = kImageLoadSuccess;
    if (bytes == 0) {
        result = kImageLoadInvalidData;
    } else if (!texture->pixels.resize_uninitialized(bytes)) {
        result = kImageLoadOutOfMemory;
    } else {
        fill_2d(texture, halves ? ETextureFormat::RGBA16_Float : ETextureFormat::RGBA32_Float, width, height);
        if (halves) {
            // Each half is 2 bytes, so bytes / 2 counts channels: a 2 x 2 image gives 32 bytes and
            // 16 halves, four for each texel.
            convert_floats_to_half(decoded, reinterpret_cast<u16*>(texture->pixels.data()), u64(bytes) / 2);
        } else {
            std::memcpy(texture->pixels.data(), decoded, bytes);
        }
    }
    stb_free_image(decoded);
    return result;
}

}  // namespace

void convert_floats_to_half(const f32* src, u16* dst, u64 count) {
    const i64 n = i64(count);
#ifdef _OPENMP
#pragma omp parallel for schedule(static)
#endif
    // Each element is converted on its own, so the iterations can be split across threads without
    // any ordering.
    for (i64 i = 0; i < n; ++i) dst[i] = float_to_half(src[i]);
}

const char* image_failure_reason() { return stb_failure_reason(); }

int load_image_from_memory(EFileFormat fileFormat, const void* data, u64 size, bool srgb, TextureAsset* texture,
                           Allocator* allocator) {
    // These inputs are refused before any format is looked at, so no decoder ever sees a null
    // pointer or an empty buffer.
    if (!data || size == 0 || !texture) return kImageLoadInvalidData;
    const u8* bytes = static_cast<const u8*>(data);
    switch (fileFormat) {
        case EFileFormat::PNG:
        case EFileFormat::JPG:
        case EFileFormat::BMP:
        case EFileFormat::TGA:
        case EFileFormat::HDR: {
            // stb_image takes an int length; no image file of ours comes near it.
            if (size > u64(INT_MAX)) return kImageLoadInvalidData;
            StbAllocatorScope scope(allocator);
            // HDR takes the float path, where the srgb flag plays no part; the other four formats
            // decode to 8-bit RGBA.
            return fileFormat == EFileFormat::HDR ? load_float_rgba(bytes, int(size), texture)
                                                  : load_rgba8(bytes, int(size), srgb, texture);
        }
        case EFileFormat::DDS:
            // The DDS loader reports only success or failure, so any failure becomes invalid data,
            // while the EXR loader's own result code is passed through.
            return load_dds_from_memory(bytes, size, texture) ? kImageLoadSuccess : kImageLoadInvalidData;
        case EFileFormat::EXR:
            return load_exr_from_memory(bytes, size, texture);
        default:
            return kImageLoadInvalidData;
    }
}
