// OpenEXR reader: header checks, channel selection and interleaving of the
// planar channels that tinyexr returns.
#include "importers/image_exr.h"

#include <tinyexr.h>

#include <cstring>
#include <new>

#include "core/log.h"

namespace {

constexpr const char* kTag = "ImageLoader";
constexpr u32 kExrMagic = 20000630;
constexpr u16 kHalfOne = 0x3C00;
// Decoded sizes are byte counts of 32 bits, like the pixel vector's size.
constexpr u64 kMaxDecodedBytes = 0xFFFFFFFFull;

u32 read_u32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

u32 pixel_type_bytes(int pixelType) { return pixelType == TINYEXR_PIXELTYPE_HALF ? 2u : 4u; }

// Header and image of tinyexr, released on every path.
struct ExrState {
    EXRHeader header;
    EXRImage image;
    ExrState() {
        InitEXRHeader(&header);
        InitEXRImage(&image);
    }
    ~ExrState() {
        FreeEXRImage(&image);
        FreeEXRHeader(&header);
    }
    ExrState(const ExrState&) = delete;
    ExrState& operator=(const ExrState&) = delete;
};

void log_tinyexr_error(const char* err) {
    KIV_LOG_ERROR(kTag, "Failed to parse EXR header: %s", err ? err : "");
    if (err) FreeEXRErrorMessage(err);
}

// Refuses headers whose decoding would need more than the file can hold or
// more memory than a texture may have: tinyexr allocates its offset table and
// every channel plane (or tile) from the header's numbers before it reads the
// data. Null when the header is acceptable, else the reason.
const char* check_decode_size(const EXRHeader& h, u64 fileSize) {
    const i64 width = i64(h.data_window.max_x) - i64(h.data_window.min_x) + 1;
    const i64 height = i64(h.data_window.max_y) - i64(h.data_window.min_y) + 1;
    if (width <= 0 || height <= 0) return "Invalid data window.";
    if (h.num_channels <= 0) return "No channels.";
    u64 channelBytes = 0;  // bytes of one texel over all channels
    for (int c = 0; c < h.num_channels; ++c) channelBytes += pixel_type_bytes(h.pixel_types[c]);

    // Offset table: one 64-bit entry per chunk (scanline block or tile), all
    // inside the file.
    u64 chunks = 0;
    u64 decodedTexels = 0;
    if (h.tiled) {
        if (h.tile_size_x <= 0 || h.tile_size_y <= 0) return "Invalid tile size.";
        const u64 tx = u64(h.tile_size_x), ty = u64(h.tile_size_y);
        const u64 across = (u64(width) + tx - 1) / tx, down = (u64(height) + ty - 1) / ty;
        chunks = across * down;  // the first level alone
        if (chunks > fileSize / 8) return "Offset table larger than the file.";
        // Every tile of the first level is decoded into a whole tile plane.
        if (tx > kMaxDecodedBytes || ty > kMaxDecodedBytes || tx * ty > kMaxDecodedBytes) return "Tiles too large.";
        decodedTexels = chunks * tx * ty;
    } else {
        u64 linesPerBlock = 1;
        if (h.compression_type == TINYEXR_COMPRESSIONTYPE_ZIP) linesPerBlock = 16;
        if (h.compression_type == TINYEXR_COMPRESSIONTYPE_PIZ) linesPerBlock = 32;
        chunks = h.chunk_count > 0 ? u64(h.chunk_count) : (u64(height) + linesPerBlock - 1) / linesPerBlock;
        if (chunks > fileSize / 8) return "Offset table larger than the file.";
        decodedTexels = u64(width) * u64(height);
    }
    if (decodedTexels > kMaxDecodedBytes || decodedTexels * channelBytes > kMaxDecodedBytes)
        return "Image too large.";
    if (u64(width) * u64(height) * 16 > kMaxDecodedBytes) return "Image too large.";
    return nullptr;
}

// Copies the tiles of the first level into one plane per wanted channel
// (width x height values of `bytes` each); parts of tiles beyond the image
// are cut off. False when a tile lacks its data.
bool assemble_tiles(const EXRHeader& h, const EXRImage& image, const int* channels, int count, u32 bytes,
                    u8** planes) {
    const u64 width = u64(image.width), height = u64(image.height);
    const u64 tx = u64(h.tile_size_x), ty = u64(h.tile_size_y);
    for (int t = 0; t < image.num_tiles; ++t) {
        const EXRTile& tile = image.tiles[t];
        if (!tile.images || tile.offset_x < 0 || tile.offset_y < 0 || tile.width < 0 || tile.height < 0) return false;
        const u64 x0 = u64(tile.offset_x) * tx, y0 = u64(tile.offset_y) * ty;
        const u64 tileW = u64(tile.width) < tx ? u64(tile.width) : tx;
        const u64 tileH = u64(tile.height) < ty ? u64(tile.height) : ty;
        if (x0 >= width || y0 >= height) continue;
        const u64 copyW = x0 + tileW > width ? width - x0 : tileW;
        const u64 copyH = y0 + tileH > height ? height - y0 : tileH;
        for (int i = 0; i < count; ++i) {
            const u8* src = tile.images[channels[i]];
            if (!src) return false;
            for (u64 row = 0; row < copyH; ++row)
                std::memcpy(planes[i] + ((y0 + row) * width + x0) * bytes, src + row * tx * bytes, copyW * bytes);
        }
    }
    return true;
}

// Interleaves R, G, B and A (or 1) into the texture's pixels.
template <class T>
void interleave(const u8* const* planes, bool hasAlpha, T one, u64 texels, u8* out) {
    T* dst = reinterpret_cast<T*>(out);
    const T* r = reinterpret_cast<const T*>(planes[0]);
    const T* g = reinterpret_cast<const T*>(planes[1]);
    const T* b = reinterpret_cast<const T*>(planes[2]);
    const T* a = hasAlpha ? reinterpret_cast<const T*>(planes[3]) : nullptr;
    for (u64 i = 0; i < texels; ++i) {
        T texel[4] = {r[i], g[i], b[i], a ? a[i] : one};
        std::memcpy(dst + 4 * i, texel, sizeof(texel));
    }
}

int load_exr(const u8* data, u64 size, TextureAsset* texture) {
    EXRVersion version;
    std::memset(&version, 0, sizeof(version));
    version.version = 2;
    const u8 flags = data[5];
    version.tiled = (flags & 0x02) ? 1 : 0;
    version.long_name = (flags & 0x04) ? 1 : 0;
    version.non_image = (flags & 0x08) ? 1 : 0;
    version.multipart = (flags & 0x10) ? 1 : 0;

    ExrState exr;
    const char* err = nullptr;
    if (ParseEXRHeaderFromMemory(&exr.header, &version, data, size_t(size), &err) != TINYEXR_SUCCESS) {
        log_tinyexr_error(err);
        return 3;
    }
    EXRHeader& header = exr.header;

    int r = -1, g = -1, b = -1, a = -1;
    for (int c = 0; c < header.num_channels; ++c) {
        const char* name = header.channels[c].name;
        if (std::strcmp(name, "R") == 0) r = c;
        if (std::strcmp(name, "G") == 0) g = c;
        if (std::strcmp(name, "B") == 0) b = c;
        if (std::strcmp(name, "A") == 0) a = c;
    }
    if (r < 0 || g < 0 || b < 0) {
        KIV_LOG_WARNING(kTag, "EXR image is missing one of the required R, G, B channels.");
        return 3;
    }
    const int pixelType = header.pixel_types[r];
    if (header.pixel_types[g] != pixelType || header.pixel_types[b] != pixelType ||
        (a >= 0 && header.pixel_types[a] != pixelType)) {
        KIV_LOG_WARNING(kTag, "EXR image channels are of different types.");
        return 3;
    }
    if (const char* reason = check_decode_size(header, size)) {
        KIV_LOG_ERROR(kTag, "Failed to parse EXR header: %s", reason);
        return 3;
    }

    if (LoadEXRImageFromMemory(&exr.image, &header, data, size_t(size), &err) != TINYEXR_SUCCESS) {
        // A failed load has either allocated nothing or already freed what it
        // allocated (leaving the pointers behind): forget them.
        InitEXRImage(&exr.image);
        log_tinyexr_error(err);
        return 3;
    }
    const EXRImage& image = exr.image;
    if (pixelType != TINYEXR_PIXELTYPE_HALF && pixelType != TINYEXR_PIXELTYPE_FLOAT) {
        KIV_LOG_WARNING(kTag, "EXR image channels are of unsupported type. %u", u32(pixelType));
        return 3;
    }
    if (image.width <= 0 || image.height <= 0) return 3;

    const bool half = pixelType == TINYEXR_PIXELTYPE_HALF;
    const u32 bytes = half ? 2 : 4;
    const u64 texels = u64(image.width) * u64(image.height);
    const u64 pixelBytes = texels * 4 * bytes;
    if (pixelBytes > kMaxDecodedBytes) return 3;
    if (!texture->pixels.resize_uninitialized(u32(pixelBytes))) return 3;

    const int channels[4] = {r, g, b, a};
    const int count = a >= 0 ? 4 : 3;
    const u8* planes[4] = {};
    Vector<u8> tiled(texture->owner);
    if (image.tiles) {
        // Tiles of the first level, assembled into planes.
        if (!tiled.resize(u32(texels * bytes * u64(count)))) return 3;
        u8* tilePlanes[4] = {};
        for (int i = 0; i < count; ++i) tilePlanes[i] = tiled.data() + u64(i) * texels * bytes;
        if (!assemble_tiles(header, image, channels, count, bytes, tilePlanes)) return 3;
        for (int i = 0; i < count; ++i) planes[i] = tilePlanes[i];
    } else {
        for (int i = 0; i < count; ++i) {
            planes[i] = image.images ? image.images[channels[i]] : nullptr;
            if (!planes[i]) return 3;
        }
    }
    if (half)
        interleave<u16>(planes, a >= 0, kHalfOne, texels, texture->pixels.data());
    else
        interleave<f32>(planes, a >= 0, 1.0f, texels, texture->pixels.data());

    texture->format = half ? ETextureFormat::RGBA16_Float : ETextureFormat::RGBA32_Float;
    texture->dimension = ETextureDimension::Tex2D;
    texture->width = u32(image.width);
    texture->height = u32(image.height);
    texture->depth = 1;
    texture->mipCount = 1;
    return 0;
}

}  // namespace

int load_exr_from_memory(const u8* data, u64 size, TextureAsset* texture) {
    if (!data || size <= 7 || !texture) return 3;
    if (read_u32(data) != kExrMagic || data[4] != 2) return 3;
    // tinyexr reports failures by return value but its containers may still
    // throw (an allocation that fails); nothing may leave the engine as an
    // exception.
    try {
        return load_exr(data, size, texture);
    } catch (const std::bad_alloc&) {
        KIV_LOG_ERROR(kTag, "Failed to parse EXR header: %s", "out of memory");
        return 3;
    } catch (...) {
        KIV_LOG_ERROR(kTag, "Failed to parse EXR header: %s", "decoder error");
        return 3;
    }
}
